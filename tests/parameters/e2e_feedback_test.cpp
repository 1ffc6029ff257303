// Feedback delay pairs on the real runtime: a loop through host input, an adder and a
// "Feedback Delay" pair delays by exactly one internal block whatever the host block; a
// pair on no loop leaves the graph and its signal passes straight through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "parameters/ug_feedback_delays.h"
#include "support/e2e3_rig.h"
#include "support/e2e_engine.h"

using namespace kx::parameters;
using namespace kx::engine;

namespace {

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = sample(rng);
    return v;
}

int feedbackPairModules(KxAudioMaster& master)
{
    int n = 0;
    for (ug_base* m : master.allModules())
        if (dynamic_cast<IFeedbackDelayPair*>(m))
            ++n;
    return n;
}

// y = x + d, where d is y through the pair: y[n] = x[n] + y[n - block], exactly.
TEST(E2eFeedback, LoopOutputIsItsInputOneInternalBlockLater)
{
    for (int hostBlock : {1, 37, 64, 100, 512}) {
        SCOPED_TRACE(testing::Message() << "host block " << hostBlock);
        e2e3::LatencyProcessor p(e2e::readData("fb_loop.kx.xml"), 0);
        p.initialize(48000, 512);
        auto master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph()) << std::string(master->buildError().begin(), master->buildError().end());
        EXPECT_EQ(feedbackPairModules(*master), 2) << "both modules of the pair stay on a loop";
        const size_t block = static_cast<size_t>(master->BlockSize());
        ASSERT_GT(block, 0u);

        const std::vector<float> x = noise(block * 20 + 13, static_cast<unsigned>(hostBlock));
        const std::vector<float> y = p.run(x, hostBlock)[0];
        size_t wrong = 0;
        for (size_t n = 0; n < x.size() && wrong < 5; ++n) {
            const float expected = x[n] + (n >= block ? y[n - block] : 0.0f);
            if (y[n] != expected) {
                ++wrong;
                ADD_FAILURE() << "sample " << n << ": " << y[n] << " expected " << expected;
            }
        }
    }
}

// A NaN or an infinity that enters the loop goes round once, as 0: the pair never keeps it
// (and the host gets 0 for it too).
TEST(E2eFeedback, ALoopDoesNotKeepANaNOrAnInfinity)
{
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        e2e3::LatencyProcessor p(e2e::readData("fb_loop.kx.xml"), 0);
        p.initialize(48000, 512);
        auto master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph());
        const size_t block = static_cast<size_t>(master->BlockSize());
        std::vector<float> x = noise(block * 20, 3);
        x[block + 5] = bad;
        const std::vector<float> y = p.run(x, 64)[0];
        for (size_t n = 0; n < x.size(); ++n) {
            const float expected = x[n] + (n >= block ? y[n - block] : 0.0f);
            ASSERT_EQ(y[n], std::isfinite(expected) ? expected : 0.0f) << n;
        }
    }
}

// A reader of the pair's output outside the loop (the host output, in the top container)
// gets the same one-block delay as the loop: the first module runs after it.
TEST(E2eFeedback, ReaderOutsideTheLoopSeesThePairOutputOneBlockLate)
{
    for (int hostBlock : {1, 64, 333}) {
        SCOPED_TRACE(testing::Message() << "host block " << hostBlock);
        e2e3::LatencyProcessor p(e2e::readData("fb_loop.kx.xml"), 0);
        p.initialize(48000, 512);
        auto master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph());
        const size_t block = static_cast<size_t>(master->BlockSize());
        const std::vector<float> x = noise(block * 4, 3);
        const auto [y, delayed] = p.run(x, hostBlock);
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_EQ(delayed[n], n >= block ? y[n - block] : 0.0f) << n;
    }
}

TEST(E2eFeedback, PairOnNoLoopIsRemovedAndPassesStraightThrough)
{
    e2e3::LatencyProcessor p(e2e::readData("fb_open.kx.xml"), 0);
    p.initialize(44100, 512);
    auto master = p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph()) << std::string(master->buildError().begin(), master->buildError().end());
    EXPECT_EQ(feedbackPairModules(*master), 0);
    const std::vector<float> x = noise(3000, 5);
    for (int hostBlock : {1, 64, 333}) {
        SCOPED_TRACE(hostBlock);
        EXPECT_EQ(p.run(x, hostBlock)[0], x);
    }
}

// Plug entries the pair's description does not ask for add no plug: the pair is removed as
// usual and nothing of it stays behind in the buffer list.
TEST(E2eFeedback, PairWithPlugEntriesOfItsOwnIsRemovedCleanly)
{
    const char* const entries[] = {
        R"(<Plug Direction="1" Datatype="5"/><Plug Direction="0" Datatype="5"/>)",
        R"(<Plug AutoCopy="1"/>)",
    };
    const std::string plain = e2e::readData("fb_open.kx.xml");
    const std::string module = R"(<Module Type="Feedback Delay" Id="30"/>)";
    const size_t at = plain.find(module);
    ASSERT_NE(at, std::string::npos);
    const std::vector<float> x = noise(2000, 9);
    for (const char* extra : entries) {
        SCOPED_TRACE(extra);
        std::string patch = plain;
        patch.replace(at, module.size(), std::string(R"(<Module Type="Feedback Delay" Id="30"><Plugs>)") + extra + "</Plugs></Module>");
        e2e3::LatencyProcessor p(patch, 0);
        p.initialize(44100, 512);
        auto master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph());
        EXPECT_EQ(feedbackPairModules(*master), 0);
        EXPECT_EQ(p.run(x, 64)[0], x);
    }
}

} // namespace
