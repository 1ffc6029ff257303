// The audio master: internal block size, cutting host blocks at the block grid, the active
// list, handles, constant buffers, and builds from patch files (good ones and ones that must
// leave no graph behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/KxAudioMaster.h"
#include "engine/ug_container.h"
#include "foundation/IdToLong.h"
#include "support/EngineFixture.h"
#include "support/runtime_fixture.h"

using namespace kx::foundation;

namespace {

using runtime_fixture::readData;

TEST(MasterBlockSize, TableOfHostSizes)
{
    const std::pair<int, int> table[] = {{64, 64},   {96, 96},   {100, 100}, {128, 128}, {160, 80},    {192, 96},
                                         {256, 128}, {384, 96},  {441, 63},  {480, 96},  {512, 128},   {997, 997},
                                         {1000, 100}, {1024, 128}, {2048, 128}, {4096, 128}, {0, 1}, {-5, 1}};
    for (const auto& [host, expected] : table) {
        SCOPED_TRACE(host);
        const int b = KxAudioMaster::CalcBlockSize(host);
        EXPECT_EQ(b, expected);
        if (host > 0) {
            EXPECT_EQ(host % b, 0);  // the block always divides the host's size
        }
    }
}

TEST(MasterPieces, HostBlocksAreCutAtTheGrid)
{
    KxAudioMaster master(48000.0f, nullptr, 0);
    master.setBlockSize(KxAudioMaster::CalcBlockSize(1024));
    master.Open();
    fixture::ProbeModule probe;
    probe.audioMaster = &master;
    master.InsertBlockDev(&probe);
    master.DoProcessVST(1024);
    master.DoProcessVST(100);
    master.DoProcessVST(100);
    master.DoProcessVST(0);
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < 8; ++i)
        expected.emplace_back(0, 128);
    expected.emplace_back(0, 100);
    expected.emplace_back(100, 28);  // reaches the grid
    expected.emplace_back(0, 72);
    EXPECT_EQ(probe.spans, expected);
    EXPECT_EQ(master.SampleClock(), 1224);
    // A suspended module is skipped; a module without a list entry is ignored.
    master.SuspendModule(&probe);
    fixture::ProbeModule stranger;
    master.SuspendModule(&stranger);
    master.DoProcessVST(64);
    EXPECT_EQ(probe.spans.size(), expected.size());
    EXPECT_EQ(master.activeCount(), 1);
}

// A probe that, when it runs, wakes other modules through the master.
class WakingProbe : public fixture::ProbeModule {
public:
    WakingProbe() { SetSubProcess(&WakingProbe::run); }
    void run(int bufferOffset, int sampleFrames) noexcept
    {
        subProcess(bufferOffset, sampleFrames);
        for (EventProcessor* m : toWake)
            audioMaster->Wake(m);
        toWake.clear();
    }
    std::vector<EventProcessor*> toWake;
};

// `count` probes on one master, all but `awake` suspended (and marked sleeping if asked).
struct ProbeRow {
    ProbeRow(int count, const std::vector<int>& awake, bool markSleeping)
    {
        master.setBlockSize(64);
        master.Open();
        for (int i = 0; i < count; ++i) {
            probes.push_back(std::make_unique<WakingProbe>());
            probes.back()->audioMaster = &master;
            master.InsertBlockDev(probes.back().get());
        }
        for (int i = 0; i < count; ++i)
            if (std::find(awake.begin(), awake.end(), i) == awake.end()) {
                master.SuspendModule(probes[static_cast<size_t>(i)].get());
                probes[static_cast<size_t>(i)]->sleeping = markSleeping;
            }
    }
    WakingProbe& operator[](int i) { return *probes[static_cast<size_t>(i)]; }
    // The entries that ran since the last look.
    std::vector<int> ran()
    {
        std::vector<int> out;
        for (size_t i = 0; i < probes.size(); ++i) {
            if (!probes[i]->spans.empty())
                out.push_back(static_cast<int>(i));
            probes[i]->spans.clear();
        }
        return out;
    }

