/*
 * Pins down how a text such as "A=3,----,B=7" or "range 0,4" turns into items, and how values,
 * indexes and 0..1 positions map onto each other. Tables drive an it_enum_list through a walk or a
 * find, then the free conversion helpers get the same kinds of text. Separators are the recurring
 * rule: they use up an index and a value, yet cannot be found or selected. A random test checks
 * the conversions on lists nobody wrote by hand.
 */
#include "foundation/it_enum_list.h"

#include <cmath>
#include <limits>
#include <random>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

struct Item {
    int32_t value;
    std::wstring label;
    bool operator==(const Item&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Item's namespace;
// without it a failing comparison would print raw bytes.
void PrintTo(const Item& item, std::ostream* os)
{
    *os << "(" << item.value << ", " << ::testing::PrintToString(item.label) << ")";
}

// Collects the items by a full First/Next walk and checks on the way that indexes count up from 0
// without gaps. Keep it to short lists, as a range is stepped through value by value.
std::vector<Item> walk(const std::wstring& text)
{
    std::vector<Item> items;
    it_enum_list it(text);
    int32_t expectedIndex = 0;
    for (it.First(); !it.IsDone(); it.Next()) {
        EXPECT_EQ(it.CurrentItem().index, expectedIndex++);
        items.push_back({it.CurrentItem().value, it.CurrentItem().text});
    }
    return items;
}

struct ListCase {
    const char* name;
    std::wstring text;
    std::vector<Item> items;
    // size() counts slots, not walked items: "a,b," has size 3 because of its last comma, though
    // the walk yields two.
    int32_t size;
    int32_t lo;
    int32_t hi;
};

TEST(EnumList, WalksItemsAndRanges)
{
    // A label without a number takes the previous value plus one, so Mid after Low=1 is 2 and Max
    // after High=10 is 11. At INT32_MAX the count stays put instead of overflowing. Range bounds
    // may come reversed, and a missing high bound equals the low one.
    const ListCase cases[] = {
        {"plain", L"Off,On", {{0, L"Off"}, {1, L"On"}}, 2, 0, 1},
        {"values count on", L"Low=1, Mid, High=10, Max", {{1, L"Low"}, {2, L"Mid"}, {10, L"High"}, {11, L"Max"}}, 4, 1, 11},
        {"range", L"range 0,4", {{0, L"0"}, {1, L"1"}, {2, L"2"}, {3, L"3"}, {4, L"4"}}, 5, 0, 4},
        {"negative range", L"range -2, 1", {{-2, L"-2"}, {-1, L"-1"}, {0, L"0"}, {1, L"1"}}, 4, -2, 1},
        {"empty value", L"A=,B", {{0, L"A"}, {1, L"B"}}, 2, 0, 1},
        {"separator is an item", L"One,----,Two", {{0, L"One"}, {1, L"----"}, {2, L"Two"}}, 3, 0, 2},
        {"trailing comma", L"a,b,", {{0, L"a"}, {1, L"b"}}, 3, 0, 1},
        {"empty item", L"a,,b", {{0, L"a"}, {1, L""}, {2, L"b"}}, 3, 0, 2},
        {"empty text", L"", {}, 0, 0, 0},
        {"range alone", L"range", {{0, L"0"}}, 1, 0, 0},
        {"range without high", L"range 7", {{7, L"7"}}, 1, 7, 7},
        {"reversed range", L"range 3,1", {{1, L"1"}, {2, L"2"}, {3, L"3"}}, 3, 1, 3},
        {"negative values", L"a=-5,b,c=-1", {{-5, L"a"}, {-4, L"b"}, {-1, L"c"}}, 3, -5, -1},
        {"label keeps inner spaces", L" Main L =3 ,\tAux\t", {{3, L"Main L"}, {4, L"Aux"}}, 2, 3, 4},
        {"first '=' splits", L"a=2=3,b", {{2, L"a"}, {3, L"b"}}, 2, 2, 3},
        {"counting past int32 saturates", L"a=2147483647,b", {{INT32_MAX, L"a"}, {INT32_MAX, L"b"}}, 2, INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.text), c.items);
        EXPECT_EQ(it_enum_list(c.text).size(), c.size);
        EXPECT_EQ(get_enum_range_lo(c.text), c.lo);
        EXPECT_EQ(get_enum_range_hi(c.text), c.hi);
    }
}

TEST(EnumList, FindSkipsSeparators)
{
    struct FindCase {
        const char* name;
        std::wstring text;
        bool byValue;
        int32_t key;
        bool found;
        Item item; // current item when found
    };
    // Four equal characters from - < > | make a separator, while three dashes or --<- stay
    // ordinary labels. A range is cut to INT32_MAX items: starting at -2000000000, the last index
    // 2147483646 gives 147483646 as the last value.
    const FindCase cases[] = {
        {"value of separator", L"One,----,Two", true, 1, false, {}},
        {"value after separator", L"One,----,Two", true, 2, true, {2, L"Two"}},
        {"index of separator", L"One,----,Two", false, 1, false, {}},
        {"index after separator", L"One,----,Two", false, 2, true, {2, L"Two"}},
        {"other separator chars", L"a,<<<<,>>>>x,||||,b", true, 4, true, {4, L"b"}},
        {"three dashes is a label", L"a,---", true, 1, true, {1, L"---"}},
        {"mixed chars not separator", L"a,--<-", false, 1, true, {1, L"--<-"}},
        {"missing value", L"a=3,b", true, 0, false, {}},
        {"index past end", L"a,b", false, 2, false, {}},
        {"negative index", L"a,b", false, -1, false, {}},
        {"range value", L"range 10,20", true, 15, true, {15, L"15"}},
        {"range value outside", L"range 10,20", true, 21, false, {}},
        {"range index", L"range 10,20", false, 10, true, {20, L"20"}},
        {"range index past end", L"range 10,20", false, 11, false, {}},
        {"wide range found directly", L"range -1000000000,1000000000", true, 999999999, true, {999999999, L"999999999"}},
        {"too wide range is cut", L"range -2000000000,2000000000", true, 147483646, true, {147483646, L"147483646"}},
        {"too wide range end", L"range -2000000000,2000000000", true, 147483647, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        it_enum_list it(c.text);
        const bool found = c.byValue ? it.FindValue(c.key) : it.FindIndex(c.key);
        EXPECT_EQ(found, c.found);
        // A failed find leaves the iterator done, so CurrentItem() is read only after a hit.
        EXPECT_EQ(it.IsDone(), !c.found);
        if (found) {
            EXPECT_EQ((Item{it.CurrentItem().value, it.CurrentItem().text}), c.item);
        }
    }

    // Walking on from a found range item continues the sequence.
    it_enum_list it(L"range 10,12");
    ASSERT_TRUE(it.FindValue(11));
    it.Next();
    EXPECT_EQ(it.CurrentItem().value, 12);
    EXPECT_EQ(it.CurrentItem().index, 2);
    it.Next();
    EXPECT_TRUE(it.IsDone());
}

TEST(EnumList, NormalisedConversionsStayInsideTheList)
{
    // x and value swap roles between the two tables: x is the input and value the result in
    // toEnum, the other way round in toNormalised.
    struct Case {
        const char* name;
        std::wstring text;
        float x;
        int32_t value;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The slot is x * (size - 1), rounded: 0.74 * 2 = 1.48 gives slot 1, 0.75 * 2 = 1.5 gives slot
    // 2. If that slot is a separator or the empty tail, the nearest selectable item wins, and a
    // tie goes to the lower one. In "A,----,----,B,C" 0.5 hits slot 2; B is one step away and A
    // two, so the result is 3. NaN has its own row because its comparisons are false, so a plain
    // clamp may let it through.
    const Case toEnum[] = {
        {"0.74 rounds down", L"a,b,c", 0.74f, 1},
        {"1.0 is last", L"a,b,c", 1.0f, 2},
        {"0.75 rounds up", L"a,b,c", 0.75f, 2},
        {"empty list", L"", 0.5f, 0},
        {"values", L"A=3,B=7,C=9", 0.5f, 7},
        {"below 0 clamps", L"A=3,B=7,C=9", -0.5f, 3},
        {"above 1 clamps", L"A=3,B=7,C=9", 7.0f, 9},
        {"NaN gives first", L"A=3,B=7,C=9", nan, 3},
        {"infinity clamps", L"A=3,B=7,C=9", std::numeric_limits<float>::infinity(), 9},
        {"separator picks nearest lower", L"A,----,B", 0.5f, 0},
        {"separator picks nearest", L"A,B,----,----,C", 0.6f, 1},
        {"separator nearer upper", L"A,----,----,B,C", 0.5f, 3},
        {"trailing comma slot", L"a,b,", 1.0f, 1},
        {"separators only", L"----,||||", 1.0f, 0},
        {"range", L"range -2,2", 0.25f, -1},
        {"range clamps", L"range -2,2", 3.0f, 2},
    };
    for (const auto& c : toEnum) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalised_to_enum(c.text, c.x), c.value);
    }

    // A listed value becomes index / (size - 1), so 7 at index 1 of three gives 0.5. Unknown
    // values, separator values and a single item, where that divisor would be zero, give 0. Ranges
    // clamp instead: -9 and 99 land on 0 and 1.
    const Case toNormalised[] = {
        {"last", L"a,b,c", 1.0f, 2},
        {"middle", L"A=3,B=7,C=9", 0.5f, 7},
        {"missing", L"A=3,B=7,C=9", 0.0f, 8},
        {"single item", L"only", 0.0f, 0},
        {"separator value", L"A,----,B", 0.0f, 1},
        {"range", L"range 0,4", 0.25f, 1},
        {"range below clamps", L"range 0,4", 0.0f, -9},
        {"range above clamps", L"range 0,4", 1.0f, 99},
    };
    for (const auto& c : toNormalised) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(enum_to_normalised(c.text, c.value), c.x);
    }

