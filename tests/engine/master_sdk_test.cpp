// SDK modules inside the real audio master, through the SDK module adapter:
// - the SDK tests' trace module, loaded from its bundle, between the host's audio and MIDI
//   and the host's output: its output is the input times its gain at every sample, and the
//   spans and MIDI it logs fall where the engine's pieces and the MIDI times put them
//   (computed here from the host block sizes, the internal block size and the MIDI times);
// - an SDK module that is the cloned note source of a polyphonic container: one "sdk" frame
//   from the controller reaches the plug-in of every voice exactly once.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info3.h"
#include "engine/ug_plugin3.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"
#include "support/runtime3_fixture.h"

using namespace kx::foundation;

namespace {

using adapter_fixture::RecordingPlugin2;
using runtime_fixture::readData;
using runtime_fixture::TestProcessor;

#ifdef KX_TRACE_MODULE_BUNDLE

// The trace module's description as the bundle database would give it; a gain of 2 by default.
const char* const kTracePlugin = R"(<Plugin id="KX Test Trace" name="Trace" imbeddedFilename="Trace.kxm"><Audio>
    <Pin name="Gain" datatype="float" default="2"/>
    <Pin name="Mode" datatype="int"/>
    <Pin name="In" datatype="float" rate="audio"/>
    <Pin name="Out" datatype="float" rate="audio" direction="out"/>
    <Pin name="MIDI" datatype="midi"/>
    <Pin name="Echo" datatype="float" direction="out"/>
    <Pin name="Text" datatype="string"/>
  </Audio></Plugin>)";
constexpr int32_t kTraceMessageId = 0x7472;  // the trace module's log lines
constexpr int kTraceHandle = 20;             // its Id in sdk_trace.kx.xml

// Puts the trace bundle in a folder of its own (kept for the process: the registry keeps the
// bundle loaded) and files its description in the process registry, where the build looks.
void registerTraceBundle()
{
    static adapter_fixture::TempFolder folder;
    static std::once_flag once;
    std::call_once(once, [] {
        const auto arch = folder.path() / "Trace.kxm" / "Contents" / "x86_64-linux";
        std::filesystem::create_directories(arch);
        std::filesystem::copy_file(KX_TRACE_MODULE_BUNDLE, arch / "Trace.so");
        const std::string path = folder.path().string();
        auto description = std::make_unique<Module_Info3>(L"Trace.kxm", L"", std::wstring(path.begin(), path.end()));
        TiXmlDocument document;
        document.Parse(kTracePlugin);
        description->ScanXml(document.FirstChildElement("Plugin"));
        CModuleFactory::Instance().RegisterModule(description.release());
    });
}

float signal(int64_t t)
{
    uint64_t x = (static_cast<uint64_t>(t) + 7) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    return static_cast<float>(static_cast<int>(x % 257) - 128) / 64.0f;  // exact when doubled
}

std::string midiLine(const std::vector<uint8_t>& bytes)
{
    std::string line = "midi pin4";
    for (uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        line += hex;
    }
    return line;
}

struct HostMidi {
    int64_t time;  // engine time
    std::vector<uint8_t> bytes;
};

// What the trace module must log: the engine runs pieces that end at internal block
// boundaries and at host block ends; the module's block position is counted from the start
// of the piece; a MIDI event cuts the span at its time and is logged before the span that
// starts there.
std::vector<std::string> expectedTrace(const std::vector<int>& hostBlocks, int blockSize, const std::vector<HostMidi>& midi)
{
    std::vector<std::string> lines;
    int64_t hostStart = 0;
    for (int frames : hostBlocks) {
        const int64_t hostEnd = hostStart + frames;
        for (int64_t pieceStart = hostStart; pieceStart < hostEnd;) {
            const int64_t pieceEnd = std::min(hostEnd, (pieceStart / blockSize + 1) * blockSize);
            int64_t spanStart = pieceStart;
            for (const HostMidi& m : midi) {
                if (m.time < pieceStart || m.time >= pieceEnd)
                    continue;
                if (m.time > spanStart) {
                    lines.push_back("span @" + std::to_string(spanStart - pieceStart) + " n" + std::to_string(m.time - spanStart));
                    spanStart = m.time;
                }
                lines.push_back(midiLine(m.bytes));
            }
            lines.push_back("span @" + std::to_string(spanStart - pieceStart) + " n" + std::to_string(pieceEnd - spanStart));
            pieceStart = pieceEnd;
        }
        hostStart = hostEnd;
    }
    return lines;
}

