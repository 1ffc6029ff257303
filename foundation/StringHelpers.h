#pragma once
// Number formatting and parsing, attribute splitting and byte-level helpers.
// Parsing and printing always use the "C" locale (decimal point '.'),
// whatever locale the host process has set.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx::foundation {

// Copies text into out[capacity]: the whole text and a terminator when they fit,
// else the first capacity - 1 characters and a terminator. Writes nothing when
// out is null or capacity < 1.
void WStringToWchars(const std::wstring& text, wchar_t* out, int32_t capacity);

// The pointer itself, or "" for a null pointer.
const char* FixNullCharPtr(const char* text) noexcept;

// Parsing stops at the first character that is not part of the number and
// gives 0 when there is none. Leading white space is skipped. Integers that do
// not fit in 32 bits saturate at the int32 limits.
// The narrow forms take UTF-8 (or ASCII) text; null gives 0.
float StringToFloat(const std::wstring& text);
double StringToDouble(const std::wstring& text);
int32_t StringToInt(const std::wstring& text, int32_t base = 10);
float StringToFloat(const char* text);
double StringToDouble(const char* text);
int32_t StringToInt(const char* text, int32_t base = 10);

std::string IntToString(int32_t value);
// Default output-stream format: 6 significant digits, no trailing zeros,
// exponent form for very large or small magnitudes (as printf "%g").
std::string DoubleToString(double value);
std::wstring DoubleToWstring(double value);
// decimals >= 0: fixed notation with that many digits after the point (at
// most kMaxFloatDecimals); decimals < 0: 3 significant digits. A negative
// value that rounds to zero loses its sign ("-0.00" -> "0.00").
std::string FloatToString(float value, int32_t decimals = -1);
inline constexpr int32_t kMaxFloatDecimals = 60;

// Appends the items of an attribute text to out: items are separated by white
// space; an item starting with a double or single quote runs to the same quote
// (or the end), and a quote also ends an unquoted item. A null text adds nothing.
void XmlSplitString(const char* text, std::vector<std::string>& out);

// The same items, handed one by one to fn(std::string_view) until it answers
// false. Allocates nothing: the items are views into the text.
template <typename F>
void XmlSplitStringEach(const char* text, F&& fn)
{
    if (!text)
        return;
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto isQuote = [](char c) { return c == '"' || c == '\''; };
    const char* p = text;
    for (;;) {
        while (*p && isSpace(*p))
            ++p;
        if (!*p)
            return;
        const char* start = p;
        if (isQuote(*p)) {
            const char quote = *p++;
            start = p;
            while (*p && *p != quote)
                ++p;
            const std::string_view item(start, static_cast<size_t>(p - start));
            if (*p)
                ++p; // the closing quote
            if (!fn(item))
                return;
        } else {
            while (*p && *p != ' ' && !isQuote(*p))
                ++p;
            if (!fn(std::string_view(start, static_cast<size_t>(p - start))))
                return;
        }
    }
}

// Reverses the byte order of count consecutive 32-bit words in place (no
// alignment needed). count <= 0 does nothing.
void reverse(void* words, int32_t count) noexcept;

// True for a subnormal single: exponent bits all 0, mantissa not 0.
bool is_denormal(float x) noexcept;

// Combines every byte with kScrambleKey by exclusive or; applying it twice
// restores the text. Patch files stored scrambled must use the same key.
inline constexpr unsigned char kScrambleKey = 0xA7;
void Scramble(std::string& text) noexcept;

} // namespace kx::foundation
