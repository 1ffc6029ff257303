// smart_output on a small module made for it: jumps, straight and S-curve moves, moves cut
// short by a new target, the states the connected modules hear, and the block of the settled
// value written before the owner may sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"
#include "modules/smart_output.h"
#include "support/ModuleBench.h"

using namespace kx::foundation;
using namespace kx::engine;

using namespace kx::modules;

using namespace kxtest;

namespace {

// "Target" starts a move with the "Curve" and "Samples" in place; "Jump" jumps. Events at
// time 0 (the defaults) only set values. Sleeps once the output neither moves nor fills.
class ug_test_smart_output final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_test_smart_output; }
    ug_base* Create() override { return new ug_test_smart_output; }
    // The order of these calls fixes the indices used elsewhere in the class: plugs[0] is Target,
    // plugs[3] is Jump and plugs[4] is Out. A pin inserted in between would shift them.
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, &target_, L"Target", DR_IN, DT_FLOAT, L"0", L"", 0, L"", nullptr);
        ListPin(list, &samples_, L"Samples", DR_IN, DT_INT, L"4", L"", 0, L"", nullptr);
        ListPin(list, &curve_, L"Curve", DR_IN, DT_INT, L"1", L"", 0, L"", nullptr);
        ListPin(list, &jump_, L"Jump", DR_IN, DT_FLOAT, L"0", L"", 0, L"", nullptr);
        ListPin(list, nullptr, L"Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", nullptr);
    }
    int Open() override
    {
        ug_base::Open();
        out_.Attach(plugs[4]);
        SetSubProcess(&ug_test_smart_output::render);
        return 0;
    }
    // The pins write straight into the members, so a Target event uses whatever Curve and Samples
    // hold at that moment. Both have to be set before Target when they share its time.
    void onSetPin(int64_t time, UPlug* plug, state_type) noexcept override
    {
        if (time <= 0)
            return;
        if (plug == plugs[0]) {
            // The curve goes in first, so that the move started by Set() already runs on it.
            out_.SetCurve(curve_);
            out_.Set(time, target_, samples_);
        } else if (plug == plugs[3]) {
            out_.Jump(jump_);
        }
        // Any event after time 0 puts render back in charge, even one on Curve or Samples, because
        // the module may have switched to process_sleep. With nothing to write, render hands over
        // again.
        SetSubProcess(&ug_test_smart_output::render);
    }
    void render(int start, int count) noexcept
    {
        // Starts as true and is left so by Process() once there is nothing more to move or fill.
        // The switch below takes effect at the next span, which is why sleep is logged one block
        // after the last call of render.
        bool canSleep = true;
        out_.Process(start, count, canSleep);
        if (canSleep)
            SetSubProcess(&ug_base::process_sleep);
    }

private:
    smart_output out_;
    float target_ = 0.0f;
    float jump_ = 0.0f;
    // These match the pin defaults, so a test that sets Target alone gets a linear move over 4
    // samples.
    int32_t samples_ = 4;
    int32_t curve_ = 1;
};

// Has to run before a bench is built with this module's name. Several tests call it in one
// process, and the once_flag keeps the registration to a single time.
void registerTestModule()
{
    static std::once_flag once;
    std::call_once(once, [] {
        kx::modules::registerNamed(L"KX Test Smart Output", L"Smart Output", L"Debug", &ug_test_smart_output::CreateObject,
                                 0x100);
    });
}

// Runs from 0 to 1 with a flat slope at both ends: 1/8 gives 0.0430 and 1/2 gives 0.5.
double smoothstep(double x) { return x * x * (3.0 - 2.0 * x); }

struct Move {
    int64_t time;
    float target;
    int samples;
    int curve;
};

struct Row {
    const char* name;
    std::vector<Move> moves;
    int64_t from;                   // first sample compared
    std::vector<double> expected;   // samples from `from` on
    // The complete list of announcements, so one too many fails as surely as a missing one.
    std::vector<StateSent> states;
};

} // namespace

