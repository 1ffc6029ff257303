#include "parameters/oversampling/SincFilter.h"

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
            if constexpr (Compute) {
                const float* h = kernel_;
                const float* x = ring_.data() + readPos_;
                float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
                for (int j = 0; j < taps_; j += 4) {
                    s0 += h[j] * x[j];
                    s1 += h[j + 1] * x[j + 1];
                    s2 += h[j + 2] * x[j + 2];
                    s3 += h[j + 3] * x[j + 3];
                }
                out[written] = (s0 + s1) + (s2 + s3);
            }
            ++written;
            readPos_ += L;
        }
    }
    return written;
}

} // namespace kx
