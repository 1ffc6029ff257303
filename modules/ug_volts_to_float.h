#pragma once
// "VoltsToFloat" and "VoltsToFloat2": an audio signal to a control float, as a level meter. A
// detector runs per sample (RMS, peak, DC average, clip) and a tick at the update rate sends
// the reading: decibels for VU and PPM (+3 dB, so a full-scale sine reads 0 dB), peak and
// headroom, or volts for the DC, RMS and clip responses. The meter ticks while its input
// streams or its reading changes, and sleeps once a tick finds a static input's reading
// unchanged. "VoltsToFloat2" is the converter the engine inserts where an audio output feeds
// a float input; unlike "VoltsToFloat" it is not an end point of polyphony.
#include <cstdint>

#include "engine/ug_base.h"

namespace kx::modules {

class ug_volts_to_float : public engine::ug_base {
public:
    enum Response : int16_t {
        kVu = 0,
        kPpm = 1,
        kPeak = 2,
        kHeadroom = 3,
        kDcFast = 4,
        kDcAverage = 5,
        kRms = 6,
        kClipDetect = 7,
    };

    ug_volts_to_float();
    static engine::ug_base* CreateObject() { return new ug_volts_to_float; }
    engine::ug_base* Create() override { return new ug_volts_to_float; }
    void assignPlugVariable(int pinId, engine::UPlug* plug) override;
    int Open() override;
    void onSetPin(int64_t time, engine::UPlug* plug, engine::state_type state) noexcept override;

    // Samples between ticks at an update rate (Hz): trunc(sample rate / (rate + 0.03)), at
    // least 1 (a rate outside the list could give none, or a negative one).
    static int32_t TickInterval(float sampleRate, int rate) noexcept;

private:
    void mode_change() noexcept;
    void selectProcess() noexcept;
    void follow(float v) noexcept
    {
        const float c = level_ - v < 0.0f ? attack_ : release_;
        level_ = (level_ - v) * c + v;
    }
    void monitor(engine::KestrixEvent* event) noexcept;
    void scheduleTick(int64_t time) noexcept;
    void sendFloatOut() noexcept;

    void sub_process_rms(int start, int count) noexcept;
    void sub_process_peak(int start, int count) noexcept;
    void sub_process_dc(int start, int count) noexcept;
    void sub_process_clip_detect(int start, int count) noexcept;

    float* voltsIn_ = nullptr;
    int16_t response_ = kPeak;  // until the pin's value arrives
    int16_t updateRate_ = 10;
    float floatOut_ = 0.0f;
    float level_ = 0.0f;
    float meanSquare_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float rmsCoefficient_ = 0.0f;
    float last_ = -1000.0f;
    int32_t interval_ = 1;
    bool tickScheduled_ = false;
    bool idle_ = false;
};

class ug_volts_to_float2 : public ug_volts_to_float {
public:
    ug_volts_to_float2();
    static engine::ug_base* CreateObject() { return new ug_volts_to_float2; }
    engine::ug_base* Create() override { return new ug_volts_to_float2; }
};

} // namespace kx::modules
