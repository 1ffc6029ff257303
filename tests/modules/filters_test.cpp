// The filters: coefficients measured from rendered responses (one-pole step, Moog DC gain and
// its operating point for large steps, all-pass magnitude and phase), the state-variable
// filter's frequency caps and output paths, settling and sleep, and stability for pitches that
// no coefficient may follow out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>

#include "foundation/UnicodeConversions.h"
#include "modules/ug_filter_1pole.h"
#include "modules/ug_filter_sv.h"
#include "support/ModuleBench.h"

using namespace kx::foundation;
using namespace kx::engine;

using namespace kx::modules;

using namespace kxtest;

namespace {

constexpr double kPi = 3.141592653589793;

// Uniform noise in [-0.5, 0.5), the same sequence for every call with a seed.
std::function<float(int64_t)> noise(uint32_t seed)
{
    auto generator = std::make_shared<std::mt19937>(seed);
    auto values = std::make_shared<std::vector<float>>();
    return [generator, values](int64_t t) {
        while (static_cast<int64_t>(values->size()) <= t)
            values->push_back(std::uniform_real_distribution<float>(-0.5f, 0.5f)(*generator));
        return (*values)[static_cast<size_t>(t)];
    };
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

} // namespace

TEST(OnePoleFilter, CoefficientMeasuredFromTheStepResponse)
{
    struct Row {
        const char* name;
        int freqScale;
        double volts;
        double hz;
    } const rows[] = {
        {"5 V per octave is 440 Hz", 0, 5.0, 440.0},
        {"2 V per octave", 0, 2.0, 55.0},
        {"0.5 V per kHz is 500 Hz", 1, 0.5, 500.0},
        {"14 V per octave is capped", 0, 14.0, 0.495 * 44100.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleBench bench(L"1 Pole LP", {.sampleRate = 44100.0f});
        bench.setValue(L"Freq Scale", row.freqScale);
        bench.setVolts(L"Pitch", row.volts);
        bench.streamAudio(L"Signal", [](int64_t) { return 1.0f; });
        bench.run(64);
        // From y = 0 a unit step gives y[n] = 1 - a^(n + 1).
        const std::vector<float>& y = bench.output(L"Output");
        const double expected = std::exp(-2.0 * kPi * row.hz / 44100.0);
        EXPECT_NEAR(1.0 - y[0], expected, 2e-5);
        EXPECT_NEAR((1.0 - y[2]) / (1.0 - y[1]), expected, 2e-4);
    }
    // The table entry at 5 V itself: 440 Hz at 44.1 kHz is a = e^(-2 pi 440 / 44100) = 0.93924.
    ModuleBench bench(L"1 Pole LP", {.sampleRate = 44100.0f});
    bench.open();
    EXPECT_NEAR(static_cast<ug_filter_1pole&>(bench.module()).coefficient(0.5f), 0.93924, 1e-5);
}

TEST(OnePoleFilter, StaticInputPassesAtOnceThenSleeps)
{
    for (const wchar_t* id : {L"1 Pole LP", L"1 Pole HP"}) {
        SCOPED_TRACE(WStringToUtf8(id));
        const bool highPass = std::wstring(id) == L"1 Pole HP";
        ModuleBench bench(id, {.blockSize = 64});
        bench.setVolts(L"Signal", 3.0);
        bench.run(256);
        const std::vector<float>& y = bench.output(L"Output");
        EXPECT_EQ(y[0], highPass ? 0.0f : 0.3f);  // no start-up transient
        EXPECT_EQ(y[255], highPass ? 0.0f : 0.3f);
        EXPECT_EQ(bench.states(L"Output"), (std::vector<StateSent>{{0, STATE_STREAMING}, {128, STATE_ONE_CHANGE}}));
        EXPECT_EQ(bench.sleepLog(), (std::vector<SleepChange>{{128, true}}));
    }
}

TEST(Filters, NegativePitchPerKilohertzStaysStable)
{
    // Below 0 V per kHz a filter must not turn into an oscillator, on the fixed and the
    // per-sample paths alike.
    struct Row {
        const wchar_t* id;
        const wchar_t* output;
    } const rows[] = {
        {L"1 Pole LP", L"Output"}, {L"1 Pole HP", L"Output"}, {L"All Pass", L"Output"},
        {L"Moog Filter", L"Output"}, {L"SV Filter", L"Low Pass"},
    };
    for (const Row& row : rows)
        for (bool streamingPitch : {false, true}) {
            SCOPED_TRACE(WStringToUtf8(row.id) + (streamingPitch ? ", streaming pitch" : ""));
            ModuleBench bench(row.id, {.sampleRate = 44100.0f});
            bench.setValue(L"Freq Scale", 1);
            if (streamingPitch)
                bench.streamAudio(L"Pitch", [](int64_t t) { return -0.2f - 0.0001f * static_cast<float>(t % 50); });
            else
                bench.setVolts(L"Pitch", -3.0);
            bench.streamAudio(L"Signal", noise(7));
            bench.run(4096);
            const std::vector<float>& y = bench.output(row.output);
            float largest = 0.0f;
            for (float v : y) {
                ASSERT_TRUE(std::isfinite(v));
                largest = std::max(largest, std::fabs(v));
            }
            EXPECT_LT(largest, 2.0f);
        }
}

TEST(AllPassFilter, MagnitudeIsOneAtEveryFrequency)
{
    // Periods of 480, 48 and 8 samples at 48 kHz; the window holds whole periods.
    for (double hz : {100.0, 1000.0, 6000.0})
        for (double resonanceVolts : {0.0, 5.0, 10.0})
            for (double pitchVolts : {2.0, 5.0, 8.0}) {
                SCOPED_TRACE(std::to_string(hz) + " Hz, pitch " + std::to_string(pitchVolts) + " V, resonance " +
                             std::to_string(resonanceVolts) + " V");
                ModuleBench bench(L"All Pass", {.sampleRate = 48000.0f});
                bench.setVolts(L"Pitch", pitchVolts);
                bench.setVolts(L"Resonance", resonanceVolts);
                bench.streamAudio(L"Signal",
                                  [hz](int64_t t) { return static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * t / 48000.0)); });
                bench.run(12000);
                const std::vector<float>& y = bench.output(L"Output");
                EXPECT_NEAR(rms(y, 4800, 12000) / (0.5 / std::sqrt(2.0)), 1.0, 1e-4);
            }
}

