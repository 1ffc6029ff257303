// "Oscillator": pitch measured from the audio for every key at three rates, silence above
// 0.445 of the rate, a saw's aliases measured in its spectrum, the pulse's levels and duty,
// the white noise generator bit for bit and the pink noise's slope, sync, phase modulation
// and pulse width, a fixed pitch that no block size changes, and inputs no signal should ever
// carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/Measure.h"
#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kxtest;

namespace {

enum Waveform { kSine = 0, kSaw = 1, kRamp = 2, kTriangle = 3, kPulse = 4, kWhite = 5, kPink = 6 };

double keyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }
double keyVolts(int key) { return 5.0 + (key - 69) / 12.0; }

std::vector<float> renderTone(float sampleRate, int waveform, double volts, int frames, bool smooth = true)
{
    ModuleBench bench(L"Oscillator", {.sampleRate = sampleRate, .blockSize = 512});
    bench.setValue(L"Waveform", waveform);
    bench.setValue(L"Smooth Peaks (Gibbs Effect)", smooth ? 1 : 0);
    bench.setVolts(L"Pitch", volts);
    bench.run(frames);
    return bench.output(L"Audio Out");
}

} // namespace

TEST(Oscillator, EveryKeyAtPitchOrSilent)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (int key = 0; key < 128; ++key) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, key " + std::to_string(key));
            const double hz = keyHz(key);
            if (hz < 0.445 * rate) {
                // Three periods, and at least 4096 samples: crossings near the top are coarse.
                const int frames = std::max(static_cast<int>(3.2 * rate / hz), 4096) + 64;
                const std::vector<float> y = renderTone(rate, kSine, keyVolts(key), frames);
                EXPECT_LT(std::fabs(cents(zeroCrossingHz(y, 64, y.size(), rate), hz)), 0.1);
            } else {
                const std::vector<float> y = renderTone(rate, kSaw, keyVolts(key), 1024);
                for (size_t i = 64; i < y.size(); ++i)
                    ASSERT_EQ(y[i], 0.0f) << i;
            }
        }
}

TEST(Oscillator, SawAliasesStayBelowMinus60dBc)
{
    for (float rate : {44100.0f, 48000.0f})
        for (double hz : {110.0, 440.0, 1000.0, 2093.0, 3520.0, 7040.0, 12000.0, 18000.0})
            for (bool smooth : {true, false}) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(hz) + " Hz tone" + (smooth ? ", smooth" : ""));
                const double volts = 5.0 + std::log2(hz / 440.0);
                const std::vector<float> y = renderTone(rate, kSaw, volts, 16384 + 256, smooth);
                const std::vector<double> power = powerSpectrum(y, 256, 16384);
                EXPECT_LT(worstNonHarmonicDb(power, rate, hz, 20.0, 20000.0, 6), -60.0);
            }
}

TEST(Oscillator, PerKilohertzPitch)
{
    // 3 V per kHz is 3 kHz; a negative pitch is 0 Hz (the output holds); 30 V is capped at
    // half the rate, where even the fundamental would alias: silence.
    ModuleBench bench(L"Oscillator", {.sampleRate = 48000.0f, .blockSize = 256});
    bench.setValue(L"Waveform", kSine);
    bench.setValue(L"Freq Scale", 1);
    bench.setVolts(L"Pitch", 3.0);
    bench.setVolts(L"Pitch", -2.0, 8192);
    bench.setVolts(L"Pitch", 30.0, 12288);
    bench.run(16384);
    const std::vector<float>& y = bench.output(L"Audio Out");
    EXPECT_LT(std::fabs(cents(zeroCrossingHz(y, 64, 8192, 48000.0), 3000.0)), 0.1);
    for (size_t i = 8193; i < 12288; ++i)
        ASSERT_EQ(y[i], y[8192]) << i;
    for (size_t i = 12288 + 40; i < y.size(); ++i)
        ASSERT_EQ(y[i], 0.0f) << i;

    // Per octave, -10 V and below stops the phase as well.
    const std::vector<float> stopped = renderTone(48000.0f, kSaw, -12.0, 512);
    for (size_t i = 100; i < stopped.size(); ++i)
        ASSERT_EQ(stopped[i], stopped[99]);
}

