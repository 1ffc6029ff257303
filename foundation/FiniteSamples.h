#pragma once
// Samples that are NaN or infinite, replaced with 0 in place. Such a sample would poison
// whatever sums it (the host's mix bus) or keeps it (a delay line), so the processor passes
// its outputs through here, and so does a delay line with what it wrote in a block.
//
// Audio thread; no allocation. The common case, every sample finite, is one pass that only
// reads (an integer test of the exponent bits, which vectorises); the rare repair is a second
// pass.
#include <cstdint>

namespace kx::foundation {

// Replaces every non-finite sample of samples[0 .. count) with 0; returns how many there were.
uint32_t replaceNonFinite(float* samples, int32_t count) noexcept;

} // namespace kx::foundation
