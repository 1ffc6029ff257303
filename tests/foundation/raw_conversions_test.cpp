/*
 * Checks how values travel between text, raw bytes and Base64. A numeric datatype code selects the
 * conversion at run time: ParseToRaw turns narrow or wide text into bytes and RawToUtf8B turns
 * bytes into text, while templates do similar work for types known at compile time. These
 * conversions do not report bad input: they give zero, saturate, or return an empty result. Base64
 * carries blobs as text, and its two-argument decode does report refusal. Most tests are tables of
 * inputs and expected results, with matching overloads run on the same row.
 */
#include "foundation/Base64.h"
#include "foundation/RawConversions.h"
#include "foundation/UnicodeConversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

using namespace kx::foundation;

namespace {

// Parses "61 00 ff" into bytes.
std::string hex(const char* text)
{
    std::string out;
    // A pair of digits moves p by two, so the text must hold whole pairs for the loop to meet its
    // terminator.
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Keeps the machine's own byte order, as the conversions are expected to; the hex tables take it
// to be little-endian.
template <class T>
std::string bytesOf(T value)
{
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// Stands in for the SDK blob: anything with getSize/getData/setValueRaw.
struct TestBlob {
    std::vector<char> bytes;
    int32_t getSize() const { return static_cast<int32_t>(bytes.size()); }
    // An empty blob gives a null pointer, so code that reads blobs has to cope with null and size
    // 0 together.
    const void* getData() const { return bytes.empty() ? nullptr : bytes.data(); }
    void setValueRaw(int32_t n, const void* data)
    {
        // A negative count is treated as 0 and empties the blob; otherwise the end pointer would
        // lie before the start.
        bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + (n > 0 ? n : 0));
    }
};
static_assert(BlobLike<TestBlob>);
// A string has none of the three blob members, so the concept must turn it down and leave strings
// to the text conversions.
static_assert(!BlobLike<std::string>);

TEST(RawConversions, ParseToRawFromNarrowAndWideText)
{
    struct Row {
        const char* name;
        int32_t datatype;
        const char* text; // UTF-8; the wide form is its decoding
        std::string raw;
    };
    // Numbers that do not fit saturate instead of wrapping: 70000 becomes 32767, stored as ff 7f.
    // Text without a number gives a zero of the full width, while a code without a raw form gives
    // no bytes at all, so the length of the result tells the two apart.
    const Row rows[] = {
        {"enum is two bytes", 0, "3", hex("03 00")},
        {"negative enum", 0, "-2", hex("fe ff")},
        {"enum beyond int16 saturates", 0, "70000", hex("ff 7f")},
        {"enum without a number", 0, "abc", hex("00 00")},
        {"int", 8, "3", hex("03 00 00 00")},
        {"negative int", 8, "-1", hex("ff ff ff ff")},
        {"int stops at the first non-digit", 8, " 42xyz", hex("2a 00 00 00")},
        {"int is decimal even with a leading zero", 8, "010", hex("0a 00 00 00")},
        {"int beyond int32 saturates", 8, "99999999999", hex("ff ff ff 7f")},
        {"bool from a non-zero number", 4, "2", hex("01")},
        {"bool zero", 4, "0", hex("00")},
        {"bool from empty text", 4, "", hex("00")},
        {"float", 6, "0.1", bytesOf(0.1f)},
        {"audio float", 5, "0.5", bytesOf(0.5f)},
        {"float in the C locale only", 6, "3,5", bytesOf(3.0f)},
        // Rounds to a double halfway between two floats, which then rounds to even: a
        // direct single-precision parse would give the float above 1 instead.
        {"float narrowed from a double", 6, "1.0000000596046447753906251", bytesOf(1.0f)},
        {"double", 3, "0.1", bytesOf(0.1)},
        {"text as UTF-32", 1, "ab", hex("61 00 00 00 62 00 00 00")},
        {"text beyond ASCII", 1, "\xc3\xa9", hex("e9 00 00 00")},
        {"empty text", 1, "", ""},
        {"UTF-8 text unchanged", 12, "a\xc3\xa9", "a\xc3\xa9"},
        {"blob from Base64", 10, "AQID", hex("01 02 03")},
        {"blob2 from Base64", 13, "/w==", hex("ff")},
        {"blob text that is not Base64", 10, "AQID!", ""},
        {"int64 has no raw form", 9, "5", ""},
        {"midi", 2, "5", ""},
        {"no datatype 7", 7, "5", ""},
        {"class", 11, "x", ""},
        {"unknown code", 14, "5", ""},
        {"negative code", -1, "5", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ParseToRaw(r.datatype, std::string(r.text)), r.raw);
        // The wide overload must give the same bytes as the narrow one, blobs and UTF-8 text
        // included.
        EXPECT_EQ(ParseToRaw(r.datatype, Utf8ToWstring(r.text)), r.raw);
    }
}

TEST(RawConversions, RawToTextByDatatype)
{
    struct Row {
        const char* name;
        int32_t datatype;
        std::string raw;
        const char* text;
    };
    // Floating-point text has six significant digits, so 1234567 becomes 1.23457e+06. Fixed-width
    // types read only their own width and ignore extra bytes, but give empty text when there are
    // too few. Wide text takes whole four-byte units: seven bytes give one character and the last
    // three are dropped.
    const Row rows[] = {
        {"enum", 0, hex("03 00"), "3"},
        {"negative enum", 0, hex("fe ff"), "-2"},
        {"enum reads only two bytes", 0, hex("03 00 01 00"), "3"},
        {"int", 8, hex("ff ff ff ff"), "-1"},
        {"int max", 8, hex("ff ff ff 7f"), "2147483647"},
        {"bool true", 4, hex("01"), "1"},
        {"bool false", 4, hex("00"), "0"},
        {"any non-zero byte is true", 4, hex("02"), "1"},
        {"float 0.1", 6, bytesOf(0.1f), "0.1"},
        {"float 0.5", 6, bytesOf(0.5f), "0.5"},
        {"float in exponent form", 6, bytesOf(1234567.0f), "1.23457e+06"},
        {"small float in exponent form", 6, bytesOf(0.00001f), "1e-05"},
        {"audio float", 5, bytesOf(-2.5f), "-2.5"},
        {"double to six digits", 3, bytesOf(0.1234567), "0.123457"},
        {"whole double", 3, bytesOf(100.0), "100"},
        {"text", 1, hex("61 00 00 00 62 00 00 00"), "ab"},
        {"text ignores a partial unit", 1, hex("61 00 00 00 62 00 00"), "a"},
        {"text beyond ASCII", 1, hex("e9 00 00 00 00 f6 01 00"), "\xc3\xa9\xf0\x9f\x98\x80"},
        {"blob", 10, hex("01 02 03"), "AQID"},
        {"blob2", 13, hex("ff"), "/w=="},
        {"empty blob", 10, "", ""},
        {"UTF-8 text", 12, "ab", "ab"},
        // Too few bytes for the width: nothing is read past the end.
        {"short int", 8, hex("01 00"), ""},
        {"short double", 3, bytesOf(1.0f), ""},
        {"empty float", 6, "", ""},
        {"empty bool", 4, "", ""},
        {"one byte enum", 0, hex("01"), ""},
        {"int64", 9, hex("01 00 00 00 00 00 00 00"), ""},
        {"midi", 2, hex("90 40 7f"), ""},
        {"class", 11, hex("01"), ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A copy in its own allocation, so ASan sees any read past the given size.
        const std::vector<char> bytes(r.raw.begin(), r.raw.end());
        // Empty input goes in as a null pointer here, while the call below passes the same row
        // through a view; both must agree.
        EXPECT_EQ(RawToUtf8B(r.datatype, bytes.empty() ? nullptr : bytes.data(), bytes.size()), r.text);
        EXPECT_EQ(RawToUtf8B(r.datatype, RawView(r.raw)), r.text);
    }
    // A null pointer must give empty text even when the size claims there are bytes.
    EXPECT_EQ(RawToUtf8B(8, nullptr, 4), "");
    EXPECT_EQ(RawToUtf8B(10, nullptr, 4), "");
}

TEST(RawConversions, TextRoundTripGivesTheCanonicalForm)
{
    struct Row {
        int32_t datatype;
        const char* text;
        const char* canonical;
    };
    // Parsing and printing settle on one spelling per value: "+7" loses its sign, a bool given as
    // 5 becomes 1, and missing Base64 padding is added.
    const Row rows[] = {
        {0, "12", "12"}, {8, "-7", "-7"}, {8, "+7", "7"}, {4, "5", "1"}, {6, "0.25", "0.25"},
        {6, "1e3", "1000"}, {3, "0.1234567", "0.123457"}, {1, "x\xc3\xa9", "x\xc3\xa9"},
        {10, "Zm9vYmFy", "Zm9vYmFy"}, {10, "Zm9vYg", "Zm9vYg=="}, {12, "any text", "any text"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // The raw string is a temporary that lives to the end of the full expression, so it
        // outlasts the call that views it.
        EXPECT_EQ(RawToUtf8B(r.datatype, RawView(ParseToRaw(r.datatype, std::string(r.text)))), r.canonical);
    }
}

TEST(RawConversions, TypedValuesAndTheirBytes)
{
    const std::wstring text = L"ab";
    EXPECT_EQ(RawSize(text), 8);
    // Three characters of four bytes each; the terminator is not counted, or this would be 16.
    EXPECT_EQ(RawSize(L"abc"), 12);
    EXPECT_EQ(RawSize(static_cast<const wchar_t*>(nullptr)), 0);
    EXPECT_EQ(ToRaw4(text), hex("61 00 00 00 62 00 00 00"));
    EXPECT_EQ(RawData3(text), static_cast<const void*>(text.data()));

    TestBlob blob;
    blob.setValueRaw(3, "xyz");
    EXPECT_EQ(RawSize(blob), 3);
    EXPECT_EQ(ToRaw4(blob), "xyz");
    EXPECT_EQ(ToRaw4(TestBlob{}), "");
    EXPECT_EQ(ToRaw4(1.5f), bytesOf(1.5f));
    EXPECT_EQ(RawSize(int16_t{}), 2);

    struct WideRow {
        const char* name;
        const void* data;
        // Signed and 64 bits wide, so one table can feed both the int32_t and the uint64_t
        // overload.
        int64_t size;
        std::wstring value;
    };
    const char units[] = "a\0\0\0b\0\0\0";
    const WideRow wideRows[] = {
        {"whole units", units, 8, L"ab"},
        {"partial unit dropped", units, 7, L"a"},
        {"zero", units, 0, L""},
        {"negative", units, -4, L""},
        {"null", nullptr, 8, L""},
    };
    for (const auto& r : wideRows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RawToValue<std::wstring>(r.data, static_cast<int32_t>(r.size)), r.value);
        // The negative row goes to the signed overload only. Cast to uint64_t, -4 would become a
        // huge size and the call would read far past the data.
        if (r.size >= 0) {
            EXPECT_EQ(RawToValue<std::wstring>(r.data, static_cast<uint64_t>(r.size)), r.value);
        }
    }

    const TestBlob copy = RawToValue<TestBlob>("pq", 2);
    EXPECT_EQ(std::string(copy.bytes.begin(), copy.bytes.end()), "pq");
    EXPECT_EQ(RawToValue<TestBlob>("pq", -1).getSize(), 0);
    EXPECT_EQ(RawToValue<float>(bytesOf(2.5f).data(), 4), 2.5f);
    EXPECT_EQ(RawToValue<float>(bytesOf(2.5f).data(), 3), 0.0f); // too short
    EXPECT_TRUE(RawToValue<bool>(hex("07").data(), 1));

    // The typed form gives a fixed placeholder for a blob, unlike RawToUtf8B with datatype 10,
    // which gives its Base64 text.
    EXPECT_EQ(RawToUtf8<TestBlob>("xyz", 3), "<Blob>");
    EXPECT_EQ(RawToString<TestBlob>("xyz", 3), L"<Blob>");
    EXPECT_EQ(RawToUtf8<std::wstring>(units, 8), "ab");
    EXPECT_EQ(RawToString<std::wstring>(units, 7), L"a");
    EXPECT_EQ(RawToUtf8<short>(hex("fe ff").data(), 2), "-2");
    EXPECT_EQ(RawToUtf8<int>(hex("01").data(), 1), "");
    EXPECT_EQ(RawToString<float>(bytesOf(0.75f).data(), 4), L"0.75");
}

TEST(RawConversions, XmlTextFormsOfTypedValues)
{
    // The targets start at 9, so a parse that left its target untouched would be noticed: text
    // without a number has to store 0, not keep the old value.
    float f = 9;
    MyTypeTraits<float>::parse("0.25", f);
    EXPECT_EQ(f, 0.25f);
    MyTypeTraits<float>::parse(L"-1.5e2", f);
    EXPECT_EQ(f, -150.0f);
    MyTypeTraits<float>::parse("no number", f);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(MyTypeTraits<float>::toXML(0.1234567f), "0.123457");

    double d = 9;
    // The cast picks the narrow overload; a bare nullptr would fit the narrow and the wide one
    // equally well.
    MyTypeTraits<double>::parse(static_cast<const char*>(nullptr), d);
    EXPECT_EQ(d, 0.0);
    MyTypeTraits<double>::parse(L"2.5", d);
    EXPECT_EQ(MyTypeTraits<double>::toXML(d), "2.5");

    int i = 9;
    MyTypeTraits<int>::parse("12abc", i);
    EXPECT_EQ(i, 12);
    MyTypeTraits<int>::parse(L"-3", i);
    EXPECT_EQ(MyTypeTraits<int>::toXML(i), "-3");

    short s = 9;
    MyTypeTraits<short>::parse("40000", s);
    EXPECT_EQ(s, std::numeric_limits<short>::max());
    MyTypeTraits<short>::parse(L"-5", s);
    EXPECT_EQ(MyTypeTraits<short>::toXML(s), "-5");

    bool b = false;
    MyTypeTraits<bool>::parse("7", b);
    EXPECT_TRUE(b);
    MyTypeTraits<bool>::parse(L"0", b);
    EXPECT_FALSE(b);
    EXPECT_EQ(MyTypeTraits<bool>::toXML(true), "1");

    std::wstring w;
    MyTypeTraits<std::wstring>::parse("a\xc3\xa9", w);
    EXPECT_EQ(w, L"a\u00e9");
    MyTypeTraits<std::wstring>::parse(L"z", w);
    EXPECT_EQ(w, L"z");
    EXPECT_EQ(MyTypeTraits<std::wstring>::toXML(L"\u00e9"), "\xc3\xa9");

    TestBlob blob;
    MyTypeTraits<TestBlob>::parse("AQID", blob);
    EXPECT_EQ(ToRaw4(blob), hex("01 02 03"));
    // Decoded, this text would be the three bytes of "foo", so the unchanged 01 02 03 shows that
    // the wide overload leaves the blob alone.
    MyTypeTraits<TestBlob>::parse(L"Zm9v", blob); // blobs have no wide text form
    EXPECT_EQ(ToRaw4(blob), hex("01 02 03"));
    MyTypeTraits<TestBlob>::parse("not*base64", blob); // refused, value kept
    EXPECT_EQ(ToRaw4(blob), hex("01 02 03"));
    EXPECT_EQ(MyTypeTraits<TestBlob>::toXML(blob), "AQID");
    // Empty text is valid Base64 for no bytes, so it clears the blob, whereas refused text keeps
    // the old value.
    MyTypeTraits<TestBlob>::parse("", blob);
    EXPECT_EQ(blob.getSize(), 0);
    EXPECT_EQ(MyTypeTraits<TestBlob>::toXML(blob), "");
}

TEST(Base64, EncodesTheStandardVectors)
{
    // Test vectors of RFC 4648, section 10.
    const std::pair<const char*, const char*> rows[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : rows) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(Base64::encode(plain), encoded);
        EXPECT_EQ(Base64::decode(std::string(encoded)), plain);
    }
    // The 24 bits split into the values 62, 63, 63 and 62, so both non-alphanumeric characters of
    // the alphabet appear.
    EXPECT_EQ(Base64::encode(hex("fb ff fe")), "+//+");
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The lengths 256, 255 and 254 leave 1, 0 and 2 bytes over after whole groups of three, so all
    // three padding forms occur, and each byte value is tried at shifting places within a group.
    for (size_t cut = 0; cut < 3; ++cut) {
        const std::string bytes = all.substr(cut);
        std::string decoded;
        ASSERT_TRUE(Base64::decode(Base64::encode(bytes), decoded));
        EXPECT_EQ(decoded, bytes);
    }
}

TEST(Base64, DecodingAcceptsOrRejects)
{
    struct Row {
        const char* name;
        std::string text;
        bool valid;
        std::string bytes;
    };
    // A last group may lack its padding if it has two or three characters. A single one carries
    // only 6 bits, too few for a byte, so "Zm9vY" is refused. Padding must fit its group exactly,
    // and only white space may follow it.
    const Row rows[] = {
        {"empty", "", true, ""},
        {"unpadded pair", "Zg", true, "f"},
        {"unpadded triple", "Zm8", true, "fo"},
        {"line breaks and spaces skipped", "Zm9v\r\nYm Fy", true, "foobar"},
        {"space after padding", "Zg== ", true, "f"},
        {"high bytes", "//79", true, hex("ff fe fd")},
        {"character outside the alphabet", "Zm9v!", false, ""},
        {"URL-safe alphabet", "-_", false, ""},
        {"byte above 0x7F", "Zm\xc3\xa9", false, ""},
        {"NUL inside", std::string("Zm\0v", 4), false, ""},
        {"group of a single character", "Zm9vY", false, ""},
        {"padding alone", "====", false, ""},
        {"padding after a whole group", "Zm9v=", false, ""},
        {"too much padding", "Zg===", false, ""},
        {"text after the padding", "Zg==Zg==", false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Refused text has to clear the output, including any bytes decoded before the bad
        // character, so neither "stale" nor a partial result may remain.
        std::string out = "stale";
        EXPECT_EQ(Base64::decode(r.text, out), r.valid);
        EXPECT_EQ(out, r.bytes);
        // This form returns an empty string for refused text and for valid empty text alike; only
        // the bool of the other form tells them apart.
        EXPECT_EQ(Base64::decode(r.text), r.bytes);
    }
}

} // namespace
