// A module output bound to a parameter, end to end: the parameter takes the value and asks
// for a turn in the paced queue towards the controller, where its "ppc" frame appears.
#include <gtest/gtest.h>

#include "support/e2e_parameters.h"

namespace {

TEST_F(E2eParameters, ModuleOutputBoundToAParameterReachesTheController)
{
    run(128);
    drainPpc();
    emitter->emit(130, 3.5f);
    run(2048);
    const auto frames = drainPpc();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), std::make_pair(int32_t{11}, 3.5f));
}

} // namespace
