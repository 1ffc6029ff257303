#pragma once
// Polyphase interpolator of the oversampler's input stage: raises one plug's
// outer-rate signal to L times the rate. With x[k] the outer samples since reset
// (0 before) and h_p the kernel row of phase p, inner output m L + p is
//   y[m L + p] = sum over j of h_p[j] x[m + j - 20],
// so the sinc kernel gives y[m L] = x[m - 13]: a latency of 13 L inner samples.
#include "parameters/oversampling/OversamplingKernels.h"
#include "parameters/oversampling/SampleHistory.h"

#include <span>

namespace kx::parameters {

template <int Taps>
class UpsamplingInterpolator3 {
    static_assert(Taps == kUpsamplingTaps, "the sample alignment is defined for 16 taps");
    static_assert(Taps % 4 == 0);

public:
    // History in front of the newest outer sample: x[m - 20] .. x[m - 5] are read.
    static constexpr int kHistoryLead = Taps + 4;

    UpsamplingInterpolator3() = default;
    UpsamplingInterpolator3(const UpsamplingInterpolator3&) = delete;
    UpsamplingInterpolator3& operator=(const UpsamplingInterpolator3&) = delete;
    UpsamplingInterpolator3(UpsamplingInterpolator3&&) = default;
    UpsamplingInterpolator3& operator=(UpsamplingInterpolator3&&) = default;

    // Set-up. `table` (factor rows of Taps, see fillUpsamplingTable) is borrowed
    // and must outlive this object. Sizes the history for spans of up to
    // maxSpanSamples inner samples; longer spans are split, never overrun. False,
    // leaving an interpolator that outputs silence, when the table is too short.
    bool init(std::span<const float> table, int factor, int maxSpanSamples);

    // Audio thread. Clears the history.
    void reset() noexcept;

    // Audio thread. Writes `frames` inner samples to `out`, starting at the stage
    // phase `phase` (0 to L - 1), and reads the (frames + phase) / L outer samples
    // that complete in the span from `in`. Returns that outer count. `out` must
    // not overlap `in`. Before init the output is silence.
    int process(const float* in, float* out, int frames, int phase) noexcept;

    int factor() const noexcept { return factor_; }

private:
    int processChunk(const float* in, float* out, int frames, int phase) noexcept;

    const float* table_ = nullptr;
    int factor_ = 1;
    int maxChunk_ = 0;
    SampleHistory history_;
};

extern template class UpsamplingInterpolator3<kUpsamplingTaps>;

} // namespace kx::parameters
