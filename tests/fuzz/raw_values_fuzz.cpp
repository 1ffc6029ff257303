// Raw values by datatype code, as patch files, presets and queue frames hand them over: any
// bytes to text and back, any text (narrow and wide) to bytes. Numbers come back as the same
// number (floats to the six digits of their text form), text and blobs exactly; a datatype
// code outside the table, or without a raw form, gives nothing.
//
// Input: byte 0 is the datatype code (as a signed byte, so unknown codes come too), the rest
// are the value's bytes and, read again, a text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/PlugDataType.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"

using namespace kx::foundation;

namespace {

// Raw width of the fixed-size datatypes; -1 for the variable ones, 0 for none.
int width(int32_t datatype)
{
    switch (datatype) {
    case DT_ENUM: return 2;
    case DT_DOUBLE: return 8;
    case DT_BOOL: return 1;
    case DT_FSAMPLE:
    case DT_FLOAT:
    case DT_INT: return 4;
    case DT_TEXT:
    case DT_BLOB:
    case DT_BLOB2:
    case DT_STRING_UTF8: return -1;
    default: return 0;
    }
}

bool isCharacter(uint32_t u) { return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF); }

template <class T>
T load(const std::string& bytes)
{
    T v{};
    std::memcpy(&v, bytes.data(), sizeof(T));
    return v;
}

// The bytes' text parsed again gives the value the bytes hold.
void checkRoundTrip(int32_t datatype, const std::string& value)
{
    const std::string text = RawToUtf8B(datatype, value.data(), value.size());
    const std::string back = ParseToRaw(datatype, text);
    const int w = width(datatype);
    if (w > 0 && static_cast<int>(value.size()) < w) {
        if (!text.empty()) // too few bytes for the type: no text rather than a read past them
            std::abort();
        return;
    }
    switch (datatype) {
    case DT_ENUM:
    case DT_INT:
        if (back != value.substr(0, static_cast<size_t>(w)))
            std::abort();
        break;
    case DT_BOOL:
        if (back != std::string(1, value[0] != 0 ? '\1' : '\0'))
            std::abort();
        break;
    case DT_FSAMPLE:
    case DT_FLOAT:
    case DT_DOUBLE: {
        const double v = w == 4 ? load<float>(value) : load<double>(value);
        const double b = w == 4 ? load<float>(back) : load<double>(back);
        if (back.size() != static_cast<size_t>(w))
            std::abort();
        // Infinities and NaN have texts of their own; what they read as is not promised.
        if (std::isfinite(v) && std::fabs(v) < 1e30 && std::fabs(b - v) > 1e-5 * std::fabs(v) + 1e-37)
            std::abort();
        break;
    }
    case DT_BLOB:
    case DT_BLOB2:
    case DT_STRING_UTF8:
        if (back != value)
            std::abort();
        break;
    case DT_TEXT: {
        // One unit per whole four bytes; units that are no character become U+FFFD.
        const size_t units = value.size() / 4;
        if (back.size() != units * 4)
            std::abort();
        for (size_t i = 0; i < units; ++i) {
            const uint32_t in = load<uint32_t>(value.substr(i * 4, 4));
            const uint32_t out = load<uint32_t>(back.substr(i * 4, 4));
            if (out != (isCharacter(in) ? in : 0xFFFDu))
                std::abort();
        }
        break;
    }
    default:
        if (!text.empty() || !back.empty())
            std::abort();
    }
}

// Any text: a fixed-size type always gets exactly its width, from narrow and wide text alike.
void checkParse(int32_t datatype, const std::string& text)
{
    const std::string narrow = ParseToRaw(datatype, text);
    const std::string wide = ParseToRaw(datatype, Utf8ToWstring(text));
    const int w = width(datatype);
    if (w > 0 && (narrow.size() != static_cast<size_t>(w) || wide.size() != static_cast<size_t>(w)))
        std::abort();
    if (w == 0 && (!narrow.empty() || !wide.empty()))
        std::abort();
    (void)RawToUtf8B(datatype, narrow.data(), narrow.size());
    (void)RawToUtf8B(datatype, nullptr, narrow.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int32_t datatype = static_cast<int8_t>(data[0]);
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    checkRoundTrip(datatype, value);
    checkParse(datatype, value);

    // The typed forms the engine and controller use.
    (void)RawToUtf8<float>(value.data(), value.size());
    (void)RawToUtf8<int16_t>(value.data(), value.size());
    (void)RawToString<std::wstring>(value.data(), value.size());
    (void)RawToString<double>(value.data(), value.size());
    (void)RawToString<bool>(value.data(), value.size());
    return 0;
}
