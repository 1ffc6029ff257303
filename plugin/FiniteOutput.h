#pragma once
// The last guard before the host's mix bus: a sample that is not finite (NaN or infinite)
// would poison every bus it is summed into, so the processor replaces it with 0 and counts it.
//
// Audio thread; no allocation. The common case, every sample finite, is one pass that only
// reads (an integer test of the exponent bits, which vectorises); the rare repair is a second
// pass.
#include <cstdint>

namespace kx::plugin {

// Replaces every non-finite sample of samples[0 .. count) with 0; returns how many there were.
uint32_t replaceNonFinite(float* samples, int32_t count) noexcept;

} // namespace kx::plugin
