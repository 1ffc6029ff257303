// The step counters on the clocked-logic base, and the SDK modules that count and sequence
// with control pins: "KX Integer Counter2", "KX StepSequencer2" and "KX StepSequencer3".
#include "modules/ug_logic_counter.h"

#include <algorithm>
#include <memory>

#include "modules/ModuleRegistration.h"
#include "sdk/MpPins.h"
#include "sdk/ProcessorHost.h"
#include "sdk/mp_registration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {
enum Plug { kClock = 0, kReset = 1 };
} // namespace

void ug_logic_counter::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Clock", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
    ListPin(list, nullptr, L"Reset", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", nullptr);
    ListPin(list, nullptr, L"Out", DR_OUT, DT_FSAMPLE, L"", L"", 0x8, L"", nullptr);
}

int ug_logic_counter::Open()
{
    ug_logic_complex::Open();
    if (outputCount() >= 1)
        jumpOutput(0, true);
    return 0;
}

void ug_logic_counter::input_changed() noexcept
{
    const int n = outputCount();
    int step = step_;
    if (reset_.update(plugs[kReset]->getValue()) == LogicInput::kRise)
        step = 0;
    if (clock_.update(plugs[kClock]->getValue()) == LogicInput::kRise && !reset_.high && n > 0 && countsAt(sampleClock))
        step = step + 1 >= n ? 0 : step + 1;
    if (step == step_)
        return;
    if (step_ < n)
        setOutput(step_, false);
    setOutput(step, true);
    step_ = step;
}

namespace {

class ug_logic_counter2 final : public ug_logic_counter {
public:
    static ug_base* CreateObject() { return new ug_logic_counter2; }
    ug_base* Create() override { return new ug_logic_counter2; }

protected:
    bool countsAt(int64_t clock) const noexcept override { return clock != 0; }
};

// ---------------------------------------------------------------------------------------
// SDK modules

// Counts "Gate" rises from 0 to Steps - 1 and round again; a "Reset" rise returns to 0. A
// count that reaches or passes Steps (Steps lowered below it) wraps to 0, and Steps of 0 or
// below keeps it at 0.
class IntegerCounter final : public MpBase2 {
public:
    IntegerCounter()
    {
        initializePin(gate_);
        initializePin(reset_);
        initializePin(steps_);
        initializePin(out_);
    }

    void onSetPins() noexcept override
    {
        if (gate_.isUpdated() && gate_.getValue() && !reset_.getValue()) {
            const int32_t steps = steps_.getValue();
            count_ = steps <= 0 || count_ >= steps - 1 ? 0 : count_ + 1;
            out_ = count_;
        }
        if (reset_.isUpdated() && reset_.getValue() && count_ != 0) {
            count_ = 0;
            out_ = count_;
        }
    }

private:
    BoolInPin gate_;
    BoolInPin reset_;
    IntInPin steps_;
    IntOutPin out_;
    int32_t count_ = 0;
};

// Copies one of its "In" plugs (an auto-duplicated pin) to "Out"; each "Gate" rise selects
// the next, a "Reset" rise the first.
class StepSequencer : public MpBase2 {
public:
    int32_t open() override
    {
        const KxmpSdk::ProcessorPins pins(getHost());
        inputCount_ = std::max(0, static_cast<int>(pins.size()) - declaredPins_);
        inputs_ = std::make_unique<AudioInPin[]>(static_cast<size_t>(inputCount_));
        for (int i = 0; i < inputCount_; ++i)
            initializePin(inputs_[static_cast<size_t>(i)]);
        selected_ = 0;
        limit_ = inputCount_;
        return MpBase2::open();
    }

    void onSetPins() noexcept override
    {
        if (inputCount_ == 0) {
            out_.setStreaming(false);
            return;
        }
        const int before = selected_;
        if (gate_.isUpdated() && gate_.getValue() && !reset_.getValue()) {
            const int next = selected_ + 1;
            selected_ = next == limit_ || next >= inputCount_ ? 0 : next;
        }
        if (reset_.isUpdated() && reset_.getValue())
            selected_ = 0;
        const AudioInPin& in = inputs_[static_cast<size_t>(selected_)];
        // A new selection, or a new state or static value of the selected input.
        if (selected_ != before || in.isUpdated() || in.isStreaming() != out_.isStreaming())
            out_.setStreaming(in.isStreaming());
        setSubProcess(&StepSequencer::subProcess);
    }

