#pragma once
// SmartAudioPin: an audio output that renders its own samples. The module sets a target; the pin
// glides there (linear ramp, adaptive ramp, or a cubic 3x^2 - 2x^3 curve over the transition
// time), tells the host when the output starts and stops changing, and falls back to a constant
// so the module can sleep. pulse() holds a value for the transition time, then returns to 0.
//
// A value that is NaN or infinite is ignored: the output keeps its last one. The module's
// sub-process calls subProcess(offset, sampleFrames) for each span it renders.
// Audio thread; no allocation. State is double, samples are float.

#include "sdk/MpPins.h"

class SmartAudioPin : public AudioOutPin {
public:
    enum CurveType : int32_t { kLinear = 0, kAdaptive = 2, kCubic = 1 };  // any value but 0 and 2 is cubic

    // Glide length in samples (1 to 2^30); sets the linear rate to 1 / samples.
    void setTransitionTime(float samples) noexcept;
    // Rates from the host's sample rate: 1/(0.015 sr), bounded for the adaptive ramp by
    // 1/(0.05 sr) and 1/(0.001 sr). Before the module has a host the rates are taken from it at
    // the next setValue; a setTransitionTime in between keeps its own rate.
    void setCurveType(int32_t type) noexcept;
    // Glides to value from blockPosition (the module's current one when -1). Before the first
    // rendered sample the value is taken at once.
    void setValue(float value, int32_t blockPosition = -1) noexcept;
    void setValueInstant(float value, int32_t blockPosition = -1) noexcept;
    // The value for the transition time (truncated to whole samples), then 0.
    void pulse(float value, int32_t blockPosition = -1) noexcept;

    float getInstantValue() const noexcept { return static_cast<float>(current_); }
    float getTargetValue() const noexcept { return static_cast<float>(target_); }
    int32_t getCurveType() const noexcept { return curveType_; }
    double getRate() const noexcept { return rate_; }
    bool isGliding() const noexcept { return subProcess_ == &SmartAudioPin::subProcessRamp || subProcess_ == &SmartAudioPin::subProcessCurve; }

    // Renders the span [bufferOffset, bufferOffset + sampleFrames) of the output buffer.
    void subProcess(int32_t bufferOffset, int32_t sampleFrames) noexcept { (this->*subProcess_)(bufferOffset, sampleFrames); }

private:
    using SubProcess = void (SmartAudioPin::*)(int32_t, int32_t) noexcept;

    void subProcessFirstSample(int32_t offset, int32_t sampleFrames) noexcept;
    void subProcessStatic(int32_t offset, int32_t sampleFrames) noexcept;
    void subProcessRamp(int32_t offset, int32_t sampleFrames) noexcept;
    void subProcessCurve(int32_t offset, int32_t sampleFrames) noexcept;
    void subProcessPulse(int32_t offset, int32_t sampleFrames) noexcept;

    void fill(int32_t from, int32_t to, double value) noexcept;
    void applyPendingRates() noexcept;
    // The glide has arrived: constant at target from this position.
    void endAt(int32_t position) noexcept;

    SubProcess subProcess_ = &SmartAudioPin::subProcessFirstSample;
    double transitionTime_ = 40.0;
    double rate_ = 0.025;
    double current_ = 0.0;
    double target_ = 0.0;
    int32_t curveType_ = kLinear;
    double increment_ = 0.0;
    double difference2_ = 0.0;
    double difference3_ = 0.0;
    int32_t remainingSteps_ = 0;
    double fastestRate_ = 0.0;
    double slowestRate_ = 0.0;
    bool ratesPending_ = false;        // setCurveType came before the host
    bool rateFromCurvePending_ = false;  // ... and no setTransitionTime since
};
