// Producer and consumer on their own threads, as the audio thread and the controller
// use the queues. Run under ThreadSanitizer too.
#include "foundation/IdToLong.h"
#include "foundation/interThreadQue.h"
#include "foundation/lock_free_fifo.h"
#include "foundation/my_msg_que_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

using namespace kx::foundation;

namespace {

const int32_t kId = id_to_long("seq");

// The frames of one run: each side draws the same sizes and contents from its own copy of
// one seeded generator.
struct FrameSource {
    std::minstd_rand rng{20240601u};
    int32_t payloadBytes = 0;
    uint8_t fill = 0;

    void next()
    {
        payloadBytes = 4 + static_cast<int32_t>(rng() % 13); // sequence number, then 0-12 bytes
        fill = static_cast<uint8_t>(rng());
    }
    static uint8_t byteAt(uint8_t fill, int32_t k) { return static_cast<uint8_t>(fill + 7 * k); }
};

void produce(IWriteableQue& q, int32_t frames)
{
    FrameSource source;
    unsigned char filler[16];
    for (int32_t seq = 0; seq < frames; ++seq) {
        source.next();
        const int32_t extra = source.payloadBytes - 4;
        for (int32_t k = 0; k < extra; ++k) filler[k] = FrameSource::byteAt(source.fill, k);
        for (;;) {
            KxFrameWriter w(q, seq, kId, source.payloadBytes);
            if (!w.isOpen()) {
                std::this_thread::yield(); // ring full: the consumer will make room
                continue;
            }
            w << seq;
            w.Write(filler, static_cast<unsigned>(extra));
            w.finish();
            break;
        }
    }
}

struct Checker : interThreadQueUser {
    FrameSource source;
    int32_t received = 0;
    int32_t mismatches = 0;

    bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& in) override
    {
        source.next();
        int32_t seq = -1;
        in >> seq;
        const int32_t extra = source.payloadBytes - 4;
        bool ok = handle == received && id == kId && seq == received && in.remaining() == extra;
        unsigned char filler[16];
        ok = ok && in.Read(filler, static_cast<unsigned>(extra));
        for (int32_t k = 0; ok && k < extra; ++k) ok = filler[k] == FrameSource::byteAt(source.fill, k);
        if (!ok) ++mismatches;
        ++received;
        return true;
    }
};

TEST(QueueThreads, AMillionRandomFramesArriveInSequence)
{
    constexpr int32_t kFrames = 1'000'000;
    interThreadQue q(1 << 16); // small enough to wrap hundreds of times and to fill up
    std::thread producer([&] { produce(q, kFrames); });
    Checker checker;
    while (checker.received < kFrames) {
        q.pollMessage(&checker);
        if (q.isEmpty()) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(checker.mismatches, 0);
    EXPECT_EQ(checker.received, kFrames);
    EXPECT_EQ(q.corruptFrameCount() + q.unhandledFrameCount() + q.misreadFrameCount(), 0u);
    EXPECT_TRUE(q.isEmpty());
}

// The engine's ring is read in place by a communication thread that sends on whatever
// stretches lie ready; the receiving queue gets frames cut at arbitrary points.
TEST(QueueThreads, FramesSplitByACommunicationThreadAreReassembled)
{
    constexpr int32_t kFrames = 200'000;
    lock_free_fifo engineToComm(1024);
    interThreadQue commToController(1536);
    std::atomic<bool> producerDone{false};

    std::thread audio([&] {
        produce(engineToComm, kFrames);
        producerDone.store(true, std::memory_order_release);
    });
    std::thread comm([&] {
        for (;;) {
            const bool done = producerDone.load(std::memory_order_acquire);
            const auto stretch = engineToComm.readableStretch();
            const int32_t n = std::min(stretch.size, commToController.freeSpace());
            if (n > 0) {
                commToController.pushString(n, stretch.data);
                commToController.Send();
                engineToComm.skip(n);
            } else if (done && engineToComm.isEmpty()) {
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });

    Checker checker;
    while (checker.received < kFrames) {
        commToController.pollMessage(&checker);
        if (commToController.isEmpty()) std::this_thread::yield();
    }
    audio.join();
    comm.join();
    EXPECT_EQ(checker.mismatches, 0);
    EXPECT_EQ(checker.received, kFrames);
    EXPECT_EQ(commToController.corruptFrameCount() + commToController.misreadFrameCount(), 0u);
}

} // namespace
