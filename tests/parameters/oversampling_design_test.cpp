// Which filter a setting and a factor select, its size and latency, the shared
// table names, and the elliptic coefficient tables.
#include "parameters/oversampling/EllipticTables.h"
#include "parameters/oversampling/OversamplingKernels.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

using namespace kx::parameters;

namespace {

using kx::parameters::designDecimator;

// The setting and factor are inputs and the rest is expected. factorUsed is the factor after
// clamping and doubles as the expected latency.
struct IirCase {
    const char* name;
    int setting, factor;
    int order, band, sections, factorUsed;
};

// Checks the choice of table and the clamping, without running a filter.
TEST(OversamplingDesign, IirSettingsPickTableBandAndSections)
{
    // The bands follow the octave of the factor, floor(log2(factor)) - 1, held to 0 through 4.
    // Factor 31 gives 4 - 1 = 3, while 64 gives 6 - 1 = 5 and is held to 4. Settings 3, 5, 7 and 9
    // use their own order's full row; the other settings here fall back to order 5.
    const IirCase cases[] = {
        {"default x2", 7, 2, 7, 0, 4, 2},
        {"x3 uses band 0", 7, 3, 7, 0, 4, 3},
        {"x4", 7, 4, 7, 1, 4, 4},
        {"x6 uses band 1", 7, 6, 7, 1, 4, 6},
        {"x8", 7, 8, 7, 2, 4, 8},
        {"x16", 7, 16, 7, 3, 4, 16},
        {"x31", 7, 31, 7, 3, 4, 31},
        {"x32", 7, 32, 7, 4, 4, 32},
        {"x64 uses band 4", 7, 64, 7, 4, 4, 64},
        {"order 3", 3, 2, 3, 0, 2, 2},
        {"order 5", 5, 2, 5, 0, 3, 2},
        {"order 9", 9, 2, 9, 0, 5, 2},
        {"setting 1: first section of order 5", 1, 2, 5, 0, 1, 2},
        {"setting 4: two sections of order 5", 4, 8, 5, 2, 2, 8},
        {"setting 8 clamped to the row", 8, 2, 5, 0, 3, 2},
        {"setting 10 clamped at the table's end", 10, 32, 5, 4, 3, 32},
        {"setting 0: unfiltered", 0, 2, 5, 0, 0, 2},
        {"negative setting: unfiltered", -4, 4, 5, 1, 0, 4},
        {"factor 0 clamps to 1", 7, 0, 7, 0, 4, 1},
        {"huge factor clamps", 7, 100000, 7, 4, 4, kx::parameters::kMaxOversamplingFactor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = designDecimator(c.setting, c.factor);
        EXPECT_FALSE(d.isFir);
        EXPECT_EQ(d.iir.order, c.order);
        EXPECT_EQ(d.iir.band, c.band);
        EXPECT_EQ(d.iir.sections, c.sections);
        EXPECT_EQ(d.factor, c.factorUsed);
        // An IIR reports one outer sample of latency, which is L inner samples, whatever its
        // order.
        EXPECT_EQ(d.latencySamples, c.factorUsed);
    }
}

// The cutoff is in cycles per inner sample, where the outer Nyquist frequency is 0.5 / factor.
// Latency and settle are in inner samples.
struct FirCase {
    const char* name;
    int setting, factor;
    int taps;
    double cutoff;
    int latency, settle;
};

TEST(OversamplingDesign, FirSettingsGiveTapsCutoffAndLatency)
{
    // latency = N/2 + r and settle = N + L + r, with m = (N/2 + 13 L) mod L and r = L - m, worked by hand.
    const FirCase cases[] = {
        {"s11 x2", 11, 2, 32, 0.94 * 0.25, 18, 36},
        {"s11 x4", 11, 4, 64, 0.94 * 0.125, 36, 72},
        {"s15 x3", 15, 3, 768, 0.98 * 0.5 / 3, 387, 774},
        {"s16 x2", 16, 2, 1024, 0.99 * 0.25, 514, 1028},
        {"s19 x2", 19, 2, 8192, 0.99 * 0.25, 4098, 8196},
        {"s20 x4: twice the setting", 20, 4, 40, 0.99 * 0.125, 24, 48},
        {"s20 x3: the setting", 20, 3, 20, 0.99 * 0.5 / 3, 12, 25},
        {"s21 x2 rounds down", 21, 2, 20, 0.99 * 0.25, 12, 24},
        {"s21 x4 rounds up", 21, 4, 44, 0.99 * 0.125, 24, 50},
        {"s11 x1", 11, 1, 16, 0.94 * 0.5, 9, 18},
        {"huge setting clamps the taps", INT_MAX, 4, kx::parameters::kMaxDecimationTaps, 0.99 * 0.125, (1 << 19) + 4, (1 << 20) + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = designDecimator(c.setting, c.factor);
        // Fatal, since the FIR fields checked below describe the filter only when this flag is
        // set.
        ASSERT_TRUE(d.isFir);
        EXPECT_EQ(d.fir.taps, c.taps);
        // The tolerance only absorbs rounding from multiplying the same factors in another order.
        EXPECT_NEAR(d.fir.cutoff, c.cutoff, 1e-15);
        EXPECT_EQ(d.latencySamples, c.latency);
        EXPECT_EQ(d.firSettleSamples, c.settle);
    }
}

// Sweeps 450 combinations for the rules that the worked rows above show only one by one.
TEST(OversamplingDesign, FirAlignmentMakesWholeOuterSamples)
{
    for (int L = 1; L <= 9; ++L) {
        for (int s = 11; s <= 60; ++s) {
            SCOPED_TRACE(::testing::Message() << "L " << L << " s " << s);
            const auto d = designDecimator(s, L);
            // SincFilter::init refuses a tap count that is not a multiple of 4.
            EXPECT_EQ(d.fir.taps % 4, 0);
            // Interpolator and decimator delays must add up to whole outer samples, or a latency
            // given in outer samples would lose a fraction. At x3 with 20 taps, 39 + 12 = 51 inner
            // samples is 17 outer ones.
            EXPECT_EQ((kx::parameters::kUpsamplingDelayOuter * L + d.latencySamples) % L, 0);
            // The kernel's centre sits `latency` inner samples behind the newest output.
            EXPECT_EQ(d.fir.historyLead - d.fir.taps / 2, d.latencySamples);
            // The padding r runs from 1 to L and is not 0 even when the centre is already aligned:
            // 64 taps at x4 gives m = 0 and a full r = 4.
            EXPECT_GT(d.latencySamples, d.fir.taps / 2);
            // Together with the lead check this keeps historyLead at N + L or less, the limit
            // SincFilter::init accepts.
            EXPECT_LE(d.latencySamples, d.fir.taps / 2 + L);
        }
    }
}

// A table's contents depend on kernel kind and factor, and a decimation kernel's also on taps and
// cutoff. The names must tell all of these apart, and the exact text is pinned here.
TEST(OversamplingDesign, SharedTableNames)
{
    using kx::parameters::OversamplingKernel;
    EXPECT_EQ(kx::parameters::upsamplingTableName(OversamplingKernel::Sinc, 4), L"OversamplerIn-SINC 16 fac x4");
    EXPECT_EQ(kx::parameters::upsamplingTableName(OversamplingKernel::Gaussian, 2), L"OversamplerIn-GAUS 16 fac x2");
    EXPECT_EQ(kx::parameters::decimationKernelName(OversamplingKernel::Sinc, designDecimator(11, 4)), L"Oversampler-SINC 64 taps x4 k6");
    EXPECT_EQ(kx::parameters::decimationKernelName(OversamplingKernel::Gaussian, designDecimator(20, 2)), L"Oversampler-GAUS 20 taps x2 k1");
    // Same taps and factor, different cut-off: two kernels, so two names.
    const auto a = designDecimator(11, 4), b = designDecimator(32, 4);
    ASSERT_EQ(a.fir.taps, b.fir.taps);
    EXPECT_NE(kx::parameters::decimationKernelName(OversamplingKernel::Sinc, a), kx::parameters::decimationKernelName(OversamplingKernel::Sinc, b));
}

// The default table as published, one section per line: a0 a1 a2 b0 b1 b2.
const char* const kOrder7Text = R"(
1.0 -0.247611 0.967324 0.0362602 0.0325931 0.0362602
1.0 -0.384983 0.850946 1.0 0.145542 1.0
1.0 -0.773131 0.572053 1.0 -0.0578566 1.0
1.0 -0.565066 0.0 1.0 1.0 0.0
1.0 -1.48426 0.978107 0.00817263 -0.00568898 0.00817263
1.0 -1.49383 0.902946 1.0 -1.29886 1.0
1.0 -1.53801 0.743358 1.0 -1.40897 1.0
1.0 -0.787133 0.0 1.0 1.0 0.0
1.0 -1.86002 0.988239 0.0033365 -0.00531828 0.0033365
1.0 -1.84108 0.947678 1.0 -1.8108 1.0
1.0 -1.80767 0.861307 1.0 -1.8443 1.0
1.0 -0.89113 0.0 1.0 1.0 0.0
1.0 -1.96159 0.994005 0.00163738 -0.00309771 0.00163738
1.0 -1.94604 0.97316 1.0 -1.95175 1.0
1.0 -1.91416 0.927976 1.0 -1.96055 1.0
1.0 -0.944488 0.0 1.0 1.0 0.0
1.0 -1.98885 0.996986 0.000831285 -0.00163973 0.000831285
1.0 -1.97962 0.986448 1.0 -1.98788 1.0
1.0 -1.95979 0.963304 1.0 -1.99011 1.0
1.0 -0.97191 0.0 1.0 1.0 0.0
)";

// The order matches the columns of the published text, so values can be compared by position.
std::vector<double> sectionValues(const kx::parameters::EllipticSection& s)
{
    return {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2};
}

TEST(EllipticTables, DefaultTableIsBitExact)
{
    const auto table = kx::parameters::ellipticTable(7);
    // Five bands of four sections. Fatal, because the loop takes six words of text for each row.
    ASSERT_EQ(table.size(), 20u);
    std::istringstream text(kOrder7Text);
    for (size_t row = 0; row < table.size(); ++row) {
        SCOPED_TRACE(row);
        const auto values = sectionValues(table[row]);
        for (double value : values) {
            std::string word;
            ASSERT_TRUE(text >> word);
            // Exact equality works because strtod turns the decimal text into the nearest double,
            // as a correctly rounded literal in the table would be. A value that agreed only to
            // six digits would fail.
            EXPECT_EQ(value, std::strtod(word.c_str(), nullptr)) << word;
        }
    }
}

TEST(EllipticTables, SizesAndSectionLayout)
{
    const struct {
        int order;
        // Six doubles make 48 bytes a section, times five bands, times (order + 1) / 2 sections:
        // order 9 gives 48 * 5 * 5 = 1200. Padding or an extra field would show up here.
        size_t bytes;
    } tables[] = {{3, 480}, {5, 720}, {7, 960}, {9, 1200}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.order);
        const auto table = kx::parameters::ellipticTable(t.order);
        EXPECT_EQ(table.size_bytes(), t.bytes);
        const int per = kx::parameters::ellipticSectionsPerBand(t.order);
        // Fatal, because the loops index the table with it.
        ASSERT_EQ(per, (t.order + 1) / 2);
        for (int band = 0; band < kx::parameters::kEllipticBands; ++band) {
            for (int i = 0; i < per; ++i) {
                // Rows are grouped by band. For order 5, band 4 and section 2 give row 14, the
                // last of 15.
                const auto& s = table[band * per + i];
                EXPECT_EQ(s.a0, 1.0);
                // An odd order leaves one real pole, stored last as a first-order section. Its
                // numerator 1 + z^-1 puts a zero at the Nyquist frequency.
                if (i == per - 1) {
                    EXPECT_EQ(s.a2, 0.0);
                    EXPECT_EQ(s.b0, 1.0);
                    EXPECT_EQ(s.b1, 1.0);
                    EXPECT_EQ(s.b2, 0.0);
                    EXPECT_LT(std::abs(s.a1), 1.0); // a stable real pole
                } else {
                    // Equal outer coefficients make the product of the two zeros 1, as for a
                    // conjugate pair on the unit circle.
                    EXPECT_EQ(s.b2, s.b0);
                    // The first section alone carries the overall gain in its numerator. For order
                    // 7, band 0, its b0 of 0.0362602 brings the product of the four sections to
                    // about 1 at DC.
                    if (i > 0) {
                        EXPECT_EQ(s.b0, 1.0);
                    }
                    // For a conjugate pole pair a2 is the squared radius: 0.967324 means a radius
                    // of about 0.984.
                    EXPECT_GT(s.a2, 0.0);
                    EXPECT_LT(s.a2, 1.0); // poles inside the unit circle
                }
            }
        }
    }
    // Orders without a table give an empty span and zero sections, which callers can test for
    // before indexing.
    EXPECT_TRUE(kx::parameters::ellipticTable(4).empty());
    EXPECT_EQ(kx::parameters::ellipticSectionsPerBand(11), 0);
}

TEST(EllipticTables, DesignedTablesMatchPublishedRows)
{
    // Rows published with six significant digits; ours carry more.
    const struct {
        // The row counts from the start of the table. All rows used here lie in band 0, and row 4
        // of order 9 is that band's first-order section.
        int order;
        int row;
        double values[6];
    } rows[] = {
        {3, 0, {1.0, -0.192343, 0.833669, 0.340002, 0.0145516, 0.340002}},
        {3, 1, {1.0, -0.153665, 0.0, 1.0, 1.0, 0.0}},
        {5, 0, {1.0, -0.24094, 0.936528, 0.113756, 0.0559434, 0.113756}},
        {5, 1, {1.0, -0.48179, 0.628371, 1.0, -0.0385096, 1.0}},
        {5, 2, {1.0, -0.428028, 0.0, 1.0, 1.0, 0.0}},
        {9, 0, {1.0, -0.249304, 0.980177, 0.0114956, 0.0137158, 0.0114956}},
        {9, 4, {1.0, -0.647952, 0.0, 1.0, 1.0, 0.0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "order " << r.order << " row " << r.row);
        const auto values = sectionValues(kx::parameters::ellipticTable(r.order)[r.row]);
        for (int i = 0; i < 6; ++i) {
            char rounded[32];
            // Rounds our value to the published precision first, then compares as numbers, so that
            // "1" and 1.0 agree. A tolerance would be looser, as it would also accept a wrong last
            // digit.
            std::snprintf(rounded, sizeof rounded, "%.6g", values[i]);
            EXPECT_EQ(std::strtod(rounded, nullptr), r.values[i]) << values[i];
        }
    }
}

} // namespace
