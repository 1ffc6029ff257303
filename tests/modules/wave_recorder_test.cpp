// "Wave Recorder": files checked by an independent reader (soxi, from sox) and by this
// system's own, the sample encodings, where files go and that none is ever truncated, a valid
// header at every moment (open, after each flush, limit, close, destructor), write errors
// reported once with what was written kept, and no allocation while recording.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/ug_base.h"
#include "foundation/UnicodeConversions.h"
#include "modules/WavFile.h"
#include "modules/ug_wave_recorder.h"
#include "support/ModuleBench.h"
#include "support/WaveFixtures.h"

using namespace kx::foundation;

using namespace kx::modules;

using namespace kxtest;

namespace {

// HOME points at a temporary folder for the test's lifetime, so recordings land there.
class WaveRecorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        savedHome_ = home ? std::make_unique<std::string>(home) : nullptr;
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (savedHome_)
            setenv("HOME", savedHome_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    std::string recording(const std::string& name) const { return home_.path() + "/.local/share/kestrix/recordings/" + name; }

    std::unique_ptr<ModuleBench> recorder(const std::wstring& name, int format = 0, double seconds = 4.0)
    {
        auto bench = std::make_unique<ModuleBench>(L"Wave Recorder", ModuleBench::Options{.sampleRate = 48000.0f, .blockSize = 64});
        bench->setText(L"File Name", name, 0);
        bench->setValue(L"Format", format, 0);
        bench->setValue(L"Time Limit", seconds, 0);
        return bench;
    }

    TempFolder home_;
    std::unique_ptr<std::string> savedHome_;
};

// soxi's answer for one option (-t type, -r rate, -c channels, -s samples, -b bits, -e encoding),
// run without a shell.
std::string soxi(const char* option, const std::string& path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        execlp("soxi", "soxi", option, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "soxi failed (" + std::to_string(WEXITSTATUS(status)) + "): is sox installed? (scripts/setup.sh)";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

TEST_F(WaveRecorder, FourSecondsAt48kHzAre191999FramesThatSoxiAccepts)
{
    struct Row {
        const char* name;
        int format;
        bool stereo;
        const char* bits;
        const char* encoding;
    };
    const Row rows[] = {
        {"16-bit mono", 0, false, "16", "Signed Integer PCM"},
        {"float stereo", 1, true, "32", "Floating Point PCM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring name = row.format ? L"float" : L"pcm";
        auto bench = recorder(name, row.format);
        bench->streamAudio(L"Left (Mono)", [](int64_t t) { return std::sin(static_cast<float>(t) * 0.01f) * 0.5f; }, 0);
        if (row.stereo)
            bench->streamAudio(L"Right", [](int64_t t) { return static_cast<float>(t % 100) / 100.0f; }, 0);
        bench->run(200000, 333);  // past the limit, in odd host blocks
        const std::string path = recording(row.format ? "float.wav" : "pcm.wav");
        EXPECT_EQ(soxi("-t", path), "wav");
        EXPECT_EQ(soxi("-r", path), "48000");
        EXPECT_EQ(soxi("-c", path), row.stereo ? "2" : "1");
        EXPECT_EQ(soxi("-s", path), "191999");
        EXPECT_EQ(soxi("-b", path), row.bits);
        EXPECT_EQ(soxi("-e", path), row.encoding);
        EXPECT_TRUE(bench->messages().empty());
    }
}

TEST_F(WaveRecorder, EncodesClampsAndRecordsNaNAsZero)
{
    const std::vector<float> input = {0.0f, 0.5f, 1.5f, -1.0f, -3.0f, NAN, 0.25f};
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        auto bench = recorder(format ? L"f.wav" : L"i.wav", format, 0.0);  // no limit: until close
        bench->streamAudio(L"Left (Mono)", input, 0);
        bench->run(7);
        bench.reset();
        WavFile file(recording(format ? "f.wav" : "i.wav"), 2, 0);
        ASSERT_EQ(file.numFrames(), 7);
        const std::vector<float> expected = format ? std::vector<float>{0.0f, 0.5f, 1.5f, -1.0f, -3.0f, 0.0f, 0.25f}
                                                   : std::vector<float>{0.0f, 16383.0f / 32768.0f, 32767.0f / 32768.0f,
                                                                        -32767.0f / 32768.0f, -32767.0f / 32768.0f, 0.0f,
                                                                        8191.0f / 32768.0f};
        EXPECT_EQ(file.samples(), expected);
    }
}

TEST_F(WaveRecorder, KeepsNamesInsideItsFolder)
{
    struct Row {
        const wchar_t* name;
        const char* file;  // null: refused
    };
    const Row rows[] = {{L"../../escape", "escape.wav"}, {L"/tmp/absolute.wav", "absolute.wav"}, {L"a\\b.WAV", "b.WAV"},
                        {L"..", nullptr}, {L"dir/", nullptr}, {L"bell\a", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name);
        auto bench = recorder(row.name);
        bench->run(64);
        if (row.file) {
            EXPECT_TRUE(bench->messages().empty());
            EXPECT_TRUE(std::filesystem::exists(recording(row.file)));
        } else {
            ASSERT_EQ(bench->messages().size(), 1u);
            EXPECT_NE(bench->messages()[0].first.find(L"File open error : "), std::wstring::npos);
        }
    }
    // Nothing anywhere else in the home folder.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 3u);
}

TEST_F(WaveRecorder, HomeAndNamesThatAreNotUtf8KeepTheirBytes)
{
    const std::string home = home_.path() + "/lat\xFCn";
    setenv("HOME", home.c_str(), 1);
    const struct {
        std::wstring name;
        const char* file;
    } rows[] = {{L"plain", "plain.wav"}, {PathToWide("t\xF6n"), "t\xF6n.wav"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        auto bench = recorder(row.name, 1);
        bench->streamAudio(L"Left (Mono)", std::vector<float>{0.5f, -0.25f}, 0);
        bench->run(2);
        bench.reset();  // closes the file
        WavFile file(home + "/.local/share/kestrix/recordings/" + row.file, 2, 0);
        EXPECT_EQ(file.samples(), (std::vector<float>{0.5f, -0.25f}));
    }
}

TEST_F(WaveRecorder, NeverTruncatesAFileAndARebuildRecordsBesideIt)
{
    std::filesystem::create_directories(recording(""));
    const Bytes precious = {1, 2, 3, 4};
    std::ofstream(recording("take.wav"), std::ios::binary).write("\1\2\3\4", 4);
    // Two engine builds of the same patch: each records into a file of its own.
    for (int build = 0; build < 2; ++build) {
        auto bench = recorder(L"take");
        bench->setVolts(L"Left (Mono)", 1.0, 0);
        bench->run(1000);
        EXPECT_EQ(static_cast<const ug_wave_recorder&>(bench->module()).recordingPath(),
                  recording(build == 0 ? "take-2.wav" : "take-3.wav"));
    }
    EXPECT_EQ(readFile(recording("take.wav")), precious);
    EXPECT_EQ(WavFile(recording("take-2.wav"), 1, 0).numFrames(), 1000);
    EXPECT_EQ(WavFile(recording("take-3.wav"), 1, 0).numFrames(), 1000);
}

TEST_F(WaveRecorder, ASecondNameInTheFirstSixSamplesReplacesTheFirstFile)
{
    auto bench = recorder(L"first", 0, 0.01);  // 480 frames
    bench->setText(L"File Name", L"second", 3);
    bench->setText(L"File Name", L"third", 6);  // too late: reported, ignored
    bench->streamAudio(L"Left (Mono)", [](int64_t t) { return static_cast<float>(t) / 1024.0f; }, 0);
    bench->run(2000);
    EXPECT_FALSE(std::filesystem::exists(recording("first.wav")));  // it held nothing
    EXPECT_FALSE(std::filesystem::exists(recording("third.wav")));
    ASSERT_EQ(bench->messages().size(), 1u);
    EXPECT_NE(bench->messages()[0].first.find(L"For change to take effect, Restart sound"), std::wstring::npos);
    // The second file's own limit: 479 frames from sample 3 on (the first file's is not its).
    WavFile second(recording("second.wav"), 1, 0);
    ASSERT_EQ(second.numFrames(), 479);
    const auto pcm = [](int t) { return static_cast<float>(std::trunc(t / 1024.0 * 32767.0) / 32768.0); };
    EXPECT_EQ(second.samples().front(), pcm(3));
    EXPECT_EQ(second.samples().back(), pcm(481));
}

TEST_F(WaveRecorder, TheHeaderIsRightAtEveryMoment)
{
    auto bench = recorder(L"live", 0, 0.0);
    bench->streamAudio(L"Left (Mono)", [](int64_t) { return 0.25f; }, 0);
    WavFileStreaming check;
    bench->run(1);
    // At open: a valid file of 0 frames.
    EXPECT_EQ(check.open(recording("live.wav")), nullptr);
    EXPECT_EQ(check.status(), WavFileStreaming::Status::notOpened);
    EXPECT_EQ(std::filesystem::file_size(recording("live.wav")), 44u);
    // After each flush of 2,048 bytes (1,024 16-bit mono frames).
    bench->run(2500);
    ASSERT_NE(check.open(recording("live.wav")), nullptr);
    EXPECT_EQ(check.frameCount(), 2048);
    // Closed twice, then destroyed: one header, with every frame.
    bench->module().Close();
    bench->module().Close();
    EXPECT_EQ(WavFile(recording("live.wav"), 1, 0).numFrames(), 2501);

    // Destroyed without a close: the destructor writes the header.
    auto lost = recorder(L"destroyed", 1, 0.0);
    lost->setVolts(L"Left (Mono)", 1.0, 0);
    lost->run(100);
    lost->module().clearFlags(ugflag::kOpen);
    lost.reset();
    EXPECT_EQ(WavFile(recording("destroyed.wav"), 1, 0).numFrames(), 100);
}

TEST_F(WaveRecorder, AWriteErrorIsReportedOnceAndKeepsWhatWasWritten)
{
    // The file-size limit stands in for a full disk: writes past 10,000 bytes fail.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 10000;

    auto bench = recorder(L"full", 0, 0.0);
    bench->setVolts(L"Left (Mono)", 0.5, 0);
    bench->run(1);
    setrlimit(RLIMIT_FSIZE, &small);
    bench->run(20000);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_EQ(bench->messages().size(), 1u);
    EXPECT_NE(bench->messages()[0].first.find(L"Error writing file"), std::wstring::npos);
    WavFileStreaming check;
    ASSERT_NE(check.open(recording("full.wav")), nullptr);
    // Whole flushes of 1,024 frames fit below 10,000 bytes: four; the fifth fails partway.
    EXPECT_GE(check.frameCount(), 4096);
    EXPECT_EQ(std::filesystem::file_size(recording("full.wav")), 44u + 2u * static_cast<uint64_t>(check.frameCount()));
}

TEST_F(WaveRecorder, MonoUnlessRightIsConnectedAndNoAllocationWhileRecording)
{
    auto bench = recorder(L"alloc", 1, 0.0);
    bench->streamAudio(L"Left (Mono)", [](int64_t t) { return static_cast<float>(t % 7); }, 0);
    bench->run(64);
    const size_t before = bench->allocationsWhileProcessing();
    bench->run(48000);
    EXPECT_EQ(bench->allocationsWhileProcessing(), before);
    bench.reset();
    EXPECT_EQ(WavFile(recording("alloc.wav"), 2, 0).numChannels(), 1);
}

} // namespace
