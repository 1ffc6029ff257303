/*
 * Checks the conversions between parameter values and their text, and the filler that spreads a
 * list of texts over voices. Float text must stay short yet read back to the same bits, while the
 * readers put up with leading blanks, trailing letters and overflow. The int, bool and double
 * readers return a success flag and leave the caller's variable alone on failure. The filler
 * passes a voice number and a text to a callback and stops at its voice count.
 */
#include "parameters/PatchValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "foundation/StringHelpers.h"
#include "parameters/PatchListReader.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

bool sameBits(float a, float b)
{
    // Compares the bytes because == would call -0 and 0 equal, and would call a NaN unequal to
    // itself.
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

TEST(PatchValueText, FloatsKeepTheirSixDigitFormWhenThatIsExact)
{
    // Digits are added when six are not enough: 16777216 would become 1.67772e+07, which reads
    // back as 16777200. 1e6f keeps the form 1e+06 because that is already exact.
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.5"},        {0.1f, "0.1"},         {2.5f, "2.5"},      {100000.0f, "100000"}, {1e6f, "1e+06"},
        {-0.0f, "-0"},        {0.123456789f, "0.12345679"}, {16777216.0f, "16777216"}, {1.0f / 3.0f, "0.33333334"},
        {3.4028235e38f, "3.4028235e+38"}, {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(floatToPatchText(c.value), c.text);
        EXPECT_TRUE(sameBits(patchTextToFloat(c.text), c.value));
    }
}

// Random bit patterns: every finite float reads back bit for bit, straight and through
// the double parser that raw values use; never more than 9 significant digits.
TEST(PatchValueText, EveryFloatReadsBackExactlyBothWays)
{
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t bits = random();
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        if (!std::isfinite(value)) continue;
        const std::string text = floatToPatchText(value);
        ASSERT_TRUE(sameBits(patchTextToFloat(text.c_str()), value)) << text;
        // Parsing to double and then narrowing rounds twice, which could land on a neighbouring
        // float.
        ASSERT_TRUE(sameBits(static_cast<float>(StringToDouble(text.c_str())), value)) << text;
        std::string digits;
        for (char c : text.substr(0, text.find('e')))
            if (c >= '0' && c <= '9') digits += c;
        // Leading zeros are not significant: 0.00012 gives the digits 000012, and 6 - 4 leaves 2.
        // For zero the search finds nothing, and the min turns that into a count of 0.
        ASSERT_LE(digits.size() - std::min(digits.find_first_not_of('0'), digits.size()), 9u) << text;
    }
}

TEST(PatchValueText, ReadingAcceptsOldAndLooseForms)
{
    // 1e39 fits a double but not a float, so it must become infinity. In "+-1" the second sign
    // ends the number before any digit, which gives 0.
    struct Case {
        const char* text;
        float expected;
    } cases[] = {
        {"0.123457", 0.123457f}, {" +2.5", 2.5f}, {"\t-3", -3.0f}, {"5abc", 5.0f}, {"abc", 0.0f}, {"", 0.0f},
        {"1e400", std::numeric_limits<float>::infinity()}, {"-1e400", -std::numeric_limits<float>::infinity()},
        {"1e-400", 0.0f}, {"1e39", std::numeric_limits<float>::infinity()}, {"+-1", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(sameBits(patchTextToFloat(c.text), c.expected)) << patchTextToFloat(c.text);
    }
    EXPECT_TRUE(std::isnan(patchTextToFloat("nan")));
    // The cast picks the narrow overload, since a bare nullptr would fit the wide one as well.
    EXPECT_EQ(patchTextToFloat(static_cast<const char*>(nullptr)), 0.0f);
    EXPECT_EQ(patchTextToFloat(L" 0.25"), 0.25f);
}

TEST(PatchValueText, AttributeNumbersSaturateAndRejectNonNumbers)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } ints[] = {
        {"42", true, 42},  {" -7", true, -7}, {"+3", true, 3}, {"12abc", true, 12}, {"99999999999", true, INT32_MAX},
        {"-99999999999", true, INT32_MIN}, {"abc", false, 5}, {"", false, 5}, {"-", false, 5}, {nullptr, false, 5},
    };
    for (const Case& c : ints) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // The start value 5 shows whether a failed read left the variable untouched.
        int32_t value = 5;
        EXPECT_EQ(readIntText(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
    struct BoolCase {
        const char* text;
        bool ok;
        bool value;
    } bools[] = {{"1", true, true}, {"0", true, false}, {"true", true, true}, {" FALSE ", true, false}, {"yes", false, true}, {"2", false, true}};
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.text);
        // Starts as true, so the two refused texts, "yes" and "2", are expected to leave true
        // behind.
        bool value = true;
        EXPECT_EQ(readBoolText(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
    double d = 1.0;
    EXPECT_TRUE(readDoubleText(" -2.5e1", d));
    EXPECT_EQ(d, -25.0);
    EXPECT_FALSE(readDoubleText("x", d));
    EXPECT_EQ(d, -25.0);
}

TEST(PatchListReader, FillerStopsAtTheVoiceCount)
{
    // With three voices, a run of 0 stores nothing, a run of 2 fills voices 0 and 1, and the huge
    // run is cut to voice 2. The filler is then full, so "d e" adds nothing.
    PatchListFiller filler(3);
    std::vector<std::pair<int32_t, std::string>> stored;
    const auto store = [&stored](int32_t voice, const std::string& text) { stored.emplace_back(voice, text); };
    filler.addRun("a", 0, store);
    filler.addRun("b", 2, store);
    filler.addRun("c", INT32_MAX, store);
    EXPECT_TRUE(filler.full());
    filler.addItems("d e", store);
    const std::vector<std::pair<int32_t, std::string>> expected = {{0, "b"}, {1, "b"}, {2, "c"}};
    EXPECT_EQ(stored, expected);

    // A long item list is read only as far as there are voices.
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "v ";
    PatchListFiller small(2);
    int calls = 0;
    small.addItems(many.c_str(), [&calls](int32_t, const std::string&) { ++calls; });
    EXPECT_EQ(calls, 2);
}

} // namespace
