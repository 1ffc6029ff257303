// Folders whose names are not UTF-8 ("lat\xFCn" from a Latin-1 system) work as any other: the
// plug-in's bundle in such a folder plays a WAVE file from its resources through a module from
// an external module bundle of its own, and records what it plays under a home folder named
// the same way. Loaded through kestrix-host's loader, as a host loads it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "WavFile.h"
#include "support/FixtureBundle.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// HOME points elsewhere while the object lives.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& folder)
    {
        if (const char* old = std::getenv("HOME"))
            saved_ = old;
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (saved_.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", saved_.c_str(), 1);
    }

private:
    std::string saved_;
};

#ifdef KX_TRACE_MODULE_BUNDLE

TEST(BytePaths, ABundleAndHomeInFoldersThatAreNotUtf8PlayRecordAndLoadModules)
{
    const fs::path root = fs::temp_directory_path() / ("kx-byte-paths-" + std::to_string(::getpid()));
    const fs::path latin1 = root / "lat\xFCn";
    const fs::path bundle = latin1 / "Fixture.vst3";
    const fs::path contents = bundle / "Contents";
    fs::create_directories(contents / "x86_64-linux");
    fs::copy_file(KX_FIXTURE_LIBRARY, contents / "x86_64-linux" / "Fixture.so");
    fs::create_directories(contents / "PlugIns" / "Trace.kxm" / "Contents" / "x86_64-linux");
    fs::copy_file(KX_TRACE_MODULE_BUNDLE, contents / "PlugIns" / "Trace.kxm" / "Contents" / "x86_64-linux" / "Trace.so");
    writeFile(contents / "Resources" / "factory.kx.xml", fixture::factoryXml());
    writeFile(contents / "Resources" / "dsp.kx.xml", fixture::readData("wave_through_module.kx.xml"));
    writeFile(contents / "Resources" / "database.kx.xml", fixture::readData("trace_database.kx.xml"));

    // A tone of distinct levels, none of them 0, so where it starts and that every frame arrives
    // shows in the output.
    kx::host::WavData tone;
    tone.channels = 1;
    tone.sampleRate = 48000;
    for (int i = 0; i < 2000; ++i)
        tone.samples.push_back(0.2f + 0.6f * std::sin(static_cast<float>(i) * 0.01f));
    std::string error;
    ASSERT_TRUE(kx::host::writeWav((contents / "Resources" / "tone.wav").string(), tone, error)) << error;

    const ScopedHome home((latin1 / "home").string());
    constexpr int kFrames = 4096;
    kx::host::WavData rendered;
    {
        auto module = kx::host::PluginModule::load(bundle.string(), error);
        ASSERT_TRUE(module) << error;
        auto p = fixture::running(*module);
        ASSERT_TRUE(p);
        kx::host::RenderSettings settings;
        settings.block = 256;
        settings.frames = kFrames;
        settings.channels = p->outputChannels();
        ASSERT_GE(settings.channels, 2);
        ASSERT_TRUE(kx::host::render(*p, {}, settings, rendered, nullptr, error)) << error;
    } // the instance is gone: the recording is closed
    const auto channel = [&](int c) {
        std::vector<float> out;
        for (size_t i = 0; i < kFrames; ++i)
            out.push_back(rendered.samples[i * static_cast<size_t>(rendered.channels) + static_cast<size_t>(c)]);
        return out;
    };
    const std::vector<float> through = channel(0);
    const std::vector<float> direct = channel(1);
    // At the file's rate and 5 V pitch the Wave Player plays 0.5 x each sample, frame by frame,
    // then nothing.
    for (const auto* out : {&direct, &through}) {
        SCOPED_TRACE(out == &direct ? "the Wave Player" : "through the external module");
        const int start = fixture::firstAbove(*out, 0.01f);
        ASSERT_GE(start, 0) << "silent";
        ASSERT_LE(start + 2000, kFrames);
        for (int i = 0; i < 2000; ++i)
            ASSERT_NEAR((*out)[static_cast<size_t>(start + i)], 0.5f * tone.samples[static_cast<size_t>(i)], 1e-6f) << i;
        EXPECT_EQ(fixture::firstAbove(std::vector<float>(out->begin() + start + 2000, out->end()), 0.0f), -1);
    }

    // What went through the module was recorded below the home folder, whole.
    kx::host::WavData recorded;
    ASSERT_TRUE(kx::host::readWav((latin1 / "home/.local/share/kestrix/recordings/played.wav").string(), recorded, error))
        << error;
    ASSERT_EQ(recorded.channels, 1);
    ASSERT_GE(recorded.samples.size(), through.size());
    for (size_t i = 0; i < through.size(); ++i)
        ASSERT_EQ(recorded.samples[i], through[i]) << i;

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

#endif

} // namespace
