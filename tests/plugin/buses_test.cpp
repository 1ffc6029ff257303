// Through the real bundle: the busses a patch's host channels and the factory file's
// "outputsAsStereoPairs" and "outputNames" give.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/FixtureBundle.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// An I/O container with `inputs` and `outputs` audio plugs and a MIDI output when asked.
std::string ioPatch(int inputs, int outputs, bool midiOut)
{
    // Both strings grow by one element per call, so the nth tie belongs to the nth plug. The pin
    // index runs on from 3 across audio inputs, audio outputs and MIDI: ioPatch(1, 1, true) gives
    // ties 3, 4 and 5.
    std::string plugs, ties;
    int index = 3;
    // The tie inside the container faces the other way from the plug outside, hence 1 - direction:
    // an input plug (0) is tied to an output (1) of the IO Mod.
    auto add = [&](int direction, int datatype) {
        plugs += "<Plug Direction=\"" + std::to_string(direction) + "\" Datatype=\"" + std::to_string(datatype) + "\"/>";
        ties += "<Plug Direction=\"" + std::to_string(1 - direction) + "\" Datatype=\"" + std::to_string(datatype) +
                "\" TiedTo=\"2\" TiedToPinIdx=\"" + std::to_string(index++) + "\"/>";
    };
    for (int i = 0; i < inputs; ++i)
        add(0, 5);
    for (int i = 0; i < outputs; ++i)
        add(1, 5);
    // The MIDI plug comes after the audio plugs, so asking for it leaves their pin indices as they
    // were.
    if (midiOut)
        add(1, 2);
    return "<?xml version=\"1.0\"?><Document><DSP><Container Id=\"1\"><PatchManager/><Modules>"
           "<Module Type=\"Container\" Id=\"2\" ExpandInline=\"0\"><PatchManager/><Plugs>" +
           plugs + "</Plugs><Modules><Module Type=\"IO Mod\" Id=\"10\"><Plugs>" + ties +
           "</Plugs></Module></Modules></Module></Modules></Container></DSP></Document>";
}

// Turns a bus list into one comparable string: busses of 2 and 1 channels named Left and Third
// give "Left:2, Third:1". No busses give "", which is how the rows below say that none is
// expected.
std::string describe(const std::vector<kx::host::BusLayout>& busses)
{
    std::string s;
    for (const auto& b : busses)
        s += (s.empty() ? "" : ", ") + b.name + ":" + std::to_string(b.channels);
    return s;
}

TEST(Busses, LayoutsFromThePatchAndTheFactoryFile)
{
    // With pairs, outputs are grouped by two from the start and an odd one left over gets a mono
    // bus. A bus takes the name of its first channel, so in pairs Right names nothing and the
    // second bus is Third.
    struct Row {
        const char* name;
        bool pairs;
        int inputs, outputs;
        bool midiOut;
        const char* audioIn;
        const char* audioOut;
        const char* eventOut;
    } const rows[] = {
        {"three outputs in pairs: a stereo and a mono remainder", true, 0, 3, false, "", "Left:2, Third:1", ""},
        {"three outputs without pairs", false, 0, 3, false, "", "Left:1, Right:1, Third:1", ""},
        {"two inputs in a pair", true, 2, 2, false, "AudioInput:2", "Left:2", ""},
        {"three inputs without pairs", false, 3, 1, false, "AudioInput:1, AudioInput:1, AudioInput:1", "Left:1", ""},
        {"no audio inputs, MIDI out", true, 0, 2, true, "", "Left:2", "Event Output:16"},
        {"names past the list", true, 0, 5, false, "", "Left:2, Third:2, AudioOutput:1", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kx::host::PluginModule& module = fixture::bundle(fixture::factoryXml(row.pairs), ioPatch(row.inputs, row.outputs, row.midiOut));
        std::string error;
        auto p = kx::host::PluginInstance::create(module, error);
        // A failed ASSERT leaves the whole test, so the rows after it do not run; the EXPECTs
        // below let the loop go on.
        ASSERT_TRUE(p) << error;
        EXPECT_EQ(describe(p->busses(kAudio, kInput)), row.audioIn);
        EXPECT_EQ(describe(p->busses(kAudio, kOutput)), row.audioOut);
        // Host MIDI always reaches the patch automators, so there is always an event input.
        EXPECT_EQ(describe(p->busses(kEvent, kInput)), "Event Input:16");
        EXPECT_EQ(describe(p->busses(kEvent, kOutput)), row.eventOut);
    }
}

// The first block shows that 0.5 gets through to the output, so the 0 after the second block can
// only come from the silence flag.
TEST(Busses, SilentInputsReachTheEngineAsSilence)
{
    // Host input 0 straight to output 0.
    const std::string patch = fixture::readData("passthrough.kx.xml");
    auto p = fixture::running(fixture::bundle(fixture::factoryXml(false), patch), 48000.0, 64);
    ASSERT_TRUE(p);
    ASSERT_GE(p->inputChannels(), 1);
    std::fill_n(p->input(0), 64, 0.5f);
    p->process(64);
    EXPECT_FLOAT_EQ(p->output(0)[10], 0.5f);
    // The same bytes flagged silent: the engine is told, and reads silence.
    std::fill_n(p->input(0), 64, 0.5f);
    p->processData();
    // The flags hold one bit per channel of the bus. Without pairs this bus is mono, so bit 0
    // covers all of it.
    p->inputBusses()[0].silenceFlags = 1;
    ProcessData& data = p->processData();
    data.numSamples = 64;
    ASSERT_EQ(p->processor()->process(data), kResultOk);
    EXPECT_FLOAT_EQ(p->output(0)[10], 0.0f);
}

} // namespace

namespace {

// The samples must come back bit for bit, with no tolerance. The sizes lie on and next to powers
// of two, up to the prepared maximum of 4096; the last block of 1 checks a very short block right
// after the longest.
TEST(Busses, HostAudioPassesSampleExactForBlocksFrom1To4096)
{
    auto p = fixture::running(fixture::bundle(fixture::factoryXml(false), fixture::readData("passthrough.kx.xml")), 44100.0,
                              4096);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->inputChannels(), 2);
    uint32_t seed = 11;
    // The unsigned seed wraps at 2^32, which is well defined, and its bits read as a signed number
    // over 2^31 give a level from -1 to 1. The first step from 11 gives 1032213998, so about
    // 0.4807.
    auto sample = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    };
    for (int frames : {1, 2, 3, 31, 32, 33, 63, 64, 65, 100, 511, 512, 1000, 2047, 4095, 4096, 1}) {
        SCOPED_TRACE(frames);
        // One generator feeds both channels in turn, so they hold different samples and swapped
        // channels would fail the comparison.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                p->input(c)[i] = sample();
        ASSERT_EQ(p->process(frames), Steinberg::kResultOk);
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE(std::equal(p->input(c), p->input(c) + frames, p->output(c))) << "channel " << c;
    }
}

} // namespace
