#pragma once
// What an "Oversampling/Filter" setting and a factor L make of the oversampler's
// filters, and the shared kernels they read.
//
// Up:   UpsamplingInterpolator3<16> raises an outer-rate signal to L times the rate
//       with a 16-tap polyphase kernel (windowed sinc for audio, windowed Gaussian
//       for CV plugs, which must not overshoot). Output n = m L + p reads the outer
//       samples m - 20 .. m - 5, so the sinc kernel delays by 13 outer samples.
// Down: settings up to 10 pick CascadeFilter2 (elliptic IIR, EllipticTables.h),
//       settings from 11 on pick SincFilter (Hann-windowed FIR); both keep the
//       output of every L-th inner sample.
//
// Kernels depend only on their parameters, so the oversampler keeps them in the
// engine's shared tables under the names below and fills a new table with the
// fill functions; the filters only borrow them.
#include <cstdint>
#include <span>
#include <string>

namespace kx::parameters {

enum class OversamplingKernel { Sinc, Gaussian };

constexpr int kUpsamplingTaps = 16;
// The sinc interpolator passes x[m - 13] through at phase 0: the input stage's
// latency is 13 L inner samples.
constexpr int kUpsamplingDelayOuter = 13;
constexpr int kDefaultOversamplingFilter = 7;
constexpr int kFirstFirFilterSetting = 11;
// Bounds that keep table sizes finite; the oversampler must run at the factor
// that designDecimator() reports, which is clamped the same way.
constexpr int kMaxOversamplingFactor = 256;
constexpr int kMaxDecimationTaps = 1 << 20;

int clampOversamplingFactor(int factor) noexcept;

struct IirDecimatorDesign {
    int order = 5;    // which elliptic table: 3, 5, 7 or 9
    int band = 0;     // row of the table, by factor: 2, 4, 8, 16, 32 and up
    int sections = 0; // second-order sections used from the start of the row
};

struct FirDecimatorDesign {
    int taps = 0;           // N, a multiple of 4
    int cutoffPercentOff = 1; // k: the cut-off lies k % below the outer Nyquist frequency
    double cutoff = 0.0;    // fc, cycles per inner sample
    int historyLead = 0;    // N + L - m: output k reads inner samples k L - lead .. k L - lead + N - 1
};

struct DecimatorDesign {
    int factor = 1; // L after clamping
    bool isFir = false;
    IirDecimatorDesign iir;
    FirDecimatorDesign fir;
    int latencySamples = 0;    // output stage, inner samples; with the input stage a whole number of outer samples
    int firSettleSamples = 0;  // inner samples the FIR needs to settle after its input went static
};

// Any thread. Settings up to 10 select the IIR; a section count beyond the
// chosen table's row is clamped to the row (settings 8 and 10).
DecimatorDesign designDecimator(int filterSetting, int factor) noexcept;

// Shared-table names. The decimation name carries the cut-off too: tap count and
// factor alone do not fix the kernel (settings 11 and 32 both give 64 taps at x4).
std::wstring upsamplingTableName(OversamplingKernel kind, int factor);
std::wstring decimationKernelName(OversamplingKernel kind, const DecimatorDesign& design);

// Set-up. Fill factor rows of kUpsamplingTaps floats, one row per phase, each
// row summing to 1. False, writing nothing, when `out` is too small.
bool fillUpsamplingTable(OversamplingKernel kind, int factor, std::span<float> out) noexcept;
// Set-up. Fill design.taps floats. The sinc kernel is not normalised; the
// Gaussian one sums to 1. False, writing nothing, when `out` is too small.
bool fillDecimationKernel(OversamplingKernel kind, const FirDecimatorDesign& design, std::span<float> out) noexcept;

} // namespace kx::parameters
