// The host gets finite samples only: an output sample that is NaN or infinite goes out as 0
// and is counted. And a long, dense render of 128 voices that make NaN and infinities inside
// the patch: the output stays finite, and once the patch stops making them nothing of them
// is left in any module.
//
// The long render lasts KX_LONG_RENDER_SECONDS (3 s by default; 600 for the soak by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

#include "MidiFile.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "support/FixtureBundle.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

TEST(NonFiniteOutput, SamplesThatAreNotFiniteGoOutAsZeroAndAreCounted)
{
    // Host inputs straight to the outputs: what the engine gives the host is known exactly.
    auto p = fixture::running(fixture::bundle(fixture::factoryXml(false), fixture::readData("passthrough.kx.xml")), 48000.0,
                              4096);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->inputChannels(), 2);
    ASSERT_EQ(p->nonFiniteOutputSamples(), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Finite extremes pass untouched.
    const float values[] = {0.25f, -0.5f, FLT_MAX, -FLT_MAX, FLT_MIN, 1.0e30f, nan, inf, -inf, -0.75f, 0.0f};
    uint32_t seed = 5;
    int64_t expected = 0;
    for (int frames : {1, 63, 64, 65, 512, 4096}) {
        SCOPED_TRACE(frames);
        std::vector<float> sent[2];
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float v = values[(seed >> 16) % std::size(values)];
                p->input(c)[i] = v;
                sent[c].push_back(v);
                expected += std::isfinite(v) ? 0 : 1;
            }
        ASSERT_EQ(p->process(frames), kResultOk);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) {
                const float in = sent[c][static_cast<size_t>(i)];
                ASSERT_EQ(p->output(c)[i], std::isfinite(in) ? in : 0.0f) << "channel " << c << " sample " << i;
            }
        EXPECT_EQ(p->nonFiniteOutputSamples(), expected);
    }
}

// A Standard MIDI File, format 0, at the default 120 beats a minute with 960 ticks a beat:
// 1920 ticks a second. Events are {tick, bytes}, in time order.
std::string midiFile(const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& events)
{
    std::string track;
    int64_t last = 0;
    for (const auto& [tick, bytes] : events) {
        int64_t delta = tick - last;
        last = tick;
        uint8_t vlq[5];
        int n = 0;
        vlq[n++] = static_cast<uint8_t>(delta & 0x7F);
        while ((delta >>= 7) > 0)
            vlq[n++] = static_cast<uint8_t>(0x80 | (delta & 0x7F));
        while (n > 0)
            track += static_cast<char>(vlq[--n]);
        track.append(bytes.begin(), bytes.end());
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x03\xC0", 6) + "MTrk" +
           be32(static_cast<uint32_t>(track.size())) + track;
}

TEST(NonFiniteOutput, DenseVoicesThatMakeNaNAndInfinitiesKeepNoneOfThem)
{
    const char* env = std::getenv("KX_LONG_RENDER_SECONDS");
    const double seconds = env && std::atof(env) >= 3.0 ? std::atof(env) : 3.0;
    const double quietFrom = seconds - std::max(1.0, seconds / 4.0);  // CC 1 leaves 0 V for good
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    constexpr int kTicks = 1920;  // a second

    // Every 8 ms a note of 1 s (keys 24 to 119, so held keys are struck again and voices are
    // stolen); pitch bend every 5 ms; CC 74 every 10 ms; CC 1 every 10 ms, a triangle of 2 s
    // that rests on 0 for about 0.13 s at each bottom, then 127 from quietFrom on.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> events;
    const auto tick = [](double t) { return static_cast<int64_t>(std::llround(t * kTicks)); };
    for (int i = 0; 0.008 * i < seconds - 1.0; ++i) {
        const double t = 0.008 * i;
        const auto key = static_cast<uint8_t>(24 + (i * 37) % 96);
        events.push_back({tick(t), {0x90, key, static_cast<uint8_t>(40 + (i * 13) % 88)}});
        events.push_back({tick(t + 1.0), {0x80, key, 0}});
    }
    for (int i = 0; 0.005 * i < seconds; ++i) {
        const double t = 0.005 * i;
        const int bend = 8192 + static_cast<int>(8191.0 * std::sin(2.0 * std::numbers::pi * t / 1.3));
        events.push_back({tick(t), {0xE0, static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7)}});
    }
    for (int i = 0; 0.01 * i < seconds; ++i) {
        const double t = 0.01 * i;
        events.push_back({tick(t), {0xB0, 74, static_cast<uint8_t>(64 + std::lround(63.0 * std::sin(2.0 * std::numbers::pi * t / 3.1)))}});
        if (t < quietFrom) {
            const double phase = std::fmod(t / 2.0, 1.0);
            const long v = std::lround(135.0 * std::fabs(2.0 * phase - 1.0)) - 8;
            events.push_back({tick(t), {0xB0, 1, static_cast<uint8_t>(std::clamp(v, 0L, 127L))}});
        } else if (t < quietFrom + 0.01) {
            events.push_back({tick(t), {0xB0, 1, 127}});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<kx::host::TimedMidi> midi;
    std::string error;
    ASSERT_TRUE(kx::host::parseMidiFile(midiFile(events), midi, error)) << error;
    auto p = fixture::running(fixture::bundle(fixture::factoryXml(), fixture::readData("nonfinite_voices.kx.xml")), kRate, kBlock);
    ASSERT_TRUE(p);
    FUnknownPtr<IMidiMapping> mapping(p->controller());
    ASSERT_TRUE(mapping);
    std::vector<kx::host::Scheduled> schedule;
    kx::host::scheduleMidi(midi, kRate, mapping, schedule);

    kx::host::RenderSettings settings;
    settings.sampleRate = kRate;
    settings.block = kBlock;
    settings.frames = static_cast<int64_t>(seconds * kRate);
    settings.channels = 2;
    kx::host::WavData wav;
    std::vector<int64_t> counted;  // after each block
    ASSERT_TRUE(kx::host::render(*p, schedule, settings, wav, [&](double) { counted.push_back(p->nonFiniteOutputSamples()); },
                                 error))
        << error;

    for (size_t i = 0; i < wav.samples.size(); ++i)
        ASSERT_TRUE(std::isfinite(wav.samples[i])) << i;
    // The patch made them: the processor replaced some.
    ASSERT_FALSE(counted.empty());
    EXPECT_GT(counted.back(), 0);
    // From a quarter of a second after the divisor left 0 V (its slider glides 31 ms) no
    // module gives one out again, and the voices sound.
    const auto settled = static_cast<size_t>((quietFrom + 0.25) * kRate / kBlock);
    ASSERT_LT(settled, counted.size());
    EXPECT_EQ(counted.back(), counted[settled]) << "non-finite samples after the patch stopped making them";
    float peak = 0.0f;
    for (size_t i = (settled + 1) * kBlock * 2; i < wav.samples.size(); ++i)
        peak = std::max(peak, std::fabs(wav.samples[i]));
    EXPECT_GT(peak, 1e-3f);
    size_t blocksWithSome = 0;
    for (size_t b = 0; b < counted.size(); ++b)
        blocksWithSome += counted[b] > (b > 0 ? counted[b - 1] : 0) ? 1 : 0;
    std::printf("%.0f s, 128 voices: %lld non-finite output samples replaced, in %zu of %zu blocks; %lld of them after %.2f s\n",
                seconds, static_cast<long long>(counted.back()), blocksWithSome, counted.size(),
                static_cast<long long>(counted.back() - counted[settled]), static_cast<double>(settled * kBlock) / kRate);
}

} // namespace
