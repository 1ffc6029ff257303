/*
 * Fixes the exact text that numbers are written as and the values that text is read back as. The
 * first tests use tables for formatting, rounding, partial input and overflow. The last two change
 * the C++ and then the C locale to one with a decimal comma and expect the same results. Both
 * settings belong to the whole process, so each test puts the old one back.
 */
#include "foundation/StringHelpers.h"
#include "support/path_temp_folder.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

struct FloatTextCase {
    float value;
    // A negative count selects three significant digits instead of fixed decimals: 1234.5 gives
    // "1.23e+03".
    int32_t decimals;
    const char* text;
};

TEST(StringNumber, FloatToStringFormatsAndDropsSignOfZero)
{
    // The sign goes only when the rounded text is all zeros: -0.04 with one decimal gives "0.0",
    // but -0.95 with none gives "-1". Exact ties go to the even digit, so 2.5 gives "2" and -1.5
    // gives "-2".
    const FloatTextCase cases[] = {
        {0.5f, 2, "0.50"},       {-0.001f, 2, "0.00"},  {-1.0f, 0, "-1"},
        {1234.5f, -1, "1.23e+03"}, {0.125f, -1, "0.125"}, {-0.0004f, 3, "0.000"},
        {-0.5f, 0, "0"},         {-1.5f, 0, "-2"},      {2.5f, 0, "2"},
        {-0.0f, 1, "0.0"},       {-0.95f, 0, "-1"},     {-0.04f, 1, "0.0"},
        {-0.0001f, -1, "-0.0001"}, {100.0f, -1, "100"}, {1e-5f, -1, "1e-05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " decimals " + std::to_string(c.decimals));
        EXPECT_EQ(FloatToString(c.value, c.decimals), c.text);
    }
    // A huge decimal count is capped instead of overrunning a buffer.
    const std::string wide = FloatToString(-3.0e38f, 100000);
    // One sign, the 39 integer digits of 3.0e38, the point and the capped decimals.
    EXPECT_EQ(wide.size(), 1 + 39 + 1 + static_cast<size_t>(kMaxFloatDecimals));
}

TEST(StringNumber, DoubleToStringUsesDefaultStreamFormat)
{
    // Six significant digits, with an exponent once the value needs more: 123456 stays plain and
    // 1234567 becomes "1.23457e+06".
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"},          {0.1234567, "0.123457"}, {1234567.0, "1.23457e+06"},
        {123456.0, "123456"},  {0.0001, "0.0001"},      {0.00001, "1e-05"},
        {-2.0, "-2"},          {0.0, "0"},              {1e300, "1e+300"},
        {INFINITY, "inf"},     {-INFINITY, "-inf"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DoubleToString(value), text);
    }
    EXPECT_EQ(DoubleToWstring(0.25), L"0.25");
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
}

struct ParseCase {
    const wchar_t* text;
    double value;
};

TEST(StringNumber, ParsingStopsAtFirstForeignCharacter)
{
    // Leading spaces are skipped and the longest numeric start is used, so "1,5" gives 1 and text
    // without a number gives 0.
    const ParseCase doubles[] = {
        {L"1.5", 1.5}, {L"  -2.25x", -2.25}, {L"abc", 0.0}, {L"", 0.0},
        {L"1e3", 1000.0}, {L"1,5", 1.0}, {L".5", 0.5}, {L"+7", 7.0},
    };
    for (const auto& c : doubles) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(StringToDouble(c.text), c.value);
        EXPECT_EQ(StringToFloat(c.text), static_cast<float>(c.value));
    }
    EXPECT_EQ(StringToDouble("3.75 dB"), 3.75);
    EXPECT_EQ(StringToFloat(static_cast<const char*>(nullptr)), 0.0f);

    struct IntCase {
        const char* text;
        int32_t base;
        int32_t value;
    };
    // Bases 1 and 37 lie outside 2 to 36 and give 0. Values too large for int32_t stop at its
    // limits instead of wrapping.
    const IntCase ints[] = {
        {"42", 10, 42},       {" -17z", 10, -17},    {"ff", 16, 255},        {"0x1F", 16, 31},
        {"777", 8, 511},      {"", 10, 0},           {"x", 10, 0},           {"12", 1, 0},
        {"12", 37, 0},        {"99999999999", 10, INT32_MAX}, {"-99999999999", 10, INT32_MIN},
        {"2147483647", 10, INT32_MAX},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        EXPECT_EQ(StringToInt(c.text, c.base), c.value);
        const std::string narrow(c.text);
        // Widening char by char is enough because the rows are plain ASCII.
        EXPECT_EQ(StringToInt(std::wstring(narrow.begin(), narrow.end()), c.base), c.value);
    }
    EXPECT_EQ(StringToInt(static_cast<const char*>(nullptr), 10), 0);
}

// A numpunct that uses ',' as decimal point, as many user locales do.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(StringNumber, GlobalCppLocaleDoesNotChangeNumbers)
{
    // The new locale owns the facet and deletes it, so there is no delete here.
    const std::locale savedCpp = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    EXPECT_EQ(DoubleToString(0.5), "0.5");
    EXPECT_EQ(FloatToString(0.5f, 2), "0.50");
    std::locale::global(savedCpp);
}

// Selects a C locale whose decimal point is ',' for LC_NUMERIC: an installed one,
// else one compiled into `folder` with localedef where the locale sources exist.
bool selectCommaLocale(const std::string& folder)
{
    // A successful setlocale has already switched the process, so the caller must restore
    // LC_NUMERIC.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE"))
        return false;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    ::setenv("LOCPATH", folder.c_str(), 1); // read by glibc on each setlocale
    const bool selected = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    ::unsetenv("LOCPATH");
    return selected;
}

TEST(StringNumber, ProcessCLocaleDoesNotChangeNumbers)
{
    kx_test::TempFolder tmp;
    // Copied into a string because later setlocale calls may overwrite the returned buffer.
    const std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
    if (!selectCommaLocale(tmp.path()))
        GTEST_SKIP() << "no locale with a decimal comma available";
    ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    // A parser that followed the C locale would stop at the point and give 1.
    EXPECT_EQ(StringToDouble(L"1.5"), 1.5);
    EXPECT_EQ(StringToDouble("2.5"), 2.5);
    EXPECT_EQ(StringToFloat(L"0.25"), 0.25f);
    EXPECT_EQ(DoubleToString(0.5), "0.5");
    EXPECT_EQ(FloatToString(-0.5f, 1), "-0.5");
    std::setlocale(LC_NUMERIC, savedC.c_str());
}

} // namespace
