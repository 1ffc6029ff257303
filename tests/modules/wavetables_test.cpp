// The oscillator's band-limited tables: how many there are, how many harmonics each holds
// (counted in its spectrum), the increments that bound them, their names, and that a set is
// built once and found complete by later users.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "engine/SharedLookupTables.h"
#include "modules/ug_oscillator2.h"

using namespace kx::engine;

using namespace kx::modules;

namespace {

// Harmonics 1 .. 255 of one 512-sample cycle whose magnitude is at least 1e-5 of the
// fundamental's (or of the strongest, when the fundamental is absent).
std::vector<int> harmonicsPresent(const float* samples)
{
    static const std::vector<std::complex<double>> twiddle = [] {
        std::vector<std::complex<double>> w(512);
        for (int j = 0; j < 512; ++j)
            w[static_cast<size_t>(j)] = std::polar(1.0, -2.0 * M_PI * j / 512.0);
        return w;
    }();
    std::vector<double> magnitude(256);
    for (int n = 1; n < 256; ++n) {
        std::complex<double> sum;
        for (int j = 0; j < 512; ++j)
            sum += static_cast<double>(samples[j]) * twiddle[static_cast<size_t>((n * j) % 512)];
        magnitude[static_cast<size_t>(n)] = std::abs(sum);
    }
    std::vector<int> present;
    for (int n = 1; n < 256; ++n)
        if (magnitude[static_cast<size_t>(n)] > 1e-5 * magnitude[1])
            present.push_back(n);
    return present;
}

uint32_t upperFor(int topHarmonic) { return static_cast<uint32_t>(2147483648.0 / topHarmonic * std::pow(2.0, -1.0 / 6.0)); }

} // namespace

