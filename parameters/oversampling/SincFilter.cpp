#include "parameters/oversampling/SincFilter.h"

#include "parameters/oversampling/InnerProduct.h"

#include <algorithm>
#include <cstring>

namespace kx {

bool SincFilter::init(const float* kernel, const FirDecimatorDesign& design, int factor, int maxSpanSamples)
{
    kernel_ = nullptr;
    taps_ = 0;
    ring_.clear();
    factor_ = clampOversamplingFactor(factor);
    const int N = design.taps;
    if (kernel == nullptr || N <= 0 || N % 4 != 0 || N > kMaxDecimationTaps || design.historyLead < N ||
        design.historyLead > N + factor_)
        return false;
    kernel_ = kernel;
    taps_ = N;
    lead_ = design.historyLead;
    maxChunk_ = std::max(maxSpanSamples, 1);
    // Between chunks lead + phase samples are live (phase < L); a chunk adds at most maxChunk_.
    ring_.assign(static_cast<size_t>(lead_) + factor_ - 1 + maxChunk_, 0.0f);
    reset();
    return true;
}

void SincFilter::reset() noexcept
{
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    readPos_ = 0;
    writePos_ = lead_;
}

int SincFilter::process(const float* in, float* out, int frames, int phase) noexcept
{
    return run<true>(in, out, frames, phase);
}

int SincFilter::advance(const float* in, int frames, int phase) noexcept
{
    return run<false>(in, nullptr, frames, phase);
}

void SincFilter::write(const float* in, int frames) noexcept
{
    if (writePos_ + frames > static_cast<int>(ring_.size())) {
        const int live = writePos_ - readPos_;
        std::memmove(ring_.data(), ring_.data() + readPos_, sizeof(float) * live);
        readPos_ = 0;
        writePos_ = live;
    }
    std::copy(in, in + frames, ring_.data() + writePos_);
    writePos_ += frames;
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
        write(in, n);
        in += n;
        frames -= n;
        const int count = (n + phase) / L;
        phase = (phase + n) % L;
        for (int k = 0; k < count; ++k) {
            if constexpr (Compute) out[written] = innerProduct4(kernel_, ring_.data() + readPos_, taps_);
            ++written;
            readPos_ += L;
        }
    }
    return written;
}

} // namespace kx
