// "Phase Dist Osc": pitch measured from the rendered wave, the shapes' bent phases read back
// from where the cosine reaches its extremes, the alternation of Wave1 and Wave2, the DC
// tracker, and silence for pitches too high (or not numbers) instead of a wrapped tone.
//
// The module subtracts a DC tracker d (d' = d + c (a - d), c = 2 sin(7 pi / rate)) from the
// bent cosine a, so the output y = a - d gives a back exactly: d' = d + c y.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "support/ModuleBench.h"

using namespace kxtest;

namespace {

enum Wave { kSaw = 0, kSquare, kPulse, kDblSine, kSawPulse, kReso1, kReso2, kReso3, kNone = -1 };

struct Setting {
    float sampleRate = 44000.0f;
    double pitchVolts = 5.0;  // 1 V per octave, 5 V = 440 Hz
    double depthVolts = 0.0;
    int wave1 = kSaw;
    int wave2 = kNone;
    int freqScale = 0;
};

std::vector<float> render(const Setting& s, int frames)
{
    ModuleBench bench(L"Phase Dist Osc", {.sampleRate = s.sampleRate, .blockSize = 64});
    bench.setVolts(L"Pitch", s.pitchVolts);
    bench.setVolts(L"Modulation Depth", s.depthVolts);
    bench.setValue(L"Wave1", s.wave1);
    bench.setValue(L"Wave2", s.wave2);
    bench.setValue(L"Freq Scale", s.freqScale);
    bench.run(frames, 100);
    return bench.output(L"Audio Out");
}

// The bent cosine before the DC tracker, rebuilt from the output.
std::vector<double> beforeTracker(const std::vector<float>& out, float sampleRate)
{
    const double c = 2.0 * std::sin(static_cast<double>(static_cast<float>(21.99115f / sampleRate)));
    std::vector<double> a(out.size());
    double d = 0.0;
    for (size_t t = 0; t < out.size(); ++t) {
        a[t] = out[t] + d;
        d += c * out[t];
    }
    return a;
}

// Frequency from the rising zero crossings (linearly interpolated) after `skip` samples.
double measuredHz(const std::vector<float>& y, float sampleRate, size_t skip)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t t = skip + 1; t < y.size(); ++t)
        if (y[t - 1] < 0.0f && y[t] >= 0.0f) {
            const double at = static_cast<double>(t - 1) + y[t - 1] / (y[t - 1] - y[t]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(sampleRate) / (last - first) : 0.0;
}

// Magnitude of the DFT bin k of a[from .. from + n).
double bin(const std::vector<double>& a, size_t from, size_t n, int k)
{
    std::complex<double> sum;
    for (size_t t = 0; t < n; ++t)
        sum += a[from + t] * std::polar(1.0, -2.0 * M_PI * k * static_cast<double>(t) / static_cast<double>(n));
    return std::abs(sum) / static_cast<double>(n);
}

// The sample of a cycle (of `period` samples from `from`) where a is lowest.
int lowest(const std::vector<double>& a, size_t from, int period)
{
    size_t best = from;
    for (size_t t = from; t < from + static_cast<size_t>(period); ++t)
        if (a[t] < a[best])
            best = t;
    return static_cast<int>(best - from);
}

// 1000-sample cycles at 44 kHz: 44 Hz, 5 + log2(0.1) volts. The phase wraps a sample after
// each thousand, so sample s of a cycle is at about (s - 1) / 1000 of it.
const double kVolts44Hz = 5.0 + std::log2(0.1);

} // namespace

TEST(PhaseDistOsc, PitchFollowsTheVoltageInBothScales)
{
    struct Row {
        double volts;
        int scale;
        double hz;
    };
    for (const Row& row : {Row{5.0, 0, 440.0}, Row{3.0, 0, 110.0}, Row{7.5, 0, 440.0 * std::pow(2.0, 2.5)}, Row{0.5, 1, 500.0},
                           Row{5.0, 1, 5000.0}}) {
        SCOPED_TRACE(testing::Message() << row.volts << " V, scale " << row.scale);
        const std::vector<float> y = render({.sampleRate = 48000.0f, .pitchVolts = row.volts, .freqScale = row.scale}, 9600);
        EXPECT_NEAR(measuredHz(y, 48000.0f, 200), row.hz, row.hz * 2e-4);
    }
}

