// "Switch (1->Many)" and "Switch (Many->1)" with their outputs (inputs) given by the patch
// file: which plug carries the signal, the block of zeros a deselected output gets, the
// clamped choice, the states sent, sleep, and switches without any spare plug.
#include <gtest/gtest.h>

#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

std::string spares(int n, int pinId = 2)
{
    std::string plugs;
    for (int i = 0; i < n; ++i)
        plugs += "<Plug AutoCopy=\"" + std::to_string(pinId) + "\"/>";
    return plugs;
}

float ramp(int64_t t) { return 0.001f * static_cast<float>(t + 1); }

} // namespace

TEST(SwitchOneToMany, TheChosenOutputCarriesTheInputAndTheOthersAreZeroed)
{
    ModuleBench bench(L"Switch (1->Many)", {.blockSize = 64, .patchPlugs = spares(3)});
    bench.setValue(L"Choice", 1);
    bench.streamAudio(L"Input", ramp);
    bench.setValue(L"Choice", 2, 100);
    bench.run(256, 50);
    const std::vector<float>& out0 = bench.output(2);
    const std::vector<float>& out1 = bench.output(3);
    const std::vector<float>& out2 = bench.output(4);
    for (int64_t t = 0; t < 256; ++t) {
        const size_t i = static_cast<size_t>(t);
        ASSERT_EQ(out0[i], 0.0f) << t;
        ASSERT_EQ(out1[i], t < 100 ? ramp(t) : 0.0f) << t;
        ASSERT_EQ(out2[i], t >= 100 ? ramp(t) : 0.0f) << t;
    }
    EXPECT_EQ(bench.states(2), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.states(3), (std::vector<StateSent>{{0, STATE_STREAMING}, {100, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.states(4), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}, {100, STATE_STREAMING}}));
    EXPECT_FALSE(bench.isAsleep());
}

TEST(SwitchOneToMany, ADeselectedOutputIsClearedForOneBlockOnly)
{
    // Output 1 loses the input at 100; the zeros cover 100 .. 163, after which the module no
    // longer writes it: what is in its buffer then stays.
    ModuleBench bench(L"Switch (1->Many)", {.blockSize = 64, .patchPlugs = spares(2)});
    bench.setValue(L"Choice", 1);
    bench.streamAudio(L"Input", ramp);
    bench.setValue(L"Choice", 0, 100);
    bench.run(164);
    float* buffer1 = bench.plug(3).GetSamplePtr();
    std::fill_n(buffer1, bench.blockSize(), 7.0f);
    bench.run(64);
    EXPECT_EQ(bench.output(3)[163], 0.0f);
    EXPECT_EQ(bench.output(3)[164], 7.0f);
    EXPECT_EQ(bench.output(2)[200], ramp(200));
}

TEST(SwitchOneToMany, ChoiceIsClampedToTheOutputsThereAre)
{
    for (const auto& [choice, expected] : {std::pair{7, 2}, std::pair{-3, 0}, std::pair{2, 2}}) {
        SCOPED_TRACE(choice);
        ModuleBench bench(L"Switch (1->Many)", {.patchPlugs = spares(3)});
        bench.setValue(L"Choice", choice);
        bench.setVolts(L"Input", 4.0);
        bench.run(64);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(bench.output(2 + k)[10], k == expected ? 0.4f : 0.0f) << k;
    }
}

TEST(SwitchOneToMany, AStaticInputIsCopiedForOneBlockThenTheModuleSleeps)
{
    ModuleBench bench(L"Switch (1->Many)", {.blockSize = 64, .patchPlugs = spares(2)});
    bench.setVolts(L"Input", 3.0);
    bench.run(128);
    EXPECT_EQ(bench.output(2)[63], 0.3f);
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));
    bench.setValue(L"Choice", 1, 130);
    bench.run(192);
    EXPECT_EQ(bench.output(3)[130], 0.3f);
    EXPECT_EQ(bench.output(2)[130], 0.0f);
    EXPECT_EQ(bench.states(3).back(), (StateSent{130, STATE_ONE_CHANGE}));
    EXPECT_TRUE(bench.isAsleep());
}

TEST(SwitchOneToMany, WithoutOutputsItSelectsNothingAndSleeps)
{
    // With no spare plug, min(n - 1, choice) is -1: a choice taken at face value would land
    // on plug 1, the switch's own input (sending states up its cable and copying it onto
    // itself, which the address sanitizer reports).
    ModuleBench bench(L"Switch (1->Many)", {.blockSize = 64});
    bench.streamAudio(L"Input", ramp);
    bench.setValue(L"Choice", 3, 10);
    bench.run(192);
    EXPECT_TRUE(bench.isAsleep());
}

TEST(SwitchManyToOne, TheChosenInputIsCopied)
{
    ModuleBench bench(L"Switch (Many->1)", {.blockSize = 64, .patchPlugs = spares(3)});
    bench.streamAudio(2, ramp);
    bench.streamAudio(3, [](int64_t t) { return -ramp(t); });
    bench.setVolts(4, 2.0);
    bench.setValue(L"Choice", 1);
    bench.setValue(L"Choice", 9, 100);  // the last input
    bench.run(256, 50);
    const std::vector<float>& out = bench.output(L"Output");
    for (int64_t t = 0; t < 256; ++t)
        ASSERT_EQ(out[static_cast<size_t>(t)], t < 100 ? -ramp(t) : 0.2f) << t;
    EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_STREAMING}, {100, STATE_ONE_CHANGE}}));
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{192, true}}));
}

TEST(SwitchManyToOne, AChangeOfAnotherInputLeavesItAsleep)
{
    ModuleBench bench(L"Switch (Many->1)", {.blockSize = 64, .patchPlugs = spares(2)});
    bench.setVolts(2, 1.0);
    bench.run(128);
    EXPECT_EQ(bench.output(L"Output")[127], 0.1f);
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{64, true}}));
    bench.setVolts(3, 5.0, 140);
    bench.run(128);
    EXPECT_TRUE(bench.isAsleep());
    EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_ONE_CHANGE}}));
    bench.setVolts(2, 2.0, 300);
    bench.run(128);
    EXPECT_EQ(bench.output(L"Output")[300], 0.2f);
}

TEST(SwitchManyToOne, WithoutInputsItWritesZerosForABlockThenSleeps)
{
    ModuleBench bench(L"Switch (Many->1)", {.blockSize = 64});
    bench.setValue(L"Choice", 2, 30);
    bench.run(192);
    EXPECT_EQ(bench.output(L"Output")[40], 0.0f);
    EXPECT_TRUE(bench.isAsleep());
}
