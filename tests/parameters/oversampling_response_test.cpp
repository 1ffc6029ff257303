// Frequency responses of the oversampling filters, measured from their output.
#include "parameters/oversampling/CascadeFilter2.h"
#include "parameters/oversampling/EllipticTables.h"
#include "parameters/oversampling/SincFilter.h"
#include "parameters/oversampling/UpsamplingInterpolator3.h"
#include "support/oversampling_spectrum.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace kx::parameters;

namespace {

using kx::parameters::OversamplingKernel;
using kxtest::decimatorImpulseResponse;
using kxtest::gainAt;
using kxtest::magnitudeDb;
using kxtest::toDb;

constexpr int kSpan = 64;

struct Spectrum {
    std::vector<double> db;
    int size;
    // Largest and smallest level over [from, to] cycles per sample.
    std::pair<double, double> range(double from, double to) const
    {
        double lo = 1e300, hi = -1e300;
        for (int k = static_cast<int>(std::ceil(from * size)); k <= static_cast<int>(to * size) && k < static_cast<int>(db.size()); ++k) {
            lo = std::min(lo, db[k]);
            hi = std::max(hi, db[k]);
        }
        return {lo, hi};
    }
};

Spectrum spectrum(const std::vector<double>& ir, int size)
{
    return {magnitudeDb(ir, size), size};
}

TEST(CascadeFilter2Response, MeetsRippleAndAttenuationOfEachTable)
{
    // Stated attenuation per order, rounded to 0.1 dB; the designs give 10.985, 29.571, 48.555 and 67.545 dB.
    // The default order-7 table has six-digit coefficients, which cost it up to 0.1 dB in the top bands.
    const struct {
        int setting;
        double attenuationDb, toleranceDb;
    } orders[] = {{3, 11.0, 0.05}, {5, 29.6, 0.05}, {7, 48.6, 0.15}, {9, 67.5, 0.05}};
    // Where each band's stopband starts, as a fraction of the outer Nyquist frequency (from the elliptic
    // degree equation of the design; the passband ends at 0.92).
    const double stopEdge[kx::parameters::kEllipticBands] = {0.9756, 0.9963, 1.0022, 1.0038, 1.0042};
    for (const auto& o : orders) {
        for (int band = 0; band < kx::parameters::kEllipticBands; ++band) {
            const int L = 2 << band;
            SCOPED_TRACE(::testing::Message() << "setting " << o.setting << " x" << L);
            const auto design = kx::parameters::designDecimator(o.setting, L);
            ASSERT_EQ(design.iir.band, band);
            // Long enough for the slowest pole (radius 0.9991 at x32) to fall below -140 dB.
            const int length = 2048 << band;
            const auto ir = decimatorImpulseResponse(L, length, [&] {
                kx::parameters::CascadeFilter2 f;
                f.init(design.iir, L);
                return f;
            });
            const auto s = spectrum(ir, length);
            const double outerNyquist = 0.5 / L;
            // A constant passes within 0.02 dB.
            EXPECT_NEAR(s.db[0], 0.0, 0.02);
            const auto [passLo, passHi] = s.range(0.0, 0.92 * outerNyquist);
            const double rippleTolerance = o.setting == 7 ? 0.1 : 0.01;
            EXPECT_GE(passLo, -1.0 - rippleTolerance);
            EXPECT_LE(passHi, rippleTolerance);
            const auto [stopLo, stopHi] = s.range(stopEdge[band] * outerNyquist, 0.5);
            EXPECT_LE(stopHi, -(o.attenuationDb - o.toleranceDb));
            // Elliptic: the stopband is equiripple, so it reaches the attenuation and no further on average.
            EXPECT_GE(stopHi, -(o.attenuationDb + 0.5));
        }
    }
}

TEST(SincFilterResponse, HannWindowedLowPassAtTheCutoff)
{
    const struct {
        int setting, factor;
    } cases[] = {{11, 2}, {11, 4}, {12, 3}, {13, 2}, {15, 4}, {16, 2}, {20, 2}, {20, 4}, {21, 2}, {40, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "s " << c.setting << " x" << c.factor);
        const auto d = kx::parameters::designDecimator(c.setting, c.factor);
        std::vector<float> kernel(d.fir.taps);
        ASSERT_TRUE(kx::parameters::fillDecimationKernel(OversamplingKernel::Sinc, d.fir, kernel));
        const int length = d.fir.taps + 4 * c.factor;
        const auto ir = decimatorImpulseResponse(c.factor, length, [&] {
            kx::parameters::SincFilter f;
            f.init(kernel, d.fir, c.factor, kSpan);
            return f;
        });
        const int N = d.fir.taps;
        const double fc = d.fir.cutoff;
        const auto s = spectrum(ir, 1 << 16);
        EXPECT_NEAR(s.db[0], 0.0, 0.01);
        // A windowed sinc is half way down at its cut-off.
        EXPECT_NEAR(toDb(gainAt(ir, fc)), -6.02, 0.2);
        // The window leaves a ripple of about 0.055 dB before the transition.
        const auto [passLo, passHi] = s.range(0.0, fc - 2.0 / N);
        EXPECT_GE(passLo, -0.06);
        EXPECT_LE(passHi, 0.06);
        // Hann side lobes of a windowed sinc stay near -44 dB past the main lobe's half width.
        EXPECT_LE(s.range(fc + 2.0 / N, 0.5).second, -43.0);
    }
}

TEST(SincFilterResponse, GaussianKernelSmoothsWithoutOvershoot)
{
    const struct {
        int setting, factor;
    } cases[] = {{11, 4}, {15, 4}, {20, 4}, {16, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "s " << c.setting << " x" << c.factor);
        const auto d = kx::parameters::designDecimator(c.setting, c.factor);
        std::vector<float> kernel(d.fir.taps);
        ASSERT_TRUE(kx::parameters::fillDecimationKernel(OversamplingKernel::Gaussian, d.fir, kernel));
        kx::parameters::SincFilter f;
        ASSERT_TRUE(f.init(kernel, d.fir, c.factor, kSpan));
        // A step: the output rises monotonically to the step's height and never beyond.
        const int length = 2 * d.fir.taps + 8 * c.factor;
        std::vector<float> in(length, 1.0f), out(length);
        const int count = f.process(in.data(), out.data(), length, 0);
        for (int k = 1; k < count; ++k) {
            EXPECT_GE(out[k], out[k - 1] - 1e-6f) << k;
            EXPECT_LE(out[k], 1.0f + 1e-6f) << k;
        }
        EXPECT_NEAR(out[count - 1], 1.0f, 1e-6f);
        // The response of a Gaussian exp(-(2 pi fc u)^2) is exp(-f^2 / (4 fc^2)): -2.17 dB at fc.
        const auto ir = decimatorImpulseResponse(c.factor, d.fir.taps + 4 * c.factor, [&] {
            kx::parameters::SincFilter g;
            g.init(kernel, d.fir, c.factor, kSpan);
            return g;
        });
        EXPECT_NEAR(toDb(gainAt(ir, d.fir.cutoff)), toDb(std::exp(-0.25)), 0.1);
    }
}

// The interpolator's response to one outer impulse is its whole kernel at the inner rate.
std::vector<double> upsamplerImpulseResponse(OversamplingKernel kind, int L)
{
    std::vector<float> table(static_cast<size_t>(L) * kx::parameters::kUpsamplingTaps);
    EXPECT_TRUE(kx::parameters::fillUpsamplingTable(kind, L, table));
    kx::parameters::UpsamplingInterpolator3<16> up;
    up.init(table, L, kSpan);
    const int outer = 40;
    std::vector<float> in(outer, 0.0f), out(static_cast<size_t>(outer) * L);
    in[0] = 1.0f;
    EXPECT_EQ(up.process(in.data(), out.data(), outer * L, 0), outer);
    return {out.begin(), out.end()};
}

TEST(UpsamplingInterpolatorResponse, SincPassesAudioAndRejectsImages)
{
    for (int L : {2, 3, 4, 8}) {
        SCOPED_TRACE(::testing::Message() << "x" << L);
        auto ir = upsamplerImpulseResponse(OversamplingKernel::Sinc, L);
        for (double& v : ir) v /= L; // zero stuffing leaves 1 / L of the level
        const auto s = spectrum(ir, 1 << 14);
        // In cycles per inner sample: the band below 0.3 of the outer rate, and its images from 0.7 on.
        const auto [passLo, passHi] = s.range(0.0, 0.3 / L);
        EXPECT_GE(passLo, -0.02);
        EXPECT_LE(passHi, 0.02);
        EXPECT_LE(s.range(0.7 / L, 0.5).second, -54.0);
        // The kernel is centred 13 outer samples back, where it passes the sample unchanged.
        EXPECT_EQ(std::max_element(ir.begin(), ir.end()) - ir.begin(), 13 * L);
    }
}

TEST(UpsamplingInterpolatorResponse, GaussianStepNeverOvershoots)
{
    for (int L : {2, 3, 4}) {
        SCOPED_TRACE(::testing::Message() << "x" << L);
        std::vector<float> table(static_cast<size_t>(L) * kx::parameters::kUpsamplingTaps);
        ASSERT_TRUE(kx::parameters::fillUpsamplingTable(OversamplingKernel::Gaussian, L, table));
        kx::parameters::UpsamplingInterpolator3<16> up;
        up.init(table, L, kSpan);
        const int outer = 40;
        std::vector<float> in(outer, 1.0f), out(static_cast<size_t>(outer) * L);
        up.process(in.data(), out.data(), outer * L, 0);
        for (size_t n = 1; n < out.size(); ++n) {
            EXPECT_GE(out[n], out[n - 1] - 1e-6f) << n;
            EXPECT_LE(out[n], 1.0f + 1e-6f) << n;
        }
        EXPECT_NEAR(out.back(), 1.0f, 1e-6f);
    }
}

} // namespace
