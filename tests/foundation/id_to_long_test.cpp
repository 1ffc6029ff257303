/*
 * Checks the packing of short text ids into a 32-bit integer, first character in the highest byte,
 * and the way back. The fill depends on the input type: C strings stop at the terminator and leave
 * zeros, std::string and std::wstring pad with spaces. So "ppc" has two packed forms, 0x70706300
 * and 0x70706320, which do not compare equal.
 */
#include "foundation/IdToLong.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

static_assert(id_to_long("ltnc") == 0x6C746E63, "packing must be usable at compile time");

TEST(IdToLong, PacksBigEndianKeepingTerminator)
{
    struct Row {
        const char* text;
        uint32_t packed;
    };
    const Row rows[] = {
        {"ppc", 0x70706300u}, {"sdk", 0x73646B00u}, {"cpu", 0x63707500u},
        {"ltnc", 0x6C746E63u}, {"mbox", 0x6D626F78u},
        // Shorter texts stop at their terminator instead of reading past it.
        {"a", 0x61000000u}, {"", 0u},
        // Only the first four bytes count.
        {"ltncXYZ", 0x6C746E63u},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(static_cast<uint32_t>(id_to_long(r.text)), r.packed);
    }
    EXPECT_EQ(id_to_long(static_cast<const char*>(nullptr)), 0);
}

TEST(IdToLong, HeaderStoresPackedIdLittleEndian)
{
    const int32_t id = id_to_long("ppc");
    unsigned char bytes[4];
    std::memcpy(bytes, &id, 4);
    // The lowest byte of 0x70706300 comes first in memory, so this expectation holds on
    // little-endian hosts only.
    const unsigned char expected[4] = {0x00, 0x63, 0x70, 0x70};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 4));
}

TEST(IdToLong, StringOverloadsPadWithSpaces)
{
    struct Row {
        std::string narrow;
        std::wstring wide;
        uint32_t packed;
    };
    const Row rows[] = {
        {"ab", L"ab", 0x61622020u},
        {"", L"", 0x20202020u},
        {"ppc", L"ppc", 0x70706320u}, // the padding replaces the terminator
        {"ltnc", L"ltnc", 0x6C746E63u},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.narrow);
        EXPECT_EQ(static_cast<uint32_t>(id_to_long(r.narrow)), r.packed);
        EXPECT_EQ(static_cast<uint32_t>(id_to_long(r.wide)), r.packed);
    }
}

TEST(IdToLong, LongToIdStopsAtFirstZeroByte)
{
    EXPECT_EQ(long_to_id(id_to_long("ppc")), L"ppc");
    EXPECT_EQ(long_to_id(id_to_long("ltnc")), L"ltnc");
    EXPECT_EQ(long_to_id(0), L"");
    // The bytes are 61 00 62 00, so the b behind the first zero is dropped.
    EXPECT_EQ(long_to_id(0x61006200), L"a");
}

} // namespace
