// "Clipper": limits a signal to [Lo Limit, Hi Limit]. With the limits crossed (lo above hi)
// inputs above hi give hi and every other input gives lo.
#include <algorithm>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// The high limit is tested first, so a value above hi never reaches the low test. With hi 0.5 and
// lo -0.2, an input of 0.7 gives 0.5, -0.3 gives -0.2 and 0.1 passes through.
inline float clip(float x, float hi, float lo) noexcept { return x > hi ? hi : (lo > x ? lo : x); }

class ug_clipper final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_clipper; }
    ug_base* Create() override { return new ug_clipper; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        // The listing order sets the plug numbers that onSetPin uses: 0 to 2 are the inputs and 3
        // is the output.
        ListPin(list, nullptr, L"Signal In", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", &input_);
        ListPin(list, nullptr, L"Hi Limit", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"Clips any input signal above this voltage", &hi_);
        ListPin(list, nullptr, L"Lo Limit", DR_IN, DT_FSAMPLE, L"-2", L"-100, 0, 0, -10", 1,
                L"Clips any input signal below this voltage", &lo_);
        ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
    }

    int Open() override
    {
        ug_base::Open();
        SetSubProcess(&ug_clipper::sub_process);
        return 0;
    }

    void onSetPin(int64_t time, UPlug* /*plug*/, state_type /*state*/) noexcept override
    {
        // The highest of the three states stands for all of them, so one streaming input is enough
        // for the per-sample loop. This relies on STATE_STREAMING ranking above the other states.
        const state_type s = std::max({plugs[0]->state, plugs[1]->state, plugs[2]->state});
        if (s == STATE_STREAMING) {
            SetSubProcess(&ug_clipper::sub_process);
        } else {
            SetSubProcess(&ug_clipper::process_static);
            // Restarts the countdown that process_static runs down, so that a new level is written
            // out after each change.
            ResetStaticOutput();
        }
        plugs[3]->TransmitState(time, s);
    }

private:
    void sub_process(int start, int count) noexcept
    {
        // The buffers belong to the whole block; the span to render begins at start.
        const float* in = input_ + start;
        const float* hi = hi_ + start;
        const float* lo = lo_ + start;
        float* out = output_ + start;
        for (int i = 0; i < count; ++i)
            out[i] = clip(in[i], hi[i], lo[i]);
    }

    void process_static(int start, int count) noexcept
    {
        // All three inputs are static here, so the first sample of each stands for the span and
        // one clip fills it.
        std::fill_n(output_ + start, count, clip(input_[start], hi_[start], lo_[start]));
        countDownStaticOutput(count);
    }

    float* input_ = nullptr;
    float* hi_ = nullptr;
    float* lo_ = nullptr;
    float* output_ = nullptr;
};

const bool registered = registerNumbered(L"Clipper", 419, 317, &ug_clipper::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_clipper)

} // namespace kx::modules
