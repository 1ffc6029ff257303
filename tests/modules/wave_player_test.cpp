// "Wave Player": playback measured from the rendered audio against the file's own samples
// (frame-exact at 5 V, an octave per volt by zero crossings), the sustain loop while the gate
// is high, restarts at the exact sample of each rise, silence and sleep after the end until the
// next rise, the refusals with their messages, and no allocation while it streams.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "foundation/UnicodeConversions.h"
#include "modules/ug_wave_player.h"
#include "support/ModuleBench.h"
#include "support/WaveFixtures.h"

using namespace kx::foundation;

using namespace kx::modules;

using namespace kxtest;

namespace {

constexpr float kRate = 48000.0f;

// 0.5 x the file's sample: a full-scale sample plays as 5 V.
float played(int64_t frame, int channel) { return 0.5f * static_cast<float>(sampleValue(frame, channel)) / 32768.0f; }

class Player {
public:
    // The resource folder is the temporary folder, or its folder `sub`.
    explicit Player(const Bytes& file, const std::wstring& name = L"in.wav", const std::string& sub = "")
    {
        const std::string resources = sub.empty() ? folder_.path() : folder_.makeFolder(sub);
        writeFile(folder_, sub.empty() ? "in.wav" : sub + "/in.wav", file);
        bench_ = std::make_unique<ModuleBench>(
            L"Wave Player", ModuleBench::Options{.sampleRate = kRate, .blockSize = 64, .resourceFolder = PathToWide(resources)});
        bench_->setText(L"File Name", name, 0);
    }
    ModuleBench& operator*() { return *bench_; }
    ModuleBench* operator->() { return bench_.get(); }
    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
    std::unique_ptr<ModuleBench> bench_;
};

Bytes counting(int64_t frames, int channels, uint32_t rate = 48000)
{
    return WaveBuilder().fmt(1, channels, rate, 16).data(countingPcm16(frames, channels)).bytes();
}

TEST(WavePlayer, PlaysAtItsOwnRateFrameExactlyThenFallsSilentAndSleeps)
{
    // The resource folder's name is bytes: one that is not UTF-8 works the same.
    const struct {
        int channels;
        const char* folder;
    } rows[] = {{1, ""}, {2, "lat\xFCn"}};
    for (const auto& [channels, folder] : rows) {
        SCOPED_TRACE(channels);
        constexpr int64_t kFrames = 10000;  // a few window refills
        Player player(counting(kFrames, channels), L"in.wav", folder);
        player->run(10500);
        const auto& left = player->output(L"Left Out");
        const auto& right = player->output(L"Right Out");
        for (int64_t i = 0; i < 10500; ++i) {
            const float l = i < kFrames ? played(i, 0) : 0.0f;
            const float r = i < kFrames ? played(i, channels - 1) : 0.0f;
            ASSERT_NEAR(left[static_cast<size_t>(i)], l, 1e-9) << i;
            ASSERT_NEAR(right[static_cast<size_t>(i)], r, 1e-9) << i;
        }
        EXPECT_EQ(player->states(L"Left Out"), (std::vector<StateSent>{{0, STATE_STREAMING}, {kFrames, STATE_ONE_CHANGE}}));
        EXPECT_TRUE(player->isAsleep());
        EXPECT_TRUE(player->messages().empty());
    }
}

// Frequency from the rising zero crossings of the output (placed between samples), from `from` on.
double measuredHz(const std::vector<float>& out, size_t from)
{
    double first = -1.0, last = -1.0;
    int periods = -1;
    for (size_t i = from + 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
            const double at = static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
            (first < 0.0 ? first : last) = at;
            ++periods;
        }
    return periods > 0 ? periods * kRate / (last - first) : 0.0;
}

TEST(WavePlayer, PitchFollowsOneVoltPerOctave)
{
    // A 480 Hz sine (100 frames a period), long enough for the slowest row.
    std::vector<int> sine;
    for (int f = 0; f < 40000; ++f)
        sine.push_back(static_cast<int>(std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * (f + 0.25) / 100.0))));
    const Bytes file = WaveBuilder().fmt(1, 1, 48000, 16).data(pcm16(sine)).bytes();
    struct Row {
        double volts;
        double hz;
    };
    for (const Row& row : {Row{5.0, 480.0}, Row{6.0, 960.0}, Row{4.0, 240.0}, Row{7.0, 1920.0}}) {
        SCOPED_TRACE(row.volts);
        Player player(file);
        player->setVolts(L"Pitch Shift", row.volts, 0);
        player->run(9600);
        EXPECT_NEAR(measuredHz(player->output(L"Left Out"), 100), row.hz, 1.0);
    }
    // A 22,050 Hz file at 44,100 Hz moves half a frame per sample.
    EXPECT_EQ(ug_wave_player::calcIncrement(22050.0f, 44100.0f, 0.5f), 1 << 23);
    EXPECT_EQ(ug_wave_player::calcIncrement(48000.0f, 48000.0f, 0.5f), 1 << 24);
}

