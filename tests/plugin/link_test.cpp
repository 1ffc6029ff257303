// The processor-controller link through the real IConnectionPoint pair: whole frames in order
// across many wraps of the processor's ring, and all-or-nothing delivery of what the
// controller sends. The controller's end is driven in-process.
#include <gtest/gtest.h>

#include "foundation/StagingMemoryBuffer.h"
#include "foundation/my_msg_que_stream.h"
#include "parameters/ParameterMessages.h"
#include "plugin/KxControllerLink.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "support/FixtureBundle.h"
#include "support/LinkTap.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The event carries a pointer to the SysEx bytes, not a copy. Both counts travel as single SysEx
// data bytes, so they must stay below 0x80; the 66 and 33 used here are 0x42 and 0x21.
Event burstRequest(int frames, int kib)
{
    // Keeps the bytes alive for the rest of the run. When the outer vector grows it moves the
    // inner ones, whose heap buffers stay put, so events made earlier still point at valid data.
    static std::vector<std::vector<uint8_t>> keep;
    keep.push_back({0xF0, 0x7D, static_cast<uint8_t>(frames), static_cast<uint8_t>(kib), 0xF7});
    Event e{};
    e.type = Event::kDataEvent;
    e.data = {static_cast<uint32>(keep.back().size()), DataEvent::kMidiSysEx, keep.back().data()};
    return e;
}

IPtr<IMessage> binaryMessage(const std::vector<unsigned char>& bytes)
{
    // owned() takes over the reference the new message is born with; adding another would leak it.
    IPtr<IMessage> m = owned(static_cast<IMessage*>(new HostMessage));
    m->setMessageID(kx::plugin::link::kMessageId);
    m->getAttributes()->setBinary(kx::plugin::link::kDataAttribute, bytes.data(), static_cast<uint32>(bytes.size()));
    return m;
}

TEST(Link, BurstsLargerThanTheRingArriveWholeAndInOrder)
{
    auto p = fixture::running(fixture::instrument());
    ASSERT_TRUE(p);
    fixture::LinkTap tap;
    p->tapToController([&tap](IMessage* m) { tap(m); });
    // Six bursts of 2.2 MB each (more than twice round the 5 MiB ring), frames of 33 KiB
    // whose boundaries fall anywhere in the ring.
    constexpr int kBursts = 6, kFrames = 66, kKib = 33;
    for (int b = 0; b < kBursts; ++b) {
        kx::host::EventList events;
        Event e = burstRequest(kFrames, kKib);
        events.addEvent(e);
        ASSERT_EQ(p->process(64, &events), kResultOk);
        // The wait is for the running total: 66 frames after the first burst, 396 after the last.
        // Waiting before the next request matters because the six bursts come to about 13.4 MB,
        // which the ring could not hold at once.
        ASSERT_EQ(tap.waitFor("brst", static_cast<size_t>((b + 1) * kFrames)).size(), static_cast<size_t>((b + 1) * kFrames));
    }
    // The tap callback refers to the local tap, which is destroyed before p, so it has to be
    // detached here.
    p->tapToController(nullptr);
    const std::vector<fixture::Frame> frames = tap.waitFor("brst", kBursts * kFrames);
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& payload = frames[i].payload;
        ASSERT_EQ(payload.size(), 4u + kKib * 1024);
        int32_t sequence = -1;
        std::memcpy(&sequence, payload.data(), 4);
        ASSERT_EQ(sequence, static_cast<int32_t>(i));
        // Data byte j is the low byte of sequence + j: in frame 300, byte 997 is 1297 mod 256 =
        // 17. The stride of 997 samples 34 places in each frame instead of all 33792.
        for (size_t j = 0; j < payload.size() - 4; j += 997)
            ASSERT_EQ(payload[4 + j], static_cast<unsigned char>(sequence + static_cast<int>(j))) << "frame " << i;
    }
    EXPECT_EQ(tap.brokenMessages, 0);
}

TEST(Link, TheProcessorTakesAMessageWholeOrNotAtAll)
{
    auto p = fixture::running(fixture::instrument());
    ASSERT_TRUE(p);
    IConnectionPoint* toProcessor = p->processorProxy();
    ASSERT_TRUE(toProcessor);

    // A "ppc" setting the level of output 1 (parameter handle 20) to 0.25.
    StagingMemoryBuffer staging(1024);
    const float level = 0.25f;
    ASSERT_TRUE(ParameterMessages::sendPpcToEngine(staging, 20, false, 4, RawView(&level, sizeof level)));
    const std::vector<unsigned char> ppc(staging.data(), staging.data() + staging.size());

    // 16 bytes more than the queue's size, so even an empty queue cannot take it.
    std::vector<unsigned char> oversized(static_cast<size_t>(kx::plugin::link::kQueueBytes) + 16, 0);
    // The header still promises the full length, but the last payload byte is missing.
    std::vector<unsigned char> partFrame(ppc.begin(), ppc.end() - 1);
    std::vector<unsigned char> corrupt = ppc;
    // The length occupies bytes 8 to 11, as in frameOf. On a little-endian machine byte 11 is the
    // top one, so 0xFF there sets the sign bit.
    corrupt[8] = 0xFF;  // a negative length
    corrupt[11] = 0xFF;
    for (const auto* bad : {&oversized, &partFrame, &corrupt})
        EXPECT_EQ(toProcessor->notify(binaryMessage(*bad)), kResultFalse);
    // Sent after the refused messages on purpose: had any of their bytes stayed in the queue, this
    // frame would not be read from its true start.
    EXPECT_EQ(toProcessor->notify(binaryMessage(ppc)), kResultOk);

    // The engine reads the queue about 60 times a second: the value is there within 1/30 s.
    std::vector<float> out = fixture::renderChannel(*p, 48000 / 30, 64, {}, 1);
    EXPECT_FLOAT_EQ(out.back(), 0.25f);
}

