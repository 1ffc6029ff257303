#pragma once
// "Oscillator": sine, saw, ramp, triangle, pulse, white and pink noise, 1 V per octave or
// 1 V per kHz, hard sync with a short anti-alias crossfade, and phase modulation.
//
// Periodic waveforms are read from band-limited wavetables shared by every instance in the
// process. A waveform kind has a set of tables, the richest (every harmonic) first, each
// later one with fewer; each table knows the highest phase increment it may be played at
// (its top harmonic two semitones below half the sample rate) and the increment below which
// a richer one takes over (one semitone of hysteresis). A change of table fades over 20
// samples. Above 0.445 of the sample rate even the fundamental would alias: the silence
// table is read.
//
// Phases are unsigned 32-bit fixed point (one cycle is 2^32) and wrap; every float-to-
// integer conversion of a signal value clamps first and reads NaN as 0.
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/SharedLookupTables.h"
#include "engine/ug_base.h"

namespace kx::modules {

class ug_oscillator2 : public engine::ug_base {
public:
    // --- Tables (any thread) ---------------------------------------------------------------
    // Wave kinds of the table builder.
    enum WaveKind : int { kSineKind = 0, kCosineKind = 1, kSawKind = 2, kTriangleKind = 5 };
    // A table: entries 0 to 2 are unsigned bounds (hysteresis, upper, lower), entries 3 to
    // 516 one cycle of 512 samples and two guard samples.
    static constexpr int kTableSamples = 512;
    static constexpr uint32_t kFundamentalOnlyLimit = 1913190429u;  // 2^31 x 2^(-1/6)

    // Fills `list` with the tables of a wave kind at a rate (-1: one set for all rates),
    // richest first. The whole set is built under one fill-once and published complete, so
    // an instance on another thread never sees part of it. Empty when memory runs out.
    // `user`: the engine that reads the tables, which go when their last user goes (null:
    // they stay for the process); the same for the tables below.
    static void FillWaveTable(int sampleRate, std::vector<engine::SharedOscWaveTable>& list, int waveKind, bool smooth,
                              const void* user = nullptr);
    // The shared silence table: all samples 0, played above the fundamental-only limit.
    static engine::ULookup* SilenceTable();
    // "osc VtoHz" (1058 floats: Hz of -10 V to +12 V in steps of 1/48 V, capped at 0.55 of
    // the rate) and "osc pitch lookup" (514 increments for 8 V to 9 V).
    static const float* InitVoltToHzTable(int sampleRate, const void* user = nullptr);
    static const int32_t* InitPitchTable(int sampleRate, const void* user = nullptr);
    static const float* InitPitchTableFloat(int sampleRate, const void* user = nullptr);

    static uint32_t tableBound(const engine::ULookup* table, int entry) noexcept;
    static const float* tableSamples(const engine::ULookup* table) noexcept;
    // The sample of a table at a phase: top 9 bits index, the low 23 bits interpolate.
    static float readTable(const float* samples, uint32_t phase) noexcept
    {
        const uint32_t index = phase >> 23;
        // The float 1.fraction from the low 23 bits, less 1.
        const uint32_t bits = 0x3F800000u | (phase & 0x007FFFFFu);
        float fraction;
        std::memcpy(&fraction, &bits, sizeof fraction);
        fraction -= 1.0f;
        const float a = samples[index];
        return a + (samples[index + 1] - a) * fraction;
    }
    // Four samples at phase, phase + increment, ... into out[0..3]: readTable four at a time,
    // with the same arithmetic (bit for bit).
    static void readTable4(const float* samples, uint32_t phase, uint32_t increment, float* out) noexcept
    {
#if defined(__SSE2__)
        const __m128i phases = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(phase)),
                                             _mm_set_epi32(static_cast<int32_t>(3u * increment), static_cast<int32_t>(2u * increment),
                                                           static_cast<int32_t>(increment), 0));
        _mm_storeu_ps(out, readTable4(samples, phase, increment, phases));
#else
        for (uint32_t k = 0; k < 4; ++k)
            out[k] = readTable(samples, phase + k * increment);
#endif
    }
