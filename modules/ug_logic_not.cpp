// "NOT Gate": 5 V while its input reads false, 0 V while it reads true (the logic levels
// with hysteresis). A static input is read once at its event; a streaming one per sample.
#include "modules/LogicLevel.h"
#include "modules/ModuleRegistration.h"
#include "modules/ug_generic_1_1.h"

namespace kx::modules {
using namespace engine;

namespace {

class ug_logic_not final : public ug_generic_1_1 {
public:
    static ug_base* CreateObject() { return new ug_logic_not; }
    ug_base* Create() override { return new ug_logic_not; }

    int Open() override
    {
        // Reports the output once at the first sample even if the level never flips; a static
        // input that reads false would otherwise announce nothing.
        RunDelayed<ug_logic_not, &ug_logic_not::OnFirstSample>(sampleClock);
        SetSubProcess(&ug_logic_not::sub_process);
        ug_base::Open();
        return 0;
    }

    // A static input is judged here once, so an unchanged level needs no new output. A streaming
    // input may cross a threshold at any sample, so the per-sample loop takes over.
    void onSetPin(int64_t /*time*/, UPlug* /*plug*/, state_type state) noexcept override
    {
        inputState_ = state;
        if (state == STATE_STREAMING) {
            SetSubProcess(&ug_logic_not::sub_process);
            ResetStaticOutput();
        } else if (logicLevel(plugs[0]->getValue(), level_) != level_) {
            flip(sampleClock);
        }
    }

    void sub_process(int start, int count) noexcept override
    {
        for (int i = start; i < start + count; ++i) {
            if (logicLevel(input_[i], level_) != level_)
                flip(sampleClock + (i - start));
            output_[i] = outputValue_;
        }
        // Counting down only without streaming keeps the loop running while the input can still
        // cross a threshold.
        if (inputState_ != STATE_STREAMING)
            countDownStaticOutput(count);
    }

private:
    void OnFirstSample(KestrixEvent*) noexcept { plugs[1]->TransmitState(sampleClock, STATE_ONE_CHANGE); }

    void flip(int64_t time) noexcept
    {
        // The level and output value change before the new state is transmitted. The process is
        // set again because the static countdown may have stopped it since the last flip.
        level_ = !level_;
        outputValue_ = logicOutput(!level_);
        SetSubProcess(&ug_logic_not::sub_process);
        ResetStaticOutput();
        plugs[1]->TransmitState(time, STATE_ONE_CHANGE);
    }

    bool level_ = false;
    // Agrees with level_ starting false, so the output is right before any flip.
    float outputValue_ = kLogicTrue;
    state_type inputState_ = STATE_STATIC;
};

const bool registered = registerNumbered(L"NOT Gate", 456, 325, &ug_logic_not::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_logic_not)

} // namespace kx::modules
