/*
 * Renders the oscillator by reading a shared wavetable with a wrapping phase. Pin events and table
 * changes end in ChooseProcessFunction, which picks a render variant and wraps it in up to two
 * layers: the fade between two tables and, outside it, the splitter that restarts the phase at
 * sync crossings. The noise waveforms run loops of their own without these layers. The layers
 * share phase_ and pmOffset_, so a fade renders the same samples twice and restores both in
 * between. phase_ is kept with pmOffset_ already subtracted, so a new offset needs a new phase_
 * too.
 */
#include "modules/ug_oscillator2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/SharedLookupTables.h"
#include "modules/ModuleRegistration.h"

namespace kx::modules {
using namespace foundation;
using namespace engine;

namespace {

// These index plugs, so their order must stay that of the ListPin calls in ListInterface2.
enum Pin { kPitch, kPulseWidth, kWaveformPin, kAudioOut, kSync, kPhaseMod, kFreqScalePin, kPmDepth, kSmooth, kSyncXFade };
constexpr int kWaveFade = 20;   // samples of a change of table
constexpr int kSyncFade = 4;    // samples of a sync crossfade

// The width of a pulse as a phase distance: -9.9 V to +9.9 V, NaN as 0 V.
uint32_t pulseDistance(float width, double scale) noexcept
{
    float w = width == width ? width : 0.0f;
    w = std::clamp(w, -0.99f, 0.99f);
    // Width 0 at scale 2^31 gives half a cycle, a square wave. Width -0.99 gives 1.99 x 2^31,
    // which still fits 32 unsigned bits but not 32 signed ones, hence the step through int64_t.
    return static_cast<uint32_t>(static_cast<int64_t>((1.0f - w) * scale));
}

} // namespace

void ug_oscillator2::ListInterface2(std::vector<InterfaceObject*>& list)
{
    ListPin(list, nullptr, L"Pitch", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 1, L"1 Volt per Octave, 5V = Middle A",
            &pitch_);
    ListPin(list, nullptr, L"Pulse Width", DR_IN, DT_FSAMPLE, L"5", L"", 1,
            L"Width of rectangular pulse. -10 to 10 Volts = 0 to 100%", &pulseWidth_);
    // The names stand in the order of the Waveform enum, so the default 1 is kSaw.
    ListPin(list, &waveform_, L"Waveform", DR_IN, DT_ENUM, L"1", L"Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise",
            1, L"Selects different wave shapes", nullptr);
    ListPin(list, nullptr, L"Audio Out", DR_OUT, DT_FSAMPLE, L"0", L"", 0, L"", &output_);
    ListPin(list, nullptr, L"Sync", DR_IN, DT_FSAMPLE, L"0", L"100, 0, 5, -5", 1,
            L"Syncs this Oscillator to an external signal, usually another oscillator to produce a gnarly sound.", &sync_);
    ListPin(list, nullptr, L"Phase Mod", DR_IN, DT_FSAMPLE, L"0", L"100, 0, 10, 0", 1,
            L"Varies the phase (-5 to +5 Volts), used for yamaha style frequency modulation.  Don't work on Pulse waveform.",
            &phaseMod_);
    ListPin(list, &freqScale_, L"Freq Scale", DR_IN, DT_ENUM, L"0", L"1 Volt/Octave, 1 Volt/kHz ", 0x40000,
            L"Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
    ListPin(list, nullptr, L"PM Depth", DR_IN, DT_FSAMPLE, L"5", L"100, 0, 10, 0", 1,
            L"Varies the phase modulation depth (0 to 10 Volts)", &pmDepth_);
    ListPin(list, &smoothPeaks_, L"Smooth Peaks (Gibbs Effect)", DR_IN, DT_BOOL, L"1", L"", 0x40000,
            L"Improves the Wave Appearance by rolling off upper harmonics, reduces wave 'brightness' though.", nullptr);
    ListPin(list, &syncCrossfadeOn_, L"Sync X-Fade (Anti Alias)", DR_IN, DT_BOOL, L"1", L"", 0x40000,
            L"Reduces Alias noise when Syncing at Audio rates. Can be disabled to provide precise note-on phase sync "
            L"(usefull for phase modulation patches)",
            nullptr);
}

int ug_oscillator2::Open()
{
    const int rate = static_cast<int>(getSampleRate());
    // The tables of this rate go with the last engine that reads them.
    const void* engine = AudioMaster2();
    InitPitchTable(rate, engine);
    voltToHz_ = InitVoltToHzTable(rate, engine);
    FillWaveTable(rate, sine_, kSineKind, true, engine);
    silence_ = SilenceTable();
    FillWaveTable(rate, sawSmooth_, kSawKind, true, engine);
    FillWaveTable(rate, sawPlain_, kSawKind, false, engine);
    FillWaveTable(rate, triangle_, kTriangleKind, false, engine);
    phaseScale_ = getSampleRate() > 0.0f ? static_cast<float>(4294967296.0 / getSampleRate()) : 0.0f;
    // The generator starts from the handle, so oscillators with different handles don't play the
    // same noise.
    noise_ = static_cast<uint32_t>(Handle());
    ug_base::Open();
    // Needs the table sets, voltToHz_, phaseScale_ and silence_ from above: it computes an
    // increment and picks a table with it.
    ChangeWaveform(0);
    ChooseProcessFunction(0);
    RunDelayed<ug_oscillator2, &ug_oscillator2::OnFirstSample>(sampleClock);
    return 0;
}

void ug_oscillator2::OnFirstSample(KestrixEvent*) noexcept
{
    plugs[kAudioOut]->TransmitState(sampleClock, STATE_STREAMING);
    pmOffset_ = phaseModOffset(plugs[kPhaseMod]->getValue() * plugs[kPmDepth]->getValue());
    // The unmodulated phase starts at 0; what is stored is that phase less the modulation offset.
    phase_ = 0u - static_cast<uint32_t>(pmOffset_);
    // A sync input that is already high at the start is taken as the present level, not as a
    // rising edge.
    syncLow_ = !(plugs[kSync]->getValue() > 0.0f);
}

uint32_t ug_oscillator2::incrementOf(float pitch) const noexcept
{
    if (freqScale_ == 1) {
        const double rate = getSampleRate();
        float hz = pitch * 10000.0f;
        // At 1 V per kHz a sample of 0.1 (1 V) is 1000 Hz. The cap at half the rate keeps the
        // increment at or below 2^31.
        const auto nyquist = static_cast<float>(0.5 * rate);
        hz = hz > 0.0f ? (hz < nyquist ? hz : nyquist) : 0.0f;  // NaN is 0 Hz
        return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(hz) * 4294967296.0 / rate + 0.5));
    }
    // Written as a negated comparison so that NaN, like -10 V and below, gives increment 0 and
    // never becomes a table index.
    if (!(pitch > -1.0f) || !voltToHz_)
        return 0;
    // The table has 48 steps per volt from -10 V: 5 V is (5 + 10) x 48 = entry 720. The cap of
    // 1056 leaves entry 1057 for the interpolation's second read, the last of the 1058.
    float x = (pitch * 10.0f + 10.0f) * 48.0f;
    if (!(x < 1056.0f))
        x = 1056.0f;  // the table's cap (0.55 of the rate) from +12 V on
    const int i = static_cast<int>(x);
    const float hz = voltToHz_[i] + (voltToHz_[i + 1] - voltToHz_[i]) * (x - static_cast<float>(i));
    return static_cast<uint32_t>(hz * phaseScale_ + 0.5f);
}

