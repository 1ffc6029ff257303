/*
 * Converts between numbers and text without regard to the process locale, and holds small text and
 * byte helpers. Parsing goes through the *_l functions with one shared "C" locale, and the integer
 * forms then clamp to 32 bits. Printing of floating-point values goes through formatChars, whose
 * std::to_chars ignores locales.
 */
#include "foundation/StringHelpers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>

namespace kx::foundation {

namespace {

// The "C" locale, made once; glibc's *_l functions take it explicitly so the
// process locale (which a host may set to use ',' as decimal point) never matters.
locale_t cLocale()
{
    // A function-local static is initialised once even when several threads make the first call;
    // the locale is kept for the life of the process.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

int32_t saturateInt32(long v) noexcept
{
    // long is wider than 32 bits on 64-bit Linux, so a plain cast would wrap: "3000000000" must
    // give 2147483647, not a negative number.
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

bool validBase(int32_t base) noexcept
{
    // Base 0 lets the prefix decide: "0x10" gives 16 and "010" gives 8.
    return base == 0 || (base >= 2 && base <= 36);
}

std::string formatChars(double value, std::chars_format format, int precision)
{
    // Fixed notation of the largest double with kMaxFloatDecimals digits fits.
    char buffer[400];
    // The longest fixed text has a sign, 309 integer digits, the point and 60 decimals, 371
    // characters in all. The precision must therefore stay capped by the caller; a failed
    // conversion gives an empty string.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format, precision);
    if (result.ec != std::errc())
        return {};
    return std::string(buffer, result.ptr);
}

} // namespace

void WStringToWchars(const std::wstring& text, wchar_t* out, int32_t capacity)
{
    if (!out || capacity < 1)
        return;
    // The check above keeps capacity - 1 from wrapping. With capacity 4, "hello" becomes "hel" and
    // the terminator.
    const size_t count = std::min(text.size(), static_cast<size_t>(capacity) - 1);
    std::copy_n(text.data(), count, out);
    out[count] = L'\0';
}

const char* FixNullCharPtr(const char* text) noexcept
{
    return text ? text : "";
}

double StringToDouble(const std::wstring& text)
{
    return wcstod_l(text.c_str(), nullptr, cLocale());
}

float StringToFloat(const std::wstring& text)
{
    return static_cast<float>(StringToDouble(text));
}

int32_t StringToInt(const std::wstring& text, int32_t base)
{
    if (!validBase(base))
        return 0;
    return saturateInt32(wcstol_l(text.c_str(), nullptr, base, cLocale()));
}

int32_t StringToInt(const char* text, int32_t base)
{
    if (!text || !validBase(base))
        return 0;
    return saturateInt32(strtol_l(text, nullptr, base, cLocale()));
}

double StringToDouble(const char* text)
{
    return text ? strtod_l(text, nullptr, cLocale()) : 0.0;
}

float StringToFloat(const char* text)
{
    return static_cast<float>(StringToDouble(text));
}

std::string IntToString(int32_t value)
{
    return std::to_string(value);
}

std::string DoubleToString(double value)
{
    // std::to_chars with a precision formats as printf does in the "C" locale.
    return formatChars(value, std::chars_format::general, 6);
}

std::wstring DoubleToWstring(double value)
{
    const std::string narrow = DoubleToString(value);
    // Number text is plain ASCII, so widening each char gives the right character.
    return std::wstring(narrow.begin(), narrow.end());
}

std::string FloatToString(float value, int32_t decimals)
{
    std::string text = decimals >= 0
        ? formatChars(value, std::chars_format::fixed, std::min(decimals, kMaxFloatDecimals))
        : formatChars(value, std::chars_format::general, 3);

    // Only zeros and the point may follow the sign: -0.004 with 2 decimals prints "-0.00" and
    // becomes "0.00", while "-0.01" keeps its sign.
    if (text.size() > 1 && text[0] == '-' && value > -1.0f
        && text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

void XmlSplitString(const char* text, std::vector<std::string>& out)
{
    XmlSplitStringEach(text, [&out](std::string_view item) {
        // The view points into text, so the item is copied here; true asks for the next one.
        out.emplace_back(item);
        return true;
    });
}

void reverse(void* words, int32_t count) noexcept
{
    if (!words)
        return;
    auto* bytes = static_cast<unsigned char*>(words);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t w;
        // Copying through a local word avoids unaligned access. Bytes 01 02 03 04 become 04 03 02
        // 01.
        std::memcpy(&w, bytes + 4 * i, 4);
        w = __builtin_bswap32(w);
        std::memcpy(bytes + 4 * i, &w, 4);
    }
}

bool is_denormal(float x) noexcept
{
    const auto bits = std::bit_cast<uint32_t>(x);
    // The mantissa test keeps zero out; 1e-40f is subnormal, and the sign bit plays no part.
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
}

void Scramble(std::string& text) noexcept
{
    for (char& c : text)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleKey);
}

} // namespace kx::foundation