TEST(Wavetables, SetsHarmonicsAndBounds)
{
    struct Row {
        const char* name;
        int kind;
        bool smooth;
        std::vector<int> tops;  // the top harmonic of each table, fewest first
        int step;               // harmonic numbers present: every one, or every other
    } const rows[] = {
        {"sine", ug_oscillator2::kSineKind, true, {1}, 1},
        {"saw", ug_oscillator2::kSawKind, true, {1, 2, 3, 5, 8, 12, 17, 25, 36, 51, 73, 104, 148, 210, 256}, 1},
        {"plain saw", ug_oscillator2::kSawKind, false, {1, 2, 3, 5, 8, 12, 17, 25, 36, 51, 73, 104, 148, 210, 256}, 1},
        {"triangle", ug_oscillator2::kTriangleKind, false, {1, 3, 5, 9, 13, 19, 27, 39, 57, 81, 115, 163, 231, 255}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<SharedOscWaveTable> list;
        ug_oscillator2::FillWaveTable(44100, list, row.kind, row.smooth);
        ASSERT_EQ(list.size(), row.tops.size());
        const size_t m = list.size();
        for (size_t p = 0; p < m; ++p) {
            const ULookup* table = list[m - 1 - p].table;
            const int top = row.tops[p];
            SCOPED_TRACE(top);
            const float* samples = ug_oscillator2::tableSamples(table);
            // Guard samples repeat the cycle's start (to the precision of the angle step).
            EXPECT_NEAR(samples[512], samples[0], 3e-5);
            EXPECT_NEAR(samples[513], samples[1], 3e-5);
            const std::vector<int> present = harmonicsPresent(samples);
            ASSERT_FALSE(present.empty());
            EXPECT_EQ(present.front(), 1);
            EXPECT_EQ(present.back(), std::min(top, 255));
            EXPECT_EQ(present.size(), static_cast<size_t>((std::min(top, 255) - 1) / row.step + 1));
            // Upper bound: the top harmonic two semitones below half the rate.
            EXPECT_EQ(ug_oscillator2::tableBound(table, 1), upperFor(top));
            if (p + 1 < m) {
                // The next richer table takes over above its own upper bound ...
                const uint32_t richer = upperFor(row.tops[p + 1]);
                EXPECT_EQ(ug_oscillator2::tableBound(table, 2), richer);
                // ... and hands back one semitone lower.
                EXPECT_NEAR(ug_oscillator2::tableBound(table, 0), richer * std::pow(2.0, -1.0 / 12.0), 1.0);
            } else {
                EXPECT_EQ(ug_oscillator2::tableBound(table, 0), 0u);
                EXPECT_EQ(ug_oscillator2::tableBound(table, 2), 0u);
            }
        }
        // Every set's last table is fundamental-only, up to about 19.6 kHz at 44.1 kHz.
        EXPECT_EQ(ug_oscillator2::tableBound(list.back().table, 1), ug_oscillator2::kFundamentalOnlyLimit);
        EXPECT_NEAR(ug_oscillator2::kFundamentalOnlyLimit / 4294967296.0 * 44100.0, 19644.0, 1.0);
    }
    // The full saw covers fundamentals below about 76.7 Hz at 44.1 kHz.
    EXPECT_NEAR(upperFor(256) / 4294967296.0 * 44100.0, 76.7, 0.05);
}

TEST(Wavetables, NamesSilenceAndOneBuild)
{
    std::vector<SharedOscWaveTable> first;
    std::vector<SharedOscWaveTable> second;
    ug_oscillator2::FillWaveTable(32000, first, ug_oscillator2::kSawKind, true);
    ug_oscillator2::FillWaveTable(32000, second, ug_oscillator2::kSawKind, true);
    ASSERT_EQ(first.size(), 15u);
    ASSERT_EQ(second.size(), 15u);
    for (size_t k = 0; k < first.size(); ++k)
        EXPECT_EQ(first[k].table, second[k].table);  // found, not built again

    // Tables go by kind, index and smoothing flag; the rate is part of the key.
    LookupTable* t = nullptr;
    ugCreateSharedLookup(L"KxOsc2Wave2H0G1", t, 32000, 517, false, false, SLS_PROCESS_WIDE, nullptr);
    EXPECT_EQ(t, first[0].table);
    ugCreateSharedLookup(L"KxOsc2Wave2H14G1", t, 32000, 517, false, false, SLS_PROCESS_WIDE, nullptr);
    EXPECT_EQ(t, first[14].table);
    ugCreateSharedLookup(L"KxOsc2Wave2H0G1", t, 32001, 517, false, false, SLS_PROCESS_WIDE, nullptr);
    EXPECT_EQ(t, nullptr);

    // One silence for every rate: zero samples, bounds around the fundamental-only limit.
    ULookup* silence = ug_oscillator2::SilenceTable();
    ASSERT_NE(silence, nullptr);
    EXPECT_EQ(silence, ug_oscillator2::SilenceTable());
    EXPECT_EQ(ug_oscillator2::tableBound(silence, 1), 0xFFFFFFFFu);
    EXPECT_EQ(ug_oscillator2::tableBound(silence, 0), ug_oscillator2::kFundamentalOnlyLimit);
    EXPECT_EQ(ug_oscillator2::tableBound(silence, 2), ug_oscillator2::kFundamentalOnlyLimit);
    for (int j = 0; j < 514; ++j)
        ASSERT_EQ(ug_oscillator2::tableSamples(silence)[j], 0.0f);
    EXPECT_EQ(ug_oscillator2::chooseTable(first, ug_oscillator2::kFundamentalOnlyLimit + 1, silence), silence);
    EXPECT_EQ(ug_oscillator2::chooseTable(first, ug_oscillator2::kFundamentalOnlyLimit, silence), first.back().table);
    EXPECT_EQ(ug_oscillator2::chooseTable(first, 1000, silence), first.front().table);
}

TEST(Wavetables, ASetGoesWithItsLastEngineAndIsBuiltWholeForTheNext)
{
    // Engines by the address they ask with; a rate no other case uses.
    constexpr int kRate = 36011;
    int engineA = 0, engineB = 0, engineC = 0;
    SharedLookupTables& tables = SharedLookupTables::instance();
    const size_t before = tables.entryCount();
    std::vector<SharedOscWaveTable> a, b, c;
    ug_oscillator2::FillWaveTable(kRate, a, ug_oscillator2::kTriangleKind, false, &engineA);
    ug_oscillator2::FillWaveTable(kRate, b, ug_oscillator2::kTriangleKind, false, &engineB);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    const std::vector<float> richest(ug_oscillator2::tableSamples(a[0].table),
                                     ug_oscillator2::tableSamples(a[0].table) + 514);
    tables.release(&engineA);
    for (size_t k = 0; k < b.size(); ++k)
        EXPECT_EQ(b[k].table, a[k].table) << "kept for engine B";
    tables.release(&engineB);
    EXPECT_EQ(tables.entryCount(), before);

    // Found afresh, not in what was collected before the tables went (read under ASan).
    ug_oscillator2::FillWaveTable(kRate, c, ug_oscillator2::kTriangleKind, false, &engineC);
    ASSERT_EQ(c.size(), a.size());
    for (int j = 0; j < 514; ++j)
        ASSERT_EQ(ug_oscillator2::tableSamples(c[0].table)[j], richest[static_cast<size_t>(j)]) << j;
    tables.release(&engineC);
    EXPECT_EQ(tables.entryCount(), before);
}

TEST(Wavetables, PitchTables)
{
    const float* hz = ug_oscillator2::InitVoltToHzTable(48000);
    ASSERT_NE(hz, nullptr);
    EXPECT_FLOAT_EQ(hz[720], 440.0f);       // 5 V
    EXPECT_FLOAT_EQ(hz[0], 440.0f / 32768);  // -10 V
    EXPECT_FLOAT_EQ(hz[1057], 0.55f * 48000);
    const int32_t* increments = ug_oscillator2::InitPitchTable(48000);
    ASSERT_NE(increments, nullptr);
    EXPECT_NEAR(increments[0], 3520.0 * 4294967296.0 / 48000.0, 1.0);  // 8 V
}