void ug_oscillator2::setProcess(Render render) noexcept
{
    // noexcept is part of the member pointer's type: the inner cast drops it, and the outer one
    // then changes just the class.
    SetSubProcess(static_cast<ug_process_function>(static_cast<void (ug_oscillator2::*)(int, int)>(render)));
}

void ug_oscillator2::onSetPin(int64_t /*time*/, UPlug* plug, state_type state) noexcept
{
    const int position = getBlockPosition();
    const bool isNoise = waveform_ == kWhiteNoise || waveform_ == kPinkNoise;
    if (state != STATE_STREAMING) {
        if (plug == plugs[kPhaseMod] || plug == plugs[kPmDepth]) {
            // The wave jumps to the new phase.
            const int32_t offset = phaseModOffset(plugs[kPhaseMod]->getValue() * plugs[kPmDepth]->getValue());
            // Adding the old offset and subtracting the new one leaves the unmodulated phase where
            // it was.
            phase_ += static_cast<uint32_t>(pmOffset_) - static_cast<uint32_t>(offset);
            pmOffset_ = offset;
        } else if (plug == plugs[kSync]) {
            const float value = plug->getValue();
            lastSync_ = value;
            const bool low = !(value > 0.0f);
            // A steady sync pin is compared with the last level, so repeated high values don't
            // restart the wave; only a change from low to high does.
            if (low != syncLow_) {
                syncLow_ = low;
                if (!low) {
                    const int32_t offset = phaseModOffset(plugs[kPhaseMod]->getValue() * plugs[kPmDepth]->getValue());
                    DoSync(0u - static_cast<uint32_t>(offset), offset);
                }
            }
        } else if ((plug == plugs[kPitch] || plug == plugs[kFreqScalePin]) && !isNoise) {
            // For a steady pitch the increment is worked out here once, and the table is checked
            // against it; a streaming pitch does both in render.
            fixedIncrement_ = incrementOf(plugs[kPitch]->getValue());
            switch_wavetable(fixedIncrement_, position);
        }
    }
    if (plug == plugs[kWaveformPin] || plug == plugs[kSmooth])
        ChangeWaveform(position);
    // Runs for each pin event, since a pin that starts or stops streaming needs another render
    // variant. A new steady pulse width is also picked up there.
    ChooseProcessFunction(position);
}