TEST(WavePlayer, TheStepIsCappedBeforeItBecomesAnInteger)
{
    struct Row {
        const char* name;
        float pitch;
        int32_t step;
    };
    const Row rows[] = {
        {"100 V", 10.0f, ug_wave_player::kMaxStep},
        {"infinite", INFINITY, ug_wave_player::kMaxStep},
        {"-100 V", -10.0f, 0},
        {"NaN", NAN, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ug_wave_player::calcIncrement(48000.0f, 48000.0f, row.pitch), row.step) << row.name;

    // At the cap it runs through the file 127 frames a sample: 20,000 frames in 158 samples.
    Player player(counting(20000, 2));
    player->streamAudio(L"Pitch Shift", [](int64_t) { return 100.0f; }, 0);
    player->run(256);
    // (A little later: the frames a step carries past a span's end are not skipped in the next.)
    const StateSent end = player->states(L"Left Out").back();
    EXPECT_EQ(end.state, STATE_ONE_CHANGE);
    EXPECT_GE(end.time, 158);
    EXPECT_LE(end.time, 200);
}

TEST(WavePlayer, LoopsWhileTheGateIsHighThenPlaysOnToTheEnd)
{
    constexpr int64_t kFrames = 3000, kStart = 1000, kEnd = 2000, kRelease = 5300;
    Player player(WaveBuilder().fmt(1, 1, 48000, 16).data(countingPcm16(kFrames, 1)).smpl(kStart, kEnd).bytes());
    player->streamAudio(L"Gate", [](int64_t t) { return t < kRelease ? 1.0f : 0.0f; }, 0);
    player->run(9000);
    const auto& out = player->output(L"Left Out");
    // The model: frame after frame; at the loop end back to its start while the gate is high.
    int64_t frame = 0;
    for (int64_t n = 0; n < 9000; ++n) {
        if (frame == kEnd && n < kRelease)
            frame = kStart;
        const float expected = frame < kFrames ? played(frame, 0) : 0.0f;
        ASSERT_NEAR(out[static_cast<size_t>(n)], expected, 1e-9) << "sample " << n << " frame " << frame;
        ++frame;
    }
}

TEST(WavePlayer, EachRiseRestartsAtItsSample)
{
    // Rises at 20 and 40 inside the first block, then at 500 after a long low.
    Player player(counting(5000, 1));
    player->streamAudio(L"Gate", [](int64_t t) {
        return (t >= 20 && t < 30) || (t >= 40 && t < 300) || t >= 500 ? 1.0f : 0.0f;
    }, 0);
    player->run(1000);
    const auto& out = player->output(L"Left Out");
    for (int64_t i = 0; i < 1000; ++i) {
        float expected = 0.0f;  // the gate starts low: nothing before the first rise
        if (i >= 500)
            expected = played(i - 500, 0);
        else if (i >= 40)
            expected = played(i - 40, 0);  // a fall does not stop playback
        else if (i >= 20)
            expected = played(i - 20, 0);
        ASSERT_NEAR(out[static_cast<size_t>(i)], expected, 1e-9) << i;
    }
}

TEST(WavePlayer, AfterTheEndItStaysSilentAsleepUntilTheNextRise)
{
    Player player(counting(300, 1));
    player->run(640);
    EXPECT_TRUE(player->isAsleep());
    player->setVolts(L"Gate", 0.0, 1000);
    player->setVolts(L"Gate", 10.0, 1010);
    player->run(1000);
    const auto& out = player->output(L"Left Out");
    for (int64_t i = 300; i < 1010; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
    for (int64_t i = 1010; i < 1640; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(i)], i < 1310 ? played(i - 1010, 0) : 0.0f, 1e-9) << i;
    EXPECT_TRUE(player->isAsleep());

    // A gate held low: silence, and asleep after one block.
    Player idle(counting(300, 1));
    idle->setVolts(L"Gate", 0.0, 0);
    idle->run(256);
    EXPECT_TRUE(idle->isAsleep());
    EXPECT_LE(idle->sleepLog().front().time, 128);
    for (float v : idle->output(L"Left Out"))
        ASSERT_EQ(v, 0.0f);
}

TEST(WavePlayer, RefusedFilesAreReportedAndSilent)
{
    struct Row {
        const char* name;
        Bytes file;
        const wchar_t* fileName;
        std::wstring message;
    };
    const Row rows[] = {
        {"missing", counting(10, 1), L"missing.wav", L"Can't open: missing.wav. Check: filename is correct, check it's a WAVE file"},
        {"unsupported", WaveBuilder().fmt(0xFFFE, 1, 48000, 16).data(pcm16({1})).bytes(), L"in.wav",
         L"This WAVE file format is not supported.  Convert it to PCM or Float"},
        {"three channels", counting(10, 3), L"in.wav", L"Multichannel WAVE file format is not supported"},
        {"sample rate 0", counting(10, 1, 0), L"in.wav", L"Can't open: in.wav. Its sample rate is 0"},
        {"outside the resource folder", counting(10, 1), L"../in.wav",
         L"Can't open: ../in.wav. Check: filename is correct, check it's a WAVE file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Player player(row.file, row.fileName);
        player->run(256);
        ASSERT_EQ(player->messages().size(), 1u);
        const std::wstring& text = player->messages()[0].first;
        EXPECT_EQ(text.substr(text.find(L" : ") + 3), row.message);
        for (float v : player->output(L"Left Out"))
            ASSERT_EQ(v, 0.0f);
        EXPECT_TRUE(player->isAsleep());
    }
}

TEST(WavePlayer, AFailingNameIsTriedAgainAndANameWithoutExtensionGetsWav)
{
    Player player(counting(10, 1), L"nothing-here");
    player->setText(L"File Name", L"nothing-here", 100);
    player->run(256);
    EXPECT_EQ(player->messages().size(), 2u);

    Player plain(counting(100, 1), L"in");
    plain->run(128);
    EXPECT_TRUE(plain->messages().empty());
    EXPECT_NEAR(plain->output(L"Left Out")[50], played(50, 0), 1e-9);
}

TEST(WavePlayer, StreamsWithoutAllocating)
{
    Player player(counting(200000, 2));
    player->streamAudio(L"Pitch Shift", [](int64_t t) { return 0.5f + 0.05f * static_cast<float>(t % 1000) / 1000.0f; }, 0);
    player->run(256);  // the file opens (allocating) at its name's event
    const size_t before = player->allocationsWhileProcessing();
    player->run(48000);  // dozens of refills
    EXPECT_EQ(player->allocationsWhileProcessing(), before);
    EXPECT_NE(player->output(L"Left Out").back(), 0.0f);
}

} // namespace
