// Voice monitor reports and voice splitter routing, on the engine's fake master. The
// reports reach a stand-in parameter setter that records them and passes them on to the
// voice bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "engine/CModuleFactory.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "engine/support/EngineFixture.h"
#include "parameters/StructuralModules.h"
#include "parameters/ug_voice_monitor.h"
#include "foundation/HostControls.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

// Keeps parm1, parm2 and parm3 of an event raw. For a peak report parm2 holds the bits of a float,
// which the tests copy out with memcpy.
struct Report {
    int64_t time;
    int32_t type, state, parm2, voice;
};

// The event is copied before ug_base handles it, so a test can compare what was reported with what
// the container's voice records made of it.
class ReportSink : public ug_base {
public:
    ug_base* Create() override { return new ReportSink; }
    void HandleEvent(KestrixEvent* e) noexcept override
    {
        reports.push_back({e->timeStamp, e->type(), e->mp.parm1, e->mp.parm2, e->mp.parm3});
        ug_base::HandleEvent(e);
    }
    std::vector<Report> reports;
};

// The monitor finds its report target through the container's GetParameterSetter(), so returning
// the sink puts it in the path without a real setter.
class MonitoredContainer : public fixture::FakeContainer {
public:
    using FakeContainer::FakeContainer;
    ug_base* GetParameterSetter() override { return sink; }
    ReportSink* sink = nullptr;
};

// A source feeds the monitor's plug 1 and the monitor reports to the sink. Building and opening
// happen in the constructor, so a test only writes samples, transmits a state and runs the master.
struct MonitorRig {
    MonitorRig(int blockSize, float sampleRate) : master(blockSize, sampleRate), container(&master)
    {
        container.sink = container.add(new ReportSink);
        source = container.add(new fixture::ProbeModule);
        source->recordSpans = false;
        source->addPlug(DR_OUT, DT_FSAMPLE)->CreateBuffer();
        monitor = dynamic_cast<ug_voice_monitor*>(buildModuleById(L"VoiceMonitor"));
        container.add(monitor);
        monitor->AddFixedPlugs();
        monitor->SetupDynamicPlugs();
        // Not 0, so a report that carried a default voice number would be noticed; the container's
        // voices[2] is read for the same voice.
        monitor->voiceNumber = 2;
        monitor->connect(source->plugAt(0), monitor->plugAt(1));
        // This order runs the source before the monitor that reads it, and the sink last.
        source->sortOrder = 0;
        monitor->sortOrder = 1;
        container.sink->sortOrder = 2;
        master.open({source, monitor, container.sink});
    }
    std::vector<Report> reportsOf(int32_t type) const
    {
        std::vector<Report> list;
        for (const Report& r : container.sink->reports)
            if (r.type == type)
                list.push_back(r);
        return list;
    }
    // The container takes the master's address, so the master is declared first and outlives it.
    fixture::FakeAudioMaster master;
    MonitoredContainer container;
    fixture::ProbeModule* source = nullptr;
    ug_voice_monitor* monitor = nullptr;
};

} // namespace

// With blocks of 64 the period is 6, so a report comes every 7 blocks, at frames 448, 896 and
// 1344. With blocks of 1024 it is 1, which gives 2048, 4096 and 6144.
TEST(VoiceMonitor, PeakReportsComeEveryPeriodPlusOneBlockEnds)
{
    struct Row {
        int blockSize;
        int expectedPeriod;
    } rows[] = {{64, 6}, {1024, 1}, {16, 27}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.blockSize);
        MonitorRig rig(row.blockSize, 44100.0f);
        ASSERT_NE(rig.monitor, nullptr);
        EXPECT_EQ(rig.monitor->periodBlocks(), row.expectedPeriod);
        float* signal = rig.source->plugAt(0)->GetSamplePtr();
        std::fill_n(signal, row.blockSize, 0.1f);
        // Negative, and larger than the rest in size: the expected peak is 0.8, so magnitude
        // counts and not the sign.
        signal[3] = -0.8f;
        rig.source->plugAt(0)->TransmitState(0, STATE_STREAMING);
        // One block more: a report is due at the start of the block after its block end.
        const int blocks = 3 * (row.expectedPeriod + 1) + 1;
        rig.master.run(blocks * row.blockSize);
        const auto peaks = rig.reportsOf(EV_VOICE_PEAK);
        ASSERT_EQ(peaks.size(), 3u);
        for (size_t i = 0; i < peaks.size(); ++i) {
            EXPECT_EQ(peaks[i].time, static_cast<int64_t>((i + 1) * (row.expectedPeriod + 1) * row.blockSize));
            float peak = 0;
            std::memcpy(&peak, &peaks[i].parm2, sizeof peak);
            EXPECT_EQ(peak, 0.8f);
            EXPECT_EQ(peaks[i].voice, 2);
        }
    }
}