void ug_oscillator2::ChangeWaveform(int position) noexcept
{
    // An unknown waveform never reaches the loop.
    waveform_ = std::clamp<int16_t>(waveform_, kSine, kPinkNoise);
    switch (waveform_) {
    case kSine:
        list_ = &sine_;
        break;
    case kTriangle:
        list_ = &triangle_;
        break;
    case kSaw:
    case kRamp:
    case kPulse:
        // Ramp and pulse have no tables of their own: render negates the saw for one and subtracts
        // two shifted saws for the other.
        list_ = smoothPeaks_ ? &sawSmooth_ : &sawPlain_;
        break;
    default:
        list_ = nullptr;
        break;
    }
    // Empties the range that switch_wavetable accepts without a change, so the new set is searched
    // even at an unchanged pitch. If a fade is running, that search waits until the fade ends.
    hysteresisBound_ = upperBound_ = 0xFFFFFFFFu;
    if (list_ && !list_->empty()) {
        // The richest table is the starting point; switch_wavetable then fades from it to the one
        // that suits the pitch.
        current_ = target_ = list_->front().table;
        samples_ = tableSamples(current_);
        fixedIncrement_ = incrementOf(plugs[kPitch]->getValue());
        switch_wavetable(fixedIncrement_, position);
    } else {
        // Reached for noise and for an empty set. The null list stops switch_wavetable from
        // searching, and the first sine table, if there is one, serves as the current table.
        list_ = nullptr;
        current_ = target_ = sine_.empty() ? nullptr : sine_.front().table;
        samples_ = tableSamples(current_);
        fixedIncrement_ = 0;
    }
}

