/*
 * Converts values between text and raw bytes, choosing the layout by datatype code. ParseToRaw
 * tries parseNumber first, which serves narrow and wide text alike, and handles the text and blob
 * datatypes itself. RawToUtf8B goes the other way through the header's RawToUtf8 templates, which
 * call back into the raw_detail functions defined here. Those functions also serve the header's
 * other templates, so a change to one affects typed values and patch XML too.
 */
#include "foundation/RawConversions.h"

#include <algorithm>
#include <limits>

#include "foundation/Base64.h"
#include "foundation/PlugDataType.h"
#include "foundation/StringHelpers.h"
#include "foundation/UnicodeConversions.h"

namespace kx::foundation {

namespace raw_detail {

std::string scalarToText(double value)
{
    // Floats arrive widened to double: 0.1f is about 0.1000000015, which six significant digits
    // still print as "0.1".
    return DoubleToString(value);
}

std::string scalarToText(int64_t value)
{
    return std::to_string(value);
}

std::wstring unitsToWide(const void* data, size_t size)
{
    // Bytes that do not fill a whole unit are dropped: with four-byte units, 10 bytes give 2
    // characters. Copying with memcpy lets the data be unaligned.
    const size_t count = data ? size / sizeof(wchar_t) : 0;
    std::wstring out(count, L'\0');
    if (count > 0) std::memcpy(out.data(), data, count * sizeof(wchar_t));
    return out;
}

std::string unitsToUtf8(const void* data, size_t size)
{
    return WStringToUtf8(unitsToWide(data, size));
}

std::string wideToUtf8(const std::wstring& text)
{
    return WStringToUtf8(text);
}

std::wstring utf8ToWide(const std::string& text)
{
    return Utf8ToWstring(std::string_view(text));
}

std::string base64Encode(const void* data, size_t size)
{
    return data && size > 0 ? Base64::encode(std::string(static_cast<const char*>(data), size)) : std::string();
}

bool base64Decode(const char* text, std::string& out)
{
    return Base64::decode(std::string(text ? text : ""), out);
}

double parseDouble(const char* text)
{
    return StringToDouble(text);
}

double parseDouble(const wchar_t* text)
{
    // Null is tested first because building a std::wstring from a null pointer is undefined.
    return text ? StringToDouble(std::wstring(text)) : 0.0;
}

int32_t parseInt(const char* text)
{
    return StringToInt(text);
}

int32_t parseInt(const wchar_t* text)
{
    return text ? StringToInt(std::wstring(text)) : 0;
}

namespace {
int16_t saturateShort(int32_t v)
{
    // Clamping comes before the cast, which would otherwise wrap: 40000 becomes 32767, not -25536.
    return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}
} // namespace

int16_t parseShort(const char* text)
{
    return saturateShort(parseInt(text));
}

int16_t parseShort(const wchar_t* text)
{
    return saturateShort(parseInt(text));
}

} // namespace raw_detail

namespace {

// The argument's type fixes the number of bytes, so the casts in parseNumber are part of the
// format: int16_t gives 2 bytes, uint8_t 1, float 4.
template <class T>
std::string bytesOf(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

std::string unitsOf(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The datatypes whose text is a number parse the same way from narrow and wide text.
template <class Char>
bool parseNumber(int32_t datatype, const Char* text, std::string& raw)
{
    using namespace raw_detail;
    // False means the datatype is not a number and raw is untouched, so the caller can go on to
    // its own cases.
    switch (datatype) {
    case DT_ENUM:
        raw = bytesOf(parseShort(text));
        return true;
    case DT_DOUBLE:
        raw = bytesOf(parseDouble(text));
        return true;
    case DT_BOOL:
        // Any non-zero number is stored as 1, so "2" and "-1" both give the byte 1.
        raw = bytesOf(static_cast<uint8_t>(parseInt(text) != 0 ? 1 : 0));
        return true;
    case DT_FSAMPLE:
    case DT_FLOAT:
        raw = bytesOf(static_cast<float>(parseDouble(text)));
        return true;
    case DT_INT:
        raw = bytesOf(parseInt(text));
        return true;
    default:
        return false;
    }
}

} // namespace

std::string ParseToRaw(int32_t datatype, const std::string& utf8Text)
{
    std::string raw;
    // A number datatype always returns here, even for text without a number: DT_INT with "" gives
    // four zero bytes, not an empty result.
    if (parseNumber(datatype, utf8Text.c_str(), raw)) return raw;
    switch (datatype) {
    case DT_TEXT:
        return unitsOf(Utf8ToWstring(std::string_view(utf8Text)));
    case DT_BLOB:
    case DT_BLOB2:
        Base64::decode(utf8Text, raw);
        return raw;
    case DT_STRING_UTF8:
        return utf8Text;
    default:
        return {};
    }
}

std::string ParseToRaw(int32_t datatype, const std::wstring& text)
{
    std::string raw;
    if (parseNumber(datatype, text.c_str(), raw)) return raw;
    switch (datatype) {
    case DT_TEXT:
        return unitsOf(text);
    case DT_BLOB:
    case DT_BLOB2:
        Base64::decode(WStringToUtf8(text), raw);
        return raw;
    case DT_STRING_UTF8:
        return WStringToUtf8(text);
    default:
        return {};
    }
}

std::string RawToUtf8B(int32_t datatype, const void* data, size_t size)
{
    // With size 0 the scalar cases fail their width check and the others produce empty text, so a
    // null pointer is not read.
    if (data == nullptr) size = 0;
    switch (datatype) {
    case DT_ENUM:
        // Reads two bytes, the raw enum width, although fixedValueSize counts four for the queue
        // form.
        return RawToUtf8<int16_t>(data, size);
    case DT_TEXT:
        return RawToUtf8<std::wstring>(data, size);
    case DT_DOUBLE:
        return RawToUtf8<double>(data, size);
    case DT_BOOL:
        return RawToUtf8<bool>(data, size);
    case DT_FSAMPLE:
    case DT_FLOAT:
        return RawToUtf8<float>(data, size);
    case DT_INT:
        return RawToUtf8<int32_t>(data, size);
    case DT_BLOB:
    case DT_BLOB2:
        return raw_detail::base64Encode(data, size);
    case DT_STRING_UTF8:
        return size > 0 ? std::string(static_cast<const char*>(data), size) : std::string();
    default:
        return {};
    }
}

} // namespace kx::foundation