TEST(VoiceMonitor, PeakSkipsNaNReachesTheLastSamplesAndStartsAfreshEachReport)
{
    // Blocks that are no multiple of 16: 19 leaves three single samples after a group of
    // sixteen, 13 is three groups of four and one sample. The largest magnitudes lie in those
    // tails.
    struct Row {
        int block;
        int nanAt;
        int firstPeakAt;   // -0.7 in the first report's blocks
        int secondPeakAt;  // -0.25 in the second's
    } rows[] = {{19, 5, 17, 18}, {13, 2, 10, 12}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.block);
        MonitorRig rig(row.block, 44100.0f);
        ASSERT_NE(rig.monitor, nullptr);
        // From here on period means the distance between reports, one block more than
        // periodBlocks().
        const int period = rig.monitor->periodBlocks() + 1;
        float* signal = rig.source->plugAt(0)->GetSamplePtr();
        std::fill_n(signal, row.block, 0.1f);
        // A NaN let into the running maximum could hide or replace the real peak.
        signal[row.nanAt] = std::numeric_limits<float>::quiet_NaN();
        signal[row.firstPeakAt] = -0.7f;
        rig.source->plugAt(0)->TransmitState(0, STATE_STREAMING);
        // Ends with the last block the first report covers; the report itself is due at the start
        // of the next block and arrives in the second run.
        rig.master.run(period * row.block);
        // The next report covers only blocks of the new signal.
        std::fill_n(signal, row.block, 0.2f);
        // The new signal has no 0.7 left, so a second report of 0.7 would mean the maximum was not
        // reset.
        signal[row.secondPeakAt] = -0.25f;
        rig.master.run((period + 1) * row.block);
        const auto peaks = rig.reportsOf(EV_VOICE_PEAK);
        ASSERT_EQ(peaks.size(), 2u);
        const float expected[] = {0.7f, 0.25f};
        for (size_t i = 0; i < peaks.size(); ++i) {
            float peak = 0;
            std::memcpy(&peak, &peaks[i].parm2, sizeof peak);
            EXPECT_EQ(peak, expected[i]) << i;
        }
    }
}

TEST(VoiceMonitor, ReportsStateThenAsksForADoneCheck)
{
    MonitorRig rig(64, 44100.0f);
    UPlug* out = rig.source->plugAt(0);
    out->TransmitState(0, STATE_STREAMING);
    rig.master.run(128);
    // The first block end reports streaming, for the next block's start.
    auto states = rig.reportsOf(EV_VOICE_OUTPUT_STATE);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, STATE_STREAMING);
    EXPECT_EQ(states[0].time, 64);

    // Frame 130 lies in the block from 128 to 191. Its end reports the change as static, for frame
    // 192, and the done check follows one block later, at 256.
    out->TransmitState(130, STATE_ONE_CHANGE);
    rig.master.run(3 * 64);
    states = rig.reportsOf(EV_VOICE_OUTPUT_STATE);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].state, STATE_STATIC);
    EXPECT_EQ(states[1].time, 192);
    auto checks = rig.reportsOf(EV_VOICE_DONE_CHECK);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].time, 256);
    // The voice bookkeeping heard it: silent since the report, a done check at its time.
    EXPECT_EQ(rig.container.voices[2].silence, 192);
    EXPECT_EQ(rig.container.voices[2].doneChecks, std::vector<int64_t>{256});

    // A new stream resets the count: no further done check while it streams.
    out->TransmitState(330, STATE_STREAMING);
    // Frame 330 lies in the block from 320; four more blocks would leave room for another check if
    // silence were still being counted.
    rig.master.run(4 * 64);
    EXPECT_EQ(rig.reportsOf(EV_VOICE_DONE_CHECK).size(), 1u);
    EXPECT_EQ(rig.reportsOf(EV_VOICE_OUTPUT_STATE).back().state, STATE_STREAMING);
}

