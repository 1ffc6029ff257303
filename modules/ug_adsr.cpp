/*
 * Runs a gated envelope as a chain of segments and builds the ADSR on it: attack is index 0, decay
 * and sustain 1, release and rest 2. A gate edge reaches OnGateChange from onSetPin, or from
 * process_with_gate when the gate streams; it moves current_ and calls next_segment, which has
 * ChooseSubProcess pick a segment function for the pins' present states. runSegments calls that
 * function and moves on when segmentEnded_ is set. sampleClock must stand at the sample concerned
 * before ChooseSubProcess runs, since the output's state change is announced at that time.
 */
#include "modules/ug_adsr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "modules/ModuleRegistration.h"
#include "modules/SignalConversions.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// Adding or subtracting an infinite step passes any finite target, so the per-sample segments
// finish in one sample without a special case. ChooseSubProcess does test for it, because an
// infinite slope times an overall level of 0 would be NaN.
constexpr float kInstant = std::numeric_limits<float>::infinity();

// Brings a member function pointer of a derived class to the base's type, so that it can be
// compared with what GetSubProcess returns.
template <class C>
ug_process_function asProcessFunction(void (C::*f)(int, int))
{
    return static_cast<ug_process_function>(f);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Segment engine

double ug_envelope_base::segmentSeconds(float rate) noexcept
{
    // A rate of 0.5 gives 2^(5 - 6.667), about 0.315 s; each further 0.1 doubles the time.
    return std::exp2(static_cast<double>(rate) * 10.0 - 20.0 / 3.0);
}

float ug_envelope_base::stepOf(float rate) const noexcept
{
    const double seconds = segmentSeconds(rate);
    // Catches a NaN rate, and rates so large or so negative that the power overflows to infinity
    // or underflows to 0.
    if (!std::isfinite(seconds) || !(seconds > 0.0))
        return kInstant;
    const double step = 1.0 / (static_cast<double>(getSampleRate()) * seconds);
    return std::isfinite(step) ? static_cast<float>(step) : kInstant;
}

int ug_envelope_base::Open()
{
    ug_base::Open();
    // Zero slope with current_ at lastIndex_ is the state isIdle tests for: the envelope starts at
    // rest and waits for a gate.
    slope_ = 0.0f;
    current_ = lastIndex_;
    outPlug_ = GetPlug(L"Signal Out");
    gatePlug_ = GetPlug(L"Gate");
    overallPlug_ = GetPlug(L"Overall Level");
    ResetStaticOutput();
    if (outPlug_ && gatePlug_ && overallPlug_)
        ChooseSubProcess();
    else
        SetSubProcess(&ug_base::process_sleep);
    return 0;
}

void ug_envelope_base::OnGateChange(float gate) noexcept
{
    const bool high = gate > 0.0f;
    if (high == lastGate_)
        return;
    lastGate_ = high;
    if (high) {
        // No retrigger while not released: a held note's new trigger does nothing.
        if (!released_)
            return;
        released_ = false;
        current_ = -1;
    } else {
        if (released_)
            return;
        released_ = true;
        // A fall during the attack skips the decay: current_ goes to the segment before the last,
        // and next_segment steps from there into the release. At the sustain segment current_
        // already stands there.
        if (current_ != sustainIndex_ || current_ >= lastIndex_)
            current_ = static_cast<int16_t>(lastIndex_ - 1);
    }
    next_segment();
}

void ug_envelope_base::next_segment() noexcept
{
    slope_ = 0.0f;
    // The sustain segment is left only once the gate is low. While it is high the slope stays 0
    // and current_ stays put, which ChooseSubProcess reads as holding.
    if (current_ < lastIndex_ && (current_ != sustainIndex_ || !(gatePlug_->getValue() > 0.0f))) {
        slope_ = 1.0f;  // moving; ChooseSubProcess sets the real slope
        ++current_;
    }
    if (gatePlug_->state != STATE_STREAMING)
        SetSubProcess(&ug_envelope_base::sub_process);
    ChooseSubProcess();
}

void ug_envelope_base::Resume() noexcept
{
    ug_base::Resume();
    // Idle at 0 as a new envelope, and released as one: a voice taken away while its key
    // was held sleeps with the gate high, and its next note must start an attack.
    slope_ = 0.0f;
    level_ = 0.0f;
    current_ = lastIndex_;
    lastGate_ = false;
    released_ = true;
    Wake();
    RunDelayed<ug_envelope_base, &ug_envelope_base::VoiceReset>(sampleClock);
}

void ug_envelope_base::VoiceReset(KestrixEvent*) noexcept
{
    // Idle at 0 first, whatever segment the voice was in when it was suspended.
    ChooseSubProcess();
    // Resume cleared lastGate_, so a gate that is already high counts as a rise and starts the
    // attack. With a low gate this call returns at once, which is why the resting output has to be
    // chosen first.
    OnGateChange(gatePlug_->getValue());
}

void ug_envelope_base::sub_process(int start, int count) noexcept { runSegments(start, count); }

void ug_envelope_base::runSegments(int start, int count) noexcept
{
    const int64_t clock = sampleClock;
    int done = 0;
    int idleCalls = 0;
    while (done < count) {
        // segment_ is read afresh on each pass because next_segment may replace it. If a ramp has
        // 20 samples left in a stretch of 64, it returns 20, then 0 with segmentEnded_ set, and
        // the next segment gets the other 44.
        const int n = (this->*segment_)(start + done, count - done);
        done += n;
        // Moved before next_segment, so that the new segment is announced at its own first sample.
        sampleClock = clock + done;
        if (segmentEnded_) {
            segmentEnded_ = false;
            next_segment();
        }
        // Every segment function either renders or ends its segment; never loop for ever.
        idleCalls = n > 0 ? 0 : idleCalls + 1;
        if (idleCalls > 2 * kMaxSegments) {
            segment_ = &ug_envelope_base::sub_process7;
            break;
        }
    }
    sampleClock = clock;
}

void ug_envelope_base::process_with_gate(int start, int count) noexcept
{
    const int64_t clock = sampleClock;
    const float* gate = gatePlug_->GetSamplePtr();
    const int end = start + count;
    int position = start;
    while (position < end) {
        int change = position;
        // Finds the stretch over which the gate keeps the side of zero held in lastGate_. With an
        // edge at sample 20 of 64, runSegments gets 0 to 19, then the edge is handled, then it
        // gets 20 to 63.
        while (change < end && (gate[change] > 0.0f) == lastGate_)
            ++change;
        if (change > position) {
            sampleClock = clock + (position - start);
            runSegments(position, change - position);
            position = change;
        }
        if (position < end) {
            sampleClock = clock + (position - start);
            // position stays where it is, so the edge sample is rendered by the new segment. The
            // loop still advances, because OnGateChange updates lastGate_ to this sample's side
            // before anything else.
            OnGateChange(gate[position]);
        }
    }
    sampleClock = clock;
}

int ug_envelope_base::sub_process3(int start, int count) noexcept
{
    std::fill_n(outPlug_->GetSamplePtr() + start, count, level_ * overall_);
    staticOutputCountdown -= count;
    // Enough settled samples are written, so writing stops. The module sleeps only if the gate is
    // not streaming; otherwise process_with_gate has to go on looking for edges.
    if (staticOutputCountdown <= 0) {
        staticOutputCountdown = 0;
        segment_ = &ug_envelope_base::sub_process7;
        if (gatePlug_->state != STATE_STREAMING)
            SetSubProcess(&ug_base::process_sleep);
    }
    return count;
}

int ug_envelope_base::sub_process4(int start, int count) noexcept
{
    float* out = outPlug_->GetSamplePtr();
    const float* overall = overallPlug_->GetSamplePtr();
    for (int i = start; i < start + count; ++i)
        out[i] = level_ * overall[i];
    return count;
}

int ug_envelope_base::sub_process5(int start, int count) noexcept
{
    float* out = outPlug_->GetSamplePtr();
    const float* overall = overallPlug_->GetSamplePtr();
    const float* rate = ratePlug_[current_]->GetSamplePtr();
    // The direction is fixed for the call. When the level already equals the target it counts as
    // down, and the first sample ends the segment.
    const bool up = target_ > level_;
    for (int i = start; i < start + count; ++i) {
        const float step = stepOf(rate[i]);
        level_ = up ? level_ + step : level_ - step;
        if (up ? level_ >= target_ : level_ <= target_) {
            level_ = target_;
            out[i] = target_ * overall[i];
            segmentEnded_ = true;
            return i - start + 1;
        }
        out[i] = level_ * overall[i];
    }
    return count;
}

int ug_envelope_base::sub_process5b(int start, int count) noexcept
{
    // The end is reported on the call after the last sample, with nothing rendered. If a ramp ends
    // exactly with its stretch, the segment change therefore falls on the first sample of the next
    // one.
    if (remaining_ <= 0) {
        segmentEnded_ = true;
        return 0;
    }
    float* out = outPlug_->GetSamplePtr();
    const float* overall = overallPlug_->GetSamplePtr();
    const int n = std::min(remaining_, count);
    // The output buffer first takes the bare level ramp and is then scaled in place by the overall
    // level.
    linearRamp(level_, slope_, out + start, n);
    for (int i = start; i < start + n; ++i)
        out[i] *= overall[i];
    remaining_ -= n;
    if (remaining_ == 0) {
        level_ = target_;
        // The sample count is rounded down and the sum carries rounding, so the last sample is
        // replaced by the exact target.
        out[start + n - 1] = target_ * overall[start + n - 1];
    }
    return n;
}

namespace {

uint32_t bitsOf(float x) noexcept
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float floatOf(uint32_t b) noexcept
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Whether x has the sign and exponent of `base` and is neither end of that range: the
// smallest magnitude (mantissa 0) nor outside it.
bool strictlyInside(uint32_t base, float x) noexcept
{
    const uint32_t b = bitsOf(x);
    // For a base of 0.6 the range is 0.5 to 1: 0.75 passes, 0.5 fails on its zero mantissa and 1.0
    // on its exponent.
    return (b & 0xFF800000u) == (base & 0xFF800000u) && (b & 0x007FFFFFu) != 0;
}

// With v inside its binade (normal, not its lowest magnitude) and every value of a run
// strictly inside it, each exact sum v + increment lies in the binade too, so it rounds
// to v plus the nearest multiple of the binade's spacing to the increment: the same step
// every time, unless the increment is a tie between two multiples (then the step
// alternates, which the two steps taken before a run show). The value after k steps is
// then v + k step with no rounding: k step is a multiple of the spacing below the range's
// width. A value outside shows in the run's last value, as rounding is monotone.
constexpr int kMinRun = 8;

// How many values of v + k step (k = 1 ..) up to `count` stay strictly inside v's range.
int runInside(float v, float step, int count) noexcept
{
    const uint32_t base = bitsOf(v);
    const auto last = [&](int k) { return v + static_cast<float>(k) * step; };
    // A step of 0 ends here: the caller has checked that the next value, then equal to v, is
    // inside, so the division below does not meet it.
    if (strictlyInside(base, last(count)))
        return count;
    // The last value inside on the side the run moves to, in steps (rounded down).
    const uint32_t edge = (base & 0xFF800000u) | ((step > 0.0f) == (v > 0.0f) ? 0x007FFFFFu : 1u);
    // For v = 0.6 and a step of 0.01 the edge lies just below 1, about 40 steps away; for a step
    // of -0.01 it lies just above 0.5, about 10 steps away.
    const float steps = (floatOf(edge) - v) / step;
    // A quotient outside 0 to count, or NaN, becomes 0, which keeps the conversion in range and
    // makes the caller add serially.
    int k = steps > 0.0f && steps < static_cast<float>(count) ? static_cast<int>(steps) : 0;
    // The quotient is itself rounded and may reach a step too far, so the count is backed off
    // until its value tests inside.
    while (k > 0 && !strictlyInside(base, last(k)))
        --k;
    return k;
}

} // namespace

void linearRamp(float& value, float increment, float* out, int count) noexcept
{
    float v = value;
    int i = 0;
    while (count - i >= kMinRun) {
        const float v1 = v + increment;
        const float v2 = v1 + increment;
        out[i] = v1;
        out[i + 1] = v2;
        // The step really taken after rounding, not the increment asked for. Near 0.6 floats lie
        // about 5.96e-8 apart, so an increment of 1e-7 moves the value by two spacings, about
        // 1.19e-7.
        const float step = v1 - v;
        const uint32_t exponent = bitsOf(v) & 0x7F800000u;
        int run = 0;
        // Shuts out zero and subnormals (exponent 0), infinities and NaN (all ones), ties that
        // make the two steps differ, and a first step that leaves the range.
        if (exponent != 0 && exponent != 0x7F800000u && v2 - v1 == step && strictlyInside(bitsOf(v), v1))
            run = runInside(v, step, count - i);
        if (run >= kMinRun) {
            // Starts at 2 because the first two values are already written. v stays at the run's
            // start throughout, as the closed form counts from there.
            for (int k = 2; k < run; ++k)
                out[i + k] = v + static_cast<float>(k + 1) * step;
            v = v + static_cast<float>(run) * step;
            i += run;
            continue;
        }
        // Near the edge of a range (or no run to be had): a few steps one by one.
        v = v2;
        i += 2;
        // With the two steps above, a failed try advances ten samples or to the end, which carries
        // a ramp across the range's edge before a run is tried again.
        for (const int end = std::min(count, i + kMinRun); i < end; ++i) {
            v += increment;
            out[i] = v;
        }
    }
    for (; i < count; ++i) {
        v += increment;
        out[i] = v;
    }
    value = v;
}

int ug_envelope_base::sub_process6(int start, int count) noexcept
{
    if (remaining_ <= 0) {
        segmentEnded_ = true;
        return 0;
    }
    float* out = outPlug_->GetSamplePtr();
    const int n = std::min(remaining_, count);
    linearRamp(outValue_, outIncrement_, out + start, n);
    // The output is ramped directly, so the level is followed separately, with one product per
    // call. A gate fall or a pin change in mid-ramp starts from this value.
    level_ += static_cast<float>(n) * slope_;
    remaining_ -= n;
    if (remaining_ == 0) {
        level_ = target_;
        outValue_ = out[start + n - 1] = target_ * overall_;
    }
    return n;
}

// Writes nothing, since the buffer already holds the settled value, but reports the whole count so
// that runSegments finishes its stretch.
int ug_envelope_base::sub_process7(int /*start*/, int count) noexcept { return count; }

int ug_envelope_base::sub_process8(int start, int count) noexcept
{
    float* out = outPlug_->GetSamplePtr();
    const float* overall = overallPlug_->GetSamplePtr();
    const float* rate = ratePlug_[current_]->GetSamplePtr();
    const float* target = levelPlug_[current_]->GetSamplePtr();
    // The direction is taken once per call from the first target sample, while the end test
    // compares with the target of each sample.
    const bool up = target[start] > level_;
    for (int i = start; i < start + count; ++i) {
        const float step = stepOf(rate[i]);
        level_ = up ? level_ + step : level_ - step;
        if (up ? level_ >= target[i] : level_ <= target[i]) {
            level_ = finiteOr(target[i]);
            out[i] = level_ * overall[i];
            segmentEnded_ = true;
            return i - start + 1;
        }
        out[i] = level_ * overall[i];
    }
    return count;
}

int ug_envelope_base::sub_process9(int start, int count) noexcept
{
    float* out = outPlug_->GetSamplePtr();
    const float* overall = overallPlug_->GetSamplePtr();
    const float* level = levelPlug_[current_]->GetSamplePtr();
    for (int i = start; i < start + count; ++i)
        out[i] = level[i] * overall[i];
    // Keeps the last level followed, so that a release starts from where the output was.
    level_ = finiteOr(level[start + count - 1]);
    return count;
}

// ---------------------------------------------------------------------------------------
// Plug tables

void ug_envelope::ChooseSubProcess() noexcept
{
    // current_ can equal lastIndex_, so the index is clamped to stay within the plug tables.
    const int c = std::clamp<int>(current_, 0, kMaxSegments - 1);
    UPlug* levelPlug = current_ < lastIndex_ ? levelPlug_[c] : nullptr;
    const bool targetStreams = levelPlug && levelPlug->state == STATE_STREAMING;
    // The last segment heads for 0 whatever the tables hold; this serves both the release and the
    // rest after it.
    if (current_ >= lastIndex_)
        target_ = 0.0f;
    else
        target_ = levelPlug ? finiteOr(levelPlug->getValue()) : levelConstant_[c];

    if (gatePlug_->state == STATE_STREAMING)
        SetSubProcess(&ug_envelope_base::process_with_gate);
    else
        SetSubProcess(&ug_envelope_base::sub_process);

    const bool overallStreams = overallPlug_->state == STATE_STREAMING;
    state_type state = STATE_STREAMING;
    // Any nonzero slope means moving. The two per-sample segments work out their own steps, so
    // only the constant ramp below replaces the placeholder of 1.
    if (slope_ != 0.0f) {
        UPlug* rate = ratePlug_[c];
        if (targetStreams) {
            segment_ = &ug_envelope_base::sub_process8;
        } else if (rate && rate->state == STATE_STREAMING) {
            segment_ = &ug_envelope_base::sub_process5;
        } else {
            const float distance = target_ - level_;
            const float step = stepOf(rate ? rate->getValue() : 0.0f);
            // One sample covers the whole distance.
            if (step == kInstant) {
                slope_ = distance;
                remaining_ = 1;
            } else {
                slope_ = std::copysign(step, distance);
                // Whole samples, rounded down but at least 1: a distance of 1 with a step of 0.3
                // gives 3 samples, 0.3, 0.6 and then the target itself. The limit of 2.0e9 keeps
                // the conversion within 32 bits.
                const float q = distance / slope_;
                remaining_ = std::isfinite(q) && q < 2.0e9f ? std::max(static_cast<int32_t>(q), 1) : 1;
            }
            overall_ = finiteOr(overallPlug_->getValue());
            outIncrement_ = slope_ * overall_;
            // Starts from the present level, so choosing again in mid-segment carries on from
            // there.
            outValue_ = overall_ * level_;
            segment_ = overallStreams ? &ug_envelope_base::sub_process5b : &ug_envelope_base::sub_process6;
        }
    } else if (targetStreams) {
        segment_ = &ug_envelope_base::sub_process9;
    } else if (overallStreams && current_ == sustainIndex_) {
        // Tested for the sustain segment only. At rest the level is 0, so a streaming overall
        // level cannot change the output, and the static case below lets the envelope sleep.
        segment_ = &ug_envelope_base::sub_process4;
    } else {
        // Made finite because NaN or infinity times a level of 0 would give NaN.
        overall_ = finiteOr(overallPlug_->getValue());
        // A settled Sustain pin that changes during a static hold takes effect at once, without a
        // ramp.
        level_ = target_;
        segment_ = &ug_envelope_base::sub_process3;
        ResetStaticOutput();
        state = STATE_ONE_CHANGE;
    }
    outPlug_->TransmitState(sampleClock, state);
}

void ug_envelope::onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept
{
    if (plug == gatePlug_) {
        if (state == STATE_STREAMING) {
            // Edges are found sample by sample from here on, so the gate's value is not read now.
            SetSubProcess(&ug_envelope_base::process_with_gate);
            return;
        }
        OnGateChange(plug->getValue());
        // The gate has just stopped streaming without an edge.
        if (GetSubProcess() == asProcessFunction(&ug_envelope_base::process_with_gate))
            ChooseSubProcess();
        return;
    }
    // At rest the other pins have no effect on the output; the next gate rise reads them as they
    // are then.
    if (isIdle())
        return;
    const int c = std::clamp<int>(current_, 0, kMaxSegments - 1);
    // Chooses again only for a pin the present segment uses. A new Release value during the attack
    // waits until the release starts and reads it.
    if (plug == overallPlug_ || plug == ratePlug_[c] || (plug == levelPlug_[c] && current_ < lastIndex_))
        ChooseSubProcess();
}

// ---------------------------------------------------------------------------------------
// ADSR

ug_adsr::ug_adsr()
{
    // A gate rise runs index 0 and then 1, where the envelope holds; the fall goes to 2, which
    // ramps to 0 and rests there. Index 0 has no level plug, so the attack heads for the constant
    // 1.
    sustainIndex_ = 1;
    lastIndex_ = 2;
    levelConstant_[0] = 1.0f;
}

void ug_adsr::ListInterface2(std::vector<InterfaceObject*>& list)
{
    // The order of these pins is fixed by the positions Open passes to plugAt, and the names Gate,
    // Overall Level and Signal Out by the lookups in the base class's Open.
    ListPin(list, nullptr, L"Gate", DR_IN, DT_FSAMPLE, L"1", L"", 1, L"Triggers the Attack phase when greater then 0 V ",
            nullptr);
    ListPin(list, nullptr, L"Attack", DR_IN, DT_FSAMPLE, L"0", L"", 1,
            L"Controls the rate of the attack, 0 V is quickest, 10 V slowest", nullptr);
    ListPin(list, nullptr, L"Decay", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"The Decay rate", nullptr);
    ListPin(list, nullptr, L"Sustain", DR_IN, DT_FSAMPLE, L"7", L"", 1,
            L"The 'hold' level, while the gate is high (key is down)", nullptr);
    ListPin(list, nullptr, L"Release", DR_IN, DT_FSAMPLE, L"4", L"", 1, L"The Release rate", nullptr);
    ListPin(list, nullptr, L"Overall Level", DR_IN, DT_FSAMPLE, L"10", L"", 1,
            L"Controls the overall output level.  Handy for adding Velocity sensitivity", nullptr);
    ListPin(list, nullptr, L"Signal Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", nullptr);
}

int ug_adsr::Open()
{
    // The tables go by segment, not by pin: the rates come from Attack, Decay and Release, and
    // Sustain at position 3 is the level of segment 1.
    ratePlug_[0] = plugAt(1);
    ratePlug_[1] = plugAt(2);
    ratePlug_[2] = plugAt(4);
    levelPlug_[1] = plugAt(3);
    return ug_envelope_base::Open();
}

namespace {
const bool registered = registerNumbered(L"ADSR", 402, 144, &ug_adsr::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_adsr)

} // namespace kx::modules