// Records what the controller's end sends.
class Peer : public IConnectionPoint {
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // The peer lives on the test's stack, so the count is a constant and release never deletes it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    // Copies the bytes, so the record does not depend on the message's lifetime. A message without
    // a link payload adds no entry.
    tresult PLUGIN_API notify(IMessage* message) override
    {
        const void* data = nullptr;
        uint32 size = 0;
        if (kx::plugin::link::binaryPayload(message, data, size))
            received.emplace_back(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
        return kResultOk;
    }
    std::vector<std::vector<unsigned char>> received;
};

struct CountingUser : interThreadQueUser {
    bool onQueMessageReady(int32_t, int32_t id, my_input_stream&) override
    {
        ids.push_back(id);
        return true;
    }
    std::vector<int32_t> ids;
};

// A 12-byte header of handle, id and length in native byte order, then the filler payload. The
// length counts the payload alone: frameOf("aaaa", 10) is 22 bytes long and says 10.
std::vector<unsigned char> frameOf(const char* id, int payload)
{
    std::vector<unsigned char> f(12 + static_cast<size_t>(payload), 0x5A);
    const int32_t handle = -4, id32 = id_to_long(id), length = payload;
    std::memcpy(f.data(), &handle, 4);
    std::memcpy(f.data() + 4, &id32, 4);
    std::memcpy(f.data() + 8, &length, 4);
    return f;
}

TEST(Link, TheControllersEndTakesWholeMessagesAndSendsATicksFramesInOne)
{
    kx::plugin::KxControllerLink link;
    tresult result = kResultOk;
    // Incoming: whole frames only, and only what fits.
    EXPECT_FALSE(link.onMessage(owned(static_cast<IMessage*>(new HostMessage)), result)) << "not a link message";
    // half ends 3 bytes into the 10-byte payload, so its header is complete but its frame is not.
    const std::vector<unsigned char> a = frameOf("aaaa", 10), half(a.begin(), a.begin() + 15);
    std::vector<unsigned char> two = a;
    const std::vector<unsigned char> b = frameOf("bbbb", 3);
    two.insert(two.end(), b.begin(), b.end());
    // The return value says whether this was a link message at all; result says whether its frames
    // were taken.
    ASSERT_TRUE(link.onMessage(binaryMessage(half), result));
    EXPECT_EQ(result, kResultFalse);
    ASSERT_TRUE(link.onMessage(binaryMessage(two), result));
    EXPECT_EQ(result, kResultOk);
    // With its header this is kQueueBytes - 28 bytes, which would fit an empty queue. The two
    // waiting frames take 22 + 15 = 37, so it is 9 bytes too long.
    const std::vector<unsigned char> big = frameOf("cccc", kx::plugin::link::kQueueBytes - 40);
    ASSERT_TRUE(link.onMessage(binaryMessage(big), result));
    EXPECT_EQ(result, kResultFalse) << "does not fit beside the frames waiting";
    // The half frame and the big one; the message that was not the link's is not counted.
    EXPECT_EQ(link.droppedIncomingMessages(), 2u);
    CountingUser user;
    link.incoming().pollMessage(&user);
    EXPECT_EQ(user.ids, (std::vector<int32_t>{id_to_long("aaaa"), id_to_long("bbbb")}));

    // Outgoing: the staged frames of a tick go in one message; a frame that does not fit
    // the staging buffer is dropped whole and the buffer is empty after the tick.
    HostApplication host;
    Peer peer;
    IWriteableQue& out = link.outgoing();
    // The payload of huge alone equals kStagingBytes, so its header takes it over.
    const std::vector<unsigned char> small = frameOf("dddd", 100), huge = frameOf("eeee", kx::plugin::link::kStagingBytes);
    ASSERT_TRUE(out.pushString(static_cast<int32_t>(small.size()), small.data()));
    EXPECT_FALSE(out.pushString(static_cast<int32_t>(huge.size()), huge.data()));
    out.Send();
    ASSERT_TRUE(out.pushString(static_cast<int32_t>(small.size()), small.data()));
    // The peer has its one message only after this flush, although Send() was called between the
    // pushes. Its 224 bytes are the two small frames of 112, with nothing of the refused one
    // between them.
    link.flush(&host, &peer);
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(peer.received[0].size(), 2 * small.size());
    EXPECT_EQ(link.outgoing().size(), 0);
    link.flush(&host, &peer);
    EXPECT_EQ(peer.received.size(), 1u) << "nothing staged, nothing sent";
}

} // namespace
