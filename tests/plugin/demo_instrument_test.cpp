// The demo instrument as a host plays it: kestrix-host renders the built demo bundle to a
// WAVE file, and the sound is measured there (pitch from zero crossings, the envelope's
// top on the samples), independent of the modules' formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "WavFile.h"
#include "common/Measure.h"

namespace {

namespace fs = std::filesystem;

// Channel 0 of what `kestrix-host render <demo> <arguments>` writes; empty when it fails.
std::vector<float> render(const std::string& arguments, int& rate)
{
    static int serial = 0;
    const fs::path wav = fs::temp_directory_path() / ("kx-demo-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".wav");
    const std::string command = std::string(KX_HOST_PROGRAM) + " render " + KX_DEMO_BUNDLE + " " + arguments + " --out " +
                                wav.string() + " > /dev/null 2>&1";
    kx::host::WavData data;
    std::string error;
    if (std::system(command.c_str()) != 0 || !kx::host::readWav(wav.string(), data, error))
        return {};
    fs::remove(wav);
    rate = data.sampleRate;
    std::vector<float> left(data.frames());
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = data.samples[i * static_cast<size_t>(data.channels)];
    return left;
}

using kxtest::peak;

} // namespace

TEST(DemoInstrument, KeysPlayAtPitchAt48kHz)
{
    for (auto [key, hz] : {std::pair{69, 440.0}, std::pair{60, 261.6255653}}) {
        SCOPED_TRACE(key);
        int rate = 0;
        const std::vector<float> out = render("--notes " + std::to_string(key) + ":0:1 --rate 48000 --tail 0", rate);
        ASSERT_EQ(out.size(), 48000u);
        EXPECT_GT(peak(out, 0, out.size()), 0.01f);
        EXPECT_LT(std::fabs(kxtest::cents(kxtest::zeroCrossingHz(out, 4800, out.size(), rate), hz)), 0.1);
    }
}

TEST(DemoInstrument, AttackAtZeroVoltsThenExactSilenceAfterTheRelease)
{
    // Key 0 (8.2 Hz): over the attack the saw hardly moves, so the largest magnitude marks
    // the envelope's top, the attack's last sample. The note starts at frame 0 and lasts
    // 0.2 s; the release (4 V from the sustain at 7 V) is over well within 0.3 s more.
    for (auto [hostRate, samples] : {std::pair{48000, 472}, std::pair{44100, 434}}) {
        SCOPED_TRACE(hostRate);
        int rate = 0;
        const std::vector<float> out = render("--notes 0:0:0.2 --rate " + std::to_string(hostRate) + " --tail 0.6", rate);
        ASSERT_EQ(rate, hostRate);
        ASSERT_GT(out.size(), 2048u);
        size_t top = 0;
        for (size_t i = 0; i < 2048; ++i)
            if (std::fabs(out[i]) > std::fabs(out[top]))
                top = i;
        EXPECT_EQ(static_cast<int>(top) + 1, samples);
        const auto released = static_cast<size_t>(0.5 * rate);
        EXPECT_EQ(peak(out, released, out.size()), 0.0f);
    }
}

TEST(DemoInstrument, HostParametersReachThePatch)
{
    // Parameter 6 is the volume: at 0 the output is exactly silent. Parameter 0 is the
    // cut-off: low, it takes most of the saw's upper harmonics (a smaller peak).
    int rate = 0;
    const std::vector<float> plain = render("--notes 57:0:0.5 --tail 0", rate);
    const std::vector<float> quiet = render("--notes 57:0:0.5 --tail 0 --param 6=0", rate);
    const std::vector<float> dark = render("--notes 57:0:0.5 --tail 0 --param 0=0.3", rate);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(quiet.size(), plain.size());
    ASSERT_EQ(dark.size(), plain.size());
    EXPECT_GT(peak(plain, 0, plain.size()), 0.01f);
    EXPECT_EQ(peak(quiet, 0, quiet.size()), 0.0f);
    EXPECT_LT(peak(dark, 0, dark.size()), 0.5f * peak(plain, 0, plain.size()));
}
