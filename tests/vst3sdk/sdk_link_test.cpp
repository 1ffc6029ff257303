// The VST3 SDK subset builds and links as a static library.
#include "pluginterfaces/base/funknown.h"
#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

TEST(Vst3SdkLink, MemoryStreamRoundTrip)
{
    Steinberg::MemoryStream stream;
    int32_t value = 0x12345678;
    Steinberg::int32 written = 0;
    ASSERT_EQ(stream.write(&value, sizeof value, &written), Steinberg::kResultOk);
    EXPECT_EQ(written, 4);
    Steinberg::int64 pos = 0;
    // Writing leaves the position behind the four bytes, so the stream must be rewound before they
    // can be read back.
    stream.seek(0, Steinberg::IBStream::kIBSeekSet, &pos);
    int32_t back = 0;
    Steinberg::int32 read = 0;
    stream.read(&back, sizeof back, &read);
    EXPECT_EQ(back, value);
}

TEST(Vst3SdkLink, FuidFormatsRegistryString)
{
    Steinberg::FUID id(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
    // The text takes 38 characters and a terminator: 32 hex digits, four dashes and two braces.
    // The second and third words are each split by a dash.
    char text[64];
    id.toRegistryString(text);
    EXPECT_STREQ(text, "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}
