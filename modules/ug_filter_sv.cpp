/*
 * Runs a two-state recursion over low_ and band_ that yields low-pass, high-pass, band-pass and
 * band-reject signals. Open builds the tables and notes which outputs are needed. onSetPin turns
 * steady pin values into q_, limit_, f_ and the matrices of block_, then picks the cheapest
 * process function that fits the streaming pins and outputs. Running functions first ask
 * periodicSettleCheck, work on local copies of the state and store them through keepState.
 * OverflowCheck moves a filter at rest to sub_process_static.
 */
#include "modules/ug_filter_sv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/SharedLookupTables.h"
#include "modules/ModuleRegistration.h"
#include "modules/SharedTables.h"
#include "modules/SignalConversions.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Staying below 1 keeps the damping q at 0.0016 or more and the index into the limit table at 511
// or less.
constexpr float kMaxResonance = 0.9992f;
enum Pin { kSignal, kPitch, kResonance, kLowPass, kHighPass, kBandPass, kBandReject, kFreqScale };

bool isConnected(const UPlug* p) { return p && !p->connections.empty(); }

} // namespace

void ug_filter_sv::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Signal", DR_IN, DT_FSAMPLE, L"0", L"", 0x200, L"", &signal_);
    ListPin(list, nullptr, L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"", &pitch_);
    ListPin(list, nullptr, L"Resonance", DR_IN, DT_FSAMPLE, L"5", L"", 1, L"", &resonance_);
    ListPin(list, nullptr, L"Low Pass", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &lowPass_);
    ListPin(list, nullptr, L"Hi Pass", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &highPass_);
    ListPin(list, nullptr, L"Band Pass", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &bandPass_);
    ListPin(list, nullptr, L"Band Reject", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &bandReject_);
    ListPin(list, &freqScale_, L"Freq Scale", DR_IN, DT_ENUM, L"0", kFreqScaleList, 0x40001, kFreqScaleNote, nullptr);
}

int ug_filter_sv::Open()
{
    const int rate = static_cast<int>(getSampleRate());
    const double sr = getSampleRate();
    cutoffTable_ = sharedFloatTable(*this, L"ug_filter_sv Cutoff", rate, kPitchTableSize, [sr](ULookup& t) {
        for (int i = 0; i < kPitchTableSize; ++i)
            t.SetValue(i, static_cast<float>(kTwoPi * std::min(pitchTableHz(i), 0.5 * sr) / sr));
    });
    // Entry 0 is 0.78 and entry 511 about 1.89: the less damping there is, the larger the
    // frequency factor may be.
    limitTable_ = sharedFloatTable(*this, L"ug_filter_sv Resonance Limit", -1, kPitchTableSize, [](ULookup& t) {
        for (int i = 0; i < kPitchTableSize; ++i)
            t.SetValue(i, static_cast<float>((0.009 * i + 2.5e-5 * i * i + 7.8) * 0.1));
    });

    // Band outputs need the whole filter; otherwise only what is connected is computed.
    if (!isConnected(plugs[kBandPass]) && !isConnected(plugs[kBandReject])) {
        // The connections are read here, during Open. With no output connected at all, this first
        // test still selects the low pass.
        if (!isConnected(plugs[kHighPass]))
            outputs_ = Outputs::kLowPass;
        else if (!isConnected(plugs[kLowPass]))
            outputs_ = Outputs::kHighPass;
    }
    low_ = band_ = 0.0f;
    ug_base::Open();
    SetSubProcess(&ug_filter_sv::processAllOutputs<false>);
    RunDelayed<ug_filter_sv, &ug_filter_sv::OnFirstSample>(sampleClock);
    return 0;
}

// Starts low_ at the value of a steady input, so the low pass need not climb from 0. With band_ at
// 0 that is the filter's rest point, and the check that follows can settle it at once.
void ug_filter_sv::OnFirstSample(KestrixEvent*) noexcept
{
    if (plugs[kSignal]->state == STATE_STREAMING)
        return;
    low_ = finiteOr(plugs[kSignal]->getValue());
    // At rest on the input it starts with: no need to wait for the first periodic check.
    if (!settled_)
        OverflowCheck(false);
}

