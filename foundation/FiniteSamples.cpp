#include "foundation/FiniteSamples.h"

#include <cmath>
#include <cstring>

namespace kx::foundation {

uint32_t replaceNonFinite(float* samples, int32_t count) noexcept
{
    // A float is NaN or infinite exactly when all its exponent bits are set.
    constexpr uint32_t kExponent = 0x7F800000u;
    uint32_t bad = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        bad += (bits & kExponent) == kExponent ? 1u : 0u;
    }
    if (bad == 0)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            samples[i] = 0.0f;
    return bad;
}

} // namespace kx::foundation
