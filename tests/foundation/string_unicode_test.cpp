/*
 * Checks conversions between UTF-8, UTF-16, wide strings and path bytes. Text conversions replace
 * what is invalid with U+FFFD, so their output is well-formed but the bad input is lost. Path
 * conversions instead keep each undecodable byte as a special wide unit, so the original bytes can
 * be rebuilt. Hand-written tables cover the known edges and seeded random input covers the rest.
 * The tables put code points such as 0x10FFFF in one wchar_t, so they need a 32-bit wchar_t.
 */
#include "foundation/UnicodeConversions.h"

#include <random>
#include <utf8.h>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

struct Utf8Case {
    const char* name;
    // Input or expected output, depending on the test's direction.
    std::string utf8;
    std::wstring wide;
};

// Expected code points written out by hand from the UTF-8 bit layout.
TEST(StringUnicode, Utf8ToWideDecodesAndReplacesInvalidSequences)
{
    // A malformed sequence gives one U+FFFD for all its bytes, not one per byte: C0 AF gives a
    // single mark. The next good character is kept, as the x after the cut-short E2 82 shows.
    const Utf8Case cases[] = {
        {"ascii", "abc", L"abc"},
        {"two byte", "\xC3\xA9", L"\u00E9"},
        {"three byte", "\xE2\x82\xAC", L"\u20AC"},
        {"four byte", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"embedded nul kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"lone continuation", "a\x80z", L"a\uFFFDz"},
        {"invalid lead byte", "\xFFx", L"\uFFFDx"},
        {"overlong slash", "\xC0\xAF!", L"\uFFFD!"},
        {"encoded surrogate", "\xED\xA0\x80.", L"\uFFFD."},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
        {"truncated at end", "ok\xE2\x82", L"ok\uFFFD"},
        {"truncated mid text", "\xE2\x82x", L"\uFFFDx"},
        {"empty", "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToWstring(c.utf8), c.wide);
        EXPECT_EQ(ToWstring(c.utf8), c.wide);
    }
    EXPECT_EQ(Utf8ToWstring(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(Utf8ToWstring("\xC3\xA9t\xC3\xA9"), L"\u00E9t\u00E9");
}

TEST(StringUnicode, WideToUtf8EncodesAndReplacesNonCharacters)
{
    // Surrogates, values above 0x10FFFF and negative ones are no characters, so each becomes EF BF
    // BD, which is U+FFFD in UTF-8.
    const Utf8Case cases[] = {
        {"ascii", "abc", L"abc"},
        {"bmp", "\xC3\xA9\xE2\x82\xAC", L"\u00E9\u20AC"},
        {"supplementary", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"highest", "\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
        {"surrogate value", "\xEF\xBF\xBD", std::wstring(1, static_cast<wchar_t>(0xD800))},
        {"above U+10FFFF", "\xEF\xBF\xBDz", std::wstring{static_cast<wchar_t>(0x110000), L'z'}},
        {"negative", "\xEF\xBF\xBD", std::wstring(1, static_cast<wchar_t>(-1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WStringToUtf8(c.wide), c.utf8);
    }
}

struct Utf16Case {
    const char* name;
    std::wstring wide;
    std::u16string utf16;
};

TEST(StringUnicode, Utf16UsesSurrogatePairsAndDecodesThemBack)
{
    // A pair holds the code point minus 0x10000, ten bits in each half. For U+1F600 that is
    // 0xF600: the high bits 0x3D give 0xD83D and the low bits 0x200 give 0xDE00.
    const Utf16Case cases[] = {
        {"bmp", L"A\u00E9\uFFFF", u"A\u00E9\uFFFF"},
        {"U+1F600", L"\U0001F600", std::u16string{0xD83D, 0xDE00}},
        {"U+10000", L"\U00010000x", std::u16string{0xD800, 0xDC00, u'x'}},
        {"U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x10FFFF)), std::u16string{0xDBFF, 0xDFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QdUnicodeConversions::ToUtf16(c.wide), c.utf16);
        EXPECT_EQ(ToWstring(c.utf16.c_str()), c.wide);
    }
    EXPECT_EQ(QdUnicodeConversions::ToUtf16(std::wstring{static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0x110000)}),
              (std::u16string{0xFFFD, 0xFFFD}));
}

TEST(StringUnicode, Utf16DecodingReplacesUnpairedSurrogates)
{
    // A high surrogate without a low one after it is replaced alone, and the unit after it is
    // looked at afresh. So in D83D D83D DE00 the second and third still form U+1F600.
    const Utf16Case cases[] = {
        {"lone high at end", L"a\uFFFD", std::u16string{u'a', 0xD83D}},
        {"lone low", L"\uFFFDb", std::u16string{0xDE00, u'b'}},
        {"high then high", L"\uFFFD\U0001F600", std::u16string{0xD83D, 0xD83D, 0xDE00}},
        {"reversed pair", L"\uFFFD\uFFFD", std::u16string{0xDE00, 0xD83D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToWstring(std::u16string_view(c.utf16)), c.wide);
    }
    EXPECT_EQ(ToWstring(static_cast<const char16_t*>(nullptr)), L"");
}

TEST(StringUnicode, Utf8AndUtf16RoundTrip)
{
    const std::string utf8 = "Pr\xC3\xA9set \xF0\x9F\x98\x80 \xE2\x82\xAC";
    const std::u16string utf16 = QdUnicodeConversions::Utf8ToUtf16(utf8);
    EXPECT_EQ(utf16, (std::u16string{u'P', u'r', 0x00E9, u's', u'e', u't', u' ', 0xD83D, 0xDE00, u' ', 0x20AC}));
    EXPECT_EQ(QdUnicodeConversions::Utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(WStringToUtf8(Utf8ToWstring(utf8)), utf8);
}

// A path's bytes come back whatever they are; the wide form of the bytes that are not UTF-8
// is U+DC00 + byte, and shown to the user each is U+FFFD.
TEST(StringUnicode, PathsKeepTheirBytes)
{
    // Here a broken sequence is kept byte by byte, unlike in Utf8ToWstring: E2 82 becomes DCE2
    // DC82 rather than one U+FFFD. Merging the bytes would make the way back impossible.
    const Utf8Case cases[] = {
        {"UTF-8", "/home/j\xC3\xBCrgen/\xE2\x82\xAC.vstpreset", L"/home/j\u00FCrgen/\u20AC.vstpreset"},
        {"a Latin-1 folder", "/tmp/lat\xFCn/x", std::wstring(L"/tmp/lat") + wchar_t(0xDCFC) + L"n/x"},
        {"0xFF", "bad\xFF" "byte", std::wstring(L"bad") + wchar_t(0xDCFF) + L"byte"},
        {"a sequence cut short", "\xE2\x82x", std::wstring{wchar_t(0xDCE2), wchar_t(0xDC82), L'x'}},
        {"an encoded surrogate", "\xED\xA0\x80", std::wstring{wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80)}},
        {"overlong", "\xC0\xAF", std::wstring{wchar_t(0xDCC0), wchar_t(0xDCAF)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathToWide(c.utf8), c.wide);
        EXPECT_EQ(PathToBytes(c.wide), c.utf8);
    }
    // For display the kept byte 0xFC, held as U+DCFC, is a lone surrogate and so turns into
    // U+FFFD.
    EXPECT_EQ(WStringToUtf8(PathToWide("lat\xFCn")), "lat\xEF\xBF\xBDn");
    // Wide units that are no character and no kept byte.
    EXPECT_EQ(PathToBytes(std::wstring{wchar_t(0xD800), wchar_t(0xDC7F), wchar_t(0xDD00)}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

    // The fixed seed makes a failing round repeatable. Lengths run from 0 to 23, so empty paths
    // are covered.
    std::mt19937 rng(777);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 24, '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng() % 256);
        ASSERT_EQ(PathToBytes(PathToWide(bytes)), bytes) << round;
    }
}

// Random bytes and random 32-bit values: every result is valid text, and
// converting valid text again changes nothing.
TEST(StringUnicode, ArbitraryInputGivesValidText)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 24, '\0');
        // About two thirds of the bytes come out as 0x80 or above, which makes broken and
        // cut-short sequences common.
        for (char& b : bytes)
            b = static_cast<char>(rng() % 3 == 0 ? 0x80 + rng() % 0x80 : rng() % 256);
        const std::wstring wide = Utf8ToWstring(bytes);
        const std::string utf8 = WStringToUtf8(wide);
        ASSERT_TRUE(utf8::is_valid(utf8.begin(), utf8.end())) << round;
        // The first decoding already replaced what was invalid, so a second trip must change
        // nothing.
        ASSERT_EQ(Utf8ToWstring(utf8), wide) << round;

        std::wstring values(rng() % 8, L'\0');
        // Half the values span all 32 bits and are mostly out of range. The others stay below
        // 0x11000, which takes in the surrogates and some code points that need a pair.
        for (wchar_t& w : values)
            w = static_cast<wchar_t>(rng() % 2 ? rng() : rng() % 0x11000);
        const std::u16string utf16 = QdUnicodeConversions::ToUtf16(values);
        const std::wstring back = ToWstring(std::u16string_view(utf16));
        // Each value comes back as one: a bad value is one U+FFFD, and a pair joins into one wide
        // character.
        ASSERT_EQ(back.size(), values.size()) << round;
        // Compared as UTF-8 because values may hold invalid units where back has U+FFFD.
        ASSERT_EQ(WStringToUtf8(back), WStringToUtf8(values)) << round;
    }
}

} // namespace
