// "Comparator": "Hi Out Val" volts while input A is above input B, else "Lo Out Val" volts.
#include <algorithm>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// Each combination of streaming and static inputs has its own loop, so that a static input is read
// once per span and not at every sample. onSetPin chooses the loop, and all of them decide through
// compare.
class ug_comparator final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_comparator; }
    ug_base* Create() override { return new ug_comparator; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        // The two inputs and the output must stay first in the list, as onSetPin reaches them as
        // plugs 0, 1 and 2.
        ListPin(list, nullptr, L"Input A", DR_IN, DT_FSAMPLE, L"8", L"", 1,
                L"The 2 inputs are compared.  The output goes either high or low depending", &a_);
        ListPin(list, nullptr, L"Input B", DR_IN, DT_FSAMPLE, L"8", L"", 1, L"", &b_);
        ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
        ListPin(list, &hiVolts_, L"Hi Out Val", DR_IN, DT_FLOAT, L"5", L"", 0, L"", nullptr);
        ListPin(list, &loVolts_, L"Lo Out Val", DR_IN, DT_FLOAT, L"-5", L"", 0, L"", nullptr);
    }

    int Open() override
    {
        ug_base::Open();
        SetSubProcess(&ug_comparator::process_static);
        return 0;
    }

    // Any change, an out value's included, chooses again, so a static output is recomputed.
    void onSetPin(int64_t time, UPlug* /*plug*/, state_type /*state*/) noexcept override
    {
        // The out values are in volts while the sample buffers hold a tenth of that: 5 V becomes
        // 0.5. Both are converted before a loop is chosen, so the next span already uses them.
        hi_ = 0.1f * hiVolts_;
        lo_ = 0.1f * loVolts_;
        const bool streamsA = plugs[0]->state == STATE_STREAMING;
        const bool streamsB = plugs[1]->state == STATE_STREAMING;
        if (streamsA && streamsB) {
            SetSubProcess(&ug_comparator::process_both);
        } else if (streamsA) {
            SetSubProcess(&ug_comparator::process_A);
        } else if (streamsB) {
            SetSubProcess(&ug_comparator::process_B);
        } else {
            SetSubProcess(&ug_comparator::process_static);
            ResetStaticOutput();
        }
        // The output counts as streaming while either input streams, even if the result stays the
        // same, because a crossing may come at any sample. With both static it makes a single
        // change at this time.
        plugs[2]->TransmitState(time, streamsA || streamsB ? STATE_STREAMING : STATE_ONE_CHANGE);
    }

private:
    // The test is strict, so equal inputs give the low value: with both at their default of 8 V
    // the output is -5 V.
    float compare(float a, float b) const noexcept { return a > b ? hi_ : lo_; }

    void process_both(int start, int count) noexcept
    {
        for (int i = start; i < start + count; ++i)
            output_[i] = compare(a_[i], b_[i]);
    }
    void process_A(int start, int count) noexcept
    {
        // B is static in this loop, so its first sample serves for the whole span.
        const float b = b_[start];
        for (int i = start; i < start + count; ++i)
            output_[i] = compare(a_[i], b);
    }
    void process_B(int start, int count) noexcept
    {
        // The mirror case: A is held and B is read per sample. The operands keep their order, so a
        // tie still gives the low value.
        const float a = a_[start];
        for (int i = start; i < start + count; ++i)
            output_[i] = compare(a, b_[i]);
    }
    void process_static(int start, int count) noexcept
    {
        std::fill_n(output_ + start, count, compare(a_[start], b_[start]));
        countDownStaticOutput(count);
    }

    float* a_ = nullptr;
    float* b_ = nullptr;
    float* output_ = nullptr;
    float hiVolts_ = 5.0f;
    float loVolts_ = -5.0f;
    // These start as the default out volts times 0.1, matching what onSetPin computes.
    float hi_ = 0.5f;
    float lo_ = -0.5f;
};

const bool registered = registerNumbered(L"Comparator", 498, 303, &ug_comparator::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_comparator)

} // namespace kx::modules
