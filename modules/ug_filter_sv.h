#pragma once
// "SV Filter": a state-variable filter (two integrators in a loop) with low-pass, high-pass,
// band-pass and band-reject outputs. The frequency factor F = 2 pi f / sr is limited by a
// resonance-dependent bound so the loop stays stable; resonance runs to 0.9992. With only
// the low-pass (or only the high-pass) output connected, only that one is computed. A
// non-finite state is reset at the end of the block that made it.
#include <cstdint>

#include "modules/ug_filter_base.h"

namespace kx::modules {

// The low-pass recurrence, four samples at a time. With the state s = [low, band],
//   low_n  = low + F band
//   band_n = band + F (x_n - q band - low_n) = -F low + (1 - F q - F^2) band + F x_n,
// so s_n = A s_(n-1) + B x_n and s_(n+k) = A^k s_n + sum over j of A^(k-j) B x_(n+j). Each
// sample's low pass then depends on the block's start state and its inputs only, instead of
// on a chain of five dependent operations per sample; the result is the same recurrence up
// to float rounding.
struct SvfLowPassBlock {
    void set(float f, float q) noexcept;
    // Advances (low, band) over x[0 .. 4 blocks) and writes the low-pass samples, four at a
    // time: the four outputs of a block are one vector sum of six weighted terms.
    void run(float& low, float& band, const float* x, float* out, int blocks) const noexcept;

    alignas(16) float lowFromLow[4] = {};
    alignas(16) float lowFromBand[4] = {};
    alignas(16) float lowFromInput[3][4] = {};  // [input j][output k]; x_3 reaches only the band
    float bandFromLow = 0.0f;
    float bandFromBand = 0.0f;
    float bandFromInput[4] = {};
};

class ug_filter_sv : public ug_filter_base {
public:
    static ug_base* CreateObject() { return new ug_filter_sv; }
    ug_base* Create() override { return new ug_filter_sv; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // Damping q = 2 - 2h and the frequency limit of a resonance value h (clamped to
    // 0..0.9992); the frequency factor of a pitch value below that limit.
    static float CalcQ(float resonance) noexcept;
    float CalcMSF(float resonance) const noexcept;
    float CalcFreqFactor(float pitch, float limit, bool pinEvent) const noexcept;

private:
    enum class Outputs { kAll, kLowPass, kHighPass };

    bool OverflowCheck(bool periodic) noexcept override;
    void OnFirstSample(engine::KestrixEvent*) noexcept;
    void SetOutputState(int64_t time, engine::state_type state) noexcept;
    // Every output, the frequency per sample (and the resonance too when it streams).
    template <bool ResonanceStreams>
    void processAllOutputs(int start, int count) noexcept;
    void sub_process_lp_pitch(int start, int count) noexcept;
    void sub_process_lp(int start, int count) noexcept;
    void sub_process_hp(int start, int count) noexcept;
    void sub_process_static(int start, int count) noexcept;
    // Keeps the state at the end of a block; a non-finite one starts again from 0.
    void keepState(float low, float band) noexcept;

    float* signal_ = nullptr;
    float* pitch_ = nullptr;
    float* resonance_ = nullptr;
    float* lowPass_ = nullptr;
    float* highPass_ = nullptr;
    float* bandPass_ = nullptr;
    float* bandReject_ = nullptr;
    const float* cutoffTable_ = nullptr;
    const float* limitTable_ = nullptr;
    Outputs outputs_ = Outputs::kAll;
    float low_ = 0.0f;
    float band_ = 0.0f;
    float q_ = 2.0f;
    float limit_ = 0.78f;
    float f_ = 0.0f;
    SvfLowPassBlock block_;
};

} // namespace kx::modules
