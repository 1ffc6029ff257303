// The host's side of the runtime end to end with the real modules: parameter values both
// ways through the controller queues, timed by the automator's tick. (Host audio through the
// real processor is tested on the plug-in bundle, tests/plugin.)
#include <gtest/gtest.h>

#include "support/e2e_engine.h"
#include "support/e2e_parameters.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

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
