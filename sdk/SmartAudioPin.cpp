/*
 * Renders a control value as audio, span by span, through subProcess_, which points at the shape
 * now running: first sample, constant, ramp, curve or pulse. The setters pick the shape and
 * prepare its state in current_, target_ and the step fields; the render functions use that state
 * up and fall back to the constant shape at the end. Glides advance even without a buffer, so the
 * value stays in step with time.
 */
#include "sdk/SmartAudioPin.h"

#include <algorithm>
#include <cmath>

// Also cancels a rate still waiting from setCurveType, so the later of the two calls decides the
// ramp's rate.
void SmartAudioPin::setTransitionTime(float samples) noexcept {
    // At least 1 (NaN too), and within what the curve's step count holds.
    transitionTime_ = samples >= 1.0f ? std::min(static_cast<double>(samples), 1073741824.0) : 1.0;
    rate_ = 1.0 / transitionTime_;
    rateFromCurvePending_ = false;
}

void SmartAudioPin::setCurveType(int32_t type) noexcept {
    curveType_ = type;
    ratesPending_ = true;
    rateFromCurvePending_ = true;
    applyPendingRates();
}

// Called again by setValue until the host reports a sample rate. At 48000 Hz the default ramp is
// 720 samples and the adaptive bounds are 2400 and 48.
void SmartAudioPin::applyPendingRates() noexcept {
    if (!ratesPending_)
        return;
    kxmp::IMpHost* h = host();
    if (!h)
        return;
    float sampleRate = 0.0f;
    h->getSampleRate(sampleRate);
    if (!(sampleRate > 0.0f))
        return;  // no usable rate yet: keep the current ones
    const double sr = sampleRate;
    if (rateFromCurvePending_)
        rate_ = 1.0 / (0.015 * sr);
    slowestRate_ = 1.0 / (0.05 * sr);
    fastestRate_ = 1.0 / (0.001 * sr);
    ratesPending_ = false;
    rateFromCurvePending_ = false;
}

void SmartAudioPin::setValueInstant(float value, int32_t blockPosition) noexcept {
    if (!std::isfinite(value))
        return;
    subProcess_ = &SmartAudioPin::subProcessStatic;
    // Must come before current_ is overwritten: repeating the held value while not streaming
    // reports nothing.
    if (value != current_ || isStreaming())
        setStreaming(false, resolvePosition(blockPosition));
    current_ = target_ = value;
}

void SmartAudioPin::setValue(float value, int32_t blockPosition) noexcept {
    if (!std::isfinite(value))
        return;
    // With a zero transition time, or before anything was rendered, there is nothing to glide over
    // or from.
    if (transitionTime_ == 0.0 || subProcess_ == &SmartAudioPin::subProcessFirstSample) {
        setValueInstant(value, blockPosition);
        return;
    }
    const int32_t position = resolvePosition(blockPosition);
    target_ = value;
    if (target_ == current_) {
        subProcess_ = &SmartAudioPin::subProcessStatic;
        if (isStreaming())
            setStreaming(false, position);
        return;
    }
    applyPendingRates();
    const double delta = target_ - current_;
    if (curveType_ == kLinear || curveType_ == kAdaptive) {
        if (curveType_ == kAdaptive) {
            // A stream of new values during a glide speeds up; isolated changes slow down.
            if (subProcess_ != &SmartAudioPin::subProcessRamp) {
                // The bound is tested before the multiply, so the last step can pass it slightly.
                if (rate_ > slowestRate_)
                    rate_ *= 0.9;
            } else if (rate_ < fastestRate_) {
                rate_ *= 1.05;
            }
        }
        // The ramp takes about 1 / rate_ samples whatever the distance: delta 2 at rate 0.01 adds
        // 0.02 per sample.
        increment_ = delta * rate_;
        subProcess_ = &SmartAudioPin::subProcessRamp;
    } else {
        // delta (3x^2 - 2x^3), x = n / T, by forward differences from n = 1.
        const double t = transitionTime_;
        const double t3 = t * t * t;
        const double first = (3.0 * t - 2.0) * delta / t3;
        // With T = 4 and delta 1 from 0, the samples are 0.15625, 0.5 and 0.84375; the fourth is
        // the target itself, written by endAt's caller, hence T - 1 counted steps.
        current_ += first;
        increment_ = first + 6.0 * (t - 2.0) * delta / t3;
        difference2_ = 6.0 * (t - 2.0) * delta / t3 - 12.0 * delta / t3;
        difference3_ = -12.0 * delta / t3;
        remainingSteps_ = static_cast<int32_t>(t) - 1;
        subProcess_ = &SmartAudioPin::subProcessCurve;
    }
    setStreaming(true, position);
}