TEST(PhaseDistOsc, DepthZeroIsAPureCosine)
{
    // 440 Hz at 44 kHz: 100 samples a cycle, so harmonics fall on bins 10k of 1000 samples.
    for (int wave : {kSaw, kSquare, kPulse, kSawPulse, kDblSine}) {
        SCOPED_TRACE(wave);
        const std::vector<float> y = render({.wave1 = wave}, 3000);
        const std::vector<double> a = beforeTracker(y, 44000.0f);
        const int fundamental = wave == kDblSine ? 20 : 10;
        EXPECT_NEAR(bin(a, 2000, 1000, fundamental), 0.25, 1e-3);  // a cosine of peak 0.5
        for (int k : {2, 3, 4})
            EXPECT_LT(bin(a, 2000, 1000, fundamental * k), 2.5e-4) << "harmonic " << k;
        EXPECT_LT(bin(a, 2000, 1000, 0), 1e-3);  // no DC before the tracker either
        // The tracker keeps the output centred: its peaks stay within 3 % of 0.5.
        const auto [lo, hi] = std::minmax_element(y.begin() + 2000, y.end());
        EXPECT_NEAR(*hi, 0.5f, 0.015f);
        EXPECT_NEAR(*lo, -0.5f, 0.015f);
    }
}

TEST(PhaseDistOsc, ShapesAtFullDepthReachTheirPhases)
{
    // 1000-sample cycles at depth 0.97 (9.7 V); a sample is 0.001 of a cycle. Where a shape's
    // bent phase passes 0.5 the cosine is lowest; where it rests on 0 or 1, highest.
    struct Row {
        const char* name;
        int wave;
        int lowestAt;                                // samples into the cycle (+-1)
        std::vector<std::pair<int, double>> levels;  // {sample, a} (+-0.01)
    };
    const Row rows[] = {
        {"Saw: phase 0.5 at 0.015", kSaw, 15, {{10, 0.5 * std::cos(2 * M_PI * 0.5 * 10 / 15.0)}, {500, 0.5 * std::cos(2 * M_PI * (0.5 + 0.5 * (500 - 15) / 985.0))}}},
        {"Square: a low plateau from 0.2575 to 0.7425", kSquare, -1, {{100, 0.5}, {240, 0.5}, {260, -0.5}, {500, -0.5}, {740, -0.5}, {760, 0.5}, {900, 0.5}}},
        {"Pulse: one dip at 0.5", kPulse, 500, {{100, 0.5}, {480, 0.5}, {520, 0.5}, {900, 0.5}}},
        {"Dbl Sine: a whole cycle by 0.015, then one more", kDblSine, -1, {{16, 0.5}, {509, -0.5}, {999, 0.5}}},
        {"Saw-Pulse: lowest at 0.5, up by 0.515", kSawPulse, 500, {{250, 0.0}, {520, 0.5}, {800, 0.5}}},
        {"Reso1: the first trough of a 10.7-fold cosine", kReso1, 47, {{0, 0.5}, {999, 0.5}}},
        {"Reso2: deepest near the middle", kReso2, 514, {{0, 0.5}, {999, 0.5}}},
        {"Reso3: full troughs over the first half", kReso3, -1, {{47, -0.5}, {140, -0.5}, {421, -0.5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<float> y = render({.pitchVolts = kVolts44Hz, .depthVolts = 9.7, .wave1 = row.wave}, 3000);
        const std::vector<double> a = beforeTracker(y, 44000.0f);
        if (row.lowestAt >= 0) {
            EXPECT_NEAR(lowest(a, 2000, 1000), row.lowestAt, 1);
        }
        for (const auto& [sample, level] : row.levels)
            EXPECT_NEAR(a[2000 + static_cast<size_t>(sample)], level, 0.01) << "at " << sample;
    }
}

TEST(PhaseDistOsc, DepthAboveNinePointSevenVoltsActsAsNinePointSeven)
{
    const std::vector<float> at97 = render({.pitchVolts = kVolts44Hz, .depthVolts = 9.7, .wave1 = kSaw}, 1500);
    const std::vector<float> at10 = render({.pitchVolts = kVolts44Hz, .depthVolts = 10.0, .wave1 = kSaw}, 1500);
    const std::vector<float> at25 = render({.pitchVolts = kVolts44Hz, .depthVolts = 25.0, .wave1 = kSaw}, 1500);
    EXPECT_EQ(at97, at10);
    EXPECT_EQ(at97, at25);
}

TEST(PhaseDistOsc, Wave1AndWave2AlternateCycleByCycle)
{
    const auto cycles = [](int wave2) {
        return beforeTracker(render({.pitchVolts = kVolts44Hz, .depthVolts = 9.7, .wave1 = kSaw, .wave2 = wave2}, 4000), 44000.0f);
    };
    const std::vector<double> alternating = cycles(kPulse);
    EXPECT_NEAR(lowest(alternating, 0, 1000), 15, 1);      // Saw
    EXPECT_NEAR(lowest(alternating, 1000, 1000), 500, 1);  // Pulse
    EXPECT_NEAR(lowest(alternating, 2000, 1000), 15, 1);   // Saw again
    EXPECT_NEAR(lowest(alternating, 3000, 1000), 500, 1);
    // Wave2 Saw, or None, gives the same cycle every time.
    for (int wave2 : {kSaw, kNone}) {
        const std::vector<double> same = cycles(wave2);
        for (size_t t = 0; t < 1000; t += 7)
            ASSERT_NEAR(same[1000 + t], same[2000 + t], 2e-3) << t;
    }
}

TEST(PhaseDistOsc, ChangingAWaveRestartsAtWave1WithoutResettingThePhase)
{
    ModuleBench bench(L"Phase Dist Osc", {.sampleRate = 44000.0f, .blockSize = 64});
    bench.setVolts(L"Pitch", kVolts44Hz);
    bench.setVolts(L"Modulation Depth", 9.7);
    bench.setValue(L"Wave1", kPulse);
    bench.setValue(L"Wave2", kReso1);
    bench.setValue(L"Wave2", kSaw, 1300);  // in cycle 1, a Reso1 cycle
    bench.run(4000, 100);
    const std::vector<double> a = beforeTracker(bench.output(L"Audio Out"), 44000.0f);
    // From 1300 the cycle is Wave1's (Pulse): high at 0.4 and 0.9 of the cycle; the cycle
    // still ends at 2000, and Wave2 (Saw) follows.
    EXPECT_NEAR(a[1400], 0.5, 0.01);
    EXPECT_NEAR(a[1900], 0.5, 0.01);
    EXPECT_NEAR(lowest(a, 1300, 700), 200, 1);
    EXPECT_NEAR(lowest(a, 2000, 1000), 15, 1);
    EXPECT_NEAR(lowest(a, 3000, 1000), 500, 1);
}

TEST(PhaseDistOsc, TooHighOrNotANumberIsSilent)
{
    // At 48 kHz the increment reaches the table's bound (0.445 of the rate) at 21381 Hz,
    // 10.603 V. Pitches far above it would have wrapped the 32-bit increment; from 120 V the
    // plain formula gave 0 Hz, a held level.
    for (double volts : {10.61, 11.0, 110.0, 119.0, 120.0, 500.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(volts);
        const std::vector<float> y = render({.sampleRate = 48000.0f, .pitchVolts = volts, .wave1 = kSaw}, 256);
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }));
    }
    const std::vector<float> below = render({.sampleRate = 48000.0f, .pitchVolts = 10.59}, 256);
    EXPECT_GT(*std::max_element(below.begin(), below.end()), 0.4f);  // 21.2 kHz still sounds
    // 1 V per kHz stops at half the rate, which is above the bound: silent.
    const std::vector<float> khz = render({.sampleRate = 48000.0f, .pitchVolts = 25.0, .freqScale = 1}, 256);
    EXPECT_TRUE(std::all_of(khz.begin(), khz.end(), [](float v) { return v == 0.0f; }));
}

TEST(PhaseDistOsc, AStreamingPitchGoesSilentWhileTooHighAndComesBack)
{
    ModuleBench bench(L"Phase Dist Osc", {.sampleRate = 48000.0f, .blockSize = 64});
    bench.setVolts(L"Modulation Depth", 0.0);
    bench.streamAudio(L"Pitch", [](int64_t t) { return t >= 1000 && t < 2000 ? 1.1f : 0.5f; });  // 11 V in between
    bench.run(3000, 100);
    const std::vector<float>& y = bench.output(L"Audio Out");
    EXPECT_TRUE(std::all_of(y.begin() + 1000, y.begin() + 2000, [](float v) { return v == 0.0f; }));
    const auto [lo, hi] = std::minmax_element(y.begin() + 2100, y.end());
    EXPECT_GT(*hi, 0.45f);
    EXPECT_LT(*lo, -0.45f);
    EXPECT_NEAR(measuredHz(std::vector<float>(y.begin() + 2000, y.end()), 48000.0f, 10), 440.0, 1.0);
    EXPECT_EQ(bench.allocationsWhileProcessing(), 0u);
}

TEST(PhaseDistOsc, AConstantWaveDecaysWithTheTracker)
{
    // Below -110 V the increment is 0: the phase rests at 0, the cosine at 0.5, and the output
    // is what the tracker leaves of it.
    const std::vector<float> y = render({.sampleRate = 48000.0f, .pitchVolts = -120.0}, 2000);
    const double c = 2.0 * std::sin(21.99115 / 48000.0);
    for (size_t t : {0u, 10u, 500u, 1999u})
        EXPECT_NEAR(y[t], 0.5 * std::pow(1.0 - c, static_cast<double>(t)), 1e-4) << t;
}