void ug_oscillator2::switch_wavetable(uint32_t increment, int position) noexcept
{
    // A running fade is never redirected, because its old table must stay the same to the end.
    // Otherwise an increment between the two bounds keeps its table, so a pitch wavering near a
    // limit doesn't start fade after fade.
    if (waveCrossfade_ > 0 || (increment >= hysteresisBound_ && increment <= upperBound_))
        return;
    if (!list_)
        return;
    ULookup* found = chooseTable(*list_, increment, silence_);
    if (!found)
        return;
    target_ = found;
    // Must be set before ChooseProcessFunction, which installs the table fade when this count is
    // above 0.
    waveCrossfade_ = kWaveFade;
    ChooseProcessFunction(position);
    hysteresisBound_ = tableBound(found, 0);
    upperBound_ = tableBound(found, 1);
    // Still the old table: the move to target_ happens inside process_wave_crossfade.
    samples_ = tableSamples(current_);
}

template <bool PitchStreams, bool PmStreams, int Shape>
void ug_oscillator2::render(int start, int count) noexcept
{
    // The table is checked once per call, against the first pitch sample. A switch made here is
    // heard from the next call on, as samples_ still points at the old table.
    if constexpr (PitchStreams)
        switch_wavetable(incrementOf(pitch_[start]), start);
    const float* samples = samples_;
    float* out = output_;
    if (!samples) {
        std::fill_n(out + start, count, 0.0f);
        return;
    }
    uint32_t phase = phase_;
    int32_t pm = pmOffset_;
    const uint32_t fixedIncrement = fixedIncrement_;
    const auto pulse = static_cast<uint32_t>(pulseOffset_);
    int i = start;
    if constexpr (!PitchStreams && !PmStreams && (Shape == kPlain || Shape == kInverted)) {
        // A fixed pitch reads four samples at a time, eight per pass.
#if defined(__SSE2__)
        __m128i phases = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(phase)),
                                       _mm_set_epi32(static_cast<int32_t>(3u * fixedIncrement), static_cast<int32_t>(2u * fixedIncrement),
                                                     static_cast<int32_t>(fixedIncrement), 0));
        const uint32_t four = 4u * fixedIncrement;
        const __m128i step = _mm_set1_epi32(static_cast<int32_t>(four));
        // XOR with -0.0 flips just the sign bit, which negates the sample; with 0.0 it changes
        // nothing.
        const __m128 sign = _mm_set1_ps(Shape == kInverted ? -0.0f : 0.0f);
        const auto next4 = [&](float* to) {
            _mm_storeu_ps(to, _mm_xor_ps(readTable4(samples, phase, fixedIncrement, phases), sign));
            phases = _mm_add_epi32(phases, step);
            phase += four;
        };
        for (; i + 8 <= start + count; i += 8) {
            next4(out + i);
            next4(out + i + 4);
        }
        // At most one group of four remains, and the scalar loop takes the last zero to three: 15
        // samples go as 8, 4 and 3.
        if (i + 4 <= start + count) {
            next4(out + i);
            i += 4;
        }
#else
        for (; i + 4 <= start + count; i += 4, phase += 4u * fixedIncrement) {
            readTable4(samples, phase, fixedIncrement, out + i);
            if constexpr (Shape == kInverted)
                for (int k = 0; k < 4; ++k)
                    out[i + k] = -out[i + k];
        }
#endif
    }
    for (; i < start + count; ++i) {
        // A pulse is one saw less another, shifted by the width. The streaming case doubles a
        // distance scaled by 2^30, which matches the fixed 2^31 scale except for the lowest bit.
        if constexpr (Shape == kPlain)
            out[i] = readTable(samples, phase);
        else if constexpr (Shape == kInverted)
            out[i] = -readTable(samples, phase);
        else if constexpr (Shape == kPulseFixed)
            out[i] = readTable(samples, phase - pulse) - readTable(samples, phase);
        else
            out[i] = readTable(samples, phase - pulseDistance(pulseWidth_[i], 1073741824.0) * 2u) - readTable(samples, phase);

        uint32_t increment = fixedIncrement;
        if constexpr (PitchStreams)
            increment = incrementOf(pitch_[i]);
        if constexpr (PmStreams) {
            // The sample was read before this step, so modulation at sample i moves the wave from
            // sample i + 1. A product going from 0 to 0.25 sets the phase back by a quarter cycle,
            // on top of the normal increment.
            const int32_t next = phaseModOffset(phaseMod_[i] * pmDepth_[i]);
            phase += increment + static_cast<uint32_t>(pm) - static_cast<uint32_t>(next);
            pm = next;
        } else {
            phase += increment;
        }
    }
    phase_ = phase;
    pmOffset_ = pm;
}

