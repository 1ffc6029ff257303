// The host's side of the runtime end to end with the real modules: audio from the host
// inputs to the host outputs, and parameter values both ways through the controller queues.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/e2e_engine.h"
#include "support/e2e_parameters.h"

namespace {

TEST(E2eHost, InputToOutputIsSampleExactForHostBlocksFrom1To4096)
{
    e2e::Processor p(e2e::readData("passthrough.kx.xml"));
    p.initialize(44100, 4096);
    auto master = p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int frames : {1, 2, 3, 31, 32, 33, 63, 64, 65, 100, 511, 512, 1000, 2047, 4095, 4096, 1}) {
        SCOPED_TRACE(frames);
        std::vector<float> l(static_cast<size_t>(frames)), r(l.size()), outL(l.size(), 9.0f), outR(l.size(), 9.0f);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = sample(rng);
            r[i] = sample(rng);
        }
        const float* ins[] = {l.data(), r.data()};
        float* outs[] = {outL.data(), outR.data()};
        p.process(frames, ins, outs, 2, 2);
        ASSERT_EQ(outL, l);
        ASSERT_EQ(outR, r);
    }
}

TEST_F(E2eParameters, ControllerValueReachesThePinAtTheAutomatorsFirstTick)
{
    const float v = 7.5f;
    ASSERT_TRUE(ParameterMessages::sendPpcToEngine(p.fromController, 10, false, 4, RawView(&v, sizeof v)));
    // 44100 / (64 x 60) rounds down to eleven blocks: the first tick is at 704.
    run(704);
    EXPECT_EQ(arrivalOf(v), -1) << "read before the first tick";
    run(128);
    EXPECT_EQ(arrivalOf(v), 704 + 64);
}

} // namespace