    KxAudioMaster master{48000.0f, nullptr, 0};
    std::vector<std::unique_ptr<WakingProbe>> probes;
};

TEST(MasterActiveList, OnlyAwakeEntriesRunAcrossManyEntries)
{
    // 130 entries: more than two words of awake bits. A module woken behind the running one
    // runs in the same piece; one woken before it waits for the next.
    const std::vector<int> awake = {0, 63, 64, 100, 127, 129};
    ProbeRow row(130, awake, true);
    row.master.DoProcessVST(64);
    EXPECT_EQ(row.ran(), awake);

    row[64].toWake = {&row[5], &row[65], &row[128]};
    row.master.DoProcessVST(64);
    EXPECT_EQ(row.ran(), (std::vector<int>{0, 63, 64, 65, 100, 127, 128, 129}));
    row.master.DoProcessVST(64);
    EXPECT_EQ(row.ran(), (std::vector<int>{0, 5, 63, 64, 65, 100, 127, 128, 129}));
    for (int i : {0, 129})
        row.master.SuspendModule(&row[i]);
    row.master.DoProcessVST(64);
    EXPECT_EQ(row.ran(), (std::vector<int>{5, 63, 64, 65, 100, 127, 128}));
}

TEST(MasterActiveList, AwakeEntriesAreFoundBeyondAGroupOfWords)
{
    // 4300 entries: the walk finds the next awake word through the summary of words, which
    // covers 64 words (4096 entries) each; and a suspended entry suspended again stays out.
    const std::vector<int> awake = {1, 4095, 4160, 4299};
    ProbeRow row(4300, awake, false);
    row.master.DoProcessVST(64);
    EXPECT_EQ(row.ran(), awake);

    for (int i : {4095, 4096, 4095})
        row.master.SuspendModule(&row[i]);
    row.master.DoProcessVST(64);
    EXPECT_EQ(row.ran(), (std::vector<int>{1, 4160, 4299}));
    row[1].toWake = {&row[4096]};
    row[4096].sleeping = true;
    row.master.DoProcessVST(64);
    EXPECT_EQ(row.ran(), (std::vector<int>{1, 4096, 4160, 4299}));
}

TEST(MasterHandles, FirstTargetKeepsItsHandleAndTemporariesCountDown)
{
    KxAudioMaster master(44100.0f, nullptr, 0);
    fixture::ProbeModule a, b, c, d;
    master.RegisterDspMsgHandle(&a, 7);
    master.RegisterDspMsgHandle(&b, 7);
    EXPECT_EQ(master.HandleToObject(7), &a);
    EXPECT_EQ(b.Handle(), 7);
    master.AssignTemporaryHandle(&c);
    master.AssignTemporaryHandle(&d);
    EXPECT_EQ(c.Handle(), -20);
    EXPECT_EQ(d.Handle(), -21);
    EXPECT_EQ(master.HandleToObject(-4), static_cast<dsp_msg_target*>(&master));
    master.UnRegisterDspMsgHandle(-4);  // the master's own entry stays
    EXPECT_NE(master.HandleToObject(-4), nullptr);
}

TEST(MasterBuffers, PlugsOfOneConstantShareOnePrefilledBuffer)
{
    KxAudioMaster master(44100.0f, nullptr, 0);
    master.setBlockSize(30);
    fixture::ProbeModule m;
    UPlug* a = m.addPlug(DR_IN, DT_FSAMPLE);
    UPlug* b = m.addPlug(DR_IN, DT_FSAMPLE);
    master.RegisterConstantPin(a, 0.5f);
    master.RegisterConstantPin(b, "5");  // volts
    EXPECT_FLOAT_EQ(master.getConstantPinVal(b), 0.5f);
    master.Open();
    ASSERT_NE(a->GetSamplePtr(), nullptr);
    EXPECT_EQ(a->GetSamplePtr(), b->GetSamplePtr());
    for (int i = 0; i < 32; ++i)  // stride rounded up to 4 floats
        EXPECT_EQ(a->GetSamplePtr()[i], 0.5f);
}