ug_oscillator2::Render ug_oscillator2::renderFor(bool pitchStreams, bool pmStreams, int shape) noexcept
{
    // Indexed by pitch streaming, modulation streaming, then shape in enum order. Each combination
    // is its own instance, so the sample loop tests none of them.
    static constexpr Render kTable[2][2][4] = {
        {{&ug_oscillator2::render<false, false, kPlain>, &ug_oscillator2::render<false, false, kInverted>,
          &ug_oscillator2::render<false, false, kPulseFixed>, &ug_oscillator2::render<false, false, kPulseStreaming>},
         {&ug_oscillator2::render<false, true, kPlain>, &ug_oscillator2::render<false, true, kInverted>,
          &ug_oscillator2::render<false, true, kPulseFixed>, &ug_oscillator2::render<false, true, kPulseStreaming>}},
        {{&ug_oscillator2::render<true, false, kPlain>, &ug_oscillator2::render<true, false, kInverted>,
          &ug_oscillator2::render<true, false, kPulseFixed>, &ug_oscillator2::render<true, false, kPulseStreaming>},
         {&ug_oscillator2::render<true, true, kPlain>, &ug_oscillator2::render<true, true, kInverted>,
          &ug_oscillator2::render<true, true, kPulseFixed>, &ug_oscillator2::render<true, true, kPulseStreaming>}},
    };
    return kTable[pitchStreams ? 1 : 0][pmStreams ? 1 : 0][std::clamp(shape, 0, 3)];
}

void ug_oscillator2::ChooseProcessFunction(int position) noexcept
{
    if (waveform_ == kWhiteNoise) {
        setProcess(&ug_oscillator2::process_white_noise);
        return;
    }
    if (waveform_ == kPinkNoise) {
        setProcess(&ug_oscillator2::process_pink_noise);
        return;
    }
    const bool pitchStreams = plugs[kPitch]->state == STATE_STREAMING;
    // Offset is the product of both pins, so one streaming pin is enough to need it per sample.
    const bool pmStreams = plugs[kPhaseMod]->state == STATE_STREAMING || plugs[kPmDepth]->state == STATE_STREAMING;
    int shape = kPlain;
    if (waveform_ == kRamp)
        shape = kInverted;
    if (waveform_ == kPulse) {
        shape = plugs[kPulseWidth]->state == STATE_STREAMING ? kPulseStreaming : kPulseFixed;
        // A steady width is turned into a distance once, from the buffer at this position. The
        // int32_t holds the unsigned bits, and render casts them back.
        if (shape == kPulseFixed)
            pulseOffset_ = static_cast<int32_t>(pulseDistance(pulseWidth_[std::max(position, 0)], 2147483648.0));
    }
    waveRender_ = renderFor(pitchStreams, pmStreams, shape);
    // The table fade calls waveRender_ itself, so that must be set even while the fade is the
    // chosen function.
    const Render wave = waveCrossfade_ > 0 ? &ug_oscillator2::process_wave_crossfade : waveRender_;
    // A steady sync pin can also start a crossfade through onSetPin, and the sync layer must stay
    // until that has run out.
    if (plugs[kSync]->state == STATE_STREAMING || syncCrossfade_ > 0) {
        syncInner_ = wave;
        setProcess(&ug_oscillator2::process_with_sync);
    } else {
        setProcess(wave);
    }
}

