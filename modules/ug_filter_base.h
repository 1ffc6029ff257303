#pragma once
// What the filters share ("1 Pole LP/HP", "All Pass", "Moog Filter", "SV Filter"): the pitch
// convention (1 V per octave with 5 V at 440 Hz, or 1 V per kHz), the pitch tables indexed
// by the pitch value (512 entries over 0 to 10 V, one more for interpolation), the
// "Freq Scale" pin, and the settled flag with its once-a-second check.
#include <cmath>
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::modules {

enum FreqScale : int16_t { kVoltPerOctave = 0, kVoltPerKhz = 1 };
inline constexpr int kPitchTableSize = 514;
inline constexpr const wchar_t* kFreqScaleList = L"1 Volt/Octave, 1 Volt/kHz ";
inline constexpr const wchar_t* kFreqScaleNote = L"Switches between 1 Volt per Octave or 1 Volt per kHz response.";

// Hz of a pitch value (signal units). Per kHz a negative or NaN pitch is 0 Hz, so no
// coefficient leaves the stable range.
inline double pitchHz(float v, int scale) noexcept
{
    if (scale == kVoltPerKhz)
        return v > 0.0f ? static_cast<double>(v) * 10000.0 : 0.0;
    return 440.0 * std::exp2(10.0 * static_cast<double>(v) - 5.0);
}

// Hz of a pitch value, at most `limit`, for the one-pole and ladder formulas. A NaN pitch
// counts as 0 V there: std::min would pass it on, and one NaN coefficient silences the note.
inline double cappedPitchHz(float v, int scale, double limit) noexcept
{
    const double hz = pitchHz(v == v ? v : 0.0f, scale);
    return hz < limit ? hz : limit;
}

// Hz of pitch-table entry i.
inline double pitchTableHz(int i) noexcept { return 440.0 * std::exp2(10.0 * i / 512.0 - 5.0); }

// A pitch table read at a pitch value in [0, 1] (interpolated).
inline float pitchTableAt(const float* table, float v) noexcept
{
    const float x = v * 512.0f;
    const int n = static_cast<int>(x);
    return table[n] + (table[n + 1] - table[n]) * (x - static_cast<float>(n));
}

// A table of positions 0 to 1 read at p, clamped in float first (NaN reads entry 0).
inline float unitTableAt(const float* table, float p) noexcept
{
    const float x = p > 0.0f ? (p < 1.0f ? p * 512.0f : 512.0f) : 0.0f;
    const int n = static_cast<int>(x);
    return table[n] + (table[n + 1] - table[n]) * (x - static_cast<float>(n));
}

class ug_filter_base : public engine::ug_base {
protected:
    // 1 V per octave and a pitch in the table's range: the tables serve it.
    bool inTableRange(float v) const noexcept { return freqScale_ == kVoltPerOctave && v >= 0.0f && v <= 1.0f; }

    // The settled filters ("All Pass", "SV Filter"). A pin event of a settled filter asks at
    // once whether its state is at rest for the present inputs; if so it stays settled (and
    // writes its constant for another block), else it runs and checks once a second until it
    // settles. Only the once-a-second check trusts the output buffer, which a pin event may
    // find holding a block from before the change. The second is counted by the running
    // process functions, so a settled filter has no pending event that would keep it awake.
    // Audio thread.
    void pinEventSettleCheck() noexcept;
    // A running process function calls it with the span it is about to render: true when
    // the check has just settled the filter (render the span with the static function).
    bool periodicSettleCheck(int frames) noexcept
    {
        if ((checkCountdown_ -= frames) > 0)
            return false;
        checkCountdown_ = checkPeriod();
        return OverflowCheck(true);
    }
    // One check: true when the filter has settled (and took its static function).
    virtual bool OverflowCheck(bool periodic) noexcept = 0;

    int16_t freqScale_ = kVoltPerOctave;
    bool settled_ = true;

private:
    int checkPeriod() const noexcept;
    int checkCountdown_ = 0;
};

} // namespace kx::modules
