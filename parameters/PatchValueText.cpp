/*
 * Turns floats into decimal text and parses float, double, integer and bool texts. The numeric
 * readers share numberPart, which strips what from_chars would refuse, and they stop at the first
 * character that does not belong to the number, so trailing text is ignored. The bool reader
 * instead has to match the whole trimmed text.
 */
#include "parameters/PatchValueText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/StringHelpers.h"

#include "foundation/UnicodeConversions.h"

namespace kx::parameters {
using namespace foundation;

namespace {

bool isBlank(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The number part of a text: white space and a leading '+' skipped (from_chars takes
// neither).
std::string_view numberPart(const char* text) noexcept
{
    if (text == nullptr) return {};
    while (isBlank(*text))
        ++text;
    // A '+' before a '-' stays in place, so "+-5" is refused instead of being read as -5.
    if (*text == '+' && text[1] != '-') ++text;
    return std::string_view(text);
}

template <class F>
bool parseFloating(const char* text, F& out) noexcept
{
    const std::string_view s = numberPart(text);
    F value{};
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (result.ec == std::errc()) {
        out = value;
        return true;
    }
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the type's range: what the locale-independent double parser makes of it
        // (infinity or zero), limited to the type.
        const double wide = StringToDouble(text);
        constexpr double kMax = std::numeric_limits<F>::max();
        // For a float, "1e50" becomes infinity and "-1e50" minus infinity, while "1e-60" narrows
        // to 0. All of these count as success.
        out = wide > kMax ? std::numeric_limits<F>::infinity() : wide < -kMax ? -std::numeric_limits<F>::infinity() : static_cast<F>(wide);
        return true;
    }
    return false;
}

} // namespace

std::string floatToPatchText(float value)
{
    char buffer[64];
    // 0.1f passes at 6 digits as "0.1"; a third as a float fails at 6 and 7 digits and passes at 8
    // as "0.33333334".
    for (int digits = 6; digits < 9; ++digits) {
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, digits);
        const std::string text(buffer, r.ptr);
        // Both ways of reading must give the value back: straight to float, and through
        // double as the raw-value parser of the controller does.
        float direct = 0.0f;
        double wide = 0.0;
        // Bits are compared because == would accept 0.0 for -0.0 and would never match a NaN.
        if (parseFloating(text.c_str(), direct) && parseFloating(text.c_str(), wide) &&
            std::memcmp(&direct, &value, sizeof(float)) == 0) {
            const float narrowed = static_cast<float>(wide);
            if (std::memcmp(&narrowed, &value, sizeof(float)) == 0) return text;
        }
    }
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 9);
    return std::string(buffer, r.ptr);
}

float patchTextToFloat(const char* text) noexcept
{
    float value = 0.0f;
    return parseFloating(text, value) ? value : 0.0f;
}

float patchTextToFloat(const wchar_t* text)
{
    return text ? patchTextToFloat(WStringToUtf8(text).c_str()) : 0.0f;
}

bool readIntText(const char* text, int32_t& out) noexcept
{
    const std::string_view s = numberPart(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    // The cap is 2147483648, one above the largest int32, so that "-2147483648" still comes out
    // exact while "2147483648" clamps to 2147483647. Capping after each digit also keeps the
    // multiplication by 10 far inside int64, however long the text is.
    int64_t magnitude = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (s[i] - '0'), int64_t{INT32_MAX} + 1);
    out = static_cast<int32_t>(std::clamp<int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX));
    return true;
}

bool readDoubleText(const char* text, double& out) noexcept
{
    return parseFloating(text, out);
}

bool readBoolText(const char* text, bool& out) noexcept
{
    if (text == nullptr) return false;
    std::string_view s(text);
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so the word passed in must be
    // in lower case.
    const auto equalsNoCase = [&s](std::string_view word) {
        return s.size() == word.size() &&
               std::equal(s.begin(), s.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; });
    };
    if (s == "1" || equalsNoCase("true")) {
        out = true;
        return true;
    }
    if (s == "0" || equalsNoCase("false")) {
        out = false;
        return true;
    }
    return false;
}

} // namespace kx::parameters