TEST(Oscillator, WhiteNoiseIsItsGeneratorBitForBit)
{
    ModuleBench bench(L"Oscillator", {.handle = 77});
    bench.setValue(L"Waveform", kWhite);
    bench.run(1000);
    const std::vector<float>& y = bench.output(L"Audio Out");
    uint32_t state = 77;
    for (size_t i = 0; i < y.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t bits = 0x3F800000u | (state & 0x7FFFFFu);
        float expected;
        std::memcpy(&expected, &bits, sizeof expected);
        ASSERT_EQ(y[i], expected - 1.5f) << i;
    }
}

TEST(Oscillator, PinkNoiseFallsThreeDecibelsAnOctave)
{
    // Power per bin averaged over 64 spectra of 8192 samples, in octave bands from 50 Hz.
    constexpr float kRate = 48000.0f;
    constexpr size_t kSize = 8192;
    constexpr size_t kSpectra = 64;
    ModuleBench bench(L"Oscillator", {.sampleRate = kRate, .blockSize = 512});
    bench.setValue(L"Waveform", kPink);
    bench.run(static_cast<int>(kSize * kSpectra + kSize));
    const std::vector<float>& y = bench.output(L"Audio Out");
    std::vector<double> power(kSize / 2 + 1, 0.0);
    for (size_t s = 0; s < kSpectra; ++s) {
        const std::vector<double> p = powerSpectrum(y, kSize + s * kSize, kSize);  // past the filters' start
        for (size_t i = 0; i < power.size(); ++i)
            power[i] += p[i];
    }
    const double binHz = kRate / static_cast<double>(kSize);
    auto bandDb = [&](double lowHz) {
        double sum = 0.0;
        int bins = 0;
        for (size_t i = static_cast<size_t>(std::ceil(lowHz / binHz)); static_cast<double>(i) * binHz < 2.0 * lowHz; ++i, ++bins)
            sum += power[i];
        return 10.0 * std::log10(sum / bins);
    };
    for (double lowHz = 50.0; 4.0 * lowHz <= kRate / 2.0; lowHz *= 2.0) {
        SCOPED_TRACE(std::to_string(lowHz) + " Hz");
        EXPECT_NEAR(bandDb(2.0 * lowHz) - bandDb(lowHz), -3.01, 0.5);
    }
}

TEST(Oscillator, PulseLevelsAndDutyFollowTheWidth)
{
    // A pulse of width w (signal units, -0.99 to 0.99) is high for D = (1 - w) / 2 of each
    // period; without DC its levels are 1 - D and -D. 100 Hz: periods of 480 samples.
    constexpr float kRate = 48000.0f;
    for (double widthVolts : {-5.0, 0.0, 5.0, 8.0})
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(std::to_string(widthVolts) + " V" + (streaming ? ", streaming" : ""));
            ModuleBench bench(L"Oscillator", {.sampleRate = kRate});
            bench.setValue(L"Waveform", kPulse);
            bench.setVolts(L"Pitch", 5.0 + std::log2(100.0 / 440.0));
            const auto w = static_cast<float>(widthVolts * 0.1);
            if (streaming)
                bench.streamAudio(L"Pulse Width", [w](int64_t) { return w; });
            else
                bench.setAudio(L"Pulse Width", w);
            bench.run(480 * 22);
            const std::vector<float>& y = bench.output(L"Audio Out");
            const std::vector<float> periods(y.begin() + 480 * 2, y.end());  // 20 whole periods
            const auto [lowest, highest] = std::minmax_element(periods.begin(), periods.end());
            const float middle = 0.5f * (*lowest + *highest);
            std::vector<float> high, low;
            for (float v : periods)
                (v > middle ? high : low).push_back(v);
            auto median = [](std::vector<float> v) {
                std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
                return v[v.size() / 2];
            };
            const double duty = (1.0 - widthVolts * 0.1) / 2.0;
            EXPECT_NEAR(static_cast<double>(high.size()) / static_cast<double>(periods.size()), duty, 0.005);
            EXPECT_NEAR(median(high), 1.0 - duty, 0.01);
            EXPECT_NEAR(median(low), -duty, 0.01);
        }
}

