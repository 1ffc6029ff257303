#pragma once
// IIR decimation filter of the oversampler's output stage: up to five
// second-order sections from an elliptic table (EllipticTables.h), in direct
// form II, run on every inner sample; outer sample k takes the cascade's output
// at inner sample k L.
#include "parameters/oversampling/OversamplingKernels.h"

#include <array>

namespace kx::parameters {

class CascadeFilter2 {
public:
    static constexpr int kMaxSections = 5;

    // Set-up. Takes the design's table row converted to floats and clears the
    // state. No section (setting 0 or below) keeps every L-th sample unfiltered.
    void init(const IirDecimatorDesign& design, int factor) noexcept;

    // Audio thread.
    void reset() noexcept;

    // Audio thread. Filters `frames` inner samples starting at stage phase
    // `phase` and writes one output per outer sample completed in the span,
    // (frames + phase) / L of them, which it returns. `out` may be `in`.
    int process(const float* in, float* out, int frames, int phase) noexcept;

    int sections() const noexcept { return count_; }
    int factor() const noexcept { return factor_; }

private:
    template <int Count>
    int run(const float* in, float* out, int frames, int phase) noexcept;

    struct Section {
        float a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
        float w1 = 0, w2 = 0;
    };

    std::array<Section, kMaxSections> sections_{};
    int count_ = 0;
    int factor_ = 1;
    float held_ = 0.0f; // output of the current outer sample's first inner sample
};

} // namespace kx::parameters
