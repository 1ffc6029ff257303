// Audio through a built patch, host buffer to host buffer, through the stand-in host I/O:
// left out = left in + right in (an inline container's adder), right out = left in (a
// container with its own module list around a delay that reports a latency). Host blocks of
// every size from 1 to 4096 frames, and a changing sequence of sizes, give sample-exact
// results; a latency change rebuilds the engine and is announced once; the steady state
// allocates nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/IdToLong.h"
#include "common/AllocationCounter.h"
#include "support/runtime_fixture.h"

using namespace kx::foundation;

namespace {

using runtime_fixture::LatencyControl;
using runtime_fixture::readData;
using runtime_fixture::TestProcessor;

// A deterministic test signal that is exact in float sums: small integers / 64.
float signal(uint64_t seed, int64_t t)
{
    uint64_t x = (static_cast<uint64_t>(t) + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 29;
    return static_cast<float>(static_cast<int>(x % 129) - 64) / 64.0f;
}

struct Run {
    std::vector<float> left, right;
};

// Feeds `total` frames in host blocks of the sizes given (cycled) and collects the output.
Run render(TestProcessor& p, const std::vector<int>& sizes, int total)
{
    Run out;
    std::vector<float> inL(4096), inR(4096), outL(4096), outR(4096);
    int64_t t = 0;
    for (size_t k = 0; t < total; ++k) {
        const int n = std::min<int64_t>(sizes[k % sizes.size()], total - t);
        for (int i = 0; i < n; ++i) {
            inL[static_cast<size_t>(i)] = signal(1, t + i);
            inR[static_cast<size_t>(i)] = signal(2, t + i);
        }
        const float* ins[] = {inL.data(), inR.data()};
        float* outs[] = {outL.data(), outR.data()};
        p.process(n, ins, outs, 2);
        out.left.insert(out.left.end(), outL.begin(), outL.begin() + n);
        out.right.insert(out.right.end(), outR.begin(), outR.begin() + n);
        t += n;
    }
    return out;
}

void expectPassThrough(const Run& run, int delayRight)
{
    for (size_t t = 0; t < run.left.size(); ++t) {
        const auto i = static_cast<int64_t>(t);
        ASSERT_EQ(run.left[t], signal(1, i) + signal(2, i)) << "frame " << t;
        const float right = i >= delayRight ? signal(1, i - delayRight) : 0.0f;
        ASSERT_EQ(run.right[t], right) << "frame " << t;
    }
}

class MasterAudio : public ::testing::Test {
protected:
    void SetUp() override { LatencyControl::next = 0; }
    void TearDown() override { LatencyControl::next = 0; }
    runtime_fixture::StatePatchManagerScope managers;
};

TEST_F(MasterAudio, HostBlocksOfEverySizeAreSampleExact)
{
    struct Case {
        int hostMax;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {1, {1}},           {2, {2}},         {3, {3}},          {64, {64}},       {100, {100}}, {127, {127}},
        {128, {128}},       {129, {129}},     {441, {441}},      {1000, {1000}},   {1024, {1024}}, {4096, {4096}},
        {1024, {1024, 100}}, {512, {1, 7, 128, 511, 3, 256}}, {4096, {4096, 33, 4095, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "host max " << c.hostMax << ", first block " << c.sizes.front());
        TestProcessor p(readData("passthrough.kx.xml"));
        p.initialize(44100, c.hostMax);
        ASSERT_EQ(p.runtime.audioMaster()->getNumInputs(), 2);
        expectPassThrough(render(p, c.sizes, 3 * c.hostMax + 777), 0);
    }
    // Varying host block sizes drawn from a seeded generator.
    std::mt19937 random(7);
    std::vector<int> sizes;
    for (int i = 0; i < 200; ++i)
        sizes.push_back(1 + static_cast<int>(random() % 1024));
    TestProcessor p(readData("passthrough.kx.xml"));
    p.initialize(48000, 1024);
    expectPassThrough(render(p, sizes, 60000), 0);
}

TEST_F(MasterAudio, EachLatencyChangeRebuildsAndIsAnnouncedOnce)
{
    TestProcessor p(readData("passthrough.kx.xml"), 1 /* short: up to 50 ms */);
    p.initialize(44100, 256);
    auto countLatencyMessages = [&] {
        int n = 0;
        for (auto [handle, id] : p.drainToController())
            n += id == id_to_long("ltnc");
        return n;
    };
    EXPECT_EQ(countLatencyMessages(), 0);
    struct Step {
        int reported;   // what the delay module reports from now on
        int announced;  // the host latency afterwards (at most 50 ms: 2205 samples)
        int builds;     // engine builds so far
        int messages;   // "ltnc" frames sent in this step
    };
    const Step steps[] = {
        {10, 10, 2, 1}, {10, 10, 2, 0}, {300, 300, 3, 1}, {99999, 2205, 4, 1}, {0, 0, 5, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.reported);
        LatencyControl::next = s.reported;
        render(p, {256}, 256 * 4);
        EXPECT_EQ(p.runtime.buildCount(), s.builds);
        EXPECT_EQ(p.runtime.getLatencySamples(), s.announced);
        EXPECT_EQ(countLatencyMessages(), s.messages);
    }
}

TEST_F(MasterAudio, SteadyStateAllocatesNothing)
{
    TestProcessor p(readData("passthrough.kx.xml"));
    p.initialize(44100, 512);
    std::vector<float> inL(512, 0.25f), inR(512, -0.5f), outL(512), outR(512);
    const float* ins[] = {inL.data(), inR.data()};
    float* outs[] = {outL.data(), outR.data()};
    const int sizes[] = {512, 100, 3, 511, 1, 64};
    for (int i = 0; i < 50; ++i)  // the first blocks may set things up
        p.process(sizes[i % 6], ins, outs, 2);
    alloc_counter::AudioThreadScope audio;
    const std::size_t before = alloc_counter::count();
    for (int i = 0; i < 500; ++i)
        p.process(sizes[i % 6], ins, outs, 2);
    EXPECT_EQ(alloc_counter::count() - before, 0u);
    EXPECT_EQ(outL[0], -0.25f);
    EXPECT_EQ(outR[0], 0.25f);
}

} // namespace
