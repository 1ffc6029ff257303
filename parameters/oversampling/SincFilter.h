#pragma once
// FIR decimation filter of the oversampler's output stage. With s[n] the inner
// samples since reset (0 before), h the kernel of N taps and lead = N + L - m
// (FirDecimatorDesign::historyLead), outer sample k is
//   y[k] = sum over j of h[j] s[k L + j - lead],
// which centres the kernel N / 2 + L - m inner samples back: the output stage's
// latency. The inner product runs four taps at a time (N is a multiple of 4).
#include "parameters/oversampling/OversamplingKernels.h"
#include "parameters/oversampling/SampleHistory.h"

#include <span>

namespace kx::parameters {

class SincFilter {
public:
    SincFilter() = default;
    SincFilter(const SincFilter&) = delete;
    SincFilter& operator=(const SincFilter&) = delete;
    SincFilter(SincFilter&&) = default;
    SincFilter& operator=(SincFilter&&) = default;

    // Set-up. `kernel` (design.taps floats, see fillDecimationKernel) is borrowed
    // and must outlive this object. Sizes the history for spans of up to
    // maxSpanSamples inner samples; longer spans are split, never overrun.
    // False, leaving a filter that outputs silence, for a kernel shorter than
    // design.taps, a tap count that is not a positive multiple of 4, or a lead
    // outside N .. N + L.
    bool init(std::span<const float> kernel, const FirDecimatorDesign& design, int factor, int maxSpanSamples);

    // Audio thread. Clears the history.
    void reset() noexcept;

    // Audio thread. Takes `frames` inner samples at stage phase `phase` and
    // writes one output per outer sample completed in the span, (frames + phase)
    // / L of them, which it returns. `out` may be `in`.
    int process(const float* in, float* out, int frames, int phase) noexcept;

    // Audio thread. Keeps the history and the alignment as process() does but
    // computes nothing: for an output that has gone static. Returns the outer
    // samples completed.
    int advance(const float* in, int frames, int phase) noexcept;

    int taps() const noexcept { return taps_; }
    int factor() const noexcept { return factor_; }

private:
    template <bool Compute>
    int run(const float* in, float* out, int frames, int phase) noexcept;

    const float* kernel_ = nullptr;
    int taps_ = 0;
    int factor_ = 1;
    int maxChunk_ = 0;
    SampleHistory history_;
};

} // namespace kx::parameters
