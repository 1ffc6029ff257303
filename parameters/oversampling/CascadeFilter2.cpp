#include "parameters/oversampling/CascadeFilter2.h"

#include "parameters/oversampling/EllipticTables.h"

#include <algorithm>
#include <cmath>

namespace kx::parameters {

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
    phase = ((phase % factor_) + factor_) % factor_;
    switch (count_) {
    case 0: return run<0>(in, out, frames, phase);
    case 1: return run<1>(in, out, frames, phase);
    case 2: return run<2>(in, out, frames, phase);
    case 3: return run<3>(in, out, frames, phase);
    case 4: return run<4>(in, out, frames, phase);
    default: return run<5>(in, out, frames, phase);
    }
}

// The section count is a template argument so that the state lives in registers
// for the whole span instead of being stored after every sample.
template <int Count>
int CascadeFilter2::run(const float* in, float* out, int frames, int phase) noexcept
{
    const int L = factor_;
    std::array<Section, Count> s;
    std::copy_n(sections_.begin(), Count, s.begin());
    float held = held_;
    int written = 0;
    for (int i = 0; i < frames; ++i) {
        float x = in[i];
        for (int k = 0; k < Count; ++k) {
            float w = x - s[k].a1 * s[k].w1 - s[k].a2 * s[k].w2;
            w = std::fabs(w) >= kStateFloor ? w : 0.0f;
            x = s[k].b0 * w + s[k].b1 * s[k].w1 + s[k].b2 * s[k].w2;
            s[k].w2 = s[k].w1;
            s[k].w1 = w;
        }
        if (phase == 0) held = x;
        if (phase == L - 1) out[written++] = held;
        if (++phase == L) phase = 0;
    }
    // An infinite input survives the floor above (only the NaN that inf - inf makes is
    // dropped) and can circle in the sections for ever: a span that leaves a state or the
    // held output not finite ends with the filter cleared.
    bool finite = std::isfinite(held);
    for (const Section& k : s) finite = finite && std::isfinite(k.w1) && std::isfinite(k.w2);
    if (!finite) {
        for (Section& k : s) k.w1 = k.w2 = 0.0f;
        held = 0.0f;
    }
    std::copy_n(s.begin(), Count, sections_.begin());
    held_ = held;
    return written;
}

} // namespace kx::parameters
