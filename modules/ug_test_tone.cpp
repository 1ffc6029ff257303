// "1 KHz Tone": a 1 kHz sine of 5 V peak for testing. The phase runs in double and is
// advanced before each sample, so the first sample is not 0. It never sleeps.
#include <cmath>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr double kTwoPi = 6.283185307179586;

class ug_test_tone final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_test_tone; }
    ug_base* Create() override { return new ug_test_tone; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"Output Signal", &output_);
    }

    int Open() override
    {
        ug_base::Open();
        phase_ = 0.0;
        increment_ = kTwoPi * 1000.0 / getSampleRate();
        SetSubProcess(&ug_test_tone::sub_process);
        plugs[0]->TransmitState(sampleClock, STATE_STREAMING);
        return 0;
    }

private:
    void sub_process(int start, int count) noexcept
    {
        double phase = phase_;
        for (int i = start; i < start + count; ++i) {
            phase += increment_;
            output_[i] = 0.5f * std::sin(static_cast<float>(phase));
            if (phase > kTwoPi)
                phase -= kTwoPi;
        }
        phase_ = phase;
    }

    float* output_ = nullptr;
    double phase_ = 0.0;
    double increment_ = 0.0;
};

const bool registered = registerNumbered(L"1 KHz Tone", 480, 150, &ug_test_tone::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_test_tone)

} // namespace kx::modules