    // Every position of a list with separators maps to a selectable value.
    const std::wstring text = L"A=1,----,B=5,||||,C=9";
    // The separators hold values 2 and 6 here; either one coming back would mean a separator was
    // selected.
    for (int i = 0; i <= 100; ++i) {
        const int32_t v = normalised_to_enum(text, i / 100.0f);
        EXPECT_TRUE(v == 1 || v == 5 || v == 9) << i;
    }
}

// Random lists built from the grammar's own characters: whatever the text, the
// conversions give a selectable value and a position inside [0, 1].
TEST(EnumList, ArbitraryListsNeverYieldValuesOutsideTheList)
{
    const std::wstring alphabet = L",,,==--||<>ab 0123456789";
    // The fixed seed makes each run try the same texts, so a failure can be repeated.
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        std::wstring text = rng() % 5 == 0 ? L"range " : L"";
        for (size_t n = rng() % 16; n > 0; --n)
            text.push_back(alphabet[rng() % alphabet.size()]);
        SCOPED_TRACE(::testing::PrintToString(text));

        // A range always has items (and may have billions: not walked).
        it_enum_list it(text);
        bool hasSelectable = it.IsRange();
        for (it.First(); !hasSelectable && !it.IsDone(); it.Next())
            hasSelectable = !it.IsSeparator();

        // x runs from -0.2 to 1.2, so positions outside 0..1 are tried as well.
        const float x = static_cast<float>(rng() % 1401) / 1000.0f - 0.2f;
        const int32_t value = normalised_to_enum(text, x);
        if (hasSelectable) {
            ASSERT_TRUE(IsValidValue(text, value)) << "x " << x << " value " << value;
        } else {
            ASSERT_EQ(value, 0);
        }
        const float position = enum_to_normalised(text, value);
        ASSERT_GE(position, 0.0f);
        ASSERT_LE(position, 1.0f);
    }
}

TEST(EnumList, ValidValueHelpers)
{
    EXPECT_TRUE(IsValidValue(L"A=3,B=7", 7));
    EXPECT_FALSE(IsValidValue(L"A=3,----,B=7", 4));
    EXPECT_EQ(ForceValidValue(L"A=3,B=7", 7), 7);
    // An invalid value falls back to the first selectable item, here 3. The next line passes over
    // a leading separator to reach it, and an empty list leaves 0.
    EXPECT_EQ(ForceValidValue(L"A=3,B=7", 5), 3);
    EXPECT_EQ(ForceValidValue(L"----,A=3", 0), 3);
    EXPECT_EQ(ForceValidValue(L"", 5), 0);
    EXPECT_EQ(enum_get_substring(L"A=3,B=7", 7), L"B");
    EXPECT_EQ(enum_get_substring(L"range 1,3", 2), L"2");
    EXPECT_EQ(enum_get_substring(L"A=3", 4), L"");
}

} // namespace