TEST(AllPassFilter, PhaseFollowsTheCutoff)
{
    // A second-order all-pass has its poles at the cut-off's angle, 2 pi fc / sr, and the
    // radius r = e^(-pi bw fc / sr), bw = 1.5 x resonance + 0.5; its phase at f is that of
    // (r^2 - 2 r cos(theta) z^-1 + z^-2) / (1 - 2 r cos(theta) z^-1 + r^2 z^-2). The phase of
    // the rendered sine, an octave below the cut-off, at it and an octave above, must be that
    // within 3 degrees (the tables' interpolation is off by up to 2 degrees at a narrow
    // cut-off; a cut-off off by an octave moves the phase by about 90 degrees).
    constexpr double kRate = 48000.0;
    for (double pitchVolts : {5.0, 7.0})
        for (double resonanceVolts : {0.0, 5.0, 10.0})
            for (double ratio : {0.5, 1.0, 2.0}) {
                const double fc = 440.0 * std::exp2(pitchVolts - 5.0);
                const double hz = fc * ratio;
                SCOPED_TRACE(std::to_string(hz) + " Hz, pitch " + std::to_string(pitchVolts) + " V, resonance " +
                             std::to_string(resonanceVolts) + " V");
                ModuleBench bench(L"All Pass", {.sampleRate = static_cast<float>(kRate)});
                bench.setVolts(L"Pitch", pitchVolts);
                bench.setVolts(L"Resonance", resonanceVolts);
                bench.streamAudio(L"Signal", [hz](int64_t t) { return static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * t / kRate)); });
                bench.run(52800);
                const std::vector<float>& y = bench.output(L"Output");
                // y = A sin(wt + phi): sum y sin(wt) ~ cos(phi), sum y cos(wt) ~ sin(phi).
                double inPhase = 0.0, quadrature = 0.0;
                for (size_t t = 4800; t < y.size(); ++t) {
                    const double w = 2.0 * kPi * hz * static_cast<double>(t) / kRate;
                    inPhase += y[t] * std::sin(w);
                    quadrature += y[t] * std::cos(w);
                }
                const double measured = std::atan2(quadrature, inPhase);

                const double bw = std::clamp(1.5 * resonanceVolts / 10.0 + 0.5, 0.5, 4.0);
                const double theta = 2.0 * kPi * fc / kRate;
                const double r = std::exp(-kPi * bw * fc / kRate);
                const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);  // z^-1
                const std::complex<double> h = (r * r - 2.0 * r * std::cos(theta) * z1 + z1 * z1) /
                                               (1.0 - 2.0 * r * std::cos(theta) * z1 + r * r * z1 * z1);
                const double expected = std::arg(h);
                EXPECT_NEAR(std::remainder(measured - expected, 2.0 * kPi) * 180.0 / kPi, 0.0, 3.0)
                    << "measured " << measured * 180.0 / kPi << ", expected " << expected * 180.0 / kPi;
            }
}

