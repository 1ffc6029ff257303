#pragma once
// "Pan" (mono to stereo, with a volume on the VCA's decibel curve) and "X-Mix" (a crossfade
// between two inputs), on three fade laws: equal intensity (linear gains), equal power (a
// quarter sine) and square root. Fixed gains are computed on each static change; a
// streaming position or volume is read per sample through the shared fade tables.
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::modules {

// Fade tables: 514 entries, entry i for the position i / 512.
inline constexpr int kFadeTableSize = 514;
enum FadeLaw : int16_t { kFadeLinear = 0, kFadeSine = 1, kFadeSquareRoot = 2 };

// The position clamped to [0, 1]; NaN counts as 0.
inline float clampPosition(float p) noexcept { return p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f; }

class ug_pan : public engine::ug_base {
public:
    static engine::ug_base* CreateObject() { return new ug_pan; }
    engine::ug_base* Create() override { return new ug_pan; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    bool PPGetActiveFlag() override;

    // The shared fade tables ("Sin Equal Power Curve", "Equal Power Curve"). Build thread.
    static const float* InitSineFadeTable(engine::ug_base& module);
    static const float* InitSquareRootFadeTable(engine::ug_base& module);

protected:
    // Builds the fade and volume tables; the derived crossfade shares it.
    void InitFadeTables();
    // Selects the table of the present law, clamped to the three there are.
    void SetLookupTable() noexcept;
    // The gain of a position on the present law (1 - position gives the other side).
    float fade(float position) const noexcept;

    int16_t fadeLaw_ = kFadeSine;
    const float* fadeTable_ = nullptr;
    const float* sineTable_ = nullptr;
    const float* squareRootTable_ = nullptr;
    const float* volumeTable_ = nullptr;

private:
    void CalcFixedMultipliers() noexcept;
    void sub_process_static(int start, int count) noexcept;
    void sub_process_fixed(int start, int count) noexcept;
    void sub_process_moving(int start, int count) noexcept;

    float* input_ = nullptr;
    float* pan_ = nullptr;
    float* left_ = nullptr;
    float* right_ = nullptr;
    float* volume_ = nullptr;
    float leftGain_ = 0.0f;
    float rightGain_ = 0.0f;
};

class ug_cross_fade : public ug_pan {
public:
    static engine::ug_base* CreateObject() { return new ug_cross_fade; }
    engine::ug_base* Create() override { return new ug_cross_fade; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    bool PPGetActiveFlag() override;

private:
    void CalcFixedMultipliers() noexcept;
    void sub_process_static(int start, int count) noexcept;
    void sub_process_fixed(int start, int count) noexcept;
    void sub_process_moving(int start, int count) noexcept;

    float* inputA_ = nullptr;
    float* inputB_ = nullptr;
    float* mix_ = nullptr;
    float* output_ = nullptr;
    float gainA_ = 0.0f;
    float gainB_ = 0.0f;
};

} // namespace kx::modules
