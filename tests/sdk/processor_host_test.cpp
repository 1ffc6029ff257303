// Helpers over a module's host: file names, URIs, and the host's pin list.

#include "support/RecordingHost.h"

#include "foundation/UnicodeConversions.h"
#include "sdk/ProcessorHost.h"

#include <gtest/gtest.h>

using namespace kx::foundation;

namespace {

using kx_test::RecordingHost;

TEST(ProcessorHost, ResolvesNamesThroughTheHostAndFailsQuietlyWithoutIt) {
    RecordingHost host;
    KxmpSdk::ProcessorHost files(static_cast<kxmp::IMpHost*>(&host));
    EXPECT_EQ(files.resolveFilename(L"h\u00e9.wav"), "/fixtures/h\xc3\xa9.wav");
    // A wide name holding bytes that are not UTF-8 (PathToWide) reaches the host as those bytes.
    EXPECT_EQ(files.resolveFilename(PathToWide("h\xe9.wav")), "/fixtures/h\xe9.wav");
    EXPECT_FALSE(files.openUri("res://nothing"));

    host.offerFileSupport = false;
    KxmpSdk::ProcessorHost none(static_cast<kxmp::IMpHost*>(&host));
    EXPECT_EQ(none.resolveFilename(L"a.wav"), "");
    EXPECT_FALSE(none.openUri("a.wav"));
    KxmpSdk::ProcessorHost null(nullptr);
    EXPECT_EQ(null.resolveFilename(L"a.wav"), "");
}

TEST(ProcessorPins, ListsTheHostsPinsInOrder) {
    RecordingHost host;
    host.pinList = {{0, 0, 6}, {1, 0, 5}, {2, 1, 5}};
    KxmpSdk::ProcessorPins pins(static_cast<kxmp::IMpHost*>(&host));
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins.pins()[1].id, 1);
    EXPECT_EQ(pins.pins()[1].datatype, 5);
    EXPECT_EQ(pins.pins()[2].direction, 1);

    host.pinList.clear();
    EXPECT_EQ(KxmpSdk::ProcessorPins(static_cast<kxmp::IMpHost*>(&host)).size(), 0u);
    EXPECT_EQ(KxmpSdk::ProcessorPins(nullptr).size(), 0u);
}

} // namespace