// A patch's default may read as no number or beyond a float: the plug still gets a buffer
// (a module would otherwise read or write through a null pointer), and it holds silence.
TEST(MasterBuffers, ConstantsThatAreNoNumberGetASilentBuffer)
{
    KxAudioMaster master(44100.0f, nullptr, 0);
    master.setBlockSize(16);
    fixture::ProbeModule m;
    const char* texts[] = {"nan", "-nan", "inf", "-inf", "1e40"};
    std::vector<UPlug*> plugs;
    for (const char* text : texts) {
        plugs.push_back(m.addPlug(DR_IN, DT_FSAMPLE));
        master.RegisterConstantPin(plugs.back(), text);
    }
    master.Open();
    for (size_t i = 0; i < plugs.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const float* buffer = plugs[i]->GetSamplePtr();
        ASSERT_NE(buffer, nullptr);
        for (int s = 0; s < 16; ++s)
            ASSERT_EQ(buffer[s], 0.0f);
    }
}

TEST(MasterOversampling, FactorIsReducedTo50kHzWorth)
{
    EXPECT_EQ(KxAudioMaster::oversamplingFactor(4, 48000, false), 4);
    EXPECT_EQ(KxAudioMaster::oversamplingFactor(2, 96000, false), 1);
    EXPECT_EQ(KxAudioMaster::oversamplingFactor(4, 96000, false), 2);
    EXPECT_EQ(KxAudioMaster::oversamplingFactor(4, 96000, true), 4);
    EXPECT_EQ(KxAudioMaster::oversamplingFactor(-2, 48000, false), 1);
}

struct BuildCase {
    const char* name;
    std::string text;
    bool builds;
};

TEST(MasterBuild, PatchesBuildOrLeaveNoGraphAndReportOnce)
{
    runtime_fixture::registerIoStandIns();
    runtime_fixture::StatePatchManagerScope managers;
    const BuildCase cases[] = {
        {"flat", readData("flat.kx.xml"), true},
        {"malformed", readData("malformed.kx.xml"), false},
        {"no I/O container", readData("no_io_container.kx.xml"), false},
        {"empty", "", false},
        {"no DSP", "<Document/>", false},
        {"foreign root", "<Preset/>", false},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_fixture::TestProcessor processor("");
        KxAudioMaster master(48000.0f, &processor.runtime, 0);
        EXPECT_EQ(master.BuildDspGraph(c.text.c_str(), {}), c.builds);
        EXPECT_EQ(master.hasGraph(), c.builds);
        EXPECT_EQ(master.buildError().empty(), c.builds);
        master.Open();
        float left[64], right[64];
        std::fill_n(left, 64, 9.0f);
        std::fill_n(right, 64, 9.0f);
        float* outs[] = {left, right};
        master.DoProcess(64, nullptr, outs, 0, 2, 1, 1, 0);
        if (!c.builds) {
            for (float s : left)
                ASSERT_EQ(s, 0.0f);
            // A second failing build of the same master does not report again.
            master.BuildDspGraph("<bad", {});
            int reports = 0;
            for (auto [handle, id] : processor.drainToController())
                reports += id == id_to_long("mbox") && handle == -4;
            EXPECT_EQ(reports, 1);
        } else {
            EXPECT_EQ(master.getNumInputs(), 1);
            EXPECT_EQ(master.getNumOutputs(), 2);
            EXPECT_TRUE(master.wantsMidi());
            EXPECT_FALSE(master.sendsMidi());
            EXPECT_NE(master.mainPatchManager(), nullptr);
        }
        master.Close();
    }
}

} // namespace
