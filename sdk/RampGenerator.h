#pragma once
// RampGenerator: a per-sample linear glide that a module steps itself with getNext().
// Before any setTransitionTime the rate is 0, so setTarget gives no increment and getNext snaps
// to a target at or above the current value and otherwise stays put. A value that is NaN or
// infinite is ignored (the ramp keeps its last one); a NaN length is one sample.
// Audio thread; no allocation.
#include <cmath>

class RampGenerator {
public:
    // Glide length in samples (at least 1).
    void setTransitionTime(float samples) noexcept {
        const double t = samples >= 1.0f ? static_cast<double>(samples) : 1.0;
        if (t != transitionTime_) {
            transitionTime_ = t;
            rate_ = 1.0 / t;
        }
    }
    void setTarget(float value) noexcept {
        if (!std::isfinite(value))
            return;
        target_ = value;
        increment_ = (target_ - current_) * rate_;
    }
    void setValueInstant(float value) noexcept {
        if (!std::isfinite(value))
            value = static_cast<float>(current_);
        current_ = target_ = value;
        increment_ = 0.0;
    }
    void jumpToTarget() noexcept {
        current_ = target_;
        increment_ = 0.0;
    }
    // One step; lands exactly on the target when it reaches or passes it.
    float getNext() noexcept {
        current_ += increment_;
        if ((increment_ > 0.0 && current_ >= target_) || (increment_ <= 0.0 && current_ <= target_)) {
            current_ = target_;
            increment_ = 0.0;
        }
        return static_cast<float>(current_);
    }
    float getInstantValue() const noexcept { return static_cast<float>(current_); }
    float getTargetValue() const noexcept { return static_cast<float>(target_); }
    double getIncrement() const noexcept { return increment_; }
    bool isDone() const noexcept { return increment_ == 0.0; }

private:
    double increment_ = 0.0;
    double current_ = 0.0;
    double target_ = 0.0;
    double rate_ = 0.0;
    double transitionTime_ = 0.0;
};
