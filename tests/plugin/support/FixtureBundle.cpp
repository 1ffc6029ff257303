/*
 * Builds throwaway plug-in bundles on disk, loads them and keeps the loaded modules until the
 * tests end. A caller gets a module from bundle() or demo(), passes it to running() for a started
 * instance, then feeds that instance events from noteOn() and noteOff() or renders it with
 * renderChannel(). The modules live in two function-local statics, which the registered test
 * environment empties before it deletes the folder they were loaded from. Instances therefore have
 * to be gone by the time the last test finishes.
 */
#include "support/FixtureBundle.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace fixture {

namespace {

// The folder is kept beside the module because later calls rewrite resource files in it without
// loading the library again.
struct Loaded {
    std::string folder;
    std::unique_ptr<kx::host::PluginModule> module;
};

// Keyed by the whole factory text, so a one-character difference yields another bundle. Map nodes
// do not move, so an entry stays in place while others are added.
std::map<std::string, Loaded>& cache()
{
    static std::map<std::string, Loaded> loaded;
    return loaded;
}

std::unique_ptr<kx::host::PluginModule>& demoModule()
{
    static std::unique_ptr<kx::host::PluginModule> loaded;
    return loaded;
}

// The process id in the name keeps test programs running side by side out of each other's files.
fs::path scratch()
{
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("kx-plugin-tests-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return root;
}

// A file that cannot be opened reads as an empty string, with no test failure raised here.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Unloads the bundles (ModuleExit, dlclose) and removes the scratch folder when the tests
// are done, before static destruction takes the libraries' own objects away.
struct Cleanup : ::testing::Environment {
    void TearDown() override
    {
        cache().clear();
        demoModule().reset();
        std::error_code ignored;
        fs::remove_all(scratch(), ignored);
    }
};
// The initializer registers the environment before main runs; googletest takes ownership and
// deletes it.
const auto* cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

} // namespace

std::string factoryXml(bool stereoPairs, const std::string& pluginAttributes)
{
    // Given attributes replace the whole default set, ids included. They must leave out
    // outputsAsStereoPairs, which is written either way and may appear only once in an XML
    // element.
    const std::string attributes =
        pluginAttributes.empty()
            ? "Version=\"1.2.3\" subCategories=\"Instrument|Synth\" "
              "ProcessorId=\"{00112233-4455-6677-8899-AABBCCDDEEFF}\" ControllerId=\"{FFEEDDCC-BBAA-9988-7766-554433221100}\" "
              "PluginID=\"1234\" numMidiIn=\"1\" outputNames=\"Left,Right,Third\""
            : pluginAttributes;
    return "<?xml version=\"1.0\"?>\n<Kestrix>\n  <Vendor Name=\"Kestrix Tests\" Url=\"https://tests.invalid\" "
           "Email=\"tests@tests.invalid\"/>\n  <Plugins>\n    <Plugin Name=\"Fixture\" outputsAsStereoPairs=\"" +
           std::string(stereoPairs ? "true" : "false") + "\" " + attributes + "/>\n  </Plugins>\n</Kestrix>\n";
}

std::string readData(const std::string& name) { return readFile(std::string(KX_TEST_DATA_DIR) + "/" + name); }

std::string instrumentPatch(const std::string& thru)
{
    std::string text = readData("instrument.kx.xml");
    const std::string mark = "THRU_MODULE";
    // Each search starts again from the beginning, so `thru` must not itself contain the mark, or
    // the loop would never end.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), thru);
    return text;
}

kx::host::PluginModule& bundle(const std::string& factory, const std::string& patch, const std::string& parameters,
                               const std::string& gui)
{
    Loaded& entry = cache()[factory];
    if (!entry.module) {
        // The lookup above has already inserted the entry, so the count includes it: the first
        // bundle is Fixture1.
        const std::string name = "Fixture" + std::to_string(cache().size());
        const fs::path root = scratch() / (name + ".vst3");
        fs::create_directories(root / "Contents/x86_64-linux");
        fs::create_directories(root / "Contents/Resources");
        // The loader would hand back the same library for the same file; a copy under its own path
        // gets its own static objects.
        fs::copy_file(KX_FIXTURE_LIBRARY, root / "Contents/x86_64-linux" / (name + ".so"), fs::copy_options::overwrite_existing);
        writeFile(root / "Contents/Resources/factory.kx.xml", factory);
        entry.folder = root.string();
        writeFile(root / "Contents/Resources/dsp.kx.xml", patch);
        std::string error;
        entry.module = kx::host::PluginModule::load(entry.folder, error);
        if (!entry.module)
            ADD_FAILURE() << error;
    }
    // Rewritten for a cached module too, so the latest call decides what instances created
    // afterwards read.
    writeFile(fs::path(entry.folder) / "Contents/Resources/dsp.kx.xml", patch);
    const fs::path parameterFile = fs::path(entry.folder) / "Contents/Resources/parameters.kx.xml";
    std::error_code ignored;
    // Removing the file matters when an earlier call with the same factory left one behind.
    if (parameters.empty())
        fs::remove(parameterFile, ignored);
    else
        writeFile(parameterFile, parameters);
    const fs::path layoutFile = fs::path(entry.folder) / "Contents/Resources/gui.kx.json";
    if (gui.empty())
        fs::remove(layoutFile, ignored);
    else
        writeFile(layoutFile, gui);
    return *entry.module;
}

kx::host::PluginModule* demo()
{
    std::unique_ptr<kx::host::PluginModule>& loaded = demoModule();
    if (!loaded) {
        std::string error;
        loaded = kx::host::PluginModule::load(KX_DEMO_BUNDLE, error);
        if (!loaded)
            ADD_FAILURE() << error;
    }
    return loaded.get();
}

std::string demoResource(const std::string& name)
{
    return readFile(std::string(KX_DEMO_BUNDLE) + "/Contents/Resources/" + name);
}

std::unique_ptr<kx::host::PluginInstance> running(kx::host::PluginModule& module, double rate, int maxBlock)
{
    std::string error;
    auto p = kx::host::PluginInstance::create(module, error);
    if (!p) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    // These checks do not stop the test: an instance comes back even if one fails, and null means
    // only that creation failed.
    EXPECT_EQ(p->setup(rate, maxBlock), kResultOk);
    EXPECT_EQ(p->start(), kResultOk);
    return p;
}

Event noteOn(int offset, int key, float velocity, int channel, int noteId, float tuning)
{
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOnEvent;
    // Filled by position: tuning precedes velocity here, while a note-off has velocity, note id,
    // then tuning. The 0 is the note length.
    e.noteOn = {static_cast<int16>(channel), static_cast<int16>(key), tuning, velocity, 0, noteId};
    return e;
}

Event noteOff(int offset, int key, float velocity, int channel, int noteId)
{
    Event e{};
    e.sampleOffset = offset;
    e.type = Event::kNoteOffEvent;
    e.noteOff = {static_cast<int16>(channel), static_cast<int16>(key), velocity, noteId, 0.0f};
    return e;
}

std::vector<float> renderChannel(kx::host::PluginInstance& p, int frames, int block, std::vector<kx::host::Scheduled> schedule,
                                 int channel)
{
    kx::host::RenderSettings settings;
    settings.sampleRate = 48000.0;
    settings.block = block;
    settings.frames = frames;
    settings.channels = p.outputChannels();
    kx::host::WavData wav;
    std::string error;
    EXPECT_TRUE(kx::host::render(p, std::move(schedule), settings, wav, nullptr, error)) << error;
    std::vector<float> out(static_cast<size_t>(frames));
    // Samples are interleaved: with 3 channels, frame 1000 of channel 1 is at 3001. A channel the
    // plug-in lacks leaves the result all zeros.
    for (int i = 0; i < frames && settings.channels > channel; ++i)
        out[static_cast<size_t>(i)] = wav.samples[static_cast<size_t>(i * settings.channels + channel)];
    return out;
}

int firstAbove(const std::vector<float>& samples, float threshold)
{
    // The comparison is strict and ignores sign: for 0, 0.5, -0.6 and a threshold of 0.5 the
    // answer is 2.
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > threshold)
            return static_cast<int>(i);
    return -1;
}

} // namespace fixture
