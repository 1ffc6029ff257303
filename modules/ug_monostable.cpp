// "Monostable": a one-shot. A rising edge of "Signal in" (above 3.33 V, having been below
// 1.67 V) starts a 5 V pulse of "Pulse Length (ds)" tenths of a second per volt (at least one
// sample); edges during a pulse are ignored. It runs per sample while its input streams and
// otherwise only around events; a pulse longer than a block ends through a delayed call, so
// a sleeping module is woken for it.
#include <algorithm>
#include <climits>

#include "engine/ug_base.h"
#include "modules/ModuleRegistration.h"
#include "modules/SignalConversions.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr float kHigh = 0.33333334f;
constexpr float kLow = 0.16666667f;
constexpr int64_t kNoPulse = INT64_MAX;
// Longest pulse in samples: far beyond any session, and no overflow when added to a clock.
constexpr double kLongestPulse = 1e15;

class ug_monostable final : public ug_base {
public:
    static ug_base* CreateObject() { return new ug_monostable; }
    ug_base* Create() override { return new ug_monostable; }

    void ListInterface2(std::vector<InterfaceObject*>& list) override
    {
        ListPin(list, nullptr, L"Signal in", DR_IN, DT_FSAMPLE, L"0", L"", 1, L"", &input_);
        ListPin(list, nullptr, L"Pulse Length (ds)", DR_IN, DT_FSAMPLE, L"0.1", L"", 1, L"10 Volt = 1 Second", &length_);
        ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"", L"", 0, L"", &output_);
    }

    int Open() override
    {
        ug_base::Open();
        SetSubProcess(&ug_monostable::sub_process);
        RunDelayed<ug_monostable, &ug_monostable::OnFirstSample>(sampleClock);
        return 0;
    }

    void onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept override
    {
        if (plug != plugs[kSignalIn])
            return;
        inputState_ = state;
        if (state == STATE_STREAMING)
            SetSubProcess(&ug_monostable::sub_process);
        else
            input_changed();
    }

private:
    enum Plug { kSignalIn = 0, kLength = 1, kSignalOut = 2 };

    void OnFirstSample(KestrixEvent*) noexcept { plugs[kSignalOut]->TransmitState(sampleClock, STATE_ONE_CHANGE); }

    void OnPulseEndCall(KestrixEvent*) noexcept
    {
        if (pulseEnd_ == sampleClock)
            pulse_end();
    }

    // Reads "Signal in" at the module's clock.
    void input_changed() noexcept
    {
        const float x = plugs[kSignalIn]->getValue();
        if (inputHigh_) {
            if (x < kLow)
                inputHigh_ = false;
            return;
        }
        if (!(x > kHigh))
            return;
        inputHigh_ = true;
        if (outputValue_ != 0.0f)
            return;  // a pulse is running: not restarted, not lengthened
        outputValue_ = 0.5f;
        SetSubProcess(&ug_monostable::sub_process);
        ResetStaticOutput();
        plugs[kSignalOut]->TransmitState(sampleClock, STATE_ONE_CHANGE);
        // 1.0 (10 V) is one second; NaN and anything below one sample give one sample. The
        // product is taken in float, where 0.01f (0.1 V) times 48000 rounds to 480.
        const float samples = getSampleRate() * plugs[kLength]->getValue();
        const int64_t length = samples >= 1.0f ? truncToInt64(std::min(static_cast<double>(samples), kLongestPulse)) : 1;
        pulseEnd_ = sampleClock + length;
        if (audioMaster && length > audioMaster->BlockSize())
            RunDelayed<ug_monostable, &ug_monostable::OnPulseEndCall>(pulseEnd_);
    }

    void pulse_end() noexcept
    {
        pulseEnd_ = kNoPulse;
        outputValue_ = 0.0f;
        SetSubProcess(&ug_monostable::sub_process);
        ResetStaticOutput();
        plugs[kSignalOut]->TransmitState(sampleClock, STATE_ONE_CHANGE);
    }

    // Scans for threshold crossings and the pulse end. The clock is moved to each sample
    // the module acts at (so getValue reads that sample) and put back at the end, where the
    // engine advances it over the whole span.
    void sub_process(int start, int count) noexcept
    {
        const int64_t spanStart = sampleClock;
        const bool counting = inputState_ != STATE_STREAMING;
        int i = start;
        const int end = start + count;
        while (i < end) {
            sampleClock = spanStart + (i - start);
            if (sampleClock >= pulseEnd_)
                pulse_end();
            const int64_t untilEnd = pulseEnd_ - sampleClock;  // above 0
            const int scanEnd = static_cast<int>(std::min<int64_t>(end, i + untilEnd));
            const int scanStart = i;
            const float value = outputValue_;
            if (inputHigh_) {
                while (i < scanEnd && input_[i] >= kLow)
                    output_[i++] = value;
            } else {
                while (i < scanEnd && input_[i] <= kHigh)
                    output_[i++] = value;
            }
            if (counting && i > scanStart)
                countDownStaticOutput(i - scanStart);
            if (i < scanEnd) {
                // A crossing: act at that sample, which then shows the new output.
                sampleClock = spanStart + (i - start);
                input_changed();
                output_[i++] = outputValue_;
                if (counting)
                    countDownStaticOutput(1);
            }
        }
        sampleClock = spanStart;
    }

    float* input_ = nullptr;
    float* length_ = nullptr;
    float* output_ = nullptr;
    int64_t pulseEnd_ = kNoPulse;
    bool inputHigh_ = false;
    float outputValue_ = 0.0f;
    state_type inputState_ = STATE_STATIC;
};

const bool registered = registerNumbered(L"Monostable", 489, 325, &ug_monostable::CreateObject, 0x100);

} // namespace

KX_MODULE_LINK_KEEPER(ug_monostable)

} // namespace kx::modules
