// "random": a new random level, 0 to 10 V, at every event that sets "Trigger in" true, and
// once at the engine's first sample whatever the trigger says. The levels come
// from the process-wide unseeded sequence, so all instances share it.
#include <algorithm>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"
#include "modules/SharedRandom.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

class ug_random final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_random; }
    ug_base* Create() override { return new ug_random; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, &trigger_, L"Trigger in", DR_IN, DT_BOOL, L"1", L"", 1, L"", nullptr);
        ListPin(list, nullptr, L"Output", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
    }

    int Open() override
    {
        ug_base::Open();
        output_ = plugs[1]->GetSamplePtr();
        current_ = target_ = 0.0f;
        settled_ = true;
        SetSubProcess(&ug_random::process_static);
        return 0;
    }

    void onSetPin(int64_t time, UPlug* /*plug*/, state_type /*state*/) noexcept override
    {
        if (time == 0 || trigger_)
            ChangeOutput(time);
    }

private:
    // The level steps to a new draw at `time` (the start of the next span).
    void ChangeOutput(int64_t time) noexcept
    {
        const float r = static_cast<float>(processRandom.next()) * (1.0f / 2147483648.0f);
        if (r == current_ && settled_)
            return;
        target_ = r;
        settled_ = false;
        plugs[1]->TransmitState(time, STATE_ONE_CHANGE);
        ResetStaticOutput();
        SetSubProcess(&ug_random::process_static);
    }

    void process_static(int start, int count) noexcept
    {
        if (!settled_) {
            current_ = target_;
            settled_ = true;
        }
        std::fill_n(output_ + start, count, current_);
        countDownStaticOutput(count);
    }

    bool trigger_ = true;
    float* output_ = nullptr;
    float current_ = 0.0f;
    float target_ = 0.0f;
    bool settled_ = true;
};

const bool registered = registerNumbered(L"random", 148, 324, &ug_random::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_random)

} // namespace kx::modules
