#pragma once

namespace kx::modules {

// Logic levels of audio-rate signals: true above 1/3 (3.33 V), false below 1/6 (1.67 V), and
// in between (the bounds included) whatever it was. A true logic output is 0.5 (5 V).

inline constexpr float kLogicHighThreshold = 0.33333334f;
inline constexpr float kLogicLowThreshold = 0.16666667f;
inline constexpr float kLogicTrue = 0.5f;

// The level after sample x, from the level before it. NaN keeps it.
inline bool logicLevel(float x, bool previous) noexcept
{
    if (x > kLogicHighThreshold)
        return true;
    if (x < kLogicLowThreshold)
        return false;
    return previous;
}

inline float logicOutput(bool level) noexcept { return level ? kLogicTrue : 0.0f; }

// One logic input as the clocked modules follow it: its level, and whether a sample makes it
// rise (false to true) or fall.
struct LogicInput {
    enum Edge { kNone = 0, kRise = 1, kFall = -1 };
    bool high = false;

    Edge update(float x) noexcept
    {
        const bool now = logicLevel(x, high);
        if (now == high)
            return kNone;
        high = now;
        return now ? kRise : kFall;
    }
};

} // namespace kx::modules