void ug_oscillator2::process_wave_crossfade(int start, int count) noexcept
{
    // The count never exceeds kWaveFade, so old has room for it. A fade longer than the block
    // continues in the next call.
    const int n = std::min(waveCrossfade_, count);
    const int countdown = waveCrossfade_;
    ULookup* previous = current_;
    float old[kWaveFade];
    const uint32_t phase = phase_;
    const int32_t pm = pmOffset_;
    runProcess(waveRender_, start, n);
    std::copy_n(output_ + start, n, old);
    // Puts the phase back so that the new table is read at the same phases as the old one;
    // otherwise the two would not line up in the blend.
    phase_ = phase;
    pmOffset_ = pm;
    current_ = target_;
    samples_ = tableSamples(current_);
    runProcess(waveRender_, start, n);
    // A whole fade weights the old table 20/21, 19/21, ..., 1/21.
    float g = 1.0f - static_cast<float>(kWaveFade - countdown) / 21.0f;
    for (int i = 0; i < n; ++i) {
        // Lowered before use: with 20 left g starts at 1 and the first weight is 20/21. After a
        // block of 8, 12 are left, g starts at 13/21 and the next weight is 12/21, so the fade
        // goes on evenly.
        g -= 0.0476190485f;
        output_[start + i] = old[i] * g + output_[start + i] * (1.0f - g);
    }
    waveCrossfade_ -= n;
    if (waveCrossfade_ > 0) {
        // Both tables again next time.
        current_ = previous;
        samples_ = tableSamples(current_);
        return;
    }
    if (n < count)
        runProcess(waveRender_, start + n, count - n);
    const int last = start + count - 1;
    // Pitch changes during the fade were ignored by switch_wavetable, so the choice is made again
    // with the latest pitch.
    switch_wavetable(incrementOf(pitch_[last]), last);
    // Needed even when the table stays: switch_wavetable then returns early, and the fade would
    // remain the process function.
    ChooseProcessFunction(last);
}

void ug_oscillator2::DoSync(uint32_t newPhase, int32_t pmOffset) noexcept
{
    // Taken before phase_ is overwritten. Both waves advance alike afterwards, so phase_ plus this
    // distance keeps giving the unsynced phase, also in a later block.
    syncJump_ = static_cast<int32_t>(phase_ - newPhase);
    phase_ = newPhase;
    pmOffset_ = pmOffset;
    if (syncCrossfadeOn_)
        syncCrossfade_ = kSyncFade;
}

void ug_oscillator2::process_with_sync(int start, int count) noexcept
{
    const float* sync = sync_;
    const int end = start + count;
    int position = start;
    while (position < end) {
        int change = position;
        // Finds the end of the stretch on one side of zero, which can be rendered without a
        // restart. NaN counts as low.
        while (change < end && !(sync[change] > 0.0f) == syncLow_)
            ++change;
        if (change > position) {
            if (syncCrossfade_ > 0)
                process_sync_crossfade(position, change - position);
            else
                runProcess(syncInner_, position, change - position);
            position = change;
        }
        if (position == end)
            break;
        // After the flip the sample at position matches syncLow_, so the next pass renders at
        // least that one and the loop moves on.
        syncLow_ = !syncLow_;
        if (!syncLow_) {
            // The part of a sample elapsed since the crossing, from the two samples around it.
            const float previous = position > start ? sync[position - 1] : lastSync_;
            // From -0.1 to 0.3 the crossing lies a quarter of the way in, and 0.3 / 0.4 = 0.75 of
            // a sample has passed since. The clamp below also turns a NaN from the earlier sample
            // into 0.
            float fraction = sync[position] / (sync[position] - previous);
            fraction = fraction > 0.0f ? (fraction < 1.0f ? fraction : 1.0f) : 0.0f;
            const uint32_t increment = incrementOf(pitch_[position]);
            const int32_t offset = phaseModOffset(phaseMod_[position] * pmDepth_[position]);
            // The wave restarted between two samples, so it has already advanced by that part of
            // an increment. Starting from 0 instead would tie each restart to the sample grid.
            const auto elapsed = static_cast<uint32_t>(static_cast<double>(fraction) * increment);
            DoSync(elapsed - static_cast<uint32_t>(offset), offset);
        }
    }
    // The next block needs this for a crossing at its first sample. It reads the last sample, so
    // count must be at least 1.
    lastSync_ = sync[end - 1];
    // Once sync is steady and its fade is over, this layer takes itself out.
    if (syncCrossfade_ == 0 && plugs[kSync]->state != STATE_STREAMING)
        ChooseProcessFunction(end - 1);
}