TEST(Oscillator, NonFinitePitchesCannotUpsetIt)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> pitches = {nan, inf, -inf, 1e30f, -1e30f, 0.5f, nan, 3.0f};
    for (int scale : {0, 1})
        for (int waveform : {kSine, kSaw, kRamp, kTriangle, kPulse}) {
            SCOPED_TRACE(std::to_string(scale) + " " + std::to_string(waveform));
            ModuleBench bench(L"Oscillator", {.blockSize = 8});
            bench.setValue(L"Waveform", waveform);
            bench.setValue(L"Freq Scale", scale);
            bench.streamAudio(L"Pitch", [&](int64_t t) { return pitches[static_cast<size_t>(t / 5) % pitches.size()]; });
            bench.streamAudio(L"Pulse Width", [&](int64_t t) { return pitches[static_cast<size_t>(t / 7) % pitches.size()]; });
            bench.streamAudio(L"Phase Mod", [&](int64_t t) { return pitches[static_cast<size_t>(t / 3) % pitches.size()]; });
            bench.streamAudio(L"Sync", [&](int64_t t) { return pitches[static_cast<size_t>(t / 2) % pitches.size()]; });
            bench.run(400);
            for (float v : bench.output(L"Audio Out"))
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
        }
    // Static values take the other path.
    for (float pitch : {nan, inf, -inf}) {
        ModuleBench bench(L"Oscillator");
        bench.setAudio(L"Pitch", pitch);
        bench.setAudio(L"Phase Mod", pitch);
        bench.setAudio(L"Sync", pitch, 100);
        bench.run(256);
        for (float v : bench.output(L"Audio Out"))
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Oscillator, HardSyncRestartsAtTheCrossing)
{
    // 100 Hz sine at 48 kHz: the phase after a reset is the part of a sample elapsed since
    // the crossing, times the increment.
    const double step = 100.0 / 48000.0;  // cycles per sample
    auto expectedAfterReset = [&](double fraction, int k) { return 0.5 * std::sin(2.0 * M_PI * (fraction + k) * step); };

    ModuleBench bench(L"Oscillator");
    bench.setValue(L"Waveform", kSine);
    bench.setValue(L"Sync X-Fade (Anti Alias)", 0);
    bench.setVolts(L"Pitch", 5.0 + std::log2(100.0 / 440.0));
    // A stream that rises between 299 and 300: -0.1 then +0.3, 3/4 of a sample elapsed.
    bench.streamAudio(L"Sync", [](int64_t t) { return t < 300 ? -0.1f : 0.3f; });
    bench.run(512);
    const std::vector<float>& y = bench.output(L"Audio Out");
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(y[static_cast<size_t>(300 + k)], expectedAfterReset(0.75, k), 1e-4) << k;

    // Exactly 0 is low; a static rise resets the phase at its sample, and the static value
    // is the sample a following stream measures its first crossing from.
    ModuleBench bench2(L"Oscillator");
    bench2.setValue(L"Waveform", kSine);
    bench2.setValue(L"Sync X-Fade (Anti Alias)", 0);
    bench2.setVolts(L"Pitch", 5.0 + std::log2(100.0 / 440.0));
    bench2.streamAudio(L"Sync", [](int64_t) { return -0.3f; });
    bench2.setAudio(L"Sync", 0.0f, 200);   // still low
    bench2.setAudio(L"Sync", -0.1f, 256);  // low, and the sample before the next stream
    bench2.streamAudio(L"Sync", [](int64_t) { return 0.1f; }, 320);
    bench2.run(512);
    const std::vector<float>& z = bench2.output(L"Audio Out");
    EXPECT_GT(std::fabs(z[200]), 0.05f);  // no reset at 0 V
    EXPECT_NEAR(z[320], expectedAfterReset(0.5, 0), 1e-4);
    EXPECT_NEAR(z[321], expectedAfterReset(0.5, 1), 1e-4);
}

