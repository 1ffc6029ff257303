#include "parameters/oversampling/CascadeFilter2.h"

#include "parameters/oversampling/EllipticTables.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

// A decaying state would otherwise sink into subnormal floats, which cost dozens
// of cycles each where flush-to-zero is off. Far below audibility (-400 dB), and
// it also drops a NaN, so one bad input sample cannot latch the filter.
constexpr float kStateFloor = 1e-20f;

} // namespace

void CascadeFilter2::init(const IirDecimatorDesign& design, int factor) noexcept
{
    factor_ = clampOversamplingFactor(factor);
    sections_ = {};
    count_ = 0;
    const int perBand = ellipticSectionsPerBand(design.order);
    if (perBand == 0 || design.band < 0 || design.band >= kEllipticBands) return;
    const auto row = ellipticTable(design.order).subspan(static_cast<size_t>(design.band) * perBand, perBand);
    count_ = std::clamp(design.sections, 0, std::min(perBand, kMaxSections));
    for (int i = 0; i < count_; ++i) {
        const EllipticSection& c = row[i];
        Section& s = sections_[i];
        s.a1 = static_cast<float>(c.a1);
        s.a2 = static_cast<float>(c.a2);
        s.b0 = static_cast<float>(c.b0);
        s.b1 = static_cast<float>(c.b1);
        s.b2 = static_cast<float>(c.b2);
    }
    reset();
}

void CascadeFilter2::reset() noexcept
{
    for (Section& s : sections_) s.w1 = s.w2 = 0.0f;
    held_ = 0.0f;
}

int CascadeFilter2::process(const float* in, float* out, int frames, int phase) noexcept
{
    if (frames <= 0) return 0;
    const int L = factor_;
    phase = ((phase % L) + L) % L;
    const int count = count_;
    int written = 0;
    for (int i = 0; i < frames; ++i) {
        float x = in[i];
        for (int k = 0; k < count; ++k) {
            Section& s = sections_[k];
            float w = x - s.a1 * s.w1 - s.a2 * s.w2;
            if (!(std::fabs(w) >= kStateFloor)) w = 0.0f;
            x = s.b0 * w + s.b1 * s.w1 + s.b2 * s.w2;
            s.w2 = s.w1;
            s.w1 = w;
        }
        if (phase == 0) held_ = x;
        if (phase == L - 1) out[written++] = held_;
        if (++phase == L) phase = 0;
    }
    return written;
}

} // namespace kx
