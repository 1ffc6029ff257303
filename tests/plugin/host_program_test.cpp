// The built demo bundle and the kestrix-host program as a user runs them: the exported
// symbols, "list", "render" and "state".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "MidiFile.h"
#include "support/RunProgram.h"
#include "WavFile.h"

namespace {

namespace fs = std::filesystem;

using fixture::Outcome;
using fixture::run;

const std::string kHost = KX_HOST_PROGRAM;
const std::string kBundle = KX_DEMO_BUNDLE;

// The folder is made on the first call and shared by the tests of this process, so each test uses
// file names of its own.
fs::path scratch()
{
    static const fs::path p = [] {
        fs::path d = fs::temp_directory_path() / ("kx-host-program-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return p;
}

// nm prints address, type and name, and awk keeps the name. The pipeline's status is that of sort,
// so a failing nm shows up in the text comparison instead. Comparing the whole text catches a
// symbol that leaked out as well as one that is gone.
TEST(HostProgram, TheBundleExportsExactlyItsFiveEntryPoints)
{
    const Outcome r = run("nm -D --defined-only " + kBundle + "/Contents/x86_64-linux/Kestrix.so | awk '{print $3}' | sort");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "GetPluginFactory\nModuleEntry\nModuleExit\nbundleEntry\nbundleExit\n");
}

// The value of the nth attribute of that name in the bundle's factory file, or "".
std::string factoryAttribute(const std::string& name, int nth = 0)
{
    std::ifstream in(kBundle + "/Contents/Resources/factory.kx.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // The leading space makes the name match from its start: a search for "ID" does not stop at
    // PluginID.
    size_t at = s.find(" " + name + "=\"");
    // Each round searches from one past the last hit; nth 0 keeps the first. Running out of hits
    // ends the loop with npos, which gives the empty result.
    for (int i = 0; i < nth && at != std::string::npos; ++i)
        at = s.find(" " + name + "=\"", at + 1);
    if (at == std::string::npos)
        return {};
    // Skips the space, the equals sign and the opening quote around the name: for "Name" that is 4
    // + 3 = 7 characters. The value is returned as it stands in the file, with no XML entities
    // decoded.
    const size_t from = at + name.size() + 3;
    return s.substr(from, s.find('"', from) - from);
}

TEST(HostProgram, ListShowsTheFactoryClassesAndBusses)
{
    // Everything up to the parameters, line by line, from what the bundle's factory file says.
    const Outcome r = run(kHost + " list " + kBundle);
    ASSERT_EQ(r.status, 0) << r.out;
    // Matches are counted through the whole file, so this relies on the vendor's Name coming
    // before the plugin's.
    const std::string vendor = factoryAttribute("Name"), name = factoryAttribute("Name", 1);
    const std::string outputs = factoryAttribute("outputNames");
    // Builds one class block as the program prints it. The cardinality is 0x7FFFFFFF in decimal;
    // flags and subcategories differ between the processor and the controller, the rest is common
    // to both.
    auto classLines = [&](const std::string& id, const std::string& category, int flags, const std::string& subcategories) {
        return "class " + id + "\n  category: " + category + "\n  name: " + name + "\n  cardinality: 2147483647\n  flags: " +
               std::to_string(flags) + "\n  subcategories: " + subcategories + "\n  vendor: " + vendor +
               "\n  version: " + factoryAttribute("Version") + "\n  sdk: VST 3.7.0\n";
    };
    // Only the first of the comma-separated output names belongs to the main bus. The text stops
    // at "parameters:" because the comparison covers just the beginning of the output.
    const std::string expected = "factory\n  vendor: " + vendor + "\n  url: " + factoryAttribute("Url") +
                                 "\n  email: mailto:" + factoryAttribute("Email") + "\n  flags: 16\n" +
                                 classLines(factoryAttribute("ProcessorId"), "Audio Module Class", 1, factoryAttribute("subCategories")) +
                                 classLines(factoryAttribute("ControllerId"), "Component Controller Class", 0, "") +
                                 "bus audio output \"" + outputs.substr(0, outputs.find(',')) + "\": stereo, main\n" +
                                 "bus event input \"Event Input\": 16 channels, main\nparameters:";
    // A lookup that finds nothing gives "", which could agree with an equally empty line in the
    // output, so the values must be there before the comparison means anything.
    for (const std::string& value : {vendor, name, outputs})
        ASSERT_FALSE(value.empty());
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

TEST(HostProgram, RenderWritesAFloatWave)
{
    const std::string wav = (scratch() / "notes.wav").string();
    // A note is key:start:length. The second one ends at 0.1 + 0.2 = 0.3 s, and the tail brings
    // the render to 0.4 s.
    const Outcome r = run(kHost + " render " + kBundle + " --notes 60:0:0.2,64:0.1:0.2 --rate 22050 --block 100 --tail 0.1 --out " + wav);
    ASSERT_EQ(r.status, 0) << r.out;
    // The demo makes no NaN: the processor says it replaced none.
    EXPECT_NE(r.out.find("\nnon-finite samples output as 0: 0\n"), std::string::npos) << r.out;
    kx::host::WavData data;
    std::string error;
    ASSERT_TRUE(kx::host::readWav(wav, data, error)) << error;
    EXPECT_EQ(data.sampleRate, 22050);
    EXPECT_EQ(data.channels, 2);
    // That is 8820 frames, or 88 blocks of 100 and a rest of 20, so the length must not be rounded
    // up to whole blocks.
    EXPECT_EQ(data.frames(), static_cast<size_t>(std::lround(0.4 * 22050)));

    // A start that is no number, a key above MIDI's 127, a negative rate and a file that does not
    // exist: each must end the program with an error status.
    for (const char* bad : {" --notes 60:x:1", " --notes 200:0:1", " --rate -5", " --midi /nonexistent.mid"})
        EXPECT_NE(run(kHost + " render " + kBundle + bad + " --out " + wav).status, 0) << bad;
}

// Here the bundle comes from the KESTRIX_BUNDLE variable instead of an argument. With no rate
// given the file has 48000 Hz, so half a second is 24000 frames.
TEST(HostProgram, RenderTakesTheVoiceBenchmarkCommandLine)
{
    const std::string wav = (scratch() / "voices.wav").string();
    const Outcome r = run("KESTRIX_BUNDLE=" + kBundle + " " + kHost + " render --voices 4 --seconds 0.5 --out " + wav + " --note 60");
    ASSERT_EQ(r.status, 0) << r.out;
    kx::host::WavData data;
    std::string error;
    ASSERT_TRUE(kx::host::readWav(wav, data, error)) << error;
    EXPECT_EQ(data.sampleRate, 48000);
    EXPECT_EQ(data.frames(), 24000u);
}

// Three passes with one writer: too many frames, the exact number in two parts, and one frame too
// few. Only the second may produce a file, and it must equal the one writeWav makes at once, byte
// for byte.
TEST(HostProgram, AStreamedWaveIsTheFileOfTheWholeBufferAndAShortOneIsNotKept)
{
    kx::host::WavData whole;
    whole.channels = 2;
    whole.sampleRate = 44100;
    // 300 interleaved samples are 150 stereo frames. Sample 201, the right channel of frame 100,
    // is scaled to about 2.85, so it is the clear peak and lies above full scale.
    for (int i = 0; i < 300; ++i)
        whole.samples.push_back(std::sin(static_cast<float>(i) * 0.1f) * (i == 201 ? 3.0f : 0.5f));
    // The NaN sits in the first part written later, so it also shows that the peak is not spoiled
    // by one.
    whole.samples[7] = std::nanf("");
    std::string error;
    const std::string once = (scratch() / "once.wav").string(), streamed = (scratch() / "streamed.wav").string();
    ASSERT_TRUE(kx::host::writeWav(once, whole, error)) << error;

    kx::host::WavWriter writer;
    ASSERT_TRUE(writer.open(streamed, 2, 44100, 150, error)) << error;
    // Blocks of 64, 64 and 22 frames; the offset is doubled because the samples are interleaved.
    for (size_t at = 0; at < 150; at += 64)
        ASSERT_TRUE(writer.write(whole.samples.data() + 2 * at, std::min<size_t>(64, 150 - at)));
    EXPECT_FALSE(writer.write(whole.samples.data(), 1)) << "past the frames announced";
    // The refused write counts against the whole file, although the 150 frames before it were
    // accepted.
    EXPECT_FALSE(writer.finish(error));
    std::string a, b;
    ASSERT_TRUE(kx::host::readFileBytes(once, a));
    EXPECT_FALSE(fs::exists(streamed)) << "a writer that failed keeps no file";

    ASSERT_TRUE(writer.open(streamed, 2, 44100, 150, error)) << error;
    ASSERT_TRUE(writer.write(whole.samples.data(), 100));
    // Frame 100 starts at sample 200, so this part carries on where the first ended and brings in
    // the peak.
    ASSERT_TRUE(writer.write(whole.samples.data() + 200, 50));
    EXPECT_EQ(writer.peak(), std::fabs(whole.samples[201]));
    EXPECT_EQ(writer.peak(), kx::host::peakMagnitude(whole));
    ASSERT_TRUE(writer.finish(error)) << error;
    ASSERT_TRUE(kx::host::readFileBytes(streamed, b));
    EXPECT_EQ(a, b);

    // Opening the same path again must leave the finished file alone until the new one is
    // complete. When finish fails, the old bytes are still there and no ".part" file stays behind.
    ASSERT_TRUE(writer.open(streamed, 2, 44100, 150, error)) << error;
    ASSERT_TRUE(writer.write(whole.samples.data(), 149));
    EXPECT_FALSE(writer.finish(error)) << "a frame short";
    ASSERT_TRUE(kx::host::readFileBytes(streamed, b));
    EXPECT_EQ(a, b) << "the file from before stays";
    EXPECT_FALSE(fs::exists(streamed + ".part"));
}

// Each command is a process of its own, so the file is all that carries the state from one to the
// next.
TEST(HostProgram, StateSaveLoadCompare)
{
    const std::string file = (scratch() / "demo.state").string();
    ASSERT_EQ(run(kHost + " state save " + kBundle + " " + file).status, 0);
    const Outcome loaded = run(kHost + " state load " + kBundle + " " + file);
    EXPECT_EQ(loaded.status, 0) << loaded.out;
    const Outcome same = run(kHost + " state compare " + kBundle + " " + file);
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_NE(same.out.find("identical"), std::string::npos);
    // The temporary stream closes at the end of this statement, so the four bytes are on disk
    // before the next command reads them. They replace the saved state and must be refused.
    std::ofstream(file, std::ios::binary) << std::string("\xFF\xFF\xFF\xFF", 4);
    const Outcome refused = run(kHost + " state load " + kBundle + " " + file);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("refused"), std::string::npos);
}

TEST(HostProgram, TheDemoListsItsFactoryPresets)
{
    // HOME of its own: no user presets. Sorted by category; "Default" is the state the host
    // restored at start.
    const std::string home = (scratch() / "home").string();
    fs::create_directories(home);
    // The doubled backslashes leave the line breaks to the shell's printf, and "-" makes the host
    // read the script from standard input. HOME is set for the host alone. The order counts: the
    // program is changed before "show 4" and "get 2", and a block is processed before the state is
    // taken.
    const Outcome r = run("printf 'show 2\\nshow 52\\ncontrol 3 1\\nshow 4\\nget 2\\nprocess 64\\nstate\\n' | HOME=" + home +
                          " " + kHost + " script " + kBundle + " -");
    ASSERT_EQ(r.status, 0) << r.out;
    // "Soft Pad" has the attack at 6 V: the host's parameter 2 and the processor follow.
    EXPECT_NE(r.out.find("  ProgramNamesList: Bright Lead,Soft Pad,Pluck,Init,Default\n"
                         "  ProgramCategoriesList: Leads,Pads,Plucks,,\n"
                         "  ProgramName: Soft Pad\n"
                         "  2 \"Attack\" steps 0 default 0 flags 1 value 0.6 text \"6.000\"\n"),
              std::string::npos)
        << r.out;
    // The state holds the value in volts, 6, where the host's parameter above shows it as 0.6 with
    // the text "6.000".
    EXPECT_NE(r.out.find("<Param id=\"102\" val=\"6\">"), std::string::npos) << r.out;
}

// The track's 19 bytes are a note on (4), the tempo change (7), a note off (4) and the end of
// track (4). Adding an event means changing that length too.
TEST(HostProgram, MidiFilesAreReadWithTheirTempoMap)
{
    // Format 0, 96 ticks a quarter: note on at 0, tempo 1 s a quarter at tick 96, note off
    // at tick 192 (0.5 s at the default tempo, then one second more).
    const unsigned char smf[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 19,
                                 0x00, 0x90, 60, 100, 0x60, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0x60, 0x80, 60, 0,
                                 0x00, 0xFF, 0x2F, 0x00};
    std::vector<kx::host::TimedMidi> midi;
    std::string error;
    // The size is passed explicitly because the data contains zero bytes, where a plain C string
    // would end.
    ASSERT_TRUE(kx::host::parseMidiFile(std::string(reinterpret_cast<const char*>(smf), sizeof smf), midi, error)) << error;
    // The tempo change and the end of track shape the timing but are not handed out as events.
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_DOUBLE_EQ(midi[0].seconds, 0.0);
    EXPECT_DOUBLE_EQ(midi[1].seconds, 1.5);
    EXPECT_EQ(midi[1].bytes, (std::vector<uint8_t>{0x80, 60, 0}));
    // The cuts fall after the "MThd" tag, one byte before the header's end, inside the track's
    // length field, and just before the three tempo bytes. Each must be an error, not a shorter
    // list of events.
    for (size_t cut : {4u, 13u, 20u, 30u}) {
        std::vector<kx::host::TimedMidi> ignored;
        EXPECT_FALSE(kx::host::parseMidiFile(std::string(reinterpret_cast<const char*>(smf), cut), ignored, error)) << cut;
    }
}

} // namespace