void SvfLowPassBlock::set(float f, float q) noexcept
{
    // Powers of A = [[1, F], [-F, 1 - F q - F^2]] and the input terms A^m B, B = [0, F], in
    // double; lowFromInput[j][k] is the weight of x_j in the low pass of sample k.
    const double F = f;
    // One step is low' = low + F band, then band' = band + F (x - q band - low'). Putting the
    // first into the second gives the lower row of A and the input weight F.
    const double a[2][2] = {{1.0, F}, {-F, 1.0 - F * q - F * F}};
    double power[2][2] = {{1.0, 0.0}, {0.0, 1.0}};  // A^0
    double input[4][2] = {};                         // A^m B
    for (int m = 0; m < 4; ++m) {
        // The input terms are taken before power is advanced, so entry m belongs to A^m while the
        // low-pass rows below belong to A^(m + 1).
        input[m][0] = power[0][1] * F;
        input[m][1] = power[1][1] * F;
        const double next[2][2] = {
            {a[0][0] * power[0][0] + a[0][1] * power[1][0], a[0][0] * power[0][1] + a[0][1] * power[1][1]},
            {a[1][0] * power[0][0] + a[1][1] * power[1][0], a[1][0] * power[0][1] + a[1][1] * power[1][1]},
        };
        std::memcpy(power, next, sizeof power);  // now A^(m + 1)
        lowFromLow[m] = static_cast<float>(power[0][0]);
        lowFromBand[m] = static_cast<float>(power[0][1]);
    }
    // After the loop power is A^4, which carries the state across a whole block of four samples.
    bandFromLow = static_cast<float>(power[1][0]);
    bandFromBand = static_cast<float>(power[1][1]);
    // Sample k (state after k + 1 steps) takes x_j (j <= k) through A^(k - j) B.
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 4; ++k)
            lowFromInput[j][k] = j <= k ? static_cast<float>(input[k - j][0]) : 0.0f;
    // The low pass of a sample does not contain that sample's own input, since the upper entry of
    // B is 0. So x_3 reaches only the band state, and three rows serve the low pass where the band
    // needs four weights.
    for (int j = 0; j < 4; ++j)
        bandFromInput[j] = static_cast<float>(input[3 - j][1]);
}

// Advances the state by four samples per block and writes the low pass only. The result matches
// single steps, apart from rounding, only if set was last called with the same f and q that the
// caller uses for its leftover samples. Zero blocks leave the state as it was.
void SvfLowPassBlock::run(float& low, float& band, const float* x, float* out, int blocks) const noexcept
{
    float l = low;
    float b = band;
    const float bl = bandFromLow, bb = bandFromBand;
    const float bx0 = bandFromInput[0], bx1 = bandFromInput[1], bx2 = bandFromInput[2], bx3 = bandFromInput[3];
#if defined(__SSE2__)
    // The state lives in vectors with the same value in every lane, so no step of a block
    // moves a value between a scalar and a vector.
    const __m128 ll = _mm_load_ps(lowFromLow);
    // _mm_load_ps requires addresses on a 16-byte boundary, so the coefficient arrays must keep
    // that alignment.
    const __m128 lb = _mm_load_ps(lowFromBand);
    const __m128 w0 = _mm_load_ps(lowFromInput[0]);
    const __m128 w1 = _mm_load_ps(lowFromInput[1]);
    const __m128 w2 = _mm_load_ps(lowFromInput[2]);
    // _mm_set_ps takes the highest lane first; this order puts bx0 in lane 0, beside x[0].
    const __m128 bx = _mm_set_ps(bx3, bx2, bx1, bx0);
    const __m128 blv = _mm_set1_ps(bl);
    const __m128 bbv = _mm_set1_ps(bb);
    __m128 lv = _mm_set1_ps(l);
    __m128 bv = _mm_set1_ps(b);
    for (int n = 0; n < blocks; ++n, x += 4, out += 4) {
        // The input terms do not wait for the state: the chain per block is one multiply
        // and two adds.
        const __m128 xs = _mm_loadu_ps(x);
        const __m128 inputs = _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(0, 0, 0, 0))),
                                                    _mm_mul_ps(w1, _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(1, 1, 1, 1)))),
                                         _mm_mul_ps(w2, _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(2, 2, 2, 2))));
        // (bx0 x0 + bx1 x1) + (bx2 x2 + bx3 x3) in every lane (the two halves add either way
        // round, to the same value).
        const __m128 terms = _mm_mul_ps(bx, xs);
        const __m128 pairs = _mm_add_ps(terms, _mm_shuffle_ps(terms, terms, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 bandInputs = _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ll, lv), _mm_mul_ps(lb, bv)), inputs);
        // Unaligned access is needed because a span can start at any sample of the buffer.
        _mm_storeu_ps(out, o);
        // The band must be updated before lv is replaced, because both new states derive from the
        // state before the block. The new low is lane 3 of o, the fourth sample's low pass.
        bv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(blv, lv), _mm_mul_ps(bbv, bv)), bandInputs);
        lv = _mm_shuffle_ps(o, o, _MM_SHUFFLE(3, 3, 3, 3));
    }
    l = _mm_cvtss_f32(lv);
    b = _mm_cvtss_f32(bv);
