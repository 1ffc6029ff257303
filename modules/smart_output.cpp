/*
 * Renders a control value into a plug's sample buffer as a jump, a line or an S-curve, and
 * announces the change. Set and Jump only prepare the move in next_, the differences d1_ to d3_
 * and remaining_; Process then writes the samples and steps that state. On the move's last sample
 * Process settles, announces one change and starts a countdown that keeps the value being written
 * for one more block. Without an attached plug nothing is written.
 */
#include "modules/smart_output.h"

#include <algorithm>
#include <cmath>

#include "engine/IKxAudioMaster.h"
#include "engine/UPlug.h"
#include "engine/ug_base.h"

namespace kx::modules {
using namespace engine;

int smart_output::blockSize() const noexcept
{
    IKxAudioMaster* master = plug_ ? plug_->owner->audioMaster : nullptr;
    return master ? master->BlockSize() : 0;
}

void smart_output::RefillBlock() noexcept { fillCountdown_ = blockSize(); }

void smart_output::Jump(float value) noexcept
{
    if (!std::isfinite(value))
        value = target_;
    static_ = false;
    target_ = value;
    next_ = value;
    d1_ = d2_ = d3_ = 0.0f;
    remaining_ = 0;
    RefillBlock();
}

void smart_output::Set(int64_t clock, float target, int32_t samples) noexcept
{
    if ((target == target_ && static_) || !std::isfinite(target))
        return;
    static_ = false;
    const int32_t mode = samples < 1 ? kJump : curve_;
    target_ = target;
    if (mode == kCubic) {
        // f(k) = D (3 (k/N)^2 - 2 (k/N)^3): first value and its first three forward differences.
        const float n = static_cast<float>(samples);
        const float d = target - value_;
        const float n3 = n * n * n;
        // With n = 4 and d = 1 this gives next_ 0.15625, d1_ 0.34375, d2_ 0 and d3_ -0.1875, so
        // the samples are 0.15625, 0.5, 0.84375 and then the target.
        const float first = (3.0f * n - 2.0f) * d / n3;
        const float cubic = -12.0f * d / n3;
        const float quadratic = 6.0f * (n - 2.0f) * d / n3;
        next_ = value_ + first;
        d1_ = first + quadratic;
        d2_ = cubic + quadratic;
        d3_ = cubic;
    } else {
        if (mode != kLinear)
            samples = 1;
        const float step = (target - value_) / static_cast<float>(samples);
        next_ = value_ + step;
        d1_ = step;
        d2_ = d3_ = 0.0f;
    }
    remaining_ = samples - 1;
    // A move of one sample is not announced as streaming; Process reports it as a single change.
    if (samples >= 2 && plug_)
        plug_->TransmitState(clock, STATE_STREAMING);
}

void smart_output::Process(int start, int count, bool& canSleep) noexcept
{
    float* buffer = plug_ ? plug_->GetSamplePtr() : nullptr;
    if (!buffer || count <= 0)
        return;
    float* out = buffer + start;
    if (static_) {
        if (fillCountdown_ > 0) {
            std::fill_n(out, std::min(fillCountdown_, count), value_);
            // May fall below zero when count exceeds what is left, so tests ask for greater than
            // zero.
            fillCountdown_ -= count;
            canSleep = false;
        }
        return;
    }

    canSleep = false;
    for (int i = 0; i < count; ++i) {
        if (remaining_ < 1) {
            // The move ends on this sample, exactly on its target.
            value_ = next_ = target_;
            const int64_t blockStart = plug_->owner->audioMaster ? plug_->owner->audioMaster->BlockStartClock() : 0;
            plug_->TransmitState(blockStart + start + i, STATE_ONE_CHANGE);
            std::fill(out + i, out + count, target_);
            static_ = true;
            RefillBlock();
            return;
        }
        out[i] = next_;
        value_ = next_;
        // Each difference is added before it is stepped itself; another order would bend the
        // curve.
        next_ += d1_;
        d1_ += d2_;
        d2_ += d3_;
        --remaining_;
    }
}

} // namespace kx::modules