TEST(MoogFilter, LargeStepsSettleWhereTheSoftLimitHoldsTheLoop)
{
    // At DC each of the first three stages passes its input, and the last gives
    // y4 = t - t^3 / 6 with t = (1 + k) x - k y4 and x = in - feedback y4. For large steps
    // the cubic decides where the loop settles; solved here by bisection, for 5 V pitch
    // (440 Hz, g = 2 x 440 / 44100, k = -1.6 g^2 + 3.6 g - 1) and 5 V resonance
    // (feedback 0.5 x e^((1 - (k + 1) / 2) x 1.386249)).
    const double g = 2.0 * 440.0 / 44100.0;
    const double k = -1.6 * g * g + 3.6 * g - 1.0;
    const double feedback = 0.5 * std::exp((1.0 - (k + 1.0) / 2.0) * 1.386249);
    for (double step : {1.0, 2.0, -4.0}) {
        SCOPED_TRACE(step);
        const auto residual = [&](double y4) {
            const double t = (1.0 + k) * (step - feedback * y4) - k * y4;
            return t - t * t * t / 6.0 - y4;
        };
        double lo = -1.5, hi = 1.5;  // the residual falls from + to - across the root
        for (int i = 0; i < 100; ++i)
            (residual(0.5 * (lo + hi)) > 0.0 ? lo : hi) = 0.5 * (lo + hi);
        ModuleBench bench(L"Moog Filter", {.sampleRate = 44100.0f});
        bench.streamAudio(L"Signal", [step](int64_t) { return static_cast<float>(step); });
        bench.run(22050);
        EXPECT_NEAR(bench.output(L"Output").back(), 0.5 * (lo + hi), 2e-4);
    }
}

TEST(MoogFilter, DcGainAtTheDefaultsAndSleepOnceSettled)
{
    // The ladder's stages pass DC; the feedback k x scale divides it by 1 + 0.5 x 3.81.
    ModuleBench streaming(L"Moog Filter", {.sampleRate = 44100.0f});
    streaming.streamAudio(L"Signal", [](int64_t) { return 0.01f; });
    streaming.run(22050);
    EXPECT_NEAR(streaming.output(L"Output").back() / 0.01f, 0.344, 1e-3);

    // A static input: the filter runs until its output holds still, announces it, sleeps.
    ModuleBench bench(L"Moog Filter", {.sampleRate = 44100.0f});
    bench.setAudio(L"Signal", 0.01f);
    bench.run(44100);
    EXPECT_NEAR(bench.output(L"Output").back() / 0.01f, 0.344, 1e-3);
    EXPECT_TRUE(bench.isAsleep());
    ASSERT_EQ(bench.states(L"Output").size(), 2u);
    EXPECT_EQ(bench.states(L"Output")[1].state, STATE_ONE_CHANGE);

    // Back to exactly 0: the decaying states are cleared and it sleeps again.
    bench.setAudio(L"Signal", 0.0f, bench.now());
    bench.run(44100);
    EXPECT_EQ(bench.output(L"Output").back(), 0.0f);
    EXPECT_TRUE(bench.isAsleep());
}

TEST(SvFilter, FrequencyFactorIsCappedByResonance)
{
    ModuleBench bench(L"SV Filter", {.sampleRate = 44100.0f});
    bench.open();
    auto& filter = static_cast<ug_filter_sv&>(bench.module());
    // Resonance limit (0.009 i + 2.5e-5 i^2 + 7.8) / 10 at i = 512 h.
    EXPECT_NEAR(filter.CalcMSF(0.0f), 0.78f, 1e-6);
    EXPECT_NEAR(filter.CalcMSF(0.5f), (0.009 * 256 + 2.5e-5 * 256 * 256 + 7.8) * 0.1, 1e-5);
    EXPECT_EQ(filter.CalcMSF(2.0f), filter.CalcMSF(0.9992f));
    EXPECT_EQ(ug_filter_sv::CalcQ(2.0f), ug_filter_sv::CalcQ(0.9992f));
    // 440 Hz: 2 pi f / sr; 10 V (14.08 kHz) runs into the limit.
    EXPECT_NEAR(filter.CalcFreqFactor(0.5f, 10.0f, false), 2.0 * kPi * 440.0 / 44100.0, 1e-5);
    EXPECT_EQ(filter.CalcFreqFactor(1.0f, 0.78f, false), 0.78f);
    EXPECT_EQ(filter.CalcFreqFactor(std::numeric_limits<float>::quiet_NaN(), 0.78f, false), 0.78f);
}