#else
    for (int n = 0; n < blocks; ++n, x += 4, out += 4) {
        for (int k = 0; k < 4; ++k)
            out[k] = lowFromLow[k] * l + lowFromBand[k] * b + lowFromInput[0][k] * x[0] + lowFromInput[1][k] * x[1] +
                     lowFromInput[2][k] * x[2];
        const float nb = (bl * l + bb * b) + (bx0 * x[0] + bx1 * x[1]) + (bx2 * x[2] + bx3 * x[3]);
        l = out[3];
        b = nb;
    }
#endif
    low = l;
    band = b;
}

// Maps resonance to damping: 0 gives 2, 0.5 gives 1, and 0.9992 or more gives 0.0016. Negative and
// NaN values count as 0, the strongest damping.
float ug_filter_sv::CalcQ(float resonance) noexcept
{
    const float h = resonance > 0.0f ? std::min(resonance, kMaxResonance) : 0.0f;
    return 2.0f - 2.0f * h;
}

// Returns the largest frequency factor allowed at this resonance. The recursion needs 4 - 2 F q -
// F^2 above 0 to be stable; at resonance 0, with q = 2 and F = 0.78, that is about 0.27. The index
// is cut down to a whole entry, so a value between two entries takes the lower limit. Without a
// table the smallest limit, 0.78, serves all resonances.
float ug_filter_sv::CalcMSF(float resonance) const noexcept
{
    const float h = resonance > 0.0f ? std::min(resonance, kMaxResonance) : 0.0f;
    return limitTable_ ? limitTable_[static_cast<int>(h * 512.0f)] : 0.78f;
}

// Gives F = 2 pi f / sr, held to the limit. At 44100 Hz, pitch 0.5 (440 Hz) gives about 0.0627,
// and at resonance 0 the limit of 0.78 stops the cutoff from rising past about 5475 Hz.
float ug_filter_sv::CalcFreqFactor(float pitch, float limit, bool pinEvent) const noexcept
{
    float c;
    if (cutoffTable_ && freqScale_ == kVoltPerOctave && pitch >= 0.0f) {
        const float x = pitch * 512.0f;
        // The comparison is made in float, so a huge or infinite pitch is never converted to an
        // integer index.
        c = x >= 512.0f ? cutoffTable_[512] : pitchTableAt(cutoffTable_, pitch);
    } else {
        // Per kHz the frequency is never below 0, so F never turns the loop unstable.
        c = static_cast<float>(kTwoPi * pitchHz(pitch, freqScale_) / getSampleRate());
        // A stored factor of 0 would freeze both states, so the formula's result gets a small
        // floor on pin events.
        if (pinEvent)
            c = std::max(c, 1e-5f);
    }
    return c < limit ? c : limit;  // NaN takes the limit
}

void ug_filter_sv::SetOutputState(int64_t time, state_type state) noexcept
{
    for (int p : {kLowPass, kHighPass, kBandPass, kBandReject})
        plugs[p]->TransmitState(time, state);
}

void ug_filter_sv::onSetPin(int64_t time, UPlug* plug, state_type state) noexcept
{
    if (plug == plugs[kSignal]) {
        SetOutputState(time, STATE_STREAMING);
    } else if ((plug == plugs[kPitch] || plug == plugs[kResonance] || plug == plugs[kFreqScale]) &&
               state != STATE_STREAMING) {
        const float resonance = plugs[kResonance]->getValue();
        q_ = CalcQ(resonance);
        limit_ = CalcMSF(resonance);
        f_ = CalcFreqFactor(plugs[kPitch]->getValue(), limit_, true);
        block_.set(f_, q_);
    }

    const bool pitchStreams = plugs[kPitch]->state == STATE_STREAMING;
    // Streaming resonance changes q and the limit per sample, which only the full version handles.
    // The high pass has no version of its own for a streaming pitch and falls through to the full
    // one as well.
    if (plugs[kResonance]->state == STATE_STREAMING)
        SetSubProcess(&ug_filter_sv::processAllOutputs<true>);
    else if (outputs_ == Outputs::kLowPass)
        SetSubProcess(pitchStreams ? &ug_filter_sv::sub_process_lp_pitch : &ug_filter_sv::sub_process_lp);
    else if (outputs_ == Outputs::kHighPass && !pitchStreams)
        SetSubProcess(&ug_filter_sv::sub_process_hp);
    else
        SetSubProcess(&ug_filter_sv::processAllOutputs<false>);
    pinEventSettleCheck();
}