#if defined(__SSE2__)
    // The same with `phases` = phase + (0, 1, 2, 3) x increment already in a vector. The
    // indices come from the scalar phases: integer shifts, no moves out of the vector. Each
    // sample and the next come in one 64-bit load.
    static __m128 readTable4(const float* samples, uint32_t phase, uint32_t increment, __m128i phases) noexcept
    {
        const __m128 fraction = _mm_sub_ps(
            _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(phases, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000))),
            _mm_set1_ps(1.0f));
        const auto pair = [samples](uint32_t p) {
            return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + (p >> 23))));
        };
        const __m128 p01 = _mm_unpacklo_ps(pair(phase), pair(phase + increment));
        const __m128 p23 = _mm_unpacklo_ps(pair(phase + 2u * increment), pair(phase + 3u * increment));
        const __m128 a = _mm_movelh_ps(p01, p23);  // samples[index]
        const __m128 b = _mm_movehl_ps(p23, p01);  // samples[index + 1]
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction));
    }
#endif
    // The table of a set for an increment: the richest whose upper bound is not below it,
    // or `silence` above the fundamental-only limit.
    static engine::ULookup* chooseTable(const std::vector<engine::SharedOscWaveTable>& list, uint32_t increment, engine::ULookup* silence) noexcept;
    // The phase offset of a phase-modulation product: its fractional part as a phase.
    static int32_t phaseModOffset(float product) noexcept;

    // --- Module ------------------------------------------------------------------------------
    static engine::ug_base* CreateObject() { return new ug_oscillator2; }
    engine::ug_base* Create() override { return new ug_oscillator2; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // Audio thread. The phase increment of a pitch sample on the present "Freq Scale".
    uint32_t incrementOf(float pitch) const noexcept;

    enum Waveform : int16_t { kSine, kSaw, kRamp, kTriangle, kPulse, kWhiteNoise, kPinkNoise };
    enum Shape : int { kPlain, kInverted, kPulseFixed, kPulseStreaming };

private:
    using Render = void (ug_oscillator2::*)(int start, int count) noexcept;

    void OnFirstSample(engine::KestrixEvent*) noexcept;
    void ChangeWaveform(int blockPosition) noexcept;
    void switch_wavetable(uint32_t increment, int blockPosition) noexcept;
    void ChooseProcessFunction(int blockPosition) noexcept;
    void DoSync(uint32_t newPhase, int32_t pmOffset) noexcept;
    void setProcess(Render render) noexcept;

    template <bool PitchStreams, bool PmStreams, int Shape>
    void render(int start, int count) noexcept;
    static Render renderFor(bool pitchStreams, bool pmStreams, int shape) noexcept;

    void process_wave_crossfade(int start, int count) noexcept;
    void process_with_sync(int start, int count) noexcept;
    void process_sync_crossfade(int start, int count) noexcept;
    void process_white_noise(int start, int count) noexcept;
    void process_pink_noise(int start, int count) noexcept;
    void runProcess(Render render, int start, int count) noexcept { (this->*render)(start, count); }

    float* pitch_ = nullptr;
    float* pulseWidth_ = nullptr;
    float* output_ = nullptr;
    float* sync_ = nullptr;
    float* phaseMod_ = nullptr;
    float* pmDepth_ = nullptr;
    int16_t waveform_ = kSaw;
    int16_t freqScale_ = 0;
    bool smoothPeaks_ = true;
    bool syncCrossfadeOn_ = true;

    uint32_t phase_ = 0;
    uint32_t fixedIncrement_ = 0;
    int32_t pmOffset_ = 0;
    int32_t pulseOffset_ = 0;
    engine::ULookup* current_ = nullptr;
    engine::ULookup* target_ = nullptr;
    const float* samples_ = nullptr;  // the current table's samples
    uint32_t hysteresisBound_ = 0xFFFFFFFFu;
    uint32_t upperBound_ = 0xFFFFFFFFu;
    const std::vector<engine::SharedOscWaveTable>* list_ = nullptr;
    int32_t waveCrossfade_ = 0;
    int32_t syncCrossfade_ = 0;
    int32_t syncJump_ = 0;
    bool syncLow_ = true;
    float lastSync_ = 0.0f;
    uint32_t noise_ = 0;
    float pink_[6] = {};
    float phaseScale_ = 0.0f;  // 2^32 / sample rate
    const float* voltToHz_ = nullptr;
    engine::ULookup* silence_ = nullptr;
    Render waveRender_ = nullptr;    // the waveform function
    Render syncInner_ = nullptr;     // what process_with_sync renders with

    std::vector<engine::SharedOscWaveTable> sine_;
    std::vector<engine::SharedOscWaveTable> sawSmooth_;
    std::vector<engine::SharedOscWaveTable> sawPlain_;
    std::vector<engine::SharedOscWaveTable> triangle_;
};

} // namespace kx::modules
