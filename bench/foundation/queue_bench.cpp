/*
 * Measures a message queue with writer and reader on one thread: KxFrameWriter objects put float
 * frames into an interThreadQue, and pollMessage hands them to a FloatReader, which streams the
 * value out. One benchmark polls after each frame, the other after a whole batch.
 */
#include "foundation/IdToLong.h"
#include "foundation/interThreadQue.h"
#include "foundation/my_msg_que_stream.h"

#include <benchmark/benchmark.h>

using namespace kx::foundation;

namespace {

struct FloatReader : interThreadQueUser {
    float last = 0;
    bool onQueMessageReady(int32_t, int32_t, my_input_stream& in) override
    {
        in >> last;
        return true;
    }
};

// One parameter-sized frame written, published and read back on one thread.
void BM_FrameRoundTrip(benchmark::State& state)
{
    interThreadQue q(1 << 16);
    FloatReader reader;
    const int32_t id = id_to_long("ppc");
    float v = 0;
    for (auto _ : state) {
        {
            // The inner scope destroys the writer before the poll; 4 is the payload's byte count,
            // one float.
            KxFrameWriter w(q, 7, id, 4);
            w << v;
        }
        q.pollMessage(&reader);
        v += 1;
    }
    benchmark::DoNotOptimize(reader.last);
}
BENCHMARK(BM_FrameRoundTrip);

// A block's worth of frames published at once, then read by one poll.
void BM_PollManyFrames(benchmark::State& state)
{
    const auto frames = static_cast<int>(state.range(0));
    interThreadQue q(1 << 20);
    FloatReader reader;
    const int32_t id = id_to_long("ppc");
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            KxFrameWriter w(q, i, id, 4);
            w << 0.5f;
        }
        q.pollMessage(&reader);
    }
    // Items are frames, so runs of 64 and 1024 compare directly.
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_PollManyFrames)->Arg(64)->Arg(1024);

} // namespace