TEST(MasterSdk, TraceModuleFromABundleGetsItsBuffersAndEventsAtTheirPositions)
{
    runtime3::registerStandIns();
    registerTraceBundle();
    runtime_fixture::StatePatchManagerScope managers;
    TestProcessor p(readData("sdk_trace.kx.xml"));
    p.initialize(44100, 200);
    std::shared_ptr<KxAudioMaster> master = p.runtime.audioMaster();
    ASSERT_TRUE(master && master->hasGraph());
    ASSERT_NE(dynamic_cast<ug_plugin3Base*>(dynamic_cast<ug_base*>(master->HandleToObject(kTraceHandle))), nullptr);
    const int blockSize = master->BlockSize();
    ASSERT_GT(blockSize, 1);
    ASSERT_LT(blockSize, 200);  // so that host blocks span internal boundaries

    // Odd host block sizes; MIDI at a host block start, at an internal block boundary, twice
    // at one time, at a piece's last sample and in a block of one frame.
    const std::vector<int> hostBlocks = {150, 37, 1, 200, 64, 113, 199, 2};
    std::vector<int64_t> starts{0};
    for (int n : hostBlocks)
        starts.push_back(starts.back() + n);
    const std::vector<HostMidi> midi = {
        {7, {0x20, 0x90, 0x3c, 0x64}},
        {70, {0x40, 0x91, 0x3c, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {starts[1], {0x20, 0x80, 0x3c, 0x00}},
        {starts[2], {0x20, 0xb0, 0x07, 0x10}},
        {2 * static_cast<int64_t>(blockSize), {0x20, 0x90, 0x40, 0x7f}},
        {2 * static_cast<int64_t>(blockSize), {0x20, 0x90, 0x43, 0x7f}},
        {starts[5] - 1, {0x20, 0x80, 0x40, 0x00}},
        {starts[6] + 123, {0x20, 0xe0, 0x00, 0x40}},
    };
    ASSERT_TRUE(std::is_sorted(midi.begin(), midi.end(), [](const HostMidi& a, const HostMidi& b) { return a.time < b.time; }));

    std::vector<float> in(200), right(200), outL(200), outR(200), rendered;
    for (size_t k = 0; k < hostBlocks.size(); ++k) {
        const int n = hostBlocks[k];
        for (int i = 0; i < n; ++i)
            in[static_cast<size_t>(i)] = signal(starts[k] + i);
        std::fill(outL.begin(), outL.end(), -99.0f);
        std::vector<runtime3::TimedMidi> events;
        for (const HostMidi& m : midi)
            if (m.time >= starts[k] && m.time < starts[k + 1])
                events.push_back({static_cast<int>(m.time - starts[k]), m.bytes});
        const float* ins[] = {in.data(), right.data()};
        float* outs[] = {outL.data(), outR.data()};
        ASSERT_TRUE(runtime3::processBlock(p, n, ins, outs, 2, events));
        rendered.insert(rendered.end(), outL.begin(), outL.begin() + n);
    }

    // Out = in x 2 at every sample: each piece's buffers were where the piece is.
    for (size_t t = 0; t < rendered.size(); ++t)
        ASSERT_EQ(rendered[t], 2.0f * signal(static_cast<int64_t>(t))) << "frame " << t;

    std::vector<std::string> lines;
    for (const adapter_fixture::Frame& f : runtime3::takeFrames(p.toController)) {
        if (f.id != id_to_long("sdk"))
            continue;
        ASSERT_EQ(f.handle, kTraceHandle);
        ASSERT_GE(f.payload.size(), 8u);
        int32_t head[2];
        std::memcpy(head, f.payload.data(), sizeof head);
        ASSERT_EQ(head[0], kTraceMessageId);
        ASSERT_EQ(static_cast<size_t>(head[1]) + 8, f.payload.size());
        const std::string line = f.payload.substr(8);
        if (line.rfind("span", 0) == 0 || line.rfind("midi", 0) == 0)
            lines.push_back(line);
    }
    EXPECT_EQ(lines, expectedTrace(hostBlocks, blockSize, midi));
}

#else

TEST(MasterSdk, TraceModuleFromABundleGetsItsBuffersAndEventsAtTheirPositions)
{
    GTEST_SKIP() << "the SDK tests' trace module is not built";
}

#endif

constexpr int kProbeHandle = 51;  // "Voice Probe" in sdk_voices.kx.xml

// The plug-ins of the clone chain that the handle names, in chain order.
std::vector<RecordingPlugin2*> chainPlugins(KxAudioMaster& master, int handle)
{
    std::vector<RecordingPlugin2*> plugins;
    for (ug_base* m = dynamic_cast<ug_base*>(master.HandleToObject(handle)); m; m = m->nextClone)
        if (auto* adapter = dynamic_cast<ug_plugin3_plugin2*>(m))
            plugins.push_back(static_cast<RecordingPlugin2*>(adapter->plugin()));
    return plugins;
}

TEST(MasterSdk, ControllerSdkMessagesReachThePluginOfEveryVoice)
{
    runtime3::registerStandIns();
    runtime_fixture::StatePatchManagerScope managers;
    TestProcessor p(readData("sdk_voices.kx.xml"));
    std::vector<float> silence(64), outL(64), outR(64);
    const float* ins[] = {silence.data(), silence.data()};
    float* outs[] = {outL.data(), outR.data()};
    using Messages = std::vector<std::pair<int32_t, std::string>>;

    for (int sampleRate : {44100, 48000}) {  // the second build replaces every voice
        SCOPED_TRACE(sampleRate);
        p.initialize(sampleRate, 64);
        std::shared_ptr<KxAudioMaster> master = p.runtime.audioMaster();
        ASSERT_TRUE(master && master->hasGraph());

        // Polyphony 4 and 2 in reserve: six voices, each with its own plug-in, and the chain
        // the handle names holds all of them.
        const std::vector<RecordingPlugin2*> chain = chainPlugins(*master, kProbeHandle);
        ASSERT_EQ(RecordingPlugin2::live().size(), 6u);
        EXPECT_EQ(std::set<RecordingPlugin2*>(chain.begin(), chain.end()),
                  std::set<RecordingPlugin2*>(RecordingPlugin2::live().begin(), RecordingPlugin2::live().end()));
        EXPECT_EQ(chain.size(), 6u);
        ASSERT_TRUE(runtime3::processBlock(p, 64, ins, outs, 2));

        const std::string binary("a\0b\xff", 4);
        ASSERT_TRUE(runtime3::pushSdkMessage(p.fromController, kProbeHandle, 9, "first"));
        {
            // Claims 100 bytes in a frame that holds 3: reaches nobody.
            KxFrameWriter lying(p.fromController, kProbeHandle, id_to_long("sdk"), 11);
            lying << int32_t{10} << int32_t{100};
            lying.Write("abc", 3);
            ASSERT_TRUE(lying.finish());
        }
        ASSERT_TRUE(runtime3::pushSdkMessage(p.fromController, 9999, 11, "nobody's"));
        ASSERT_TRUE(runtime3::pushSdkMessage(p.fromController, kProbeHandle, 12, binary));
        ASSERT_TRUE(runtime3::pushSdkMessage(p.fromController, kProbeHandle, 13, ""));
        ASSERT_TRUE(runtime3::processBlock(p, 64, ins, outs, 2));
        ASSERT_TRUE(runtime3::processBlock(p, 64, ins, outs, 2));

        const Messages expected = {{9, "first"}, {12, binary}, {13, ""}};
        for (RecordingPlugin2* plugin : RecordingPlugin2::live())
            EXPECT_EQ(plugin->guiMessages, expected);
        EXPECT_TRUE(p.fromController.isEmpty());
    }
}

} // namespace