// Voices 0 and 1 both go to the first output, 3 and 4 to their own number, and 5 exceeds the four
// outputs, so none is written and the selected number reads -2.
TEST(VoiceSplitter, WritesOnlyTheOutputOfItsVoice)
{
    struct Row {
        int voice;
        int expectedOutput;  // 1-based, 0 none
    } rows[] = {{0, 1}, {1, 1}, {3, 3}, {4, 4}, {5, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.voice);
        constexpr int kBlock = 16;
        fixture::FakeAudioMaster master(kBlock);
        fixture::FakeContainer container(&master);
        auto* source = container.add(new fixture::ProbeModule);
        source->addPlug(DR_OUT, DT_FSAMPLE)->CreateBuffer();
        ug_base* splitter = buildModuleById(L"VoiceSplitter");
        ASSERT_NE(splitter, nullptr);
        container.add(splitter);
        splitter->AddFixedPlugs();
        // The outputs are in place before SetupDynamicPlugs() runs; with plug 0 as the input they
        // become plugs 1 to 4.
        for (int i = 0; i < 4; ++i)
            splitter->AddPlug(new UPlug(splitter, DR_OUT, DT_FSAMPLE));
        splitter->SetupDynamicPlugs();
        splitter->voiceNumber = row.voice;
        splitter->connect(source->plugAt(0), splitter->plugAt(0));
        source->sortOrder = 0;
        splitter->sortOrder = 1;
        master.open({source, splitter});
        float* in = source->plugAt(0)->GetSamplePtr();
        // A ramp without zeros and with each sample different shows a shifted copy as well as a
        // missing one.
        for (int s = 0; s < kBlock; ++s)
            in[s] = 0.01f * static_cast<float>(s + 1);
        source->plugAt(0)->TransmitState(0, STATE_STREAMING);
        master.run(kBlock);
        EXPECT_EQ(static_cast<ug_voice_splitter*>(splitter)->selectedOutputNumber(), row.expectedOutput ? row.expectedOutput : -2);
        for (int o = 1; o <= 4; ++o) {
            const float* out = splitter->plugAt(o)->GetSamplePtr();
            for (int s = 0; s < kBlock; ++s)
                ASSERT_EQ(out[s], o == row.expectedOutput ? in[s] : 0.0f) << "output " << o << " sample " << s;
        }
    }
}

// The engine finds these modules by id; their legacy numbers and flags are read by patches.
TEST(StructuralModules, RegisteredUnderTheEngineIds)
{
    linkStructuralModules();
    // A nameNumber of -1 skips the number checks, a mask of 0 makes the flag check pass for any
    // flags, and a false builds leaves it at finding the entry.
    struct Row {
        const wchar_t* id;
        int nameNumber, groupNumber;
        int32_t flagsMask;  // description flags that must be set
        bool builds;
    } rows[] = {
        {L"Float Adder2", 155, 32829, 0, true},
        {L"Voice Combiner", 518, 324, 0x100, true},
        {L"VoiceMonitor", 0, 32829, 0, true},
        {L"VoiceSplitter", 152, 324, 0x100, true},
        {L"KX Default Setter", 151, 32829, 0x100, true},
        {L"IO Mod", 404, 0, 0x104, true},
        {L"KX LatencyAdjust-eventbased2", 474, 32829, 0x100, true},
        {L"KX Poly to Mono", -1, -1, 0, true},
        {L"KX LatencyAdjust", -1, -1, 0, false},
        {L"KX LatencyAdjust-eventbased", -1, -1, 0, false},
        {L"KX DAW Sample Rate", -1, -1, 0, false},
        {L"KX Voice Mute", -1, -1, 0, false},
        {L"KX Poly to MonoA", -1, -1, 0, false},
    };
    for (const Row& row : rows) {
        // Narrows the id character by character for the trace, which works because the ids are
        // plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(row.id, row.id + std::wcslen(row.id)));
        Module_Info* info = findModuleType(row.id);
        ASSERT_NE(info, nullptr);
        if (row.nameNumber >= 0) {
            EXPECT_EQ(info->NameNumber(), row.nameNumber);
            EXPECT_EQ(info->GroupNumber(), row.groupNumber);
        }
        // All bits of the mask must be set and others are ignored: 0x104 needs both 0x100 and
        // 0x004.
        EXPECT_EQ(info->GetFlags() & row.flagsMask, row.flagsMask);
        if (row.builds) {
            std::unique_ptr<ug_base> module(buildModule(info));
            EXPECT_NE(module, nullptr);
        }
    }
    // Module flags the graph passes read.
    std::unique_ptr<ug_base> combiner(buildModuleById(L"Voice Combiner"));
    // Only the low twelve bits are compared, so higher flags may vary; the default setter below is
    // compared in full.
    EXPECT_EQ(combiner->flags & 0xFFF, 0x840);
    std::unique_ptr<ug_base> polyToMono(buildModuleById(L"KX Poly to Mono"));
    EXPECT_EQ(polyToMono->flags & 0xFFF, 0x842);
    std::unique_ptr<ug_base> setter(buildModuleById(L"KX Default Setter"));
    EXPECT_EQ(setter->flags, 0x400041);
    // The voice mute's pins, as the engine looks them up by name.
    Module_Info* mute = findModuleType(L"KX Voice Mute");
    ASSERT_EQ(mute->dspPins().size(), 4u);
    EXPECT_EQ(mute->getPinDescriptionById(3)->GetName(), L"legacyMode");
    EXPECT_EQ(mute->getPinDescriptionById(1)->getHostConnect(), static_cast<int>(StringToHostControl(L"Voice/Active")));
}
