// Module debug records: CPU figures summed over a clone chain, the "cpu" message with one state
// byte per clone, and the periodic walk over modules, CPU parents and records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ModuleCpuInfo.h"
#include "engine/Voice.h"
#include "foundation/IdToLong.h"
#include "support/adapter_fixture.h"

using namespace kx::foundation;

namespace {

using adapter_fixture::Frame;

struct Report {
    float cpu;
    float peak;
    int32_t n;
    std::string states;
};

// The payload is three raw 4-byte fields in native byte order (total, peak, count) followed by the
// state bytes. The size check is an EXPECT because gtest's ASSERT macros return without a value,
// which a function returning Report cannot do.
Report decode(const Frame& f)
{
    Report r{};
    EXPECT_GE(f.payload.size(), 12u);
    std::memcpy(&r.cpu, f.payload.data(), 4);
    std::memcpy(&r.peak, f.payload.data() + 4, 4);
    std::memcpy(&r.n, f.payload.data() + 8, 4);
    r.states = f.payload.substr(12);
    return r;
}

// Restores the process-wide scales after each test.
class CpuInfoTest : public ::testing::Test {
protected:
    ~CpuInfoTest() override
    {
        ModuleCpuInfo::cpuTotalScale = 0.0f;
        ModuleCpuInfo::cpuPeakScale = 0.0f;
    }

    // A debugged module with `clones` voice clones, all in the container.
    fixture::ProbeModule* chain(int clones)
    {
        // The head counts as a module too, so chain(3) gives a chain of four. The debugger is
        // attached before cloning, and the report test below requires a debug record on the clones
        // as well as on the head.
        auto* head = container.add(new fixture::ProbeModule);
        head->AttachDebugger();
        CUGLookupList list;
        for (int i = 0; i < clones; ++i)
            container.AddUG(head->Clone(list));
        return head;
    }

    // Declared before the container, which keeps to its address: members are constructed in this
    // order and destroyed in reverse, so the master outlives the container.
    adapter_fixture::ServicedMaster master{16, 1 << 12};
    fixture::FakeContainer container{&master};
};

TEST_F(CpuInfoTest, AReportCarriesTheChainsFiguresAndOneStatePerClone)
{
    ModuleCpuInfo::cpuTotalScale = 2.0f;
    ModuleCpuInfo::cpuPeakScale = 4.0f;
    fixture::ProbeModule* head = chain(3);
    std::vector<ug_base*> modules = {head};
    for (ug_base* m = head->nextClone; m; m = m->nextClone)
        modules.push_back(m);
    ASSERT_EQ(modules.size(), 4u);
    // Total and peak combine differently along the chain. The totals add up, 1 + 0.5 + 0.25 + 1.25
    // = 3, and are scaled by 2 to 6; the peaks take the largest, 5, scaled by 4 to 20.
    const float cpu[] = {1.0f, 0.5f, 0.25f, 1.25f};
    const float peak[] = {3.0f, 5.0f, 1.0f, 0.0f};
    for (size_t i = 0; i < 4; ++i) {
        modules[i]->cpuMeasured = cpu[i];
        modules[i]->cpuPeak = peak[i];
        ASSERT_NE(modules[i]->debugInfo, nullptr);
    }
    // The flags choose the state bytes: an awake module reports 3, a sleeping one 2, and one that
    // is sleeping and voice-suspended 1. In chain order from the head that reads 3, 2, 1, 3.
    modules[1]->sleeping = true;
    modules[2]->sleeping = true;
    modules[2]->setFlags(ugflag::kVoiceSuspended);

    ModuleCpuInfo info;
    info.RegisterModuleDebugger(head);
    info.RegisterModuleDebugger(head);        // once
    info.RegisterModuleDebugger(modules[1]);  // a clone reports through its chain's first module
    EXPECT_EQ(info.debuggers(), std::vector<ug_base*>{head});

    info.CpuFunc(modules, &master.queue);
    std::vector<Frame> frames = master.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].handle, head->Handle());
    EXPECT_EQ(frames[0].id, id_to_long("cpu"));
    // Three 4-byte fields plus one state byte for each of the four modules: 12 + 4 = 16.
    EXPECT_EQ(frames[0].payload.size(), 16u);
    const Report r = decode(frames[0]);
    EXPECT_EQ(r.cpu, (1.0f + 0.5f + 0.25f + 1.25f) * 2.0f);
    EXPECT_EQ(r.peak, 5.0f * 4.0f);
    EXPECT_EQ(r.n, 4);
    EXPECT_EQ(r.states, std::string("\x03\x02\x01\x03", 4));

    // The period's figures start again from zero.
    EXPECT_EQ(head->debugInfo->cpuTotal, 0.0f);
    EXPECT_EQ(head->debugInfo->cpuPeak, 0.0f);
    // Nothing was measured since the last walk, yet a frame is still sent, now with a total of 0.
    // A registered module therefore reports on each of these two walks, not just when its figures
    // change.
    info.CpuFunc(modules, &master.queue);
    frames = master.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(decode(frames[0]).cpu, 0.0f);
}

