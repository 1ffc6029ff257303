#include "parameters/oversampling/UpsamplingInterpolator3.h"

#include "parameters/oversampling/InnerProduct.h"

#include <algorithm>
#include <cstring>

namespace kx {

template <int Taps>
void UpsamplingInterpolator3<Taps>::init(const float* table, int factor, int maxSpanSamples)
{
    table_ = table;
    factor_ = clampOversamplingFactor(factor);
    maxChunk_ = std::max(maxSpanSamples, 1);
    // A chunk of n inner samples completes at most n outer samples.
    history_.assign(static_cast<size_t>(kHistoryLead) + maxChunk_, 0.0f);
    reset();
}

template <int Taps>
void UpsamplingInterpolator3<Taps>::reset() noexcept
{
    std::fill(history_.begin(), history_.end(), 0.0f);
    writePos_ = kHistoryLead;
    readPos_ = 0;
}

template <int Taps>
int UpsamplingInterpolator3<Taps>::process(const float* in, float* out, int frames, int phase) noexcept
{
    if (frames <= 0) return 0;
    const int L = factor_;
    phase = ((phase % L) + L) % L;
    if (table_ == nullptr || history_.empty()) {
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
    const int newOuter = (frames + phase) / L;
    if (writePos_ + newOuter > static_cast<int>(history_.size())) {
        // Between chunks exactly kHistoryLead samples are live; move them to the front.
        const int live = writePos_ - readPos_;
        std::memmove(history_.data(), history_.data() + readPos_, sizeof(float) * live);
        readPos_ = 0;
        writePos_ = live;
    }
    std::copy(in, in + newOuter, history_.data() + writePos_);
    writePos_ += newOuter;

    for (int i = 0; i < frames; ++i) {
        out[i] = innerProduct4(table_ + phase * Taps, history_.data() + readPos_, Taps);
        if (++phase == L) {
            phase = 0;
            ++readPos_;
        }
    }
    return newOuter;
}

template class UpsamplingInterpolator3<kUpsamplingTaps>;

} // namespace kx
