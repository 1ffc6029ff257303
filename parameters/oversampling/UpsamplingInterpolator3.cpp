/*
 * Raises an outer-rate signal to the inner rate, taking one inner product per inner sample with
 * the kernel row of the current phase. process() splits long spans into chunks the history can
 * hold, and processChunk() appends the outer samples due before it computes. The caller carries
 * the phase between calls and advances its input by the returned count.
 */
#include "parameters/oversampling/UpsamplingInterpolator3.h"

#include "parameters/oversampling/InnerProduct.h"

#include <algorithm>

namespace kx::parameters {

template <int Taps>
bool UpsamplingInterpolator3<Taps>::init(std::span<const float> table, int factor, int maxSpanSamples)
{
    table_ = nullptr;
    history_ = SampleHistory{};
    factor_ = clampOversamplingFactor(factor);
    if (table.size() < static_cast<size_t>(factor_) * Taps) return false;
    table_ = table.data();
    maxChunk_ = std::max(maxSpanSamples, 1);
    // Between chunks exactly kHistoryLead samples are live; a chunk of n inner
    // samples completes at most n outer samples.
    history_.allocate(kHistoryLead + maxChunk_, kHistoryLead);
    return true;
}

template <int Taps>
void UpsamplingInterpolator3<Taps>::reset() noexcept
{
    history_.reset();
}

template <int Taps>
int UpsamplingInterpolator3<Taps>::process(const float* in, float* out, int frames, int phase) noexcept
{
    if (frames <= 0) return 0;
    const int L = factor_;
    phase = ((phase % L) + L) % L;
    if (table_ == nullptr || !history_.isAllocated()) {
        std::fill(out, out + frames, 0.0f);
        return (frames + phase) / L;
    }
    int consumed = 0;
    while (frames > 0) {
        const int n = std::min(frames, maxChunk_);
        const int k = processChunk(in + consumed, out, n, phase);
        consumed += k;
        out += n;
        frames -= n;
        phase = (phase + n) % L;
    }
    return consumed;
}

template <int Taps>
int UpsamplingInterpolator3<Taps>::processChunk(const float* in, float* out, int frames, int phase) noexcept
{
    const int L = factor_;
    // With L = 4, phase 2 and 7 frames, newOuter is 9 / 4 = 2; the loop wraps at i = 1 and i = 5,
    // so it consumes exactly what was appended.
    const int newOuter = (frames + phase) / L;
    history_.append(in, newOuter);

    for (int i = 0; i < frames; ++i) {
        out[i] = innerProduct4(table_ + phase * Taps, history_.oldest(), Taps);
        if (++phase == L) {
            phase = 0;
            history_.consume(1);
        }
    }
    return newOuter;
}

// The header declares this instantiation extern, so the linker finds the member functions here.
template class UpsamplingInterpolator3<kUpsamplingTaps>;

} // namespace kx::parameters