    void subProcess(int32_t sampleFrames) noexcept
    {
        const float* from = inputs_[static_cast<size_t>(selected_)].getBuffer() + getBlockPosition();
        std::copy_n(from, sampleFrames, out_.getBuffer() + getBlockPosition());
    }

protected:
    // Pins in the order Gate, Reset, [Steps,] Out, then the "In" plugs.
    explicit StepSequencer(int declaredPins) : declaredPins_(declaredPins)
    {
        initializePin(gate_);
        initializePin(reset_);
    }
    void bindOutput() { initializePin(out_); }

    int inputCount_ = 0;
    int limit_ = 0;

private:
    BoolInPin gate_;
    BoolInPin reset_;
    AudioOutPin out_;
    const int declaredPins_;
    std::unique_ptr<AudioInPin[]> inputs_;
    int selected_ = 0;
};

class StepSequencer2 final : public StepSequencer {
public:
    StepSequencer2() : StepSequencer(3) { bindOutput(); }
};

// Only the first Steps inputs are used (all of them when Steps is 0 or below, or not below
// their number). Lowered while a later input is selected, it runs on to the last input
// before it wraps.
class StepSequencer3 final : public StepSequencer {
public:
    StepSequencer3() : StepSequencer(4)
    {
        initializePin(steps_);
        bindOutput();
    }

    void onSetPins() noexcept override
    {
        if (steps_.isUpdated()) {
            const int32_t steps = steps_.getValue();
            limit_ = steps > 0 && steps < inputCount_ ? steps : inputCount_;
        }
        StepSequencer::onSetPins();
    }

private:
    IntInPin steps_;
};

constexpr const char* kIntegerCounterXml = R"(<PluginList>
<Plugin id="KX Integer Counter2" name="Integer Counter" category="Experimental">
  <Audio>
    <Pin name="Gate" datatype="bool"/>
    <Pin name="Reset" datatype="bool"/>
    <Pin name="Steps" datatype="int" default="4"/>
    <Pin name="Out" datatype="int" direction="out"/>
  </Audio>
</Plugin>
</PluginList>)";

constexpr const char* kStepSequencer2Xml = R"(<PluginList>
<Plugin id="KX StepSequencer2" name="Step Sequencer2" category="Old">
  <Audio>
    <Pin name="Gate" datatype="bool"/>
    <Pin name="Reset" datatype="bool"/>
    <Pin name="Out" datatype="float" rate="audio" direction="out"/>
    <Pin name="In" datatype="float" rate="audio" autoDuplicate="true"/>
  </Audio>
</Plugin>
</PluginList>)";

constexpr const char* kStepSequencer3Xml = R"(<PluginList>
<Plugin id="KX StepSequencer3" name="Step Sequencer3" category="Experimental">
  <Audio>
    <Pin name="Gate" datatype="bool"/>
    <Pin name="Reset" datatype="bool"/>
    <Pin name="Steps" datatype="int" default="8"/>
    <Pin name="Out" datatype="float" rate="audio" direction="out"/>
    <Pin name="In" datatype="float" rate="audio" autoDuplicate="true"/>
  </Audio>
</Plugin>
</PluginList>)";

const bool registered[] = {
    registerNumbered(L"Step Counter", 493, 32829, &ug_logic_counter::CreateObject, 0x100),
    registerNumbered(L"Step Counter2", 525, 325, &ug_logic_counter2::CreateObject, 0x100),
    kxmp::Register<IntegerCounter>::withXml(kIntegerCounterXml),
    kxmp::Register<StepSequencer2>::withXml(kStepSequencer2Xml),
    kxmp::Register<StepSequencer3>::withXml(kStepSequencer3Xml),
};

} // namespace

KX_MODULE_LINK_KEEPER(ug_logic_counter)

} // namespace kx::modules
