#pragma once
// Signal values turned into integers. A plain cast of a float outside the integer's range
// (or of NaN) is undefined, so every conversion here clamps in floating point first and
// maps NaN to 0.
//
// And values kept as state: a NaN or an infinity that reached a filter's memory, a delay line
// or a held level would sound for ever (0 x NaN is NaN), so a value that enters a module's
// state passes finiteOr first; outputs of stateless modules may pass what they receive.
#include <cmath>
#include <cstdint>

namespace kx::modules {

// Towards zero, within int32: the largest float below 2^31 is 2147483520.
inline int32_t truncToInt32(float x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 2147483520.0f)
        return 2147483520;
    if (x <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Towards zero, within [lo, hi]; NaN gives 0 clamped into the range.
inline int32_t truncToRange(float x, int32_t lo, int32_t hi) noexcept
{
    const int32_t v = truncToInt32(x);
    return v < lo ? lo : (v > hi ? hi : v);
}

// Towards zero, within int64 (double input); NaN gives 0.
inline int64_t truncToInt64(double x) noexcept
{
    if (!(x == x))
        return 0;
    if (x >= 9223372036854774784.0)
        return INT64_C(9223372036854774784);
    if (x <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

// The value, or `fallback` when it is NaN or infinite.
inline float finiteOr(float x, float fallback = 0.0f) noexcept { return std::isfinite(x) ? x : fallback; }
inline double finiteOr(double x, double fallback = 0.0) noexcept { return std::isfinite(x) ? x : fallback; }

} // namespace kx::modules
