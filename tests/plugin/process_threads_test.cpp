// The plug-in as a host runs it on several threads: set-up on one, processing on another,
// the communication thread sending while the host asks for state, delivers messages,
// disconnects and terminates. The thread-sanitizer build runs these.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/StagingMemoryBuffer.h"
#include "parameters/ParameterMessages.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/FixtureBundle.h"
#include "support/LinkTap.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

Event burstRequest()
{
    static const uint8_t sysex[] = {0xF0, 0x7D, 40, 8, 0xF7};
    Event e{};
    e.type = Event::kDataEvent;
    e.data = {sizeof sysex, DataEvent::kMidiSysEx, sysex};
    return e;
}

TEST(Threads, ProcessingElsewhereWhileTheUiThreadTalksToThePlugin)
{
    auto p = fixture::running(fixture::instrument(), 48000.0, 256);
    ASSERT_TRUE(p);
    fixture::LinkTap tap;
    p->tapToController([&tap](IMessage* m) { tap(m); });

    std::atomic<bool> playing{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        kx::host::EventList events;
        while (playing.load()) {
            events.clear();
            Event note = blocks % 8 == 0 ? fixture::noteOn(3, 60 + blocks % 12) : burstRequest();
            events.addEvent(note);
            if (p->process(256, &events) != kResultOk)
                ADD_FAILURE() << "process";
            ++blocks;
        }
    });

    StagingMemoryBuffer staging(1024);
    const float level = 0.5f;
    ASSERT_TRUE(ParameterMessages::sendPpcToEngine(staging, 20, false, 4, RawView(&level, sizeof level)));
    IPtr<IMessage> message = owned(static_cast<IMessage*>(new HostMessage));
    message->setMessageID(kx::plugin::link::kMessageId);
    message->getAttributes()->setBinary(kx::plugin::link::kDataAttribute, staging.data(), static_cast<uint32>(staging.size()));
    for (int i = 0; i < 20; ++i) {
        std::string state;
        EXPECT_TRUE(p->getState(state));
        EXPECT_EQ(p->processorProxy()->notify(message), kResultOk);
        EXPECT_EQ(p->processor()->getLatencySamples(), 0u);
    }
    while (blocks.load() < 40)
        std::this_thread::yield();
    EXPECT_FALSE(tap.waitFor("brst", 1).empty());
    playing.store(false);
    audio.join();
    p->tapToController(nullptr);
    EXPECT_EQ(tap.brokenMessages, 0);
}

// The sender spaces its sends; a frame published while it waits out the spacing still goes,
// with no further block to wake it.
TEST(Threads, AFramePublishedRightAfterASendReachesTheControllerUnprompted)
{
    auto p = fixture::running(fixture::instrument(), 48000.0, 256);
    ASSERT_TRUE(p);
    fixture::LinkTap tap;
    p->tapToController([&tap](IMessage* m) { tap(m); });
    static const uint8_t oneFrame[] = {0xF0, 0x7D, 1, 1, 0xF7};
    Event request{};
    request.type = Event::kDataEvent;
    request.data = {sizeof oneFrame, DataEvent::kMidiSysEx, oneFrame};
    kx::host::EventList events;
    for (size_t round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        events.clear();
        events.addEvent(request);
        ASSERT_EQ(p->process(256, &events), kResultOk);
        ASSERT_EQ(tap.waitFor("brst", round).size(), round);
    }
    p->tapToController(nullptr);
}

TEST(Threads, TerminateAndDisconnectWhileTheSenderIsBusy)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fixture::LinkTap tap;
        {
            std::string error;
            auto p = kx::host::PluginInstance::create(fixture::instrument(), error);
            ASSERT_TRUE(p) << error;
            ASSERT_EQ(p->setup(48000.0, 128), kResultOk);
            ASSERT_EQ(p->start(), kResultOk);
            p->tapToController([&tap](IMessage* m) { tap(m); });
            kx::host::EventList events;
            Event burst = burstRequest();  // 40 frames of 8 KiB
            events.addEvent(burst);
            tresult processed = kResultFalse;
            std::thread audio([&] { processed = p->process(128, &events); });
            audio.join();
            EXPECT_EQ(processed, kResultOk);
            // The sender has begun; the instance goes away at once: disconnect, terminate and
            // release while the communication thread may still be sending the rest.
            ASSERT_FALSE(tap.waitFor("brst", 1).empty());
            p.reset();
        }
        // What reached the controller came in whole messages, in order, each frame whole and
        // none twice.
        const std::vector<fixture::Frame> frames = tap.waitFor("brst", 0);
        EXPECT_EQ(tap.brokenMessages, 0);
        ASSERT_LE(frames.size(), 40u);
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].payload.size(), 4u + 8192u) << i;
            int32_t sequence = -1;
            std::memcpy(&sequence, frames[i].payload.data(), sizeof sequence);
            EXPECT_EQ(sequence, static_cast<int32_t>(i));
            EXPECT_EQ(frames[i].payload.back(), static_cast<unsigned char>(sequence + 8191)) << i;
        }
    }
}

} // namespace