TEST(Oscillator, SyncCrossfadeBlendsFourSamples)
{
    auto render = [](bool sync) {
        ModuleBench bench(L"Oscillator");
        bench.setValue(L"Waveform", kSaw);
        bench.setVolts(L"Pitch", 2.0);
        if (sync)
            bench.streamAudio(L"Sync", [](int64_t t) { return t < 300 ? 0.0f : 0.5f; });
        bench.run(512);
        return bench.output(L"Audio Out");
    };
    const std::vector<float> free = render(false);
    const std::vector<float> synced = render(true);
    // The rise from exactly 0 puts the crossing a whole sample back: the synced wave runs
    // one increment ahead of the free wave's start. The unsynced wave fades out over four
    // samples with weights 0.8 .. 0.2.
    const float weights[] = {0.8f, 0.6f, 0.4f, 0.2f};
    for (int k = 0; k < 4; ++k) {
        const size_t t = static_cast<size_t>(300 + k);
        const float fresh = free[static_cast<size_t>(k + 1)];
        EXPECT_NEAR(synced[t], free[t] * weights[k] + fresh * (1.0f - weights[k]), 1e-6) << k;
    }
    EXPECT_EQ(synced[310], free[11]);
}

TEST(Oscillator, PhaseModulationPulseWidthAndSmoothing)
{
    auto render = [](auto&& setUp) {
        ModuleBench bench(L"Oscillator");
        setUp(bench);
        bench.run(1024);
        return bench.output(L"Audio Out");
    };
    // Only the fractional part of Phase Mod x PM Depth counts: 1.5 acts like 0.5.
    const auto half = render([](ModuleBench& b) {
        b.setVolts(L"Phase Mod", 5.0);
        b.setVolts(L"PM Depth", 10.0);
    });
    const auto oneAndAHalf = render([](ModuleBench& b) {
        b.setVolts(L"Phase Mod", 7.5);
        b.setVolts(L"PM Depth", 20.0);
    });
    EXPECT_EQ(half, oneAndAHalf);

    // Pulse width beyond 9.9 V is 9.9 V.
    const auto wide = render([](ModuleBench& b) {
        b.setValue(L"Waveform", kPulse);
        b.setVolts(L"Pulse Width", 9.9);
    });
    const auto wider = render([](ModuleBench& b) {
        b.setValue(L"Waveform", kPulse);
        b.setVolts(L"Pulse Width", 30.0);
    });
    EXPECT_EQ(wide, wider);

    // Smooth Peaks reshapes the saw family only.
    for (int waveform : {kSine, kTriangle, kSaw}) {
        const auto smooth = render([&](ModuleBench& b) { b.setValue(L"Waveform", waveform); });
        const auto plain = render([&](ModuleBench& b) {
            b.setValue(L"Waveform", waveform);
            b.setValue(L"Smooth Peaks (Gibbs Effect)", 0);
        });
        EXPECT_EQ(smooth == plain, waveform != kSaw) << waveform;
    }
}

TEST(Oscillator, StreamsFromTheFirstSample)
{
    ModuleBench bench(L"Oscillator");
    bench.run(4096);
    EXPECT_EQ(bench.states(L"Audio Out"), (std::vector<StateSent>{{0, STATE_STREAMING}}));
    EXPECT_FALSE(bench.isAsleep());
}

// A fixed pitch is read several samples at a time with a sample-by-sample tail: how a block
// falls must not change a sample, and the ramp is the saw negated.
TEST(Oscillator, FixedPitchIsTheSameInAnyBlockSize)
{
    const auto render = [](int waveform, int blockSize) {
        ModuleBench bench(L"Oscillator", {.sampleRate = 48000.0f, .blockSize = blockSize});
        bench.setValue(L"Waveform", waveform);
        bench.setVolts(L"Pitch", keyVolts(57) + 0.013);
        bench.run(4000);
        std::vector<float> y = bench.output(L"Audio Out");
        // From the second block of the largest size on: the pitch set before the run and the
        // fade to its table are behind.
        y.erase(y.begin(), y.begin() + 1024);
        return y;
    };
    const std::vector<float> saw = render(kSaw, 512);
    ASSERT_GT(*std::max_element(saw.begin(), saw.end()), 0.3f);
    for (int blockSize : {512, 37, 12, 5}) {
        SCOPED_TRACE(blockSize);
        const std::vector<float> y = render(kSaw, blockSize);
        ASSERT_EQ(y.size(), saw.size());
        EXPECT_EQ(std::memcmp(y.data(), saw.data(), y.size() * sizeof(float)), 0);
        const std::vector<float> ramp = render(kRamp, blockSize);
        for (size_t i = 0; i < saw.size(); ++i)
            ASSERT_EQ(ramp[i], -saw[i]) << i;
    }
}