bool ug_filter_sv::OverflowCheck(bool periodic) noexcept
{
    if (!std::isfinite(low_) || !std::isfinite(band_))
        low_ = band_ = 0.0f;
    UPlug* signal = plugs[kSignal];
    if (signal->state == STATE_STREAMING)
        return false;
    const float x = finiteOr(signal->getValue());
    bool atRest = std::fabs(band_) + std::fabs(low_ - x) < 1e-6f;
    if (periodic && !atRest) {
        const int position = getBlockPosition();
        const int block = audioMaster ? audioMaster->BlockSize() : 1;
        atRest = lowPass_[position > 0 ? position : 0] == lowPass_[position > 0 ? position - 1 : block - 1];
    }
    if (!atRest)
        return false;
    // At rest the band is 0 and the low pass equals the input, which makes the high pass 0 too.
    // Setting the state exactly there removes the leftover error before the constant is written.
    low_ = x;
    band_ = 0.0f;
    settled_ = true;
    SetSubProcess(&ug_filter_sv::sub_process_static);
    ResetStaticOutput();
    return true;
}

template <bool ResonanceStreams>
void ug_filter_sv::processAllOutputs(int start, int count) noexcept
{
    if (periodicSettleCheck(count)) {
        sub_process_static(start, count);
        return;
    }
    float q = q_;
    float limit = limit_;
    float low = low_;
    float band = band_;
    // The order of the updates is part of the filter: low uses the old band, high the new low, and
    // band the new high. With f = 0.5, q = 1, a zero state and a constant input of 1, the first
    // sample gives low 0, high 1, band 0.5, and the second low 0.25, high 0.25, band 0.625.
    for (int i = start; i < start + count; ++i) {
        if constexpr (ResonanceStreams) {
            q = CalcQ(resonance_[i]);
            limit = CalcMSF(resonance_[i]);
        }
        const float f = CalcFreqFactor(pitch_[i], limit, false);
        low += band * f;
        const float high = signal_[i] - q * band - low;
        band += f * high;
        lowPass_[i] = low;
        highPass_[i] = high;
        bandPass_[i] = band;
        bandReject_[i] = high + low;
    }
    keepState(low, band);
}

void ug_filter_sv::sub_process_lp_pitch(int start, int count) noexcept
{
    if (periodicSettleCheck(count)) {
        sub_process_static(start, count);
        return;
    }
    const float q = q_;
    const float limit = limit_;
    float low = low_;
    float band = band_;
    for (int i = start; i < start + count; ++i) {
        const float f = CalcFreqFactor(pitch_[i], limit, false);
        low += band * f;
        band += f * (signal_[i] - q * band - low);
        lowPass_[i] = low;
    }
    keepState(low, band);
}

// Whole groups of four go through block_ and the rest through single steps: a count of 10 makes
// two blocks and two steps. onSetPin sets f_, q_ and block_ together, so both parts follow the
// same recursion.
void ug_filter_sv::sub_process_lp(int start, int count) noexcept
{
    if (periodicSettleCheck(count)) {
        sub_process_static(start, count);
        return;
    }
    float low = low_;
    float band = band_;
    const int blocks = count / 4;
    block_.run(low, band, signal_ + start, lowPass_ + start, blocks);
    int i = start + 4 * blocks;
    const int end = start + count;
    const float q = q_;
    const float f = f_;
    for (; i < end; ++i) {
        low += band * f;
        band += f * (signal_[i] - q * band - low);
        lowPass_[i] = low;
    }
    keepState(low, band);
}

void ug_filter_sv::sub_process_hp(int start, int count) noexcept
{
    if (periodicSettleCheck(count)) {
        sub_process_static(start, count);
        return;
    }
    const float q = q_;
    const float f = f_;
    float low = low_;
    float band = band_;
    for (int i = start; i < start + count; ++i) {
        low += band * f;
        const float high = signal_[i] - q * band - low;
        band += f * high;
        highPass_[i] = high;
    }
    keepState(low, band);
}

// Both states are dropped if either is not finite, as each feeds the other in the next step.
// Testing once per span keeps the check out of the sample loops.
void ug_filter_sv::keepState(float low, float band) noexcept
{
    const bool finite = std::isfinite(low) && std::isfinite(band);
    low_ = finite ? low : 0.0f;
    band_ = finite ? band : 0.0f;
}

// Fills all four outputs whatever outputs_ says, since SetOutputState announces all four. The
// static state is stamped with the end of this span, after the last constant written here.
void ug_filter_sv::sub_process_static(int start, int count) noexcept
{
    std::fill_n(lowPass_ + start, count, low_);
    std::fill_n(highPass_ + start, count, 0.0f);
    std::fill_n(bandPass_ + start, count, 0.0f);
    std::fill_n(bandReject_ + start, count, low_);
    if (countDownStaticOutput(count))
        SetOutputState(sampleClock + count, STATE_STATIC);
}

namespace {
const bool registered = registerNumbered(L"SV Filter", 412, 144, &ug_filter_sv::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_filter_sv)

} // namespace kx::modules
