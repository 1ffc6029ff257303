/*
 * Turns a filter setting and an oversampling factor into a decimator design, and fills the
 * coefficient tables for both resampling directions. designDecimator chooses between an elliptic
 * table row and a FIR kernel; fillDecimationKernel then works from the FIR part of that result,
 * while the upsampling table depends on kernel kind and factor alone. The functions share no
 * state.
 */
#include "parameters/oversampling/OversamplingKernels.h"

#include "parameters/oversampling/EllipticTables.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <numbers>

namespace kx::parameters {

namespace {

// The upsampling taps take π as the nearest float, widened, in their sine and
// cosine arguments; the Gaussian's 1/π and the FIR kernels use the double.
constexpr double kPiFloat = 3.1415927410125732;
constexpr double kPi = std::numbers::pi;

float toFloatFlushed(double v) noexcept
{
    const auto f = static_cast<float>(v);
    return std::fpclassify(f) == FP_SUBNORMAL ? 0.0f : f;
}

// Rounds down to a power of two: factor 6 uses the band for 4, and factor 1 shares the one for 2.
int iirBand(int factor) noexcept
{
    if (factor < 4) return 0;
    if (factor < 8) return 1;
    if (factor < 16) return 2;
    if (factor < 32) return 3;
    return 4;
}

int iirOrder(int filterSetting) noexcept
{
    switch (filterSetting) {
    case 3: return 3;
    case 7: return 7;
    case 9: return 9;
    default: return 5;
    }
}

int64_t firTargetTaps(int filterSetting, int factor) noexcept
{
    // From 20 up the setting is itself the tap count, doubled from factor 4; below, each step
    // doubles the length: 12 at factor 4 gives 32 x 4 = 128.
    if (filterSetting >= 20) return factor >= 4 ? int64_t{filterSetting} * 2 : filterSetting;
    const int64_t product = (int64_t{1} << (filterSetting - 7)) * factor;
    return product < 5 ? 4 : product;
}

} // namespace

int clampOversamplingFactor(int factor) noexcept
{
    return std::clamp(factor, 1, kMaxOversamplingFactor);
}

DecimatorDesign designDecimator(int filterSetting, int factor) noexcept
{
    DecimatorDesign d;
    const int L = clampOversamplingFactor(factor);
    d.factor = L;
    if (filterSetting < kFirstFirFilterSetting) {
        d.iir.order = iirOrder(filterSetting);
        d.iir.band = iirBand(L);
        const int wanted = filterSetting <= 0 ? 0 : (filterSetting + 1) / 2;
        // Setting 4 falls back to order 5 and runs two of its three sections; the cap keeps the
        // count within the row.
        d.iir.sections = std::min(wanted, ellipticSectionsPerBand(d.iir.order));
        d.latencySamples = L;
        return d;
    }
    d.isFir = true;
    const int64_t t = std::min<int64_t>(firTargetTaps(filterSetting, L), kMaxDecimationTaps);
    // Rounds to the nearest multiple of 4, the length innerProduct4 requires (21 gives 20, 22
    // gives 24).
    const int N = static_cast<int>(std::min<int64_t>((t + 2) & ~int64_t{3}, kMaxDecimationTaps));
    d.fir.taps = N;
    d.fir.cutoffPercentOff = filterSetting < 16 ? 17 - filterSetting : 1;
    d.fir.cutoff = (1.0 - 0.01 * d.fir.cutoffPercentOff) * 0.5 / L;
    // m aligns the kernel so that input and output stage together delay by whole outer samples.
    const int m = (N / 2 + kUpsamplingDelayOuter * L) % L;
    // r runs from 1 to L, never 0: 20 taps at factor 8 give m = 2, r = 6 and a latency of 16, two
    // outer samples.
    const int r = L - m;
    d.fir.historyLead = N + L - m;
    d.latencySamples = N / 2 + r;
    d.firSettleSamples = N + L + r;
    return d;
}

std::wstring upsamplingTableName(OversamplingKernel kind, int factor)
{
    wchar_t text[64];
    std::swprintf(text, 64, kind == OversamplingKernel::Sinc ? L"OversamplerIn-SINC %d fac x%d" : L"OversamplerIn-GAUS %d fac x%d",
                  kUpsamplingTaps, clampOversamplingFactor(factor));
    return text;
}

std::wstring decimationKernelName(OversamplingKernel kind, const DecimatorDesign& design)
{
    wchar_t text[80];
    std::swprintf(text, 80, kind == OversamplingKernel::Sinc ? L"Oversampler-SINC %d taps x%d k%d" : L"Oversampler-GAUS %d taps x%d k%d",
                  design.fir.taps, design.factor, design.fir.cutoffPercentOff);
    return text;
}

bool fillUpsamplingTable(OversamplingKernel kind, int factor, std::span<float> out) noexcept
{
    const int L = clampOversamplingFactor(factor);
    if (out.size() < static_cast<size_t>(L) * kUpsamplingTaps) return false;
    for (int p = 0; p < L; ++p) {
        double row[kUpsamplingTaps];
        double sum = 0.0;
        for (int j = 0; j < kUpsamplingTaps; ++j) {
            // Phase p lies p / L of an outer sample after phase 0; tap 7 of phase 0 is the centre.
            const double a = (j - 8) + static_cast<double>(L - p) / L;
            const double c = std::cos(kPiFloat * a / kUpsamplingTaps);
            const double window = c * c;
            // The sinc's phase 0 is set outright, since a is 0 at tap 7 and would divide zero by
            // zero; in other phases a is never whole.
            double v;
            if (kind == OversamplingKernel::Gaussian)
                v = std::exp(-a * a) / kPi * window;
            else if (p == 0)
                v = j == 7 ? 1.0 : 0.0;
            else
                v = std::sin(kPiFloat * a) / (kPiFloat * a) * window;
            row[j] = v;
            sum += v;
        }
        // Each phase is scaled to sum to 1, otherwise a constant input would ripple from phase to
        // phase.
        for (int j = 0; j < kUpsamplingTaps; ++j) out[p * kUpsamplingTaps + j] = toFloatFlushed(row[j] / sum);
    }
    return true;
}

bool fillDecimationKernel(OversamplingKernel kind, const FirDecimatorDesign& design, std::span<float> out) noexcept
{
    const int N = design.taps;
    if (N <= 0 || out.size() < static_cast<size_t>(N)) return false;
    const int half = N / 2;
    const double fc = design.cutoff;
    const bool isGaussian = kind == OversamplingKernel::Gaussian;
    auto tap = [&](int i) {
        // At i = 0, u is N / 2 and the window is 0, so taps 1 to N - 1 are symmetric about half.
        const int u = half - i;
        // Hann window centred on i = half.
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(u) / N + 0.5));
        const double x = 2.0 * kPi * fc * u;
        if (isGaussian) return w * std::exp(-x * x) / kPi;
        return u == 0 ? 2.0 * fc : w * 2.0 * fc * std::sin(x) / x;
    };
    // Sinc taps already sum to nearly 1 through the factor 2 fc; the Gaussian has no such scale
    // and needs a first pass for its sum.
    double sum = 1.0;
    if (isGaussian) {
        sum = 0.0;
        for (int i = 0; i < N; ++i) sum += tap(i);
    }
    for (int i = 0; i < N; ++i) out[i] = toFloatFlushed(tap(i) / sum);
    return true;
}

} // namespace kx::parameters
