#pragma once
// "VCA": a voltage-controlled amplifier with four response curves (exponential, linear,
// decibel, and the older decibel curve), and the volume curve tables it shares with "Pan".
//
// A static "Volume" gives a fixed gain computed exactly (CalcGain); a streaming one reads
// the curve's table per sample (interpolated, 40 entries per volt, 0 to 30 V).
// A zero gain or a zero input makes the output a static 0 so the module, and what follows
// it, can sleep.
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::modules {

// Response-curve codes of "Response Curve".
enum VcaCurve : int16_t { kCurveDecibelOld = 0, kCurveExponential = 1, kCurveLinear = 2, kCurveDecibel = 3 };

// Volume tables: 1202 entries, entry i for a volume value of i / 400 (0 to 30 V).
inline constexpr int kVolumeTableSize = 1202;
// The volume table read at v (signal units): below 0 (or NaN) entry 0, from 3.0 on entry 1200.
float volumeLookup(const float* table, float v) noexcept;
// The "db Curve" gain of a volume value: 0 dB at 10 V, about -31 dB at 2 V.
float calcDecibelGainCurve(float v) noexcept;

class ug_vca : public engine::ug_base {
public:
    static engine::ug_base* CreateObject() { return new ug_vca; }
    engine::ug_base* Create() override { return new ug_vca; }
    void ListInterface2(std::vector<engine::InterfaceObject*>& list) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;
    bool PPGetActiveFlag() override;

    // The fixed gain of a static volume value on a curve; an unknown curve code counts as
    // exponential (the default).
    static float CalcGain(int curve, float volume) noexcept;

    // The shared curve tables (null when memory cannot be had). Build thread.
    static const float* InitVolTable(engine::ug_base& module);       // "db Curve"
    static const float* InitVolTable_old(engine::ug_base& module);   // "db Curve - old"
    static const float* InitExpTable(engine::ug_base& module);       // "UVCA Trunc Exp Curve"

private:
    void OnCurveChange() noexcept;
    void sub_process_static(int start, int count) noexcept;
    void sub_process_copy(int start, int count) noexcept;
    void sub_process_fixed(int start, int count) noexcept;
    void sub_process_linear(int start, int count) noexcept;
    void sub_process_curve(int start, int count) noexcept;

    float* signal_ = nullptr;
    float* volume_ = nullptr;
    float* output_ = nullptr;
    int16_t curve_ = kCurveExponential;
    const float* curveTable_ = nullptr;
    const float* tables_[4] = {};  // by curve code; the linear slot stays empty
    float fixedGain_ = 0.0f;
    float lastStaticValue_ = 99999.0f;
    bool forcedZero_ = true;
};

} // namespace kx::modules
