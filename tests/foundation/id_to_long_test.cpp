#include "foundation/IdToLong.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

struct IdCase {
    const char* text;
    uint32_t packed;
};

TEST(IdToLong, PacksBigEndianKeepingTerminator)
{
    const IdCase cases[] = {
        {"ppc", 0x70706300u}, {"sdk", 0x73646B00u}, {"cpu", 0x63707500u}, {"ltnc", 0x6C746E63u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(static_cast<uint32_t>(kx::id_to_long(c.text)), c.packed);
    }
}

TEST(IdToLong, LittleEndianHeaderBytes)
{
    const int32_t id = kx::id_to_long("ppc");
    unsigned char bytes[4];
    std::memcpy(bytes, &id, 4);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x63);
    EXPECT_EQ(bytes[2], 0x70);
    EXPECT_EQ(bytes[3], 0x70);
}

TEST(IdToLong, StringOverloadsPadAndRoundTrip)
{
    EXPECT_EQ(kx::id_to_long(std::string("ab")), kx::id_to_long("ab  "));
    EXPECT_EQ(kx::long_to_id(kx::id_to_long("ppc")), L"ppc");
    EXPECT_EQ(kx::long_to_id(kx::id_to_long(std::wstring(L"ltnc"))), L"ltnc");
}

} // namespace
