// "Sample and Hold": on each rising edge of "Hold" (from not above 0 V to above it) the
// output takes that sample of "Audio" and holds it. The hold starts high, so a hold input
// that is high from the start captures nothing until it has gone low and high again. An edge
// that meets a NaN or infinite sample keeps the value held before.
#include <cmath>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

class ug_sample_hold final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_sample_hold; }
    ug_base* Create() override { return new ug_sample_hold; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Audio", DR_IN, DT_FSAMPLE, L"8", L"", 0x200, L"", &audio_);
        ListPin(list, nullptr, L"Hold", DR_IN, DT_FSAMPLE, L"8", L"", 1, L"Freezes input signal on leading edge", &hold_);
        ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
    }

    int Open() override
    {
        ug_base::Open();
        SetSubProcess(&ug_sample_hold::process_static);
        return 0;
    }

    void onSetPin(int64_t time, UPlug* plug, state_type state) noexcept override
    {
        if (plug == plugs[1])
            plugs[2]->TransmitState(time, state);
        if (plugs[0]->state == STATE_STREAMING || plugs[1]->state == STATE_STREAMING) {
            SetSubProcess(&ug_sample_hold::sub_process);
        } else {
            ResetStaticOutput();
            SetSubProcess(&ug_sample_hold::process_static);
        }
    }

private:
    void sub_process(int start, int count) noexcept
    {
        const float* audio = audio_ + start;
        const float* hold = hold_ + start;
        float* out = output_ + start;
        bool previous = previousHold_;
        float held = held_;
        for (int i = 0; i < count; ++i) {
            const bool h = hold[i] > 0.0f;
            if (h && !previous && std::isfinite(audio[i]))
                held = audio[i];
            previous = h;
            out[i] = held;
        }
        previousHold_ = previous;
        held_ = held;
    }

    void process_static(int start, int count) noexcept
    {
        sub_process(start, count);
        countDownStaticOutput(count);
    }

    float* audio_ = nullptr;
    float* hold_ = nullptr;
    float* output_ = nullptr;
    bool previousHold_ = true;
    float held_ = 0.0f;
};

const bool registered = registerNumbered(L"Sample and Hold", 465, 303, &ug_sample_hold::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_sample_hold)

} // namespace kx::modules