// Holds the value for the transition time in whole samples. The output is constant meanwhile, so
// the pin reports not streaming.
void SmartAudioPin::pulse(float value, int32_t blockPosition) noexcept {
    if (!std::isfinite(value))
        return;
    current_ = target_ = value;
    subProcess_ = &SmartAudioPin::subProcessPulse;
    setStreaming(false, resolvePosition(blockPosition));
    remainingSteps_ = static_cast<int32_t>(transitionTime_);
}

void SmartAudioPin::fill(int32_t from, int32_t to, double value) noexcept {
    if (!buffer_)
        return;
    std::fill(buffer_ + from, buffer_ + to, static_cast<float>(value));
}

void SmartAudioPin::endAt(int32_t position) noexcept {
    current_ = target_;
    subProcess_ = &SmartAudioPin::subProcessStatic;
    setStreaming(false, position);
}

void SmartAudioPin::subProcessFirstSample(int32_t offset, int32_t sampleFrames) noexcept {
    setStreaming(false, offset);
    subProcess_ = &SmartAudioPin::subProcessStatic;
    fill(offset, offset + sampleFrames, target_);
}

void SmartAudioPin::subProcessStatic(int32_t offset, int32_t sampleFrames) noexcept {
    fill(offset, offset + sampleFrames, current_);
}

void SmartAudioPin::subProcessRamp(int32_t offset, int32_t sampleFrames) noexcept {
    const int32_t end = offset + sampleFrames;
    for (int32_t i = offset; i < end; ++i) {
        current_ += increment_;
        if ((increment_ > 0.0 && current_ >= target_) || (increment_ < 0.0 && current_ <= target_)) {
            // Snapping to the target removes overshoot and rounding error, and streaming ends at
            // the exact sample that reaches it.
            endAt(i);
            fill(i, end, target_);
            return;
        }
        if (buffer_)
            buffer_[i] = static_cast<float>(current_);
    }
}

void SmartAudioPin::subProcessCurve(int32_t offset, int32_t sampleFrames) noexcept {
    const int32_t end = offset + sampleFrames;
    for (int32_t i = offset; i < end; ++i) {
        if (remainingSteps_ <= 0) {
            endAt(i);
            fill(i, end, target_);
            return;
        }
        if (buffer_)
            buffer_[i] = static_cast<float>(current_);
        current_ += increment_;
        increment_ += difference2_;
        difference2_ += difference3_;
        --remainingSteps_;
    }
}

// At the end of the pulse both the value and the target return to 0, so the block after a pulse
// renders 0.
void SmartAudioPin::subProcessPulse(int32_t offset, int32_t sampleFrames) noexcept {
    if (remainingSteps_ <= 0) {
        current_ = target_ = 0.0;
        endAt(offset);
        fill(offset, offset + sampleFrames, 0.0);
        return;
    }
    if (remainingSteps_ < sampleFrames) {
        const int32_t split = offset + remainingSteps_;
        fill(offset, split, current_);
        remainingSteps_ = 0;
        // Zeroed before endAt, which copies target_ into current_. With 36 steps left in a span of
        // 64, 36 samples hold the value and 28 are 0.
        current_ = target_ = 0.0;
        endAt(split);
        fill(split, offset + sampleFrames, 0.0);
        return;
    }
    fill(offset, offset + sampleFrames, current_);
    remainingSteps_ -= sampleFrames;
    // A pulse does not count as streaming, so the sleep countdown could run out during it;
    // restarting it keeps the module running until the drop to 0 is rendered.
    if (MpPluginBase* module = getModule())
        module->resetSleepCounter();
}