TEST(SvFilter, ResonanceAboveTheTopActsAsTheTopAndStaysStable)
{
    std::vector<float> outputs[2];
    const double resonances[] = {9.992, 25.0};
    for (int k = 0; k < 2; ++k) {
        ModuleBench bench(L"SV Filter", {.sampleRate = 44100.0f});
        bench.setVolts(L"Pitch", 10.0);
        bench.setVolts(L"Resonance", resonances[k]);
        bench.streamAudio(L"Signal", noise(3));
        bench.run(8192);
        outputs[k] = bench.output(L"Low Pass");
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    for (float v : outputs[0])
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f);
}

TEST(SvFilter, ComputesOnlyTheConnectedPassOutput)
{
    // Only "Low Pass" listened to: the other outputs are never written.
    ModuleBench lowOnly(L"SV Filter");
    lowOnly.leaveUnconnected(L"Hi Pass");
    lowOnly.leaveUnconnected(L"Band Pass");
    lowOnly.leaveUnconnected(L"Band Reject");
    lowOnly.streamAudio(L"Pitch", [](int64_t t) { return 0.5f + 0.001f * static_cast<float>(t % 7); });
    lowOnly.streamAudio(L"Signal", noise(1));
    lowOnly.run(256);
    EXPECT_NE(lowOnly.output(L"Low Pass")[200], 0.0f);
    EXPECT_EQ(lowOnly.output(L"Hi Pass")[200], 0.0f);

    // "Band Pass" connected: every output is computed, and band reject = high + low.
    ModuleBench all(L"SV Filter");
    all.leaveUnconnected(L"Hi Pass");
    all.leaveUnconnected(L"Band Reject");
    all.streamAudio(L"Signal", noise(1));
    all.run(256);
    const float low = all.output(L"Low Pass")[200];
    const float high = all.output(L"Hi Pass")[200];
    EXPECT_NE(high, 0.0f);
    EXPECT_NE(all.output(L"Band Pass")[200], 0.0f);
    EXPECT_EQ(all.output(L"Band Reject")[200], high + low);
}

TEST(SvFilter, SettlesOnAStaticInputWithBandRejectEqualToLowPass)
{
    ModuleBench bench(L"SV Filter", {.sampleRate = 44100.0f, .blockSize = 64});
    bench.streamAudio(L"Signal", noise(5));
    bench.setAudio(L"Signal", 0.25f, 256);
    bench.run(3 * 44100);
    EXPECT_TRUE(bench.isAsleep());
    EXPECT_EQ(bench.output(L"Low Pass").back(), 0.25f);
    EXPECT_EQ(bench.output(L"Band Reject").back(), 0.25f);
    EXPECT_EQ(bench.output(L"Band Pass").back(), 0.0f);
    EXPECT_EQ(bench.states(L"Low Pass").back().state, STATE_ONE_CHANGE);
}

TEST(SvFilter, FourSamplesAtATimeFollowTheRecurrence)
{
    // The block form against the recurrence sample by sample, across resonance and cut-off
    // up to the frequency limit of each resonance.
    const std::pair<float, float> settings[] = {{2.0f, 0.01f}, {2.0f, 0.2618f}, {2.0f, 0.78f},
                                                {0.5f, 0.2618f}, {0.5f, 1.4f}, {0.0016f, 0.05f}, {0.0016f, 1.8f}};
    for (auto [q, f] : settings) {
        SCOPED_TRACE(std::to_string(q) + " " + std::to_string(f));
        SvfLowPassBlock block;
        block.set(f, q);
        auto x = noise(11);
        float low = 0.1f, band = -0.05f, blockLow = low, blockBand = band;
        for (int n = 0; n < 4000; n += 4) {
            float in[4], out[4];
            for (int k = 0; k < 4; ++k)
                in[k] = x(n + k);
            block.run(blockLow, blockBand, in, out, 1);
            for (int k = 0; k < 4; ++k) {
                low += band * f;
                band += f * (in[k] - q * band - low);
                ASSERT_NEAR(out[k], low, 2e-4f * (1.0f + std::fabs(low))) << n + k;
            }
        }
    }
}
