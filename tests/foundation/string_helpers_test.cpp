/*
 * Pins the edge cases of small text and byte helpers: bounded wide copies, splitting on white
 * space and quotes, byte reversal, denormal detection and scrambling. Most tests run a table of
 * inputs through one helper and compare the whole result. Sentinel values around or after the
 * output show writes that go too far.
 */
#include "foundation/StringHelpers.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

TEST(StringHelpers, WStringToWcharsTruncatesAndTerminates)
{
    struct Case {
        const wchar_t* text;
        int32_t capacity;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"abc", 3, L"ab"}, {L"abc", 4, L"abc"}, {L"abc", 10, L"abc"},
        {L"abc", 1, L""},   {L"", 5, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity));
        wchar_t buffer[12];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        // The capacity counts the terminator: 3 leaves room for "ab" and the null, so buffer[3]
        // must still be '#'.
        WStringToWchars(c.text, buffer, c.capacity);
        EXPECT_EQ(std::wstring(buffer), c.expected);
        // Nothing written past the terminator.
        EXPECT_EQ(buffer[c.expected.size() + 1], L'#');
    }
    wchar_t untouched[2] = {L'#', L'#'};
    // With no room or no buffer nothing is written, not even a terminator.
    WStringToWchars(L"abc", untouched, 0);
    WStringToWchars(L"abc", untouched, -4);
    WStringToWchars(L"abc", nullptr, 8);
    EXPECT_EQ(untouched[0], L'#');
    EXPECT_STREQ(FixNullCharPtr(nullptr), "");
    const char* text = "x";
    EXPECT_EQ(FixNullCharPtr(text), text);
}

TEST(StringHelpers, XmlSplitStringItems)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> items;
    };
    // Either quote sign opens an item and only the same sign closes it. A tab separates items but
    // does not end a plain one, which needs a space or a quote.
    const Case cases[] = {
        {"quoted and plain", "a \"b c\" 'd'", {"a", "b c", "d"}},
        {"quote ends plain item", "x\"y\"", {"x", "y"}},
        {"empty", "", {}},
        {"white space only", " \t\r\n\v\f ", {}},
        {"unterminated quote", "\"abc", {"abc"}},
        {"empty quotes", "'' a", {"", "a"}},
        {"tab stays in plain item", "a\tb c", {"a\tb", "c"}},
        {"other quote inside", "\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"leading and trailing space", "  1  2  ", {"1", "2"}},
        {"quote right after quoted", "'a''b'", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an item so that a helper that clears the list instead of appending fails.
        std::vector<std::string> out{"kept"};
        XmlSplitString(c.text, out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(out, expected);
    }
    std::vector<std::string> out;
    XmlSplitString(nullptr, out);
    EXPECT_TRUE(out.empty());

    // The visiting form stops when asked to.
    std::vector<std::string_view> seen;
    // Returning false ends the walk: after "b c" the size is 2, so "d" and "e" are not visited.
    XmlSplitStringEach("a 'b c' d e", [&seen](std::string_view item) {
        seen.push_back(item);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string_view>{"a", "b c"}));
}

TEST(StringHelpers, ReverseSwapsEachWordInPlace)
{
    // Unaligned on purpose: preset chunks are byte buffers.
    unsigned char bytes[1 + 8] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    // The count is in 4-byte words, so 2 covers bytes 1 to 8 and 0xEE must stay put.
    reverse(bytes + 1, 2);
    const unsigned char expected[] = {0xEE, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
    reverse(bytes + 1, 0);
    reverse(bytes + 1, -3);
    reverse(nullptr, 4);
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

TEST(StringHelpers, IsDenormalFromBitPatterns)
{
    // A denormal has all exponent bits zero and a nonzero fraction, whatever its sign. 0x007FFFFF
    // is the largest one and 0x00800000 the smallest normal value.
    const std::pair<uint32_t, bool> cases[] = {
        {0x00000001u, true},  {0x007FFFFFu, true},  {0x80000001u, true},  {0x00400000u, true},
        {0x00000000u, false}, {0x80000000u, false}, {0x00800000u, false}, {0x3F800000u, false},
        {0x7F800000u, false}, {0x7FC00000u, false}, {0xFF800001u, false},
    };
    for (const auto& [bits, denormal] : cases) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(is_denormal(std::bit_cast<float>(bits)), denormal);
    }
}

TEST(StringHelpers, ScrambleIsItsOwnInverseAndHidesXml)
{
    // The explicit length, 16 + 1 + 1 + 11 = 29, keeps the null byte and what follows it.
    std::string text = std::string("<Document a=\"1\">\0\xFF</Document>", 29);
    const std::string original = text;
    Scramble(text);
    ASSERT_EQ(text.size(), original.size());
    EXPECT_NE(text[0], '<');
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(original[i]) ^ kScrambleKey);
    Scramble(text);
    EXPECT_EQ(text, original);
}

} // namespace
