// "AND Gate", "OR Gate", "XOR Gate", "NAND Gate" and "NOR Gate" over any number of inputs (an
// auto-duplicated pin: the patch file gives them). Each input is read as a logic level with
// hysteresis; the gate is evaluated at the samples where a level changes, and the output
// (5 V true, 0 V false) reports each change as a single change, so with static inputs the
// module writes one block after the last change and sleeps.
//
// The gates only need how many inputs are true, so that count is kept as the levels change.
#include <algorithm>
#include <vector>

#include "engine/ug_base.h"
#include "modules/LogicLevel.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

class ug_logic_gate : public ug_base {
public:
    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
        ListPin(list, nullptr, L"Input", DR_IN, DT_FSAMPLE, L"0", L"", 0x49, L"", nullptr);
    }

    int Open() override
    {
        inputCount_ = static_cast<int>(plugs.size()) - 1;
        levels_.assign(static_cast<size_t>(inputCount_), 0);
        states_.assign(static_cast<size_t>(inputCount_), STATE_ONE_CHANGE);
        trueCount_ = 0;
        ug_base::Open();
        RunDelayed<ug_logic_gate, &ug_logic_gate::evaluateAtStart>(sampleClock);
        return 0;
    }

    void onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept override
    {
        const int k = plug->pinIndex - 1;
        if (k < 0 || k >= inputCount_)
            return;
        for (int i = 0; i < inputCount_; ++i)
            if (i != k && states_[static_cast<size_t>(i)] == STATE_ONE_CHANGE)
                states_[static_cast<size_t>(i)] = STATE_STATIC;
        states_[static_cast<size_t>(k)] = state;
        highestState_ = *std::max_element(states_.begin(), states_.end());
        SetSubProcess(&ug_logic_gate::sub_process);
    }

protected:
    // The gate's truth from the number of true inputs out of n.
    virtual bool OnInputLogicChange(int trueCount, int n) const noexcept = 0;

private:
    void evaluateAtStart(KestrixEvent*) noexcept { RecalcOutput(sampleClock); }

    // True when the output changed.
    bool RecalcOutput(int64_t time) noexcept
    {
        const float target = logicOutput(OnInputLogicChange(trueCount_, inputCount_));
        if (outputValue_ == target)
            return false;
        outputValue_ = target;
        plugs[0]->TransmitState(time, STATE_ONE_CHANGE);
        ResetStaticOutput();
        SetSubProcess(&ug_logic_gate::sub_process);
        return true;
    }

    void sub_process(int start, int count) noexcept
    {
        int writtenSince = start;  // first sample written since the last output change
        for (int i = start; i < start + count; ++i) {
            bool changed = false;
            for (int k = 0; k < inputCount_; ++k) {
                uint8_t& level = levels_[static_cast<size_t>(k)];
                const bool now = logicLevel(plugs[static_cast<size_t>(k) + 1]->GetSamplePtr()[i], level != 0);
                if (now != (level != 0)) {
                    level = now ? 1 : 0;
                    trueCount_ += now ? 1 : -1;
                    changed = true;
                }
            }
            if (changed && RecalcOutput(sampleClock + (i - start)))
                writtenSince = i;
            output_[i] = outputValue_;
        }
        if (highestState_ < STATE_STREAMING)
            countDownStaticOutput(start + count - writtenSince);
    }

    float* output_ = nullptr;
    int inputCount_ = 0;
    int trueCount_ = 0;
    std::vector<uint8_t> levels_;
    std::vector<state_type> states_;
    state_type highestState_ = STATE_ONE_CHANGE;
    float outputValue_ = -99.0f;  // neither level: the first evaluation always reports
};

template <class Gate>
class gate final : public ug_logic_gate {
public:
    static ug_base* CreateObject() { return new gate; }
    ug_base* Create() override { return new gate; }

protected:
    bool OnInputLogicChange(int trueCount, int n) const noexcept override { return Gate::truth(trueCount, n); }
};

struct And {
    static bool truth(int t, int n) noexcept { return t == n; }  // every bit set (none: true)
};
struct Or {
    static bool truth(int t, int) noexcept { return t > 0; }
};
struct Xor {
    static bool truth(int t, int) noexcept { return (t & 1) != 0; }
};
struct Nand {
    static bool truth(int t, int n) noexcept { return t < n; }  // some bit clear (none: false)
};
struct Nor {
    static bool truth(int t, int) noexcept { return t == 0; }
};

const bool registered[] = {
    registerNumbered(L"AND Gate", 452, 325, &gate<And>::CreateObject, 0x100),
    registerNumbered(L"OR Gate", 453, 325, &gate<Or>::CreateObject, 0x100),
    registerNumbered(L"XOR Gate", 454, 325, &gate<Xor>::CreateObject, 0x100),
    registerNumbered(L"NAND Gate", 455, 325, &gate<Nand>::CreateObject, 0x100),
    registerNumbered(L"NOR Gate", 357, 325, &gate<Nor>::CreateObject, 0x100),
};

} // namespace

KX_MODULE_LINK_KEEPER(ug_logic_gate)

} // namespace kx::modules