TEST_F(CpuInfoTest, AChainOfMoreThan128ModulesReports128)
{
    // 199 clones and the head make 200 modules, so the count and the state bytes both stop at 128.
    fixture::ProbeModule* head = chain(199);
    ASSERT_TRUE(CpuToGui(*head, &master.queue));
    const std::vector<Frame> frames = master.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    const Report r = decode(frames[0]);
    EXPECT_EQ(r.n, 128);
    EXPECT_EQ(r.states, std::string(128, '\x03'));

    // A queue without room for the whole frame gets nothing; the figures still restart.
    head->debugInfo->cpuTotal = 1.0f;
    // The payload alone would be 12 + 128 = 140 bytes, more than the 128 given to this master.
    adapter_fixture::ServicedMaster small{16, 128};
    EXPECT_FALSE(CpuToGui(*head, &small.queue));
    EXPECT_TRUE(small.takeFrames().empty());
    EXPECT_EQ(head->debugInfo->cpuTotal, 0.0f);
}

// A CPU parent that notes when the walk reaches it.
class Parent : public fixture::ProbeModule {
public:
    explicit Parent(std::vector<std::string>& log) : log_(log) {}
    void OnCpuMeasure() override { log_.push_back("parent cpu=" + std::to_string(cpuMeasured)); }

private:
    std::vector<std::string>& log_;
};

TEST_F(CpuInfoTest, TheWalkSumsModulesBeforeItsParentsMeasure)
{
    std::vector<std::string> log;
    auto* parent = container.add(new Parent(log));
    auto* child = container.add(new fixture::ProbeModule);
    child->setOwner(parent);
    child->cpuMeasured = 2.0f;
    ModuleCpuInfo info;
    info.AddCpuParent(parent);
    info.AddCpuParent(nullptr);
    EXPECT_EQ(info.cpuParents(), std::vector<ug_base*>{parent});
    // The parent is not in the module list, so the 2.0 it logs can only have come from its child,
    // added to the owner before OnCpuMeasure ran. The child's own figure is then cleared, ready
    // for the next period.
    info.CpuFunc(std::vector<ug_base*>{child}, &master.queue);
    EXPECT_EQ(log, std::vector<std::string>{"parent cpu=2.000000"});
    EXPECT_EQ(child->cpuMeasured, 0.0f);
    EXPECT_TRUE(master.takeFrames().empty());  // nothing registered to report
}

TEST(CpuInterval, AboutTwentyFiveWalksASecond)
{
    // The interval is rate / block / 25: 48000 / 128 is 375 blocks a second, giving 15, and 44100
    // / 128 gives 13.78, which becomes 14. Blocks of 4096 give less than one and yield 1, as do a
    // zero rate or a zero block size.
    const struct {
        float rate;
        int32_t block;
        int32_t blocks;
    } rows[] = {
        {48000.0f, 128, 15}, {44100.0f, 128, 14}, {44100.0f, 100, 18}, {48000.0f, 4096, 1},
        {192000.0f, 16, 480}, {48000.0f, 0, 1}, {0.0f, 128, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " / " + std::to_string(row.block));
        EXPECT_EQ(ModuleCpuInfo::cpuIntervalBlocks(row.rate, row.block), row.blocks);
    }
}

} // namespace
