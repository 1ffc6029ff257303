// The upsampling tables and the FIR decimation kernels.
#include "parameters/oversampling/OversamplingKernels.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace kx::parameters;

namespace {

using kx::parameters::OversamplingKernel;
// A table holds one row of T taps per phase, so tap j of phase p is at p * T + j. T is 16, which
// puts taps 7 and 8 in the middle of each row.
constexpr int T = kx::parameters::kUpsamplingTaps;

// The buffer has exactly factor rows and starts at -99, far from a real tap, so an entry the fill
// leaves out upsets the sum instead of passing as a zero.
std::vector<float> upsamplingTable(OversamplingKernel kind, int factor)
{
    std::vector<float> table(static_cast<size_t>(factor) * T, -99.0f);
    EXPECT_TRUE(kx::parameters::fillUpsamplingTable(kind, factor, table));
    return table;
}

// Zero has its own class, FP_ZERO, so a tiny tap that was flushed to 0 passes and only one left in
// the subnormal range is caught.
bool isSubnormal(float x)
{
    return std::fpclassify(x) == FP_SUBNORMAL;
}

TEST(UpsamplingTable, RowsHaveUnitGainAndNoSubnormals)
{
    for (auto kind : {OversamplingKernel::Sinc, OversamplingKernel::Gaussian}) {
        for (int L : {1, 2, 3, 4, 8, 32}) {
            SCOPED_TRACE(::testing::Message() << (kind == OversamplingKernel::Sinc ? "sinc" : "gauss") << " x" << L);
            const auto table = upsamplingTable(kind, L);
            for (int p = 0; p < L; ++p) {
                double sum = 0.0;
                for (int j = 0; j < T; ++j) {
                    const float h = table[p * T + j];
                    EXPECT_FALSE(isSubnormal(h)) << "phase " << p << " tap " << j;
                    if (kind == OversamplingKernel::Gaussian) {
                        EXPECT_GE(h, 0.0f); // cannot overshoot
                    }
                    sum += h;
                }
                EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
            }
        }
    }
}

// Phase 0 falls on an input sample and must copy it exactly, hence no tolerance. At x1 it is the
// only row, which makes the sinc table a plain delay.
TEST(UpsamplingTable, SincPhaseZeroPassesTapSeven)
{
    for (int L : {1, 2, 5}) {
        const auto table = upsamplingTable(OversamplingKernel::Sinc, L);
        for (int j = 0; j < T; ++j) EXPECT_EQ(table[j], j == 7 ? 1.0f : 0.0f) << "x" << L << " tap " << j;
    }
}

TEST(UpsamplingTable, PhasesMirrorEachOther)
{
    // Phase p sits p / L after tap 7, phase L - p the same distance before tap 8.
    for (auto kind : {OversamplingKernel::Sinc, OversamplingKernel::Gaussian}) {
        for (int L : {2, 3, 4, 8}) {
            const auto table = upsamplingTable(kind, L);
            // Phase 0 is skipped because its partner would be row L, past the end of the table.
            // For x4, phase 1 tap 7 is compared with phase 3 tap 8; phase 2 is compared with its
            // own reverse.
            for (int p = 1; p < L; ++p)
                for (int j = 0; j < T; ++j)
                    EXPECT_NEAR(table[p * T + j], table[(L - p) * T + (T - 1 - j)], 2e-7) << "x" << L << " phase " << p << " tap " << j;
        }
    }
}

TEST(UpsamplingTable, MatchesIndependentlyComputedTaps)
{
    // Computed separately in double precision (numpy), rounded to float.
    const struct {
        const char* name;
        OversamplingKernel kind;
        int factor, phase, tap;
        float value;
    } taps[] = {
        {"sinc x2 p1 t0", OversamplingKernel::Sinc, 2, 1, 0, -4.0759286e-04f},
        {"sinc x2 p1 t6", OversamplingKernel::Sinc, 2, 1, 6, -1.9425070e-01f},
        {"sinc x2 p1 t7", OversamplingKernel::Sinc, 2, 1, 7, 6.3026255e-01f},
        {"sinc x3 p1 t7", OversamplingKernel::Sinc, 3, 1, 7, 8.2321352e-01f},
        {"sinc x3 p1 t8", OversamplingKernel::Sinc, 3, 1, 8, 4.0633228e-01f},
        {"sinc x3 p1 t15", OversamplingKernel::Sinc, 3, 1, 15, -1.5375977e-04f},
        {"sinc x4 p1 t7", OversamplingKernel::Sinc, 4, 1, 7, 8.9796662e-01f},
        {"gauss x2 p0 t6", OversamplingKernel::Gaussian, 2, 0, 6, 2.0347242e-01f},
        {"gauss x2 p0 t7", OversamplingKernel::Gaussian, 2, 0, 7, 5.7497925e-01f},
        {"gauss x2 p1 t8", OversamplingKernel::Gaussian, 2, 1, 8, 4.4362274e-01f},
        {"gauss x3 p2 t8", OversamplingKernel::Gaussian, 3, 2, 8, 5.1242632e-01f},
        {"gauss x3 p2 t0", OversamplingKernel::Gaussian, 3, 2, 0, 7.3127379e-29f},
        // 1.77e-43 before flushing: a subnormal float, so 0.
        {"gauss x2 p0 t15", OversamplingKernel::Gaussian, 2, 0, 15, 0.0f},
    };
    // Worked for sinc x2 p1 t7: the tap is 0.5 samples away, the sinc there is 0.63662 and the
    // Hann weight cos^2(pi * 0.5 / 16) is 0.99039. Their product 0.63050 becomes 0.63026 when the
    // row is scaled to a sum of 1. For gauss x2 p0, tap 6 is exp(-1) * 0.96194 = 0.35388 of tap 7.
    for (const auto& t : taps) {
        SCOPED_TRACE(t.name);
        const auto table = upsamplingTable(t.kind, t.factor);
        // The tolerance scales with the value, since a fixed one would accept 0 for the tap of
        // 7.3e-29. Where 0 is expected it shrinks to nothing, so the flushed tap must be exactly
        // 0.
        EXPECT_NEAR(table[t.phase * T + t.tap], t.value, std::abs(t.value) * 2e-7);
    }
}

TEST(UpsamplingTable, RefusesShortBuffers)
{
    // Two rows need 32 floats and this buffer has 31. The untouched -99s show that the size is
    // checked before anything is written.
    std::vector<float> table(2 * T - 1, -99.0f);
    EXPECT_FALSE(kx::parameters::fillUpsamplingTable(OversamplingKernel::Sinc, 2, table));
    for (float v : table) EXPECT_EQ(v, -99.0f);
    // A factor below 1 is taken as 1: one row.
    std::vector<float> one(T);
    EXPECT_TRUE(kx::parameters::fillUpsamplingTable(OversamplingKernel::Sinc, 0, one));
    EXPECT_EQ(one[7], 1.0f);
}

std::vector<float> decimationKernel(OversamplingKernel kind, const kx::parameters::DecimatorDesign& d)
{
    std::vector<float> kernel(d.fir.taps, -99.0f);
    EXPECT_TRUE(kx::parameters::fillDecimationKernel(kind, d.fir, kernel));
    return kernel;
}

TEST(DecimationKernel, SincIsHannWindowedAndCentred)
{
    for (int s : {11, 14, 20, 21}) {
        for (int L : {2, 3, 4}) {
            SCOPED_TRACE(::testing::Message() << "s " << s << " x" << L);
            const auto d = kx::parameters::designDecimator(s, L);
            const auto h = decimationKernel(OversamplingKernel::Sinc, d);
            const int half = d.fir.taps / 2;
            // At the centre the sinc's limit is 2 * fc and the window is 1. The comparison is
            // exact, so rescaling these taps to a sum of 1, as is done for the Gaussian, would
            // show here.
            EXPECT_EQ(h[half], static_cast<float>(2.0 * d.fir.cutoff));
            EXPECT_EQ(h[0], 0.0f); // the window's zero
            // With N = 32 the centre is tap 16 and u runs from -16 to 15, so tap 0 has no partner
            // and the loop ends at u = 15.
            for (int u = 1; u < half; ++u) EXPECT_NEAR(h[half + u], h[half - u], 1e-8) << u;
        }
    }
}

TEST(DecimationKernel, MatchesIndependentlyComputedTaps)
{
    // s = 11, x2: N = 32, fc = 0.235, computed separately (numpy).
    const auto d = kx::parameters::designDecimator(11, 2);
    const auto sinc = decimationKernel(OversamplingKernel::Sinc, d);
    const auto gauss = decimationKernel(OversamplingKernel::Gaussian, d);
    const struct {
        int tap;
        float value;
    } sincTaps[] = {{1, -3.18929997e-05f}, {8, -1.36186322e-02f}, {15, 3.13852668e-01f}, {16, 4.69999999e-01f},
                    {17, 3.13852668e-01f}, {24, -1.36186322e-02f}, {31, -3.18929997e-05f}},
      gaussTaps[] = {{13, 2.25061769e-09f}, {14, 1.28207816e-04f}, {15, 9.14354920e-02f}, {16, 8.16872597e-01f},
                     {17, 9.14354920e-02f}, {18, 1.28207816e-04f}, {19, 2.25061769e-09f}};
    // Tap 17 is u = 1: sin(2 pi * 0.235) / pi = 0.31690 times the Hann weight 0.99039 gives
    // 0.31385. The Gaussian gets the same weight: exp(-(2 pi * 0.235)^2) * 0.99039 = 0.11193, the
    // ratio of its taps 17 and 16.
    for (const auto& t : sincTaps) EXPECT_NEAR(sinc[t.tap], t.value, std::abs(t.value) * 2e-7) << "sinc tap " << t.tap;
    for (const auto& t : gaussTaps) EXPECT_NEAR(gauss[t.tap], t.value, std::abs(t.value) * 2e-7) << "gauss tap " << t.tap;
}

TEST(DecimationKernel, GaussianHasUnitGainNoOvershootNoSubnormals)
{
    for (int s : {11, 15, 20, 40}) {
        for (int L : {2, 4, 8}) {
            SCOPED_TRACE(::testing::Message() << "s " << s << " x" << L);
            const auto d = kx::parameters::designDecimator(s, L);
            const auto h = decimationKernel(OversamplingKernel::Gaussian, d);
            double sum = 0.0;
            for (float v : h) {
                EXPECT_GE(v, 0.0f);
                EXPECT_FALSE(isSubnormal(v));
                sum += v;
            }
            EXPECT_NEAR(sum, 1.0, 1e-6);
            EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), d.fir.taps / 2);
        }
    }
}

TEST(DecimationKernel, RefusesShortBuffersAndEmptyDesigns)
{
    const auto d = kx::parameters::designDecimator(11, 2);
    std::vector<float> kernel(d.fir.taps - 1, -99.0f);
    EXPECT_FALSE(kx::parameters::fillDecimationKernel(OversamplingKernel::Sinc, d.fir, kernel));
    for (float v : kernel) EXPECT_EQ(v, -99.0f);
    // A default-constructed design must be refused as well, so that a caller cannot take an
    // untouched buffer for a kernel.
    EXPECT_FALSE(kx::parameters::fillDecimationKernel(OversamplingKernel::Gaussian, kx::parameters::FirDecimatorDesign{}, kernel));
}

} // namespace
