/*
 * Lowers an inner-rate stream to the outer rate with a borrowed FIR kernel, computing only the
 * samples it keeps. init() checks the design and sizes the history; process() and advance() then
 * share one loop that appends a chunk, takes an inner product per completed outer sample and moves
 * the history on by L. The phase is not stored here, so the caller must carry it from span to
 * span.
 */
#include "parameters/oversampling/SincFilter.h"

#include "parameters/oversampling/InnerProduct.h"

#include <algorithm>

namespace kx::parameters {

bool SincFilter::init(std::span<const float> kernel, const FirDecimatorDesign& design, int factor, int maxSpanSamples)
{
    kernel_ = nullptr;
    taps_ = 0;
    history_ = SampleHistory{};
    factor_ = clampOversamplingFactor(factor);
    const int N = design.taps;
    if (N <= 0 || kernel.size() < static_cast<size_t>(N) || N % 4 != 0 || N > kMaxDecimationTaps || design.historyLead < N ||
        design.historyLead > N + factor_)
        return false;
    kernel_ = kernel.data();
    taps_ = N;
    maxChunk_ = std::max(maxSpanSamples, 1);
    // Between chunks lead + phase samples are live (phase < L); a chunk adds at most maxChunk_.
    history_.allocate(design.historyLead + factor_ - 1 + maxChunk_, design.historyLead);
    return true;
}

void SincFilter::reset() noexcept
{
    history_.reset();
}

int SincFilter::process(const float* in, float* out, int frames, int phase) noexcept
{
    return run<true>(in, out, frames, phase);
}

int SincFilter::advance(const float* in, int frames, int phase) noexcept
{
    return run<false>(in, nullptr, frames, phase);
}

template <bool Compute>
int SincFilter::run(const float* in, float* out, int frames, int phase) noexcept
{
    if (frames <= 0) return 0;
    const int L = factor_;
    phase = ((phase % L) + L) % L;
    if (kernel_ == nullptr) {
        const int count = (frames + phase) / L;
        if constexpr (Compute) std::fill(out, out + count, 0.0f);
        return count;
    }
    int written = 0;
    while (frames > 0) {
        const int n = std::min(frames, maxChunk_);
        // Every output reads only samples written before it, so a span is written whole first.
        history_.append(in, n);
        in += n;
        frames -= n;
        // With L = 4, phase 3 and n = 6, count is 9 / 4 = 2 and the next phase is 1. The outputs
        // written never outnumber the inputs already appended, which is why `out` may be `in`.
        const int count = (n + phase) / L;
        phase = (phase + n) % L;
        for (int k = 0; k < count; ++k) {
            if constexpr (Compute) out[written] = innerProduct4(kernel_, history_.oldest(), taps_);
            ++written;
            history_.consume(L);
        }
    }
    return written;
}

} // namespace kx::parameters