void ug_oscillator2::process_sync_crossfade(int start, int count) noexcept
{
    const int n = std::min(syncCrossfade_, count);
    float unsynced[kSyncFade];
    const uint32_t phase = phase_;
    const int32_t pm = pmOffset_;
    // Renders the wave as if no sync had come. The synced wave goes second, so phase_ and
    // pmOffset_ end on the one that continues.
    phase_ = phase + static_cast<uint32_t>(syncJump_);
    runProcess(waveRender_, start, n);
    std::copy_n(output_ + start, n, unsynced);
    phase_ = phase;
    pmOffset_ = pm;
    runProcess(waveRender_, start, n);
    // A whole fade weights the unsynced wave 0.8, 0.6, 0.4, 0.2.
    float g = static_cast<float>(syncCrossfade_) * 0.25f;
    for (int i = 0; i < n; ++i) {
        g -= 0.2f;
        output_[start + i] = unsynced[i] * g + output_[start + i] * (1.0f - g);
    }
    syncCrossfade_ -= n;
    // The rest goes through syncInner_ rather than waveRender_, so a pending table fade gets its
    // turn.
    if (n < count)
        runProcess(syncInner_, start + n, count - n);
}

void ug_oscillator2::process_white_noise(int start, int count) noexcept
{
    uint32_t state = noise_;
    for (int i = start; i < start + count; ++i) {
        state = state * 1664525u + 1013904223u;
        // The low 23 bits become the fraction of a float from 1 up to 2; less 1.5 that is -0.5 up
        // to, but not including, 0.5. A fraction of 0x400000 reads as 1.5 and gives 0.
        const uint32_t bits = 0x3F800000u | (state & 0x007FFFFFu);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        output_[i] = value - 1.5f;
    }
    noise_ = state;
}

void ug_oscillator2::process_pink_noise(int start, int count) noexcept
{
    // White noise through six one-pole sections that together fall at 3 dB per octave.
    uint32_t state = noise_;
    float y0 = pink_[0], y1 = pink_[1], y2 = pink_[2], y3 = pink_[3], y4 = pink_[4], y5 = pink_[5];
    for (int i = start; i < start + count; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t bits = 0x3F800000u | (state & 0x007FFFFFu);
        float white;
        std::memcpy(&white, &bits, sizeof white);
        white -= 1.5f;
        // Each section keeps part of its last value: 0.997 decays slowest and shapes the lowest
        // frequencies, 0.25 fades within a few samples and fills in the top.
        y0 = 0.997f * y0 + 0.029591f * white;
        y1 = 0.985f * y1 + 0.032534f * white;
        y2 = 0.95f * y2 + 0.048056f * white;
        y3 = 0.85f * y3 + 0.090579f * white;
        y4 = 0.62f * y4 + 0.10899f * white;
        y5 = 0.25f * y5 + 0.255784f * white;
        output_[i] = y0 + y1 + y2 + y3 + y4 + y5;
    }
    noise_ = state;
    // The section values carry over, so the next block goes on without a step.
    pink_[0] = y0, pink_[1] = y1, pink_[2] = y2, pink_[3] = y3, pink_[4] = y4, pink_[5] = y5;
}

namespace {
// The constant exists for its initialiser, which registers the module during static initialisation
// with CreateObject as the factory.
const bool registered = registerNumbered(L"Oscillator", 32819, 32820, &ug_oscillator2::CreateObject, 0x100);
}

KX_MODULE_LINK_KEEPER(ug_oscillator2)

} // namespace kx::modules
