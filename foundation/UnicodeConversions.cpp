#include "foundation/UnicodeConversions.h"

#include <iterator>
#include <utf8.h>

namespace kx::foundation {

namespace {

bool isScalarValue(char32_t c) noexcept
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

char32_t toScalar(wchar_t w) noexcept
{
    // wchar_t is signed: a negative value is not a character either.
    const auto c = static_cast<char32_t>(static_cast<uint32_t>(w));
    return isScalarValue(c) ? c : kReplacementCharacter;
}

// Appends the UTF-32 decoding of utf16 to out, via callback per character.
template <typename Sink>
void decodeUtf16(std::u16string_view utf16, Sink&& sink)
{
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            sink(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            sink(kReplacementCharacter);
        } else {
            sink(static_cast<char32_t>(u));
        }
    }
}

void appendUtf16(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Appends the code points of valid UTF-8 to out.
void decodeValidUtf8(std::string_view utf8, std::wstring& out)
{
    for (auto it = utf8.begin(); it != utf8.end();)
        out.push_back(static_cast<wchar_t>(utf8::unchecked::next(it)));
}

} // namespace

std::wstring Utf8ToWstring(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    // The unchecked decoder only ever sees validated text.
    if (utf8::find_invalid(utf8.begin(), utf8.end()) == utf8.end()) {
        decodeValidUtf8(utf8, out);
    } else {
        std::string clean;
        clean.reserve(utf8.size() + 8);
        utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(clean), kReplacementCharacter);
        decodeValidUtf8(clean, out);
    }
    return out;
}

std::wstring Utf8ToWstring(const char* utf8)
{
    return utf8 ? Utf8ToWstring(std::string_view(utf8)) : std::wstring();
}

std::wstring ToWstring(const std::string& utf8)
{
    return Utf8ToWstring(std::string_view(utf8));
}

std::string WStringToUtf8(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    auto inserter = std::back_inserter(out);
    for (wchar_t w : wide)
        inserter = utf8::unchecked::append(static_cast<uint32_t>(toScalar(w)), inserter);
    return out;
}

std::string Utf8Prefix(std::string_view utf8, size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return std::string(utf8);
    size_t end = maxBytes;
    // Back over continuation bytes to the lead byte of the character that is cut.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return std::string(utf8.substr(0, end));
}

std::wstring ToWstring(std::u16string_view utf16)
{
    std::wstring out;
    out.reserve(utf16.size());
    decodeUtf16(utf16, [&out](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

std::wstring ToWstring(const char16_t* utf16)
{
    return utf16 ? ToWstring(std::u16string_view(utf16)) : std::wstring();
}

namespace QdUnicodeConversions {

std::u16string ToUtf16(std::wstring_view wide)
{
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t w : wide)
        appendUtf16(toScalar(w), out);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    return ToUtf16(Utf8ToWstring(utf8));
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    auto inserter = std::back_inserter(out);
    decodeUtf16(utf16, [&inserter](char32_t c) { inserter = utf8::unchecked::append(static_cast<uint32_t>(c), inserter); });
    return out;
}

} // namespace QdUnicodeConversions

namespace {

// A byte 0x80-0xFF kept in a wide path: U+DC80-U+DCFF.
constexpr char32_t kEscapedByteBase = 0xDC00;

} // namespace

std::wstring PathToWide(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    // The longest valid run decodes as text; the byte that stops it is kept alone, and
    // decoding starts again after it (so a sequence cut short keeps every byte).
    while (!bytes.empty()) {
        const auto valid = static_cast<size_t>(utf8::find_invalid(bytes.begin(), bytes.end()) - bytes.begin());
        decodeValidUtf8(bytes.substr(0, valid), out);
        if (valid == bytes.size())
            break;
        out.push_back(static_cast<wchar_t>(kEscapedByteBase + static_cast<unsigned char>(bytes[valid])));
        bytes.remove_prefix(valid + 1);
    }
    return out;
}

std::string PathToBytes(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    auto inserter = std::back_inserter(out);
    for (wchar_t w : wide) {
        const auto c = static_cast<char32_t>(static_cast<uint32_t>(w));
        // Only bytes 0x80-0xFF are ever kept: an ASCII byte is always valid UTF-8.
        if (c >= kEscapedByteBase + 0x80 && c <= kEscapedByteBase + 0xFF)
            out.push_back(static_cast<char>(c - kEscapedByteBase));
        else
            inserter = utf8::unchecked::append(static_cast<uint32_t>(toScalar(w)), inserter);
    }
    return out;
}

} // namespace kx::foundation