TEST(SmartOutput, MovesAsATableOfCases)
{
    registerTestModule();
    std::vector<double> cubic;
    // A move's first sample already holds step 1 of n, not the starting value, so k runs from 1 to
    // 8 and the eighth sample is the target.
    for (int k = 1; k <= 8; ++k)
        cubic.push_back(smoothstep(k / 8.0));
    // One sample past the end, to see the value hold.
    cubic.push_back(1.0);

    // A move of n samples from time t settles on t + n - 1: 4 samples from 10 end on 13. A move
    // cut short starts from the last value written and is not announced as streaming again. With
    // 0.25 and 0.5 at 10 and 11, a new target of 0 over 2 samples at 12 gives 0.25 and 0.
    // Repeating the target 1 over 2 samples at 11 goes from 0.25 through 0.625 to 1.
    const Row rows[] = {
        {"jump: the target on the sample of the change, one change only",
         {{10, 1.0f, 4, smart_output::kJump}}, 9, {0, 1, 1}, {{10, STATE_ONE_CHANGE}}},
        {"linear over 4 samples", {{10, 1.0f, 4, smart_output::kLinear}}, 9, {0, 0.25, 0.5, 0.75, 1.0, 1.0},
         {{10, STATE_STREAMING}, {13, STATE_ONE_CHANGE}}},
        {"linear downwards from a settled value",
         {{10, 0.8f, 2, smart_output::kLinear}, {40, -0.2f, 5, smart_output::kLinear}}, 40, {0.6, 0.4, 0.2, 0.0, -0.2, -0.2},
         {{10, STATE_STREAMING}, {11, STATE_ONE_CHANGE}, {40, STATE_STREAMING}, {44, STATE_ONE_CHANGE}}},
        {"S-curve over 8 samples ends exactly on its target", {{10, 1.0f, 8, smart_output::kCubic}}, 10, cubic,
         {{10, STATE_STREAMING}, {17, STATE_ONE_CHANGE}}},
        {"n = 0 jumps on any curve", {{10, 1.0f, 0, smart_output::kCubic}}, 9, {0, 1, 1}, {{10, STATE_ONE_CHANGE}}},
        {"n < 0 jumps on any curve", {{10, 1.0f, -5, smart_output::kLinear}}, 9, {0, 1, 1}, {{10, STATE_ONE_CHANGE}}},
        {"n = 1 takes one sample and never streams", {{10, 1.0f, 1, smart_output::kLinear}}, 9, {0, 1, 1},
         {{10, STATE_ONE_CHANGE}}},
        {"the same target while static does nothing",
         {{10, 0.0f, 4, smart_output::kLinear}, {20, 0.5f, 1, smart_output::kLinear}, {30, 0.5f, 4, smart_output::kLinear}},
         29, {0.5, 0.5, 0.5}, {{20, STATE_ONE_CHANGE}}},
        {"a new target mid-move starts from the value reached",
         {{10, 1.0f, 4, smart_output::kLinear}, {12, 0.0f, 2, smart_output::kLinear}}, 10, {0.25, 0.5, 0.25, 0.0, 0.0},
         {{10, STATE_STREAMING}, {13, STATE_ONE_CHANGE}}},
        {"the old target again mid-move still moves",
         {{10, 1.0f, 4, smart_output::kLinear}, {11, 1.0f, 2, smart_output::kLinear}}, 10, {0.25, 0.625, 1.0, 1.0},
         {{10, STATE_STREAMING}, {12, STATE_ONE_CHANGE}}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"KX Test Smart Output", {.blockSize = 64});
        for (const Move& m : row.moves) {
            // Target comes last because its event starts the move with the curve and length then
            // in place.
            bench.setValue(L"Curve", m.curve, m.time);
            bench.setValue(L"Samples", m.samples, m.time);
            bench.setValue(L"Target", m.target, m.time);
        }
        bench.run(128);
        const std::vector<float>& out = bench.output(L"Out");
        for (size_t k = 0; k < row.expected.size(); ++k)
            EXPECT_NEAR(out[static_cast<size_t>(row.from) + k], row.expected[k], 1e-6) << "sample " << row.from + static_cast<int64_t>(k);
        // The loop above allows 1e-6; a move to 1 must also end on exactly 1.0f, with no rounding
        // left over from the steps.
        if (row.expected.back() == 1.0) {
            EXPECT_EQ(out[static_cast<size_t>(row.from + static_cast<int64_t>(row.expected.size())) - 1], 1.0f);
        }
        EXPECT_EQ(bench.states(L"Out"), row.states);
    }
}

TEST(SmartOutput, WritesTheSettledValueForOneMoreBlockThenLetsTheModuleSleep)
{
    registerTestModule();
    ModuleBench bench(L"KX Test Smart Output", {.blockSize = 64});
    // Samples 70 to 73 hold 0.125, 0.25, 0.375 and 0.5. The event falls inside the block 64..127,
    // so the rest of that block does not count as the whole block of the settled value.
    bench.setValue(L"Target", 0.5f, 70);  // linear over 4: settles on 73
    bench.run(320);
    const std::vector<float>& out = bench.output(L"Out");
    EXPECT_EQ(out[73], 0.5f);
    // The rest of the span (74..127) and then one whole block (128..191) hold the value.
    for (size_t t = 74; t < 192; ++t)
        ASSERT_EQ(out[t], 0.5f) << t;
    // The span from 192 finds nothing to write and gives up its turn; the module sleeps when
    // it next runs, at 256.
    EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{256, true}}));
}

// Unlike Set(), which does nothing when a static output already has the target, Jump() announces a
// change even from 0 to 0, as at sample 5.
TEST(SmartOutput, JumpAnnouncesTheValueEvenWhenItRestsThereAlready)
{
    registerTestModule();
    ModuleBench bench(L"KX Test Smart Output", {.blockSize = 64});
    bench.setValue(L"Jump", 0.0f, 5);
    bench.setValue(L"Jump", 0.3f, 100);
    bench.run(192);
    EXPECT_EQ(bench.states(L"Out"), (std::vector<StateSent>{{5, STATE_ONE_CHANGE}, {100, STATE_ONE_CHANGE}}));
    // The jump lands whole on the sample of its event, with the old value up to the one before.
    EXPECT_EQ(bench.output(L"Out")[99], 0.0f);
    EXPECT_EQ(bench.output(L"Out")[100], 0.3f);
}
