// Patch files build into the graphs recorded next to them (data/<name>.dump.txt), or into no
// graph at all with exactly one report. Set KX_UPDATE_GOLDEN=1 to rewrite the recordings after
// a deliberate change, then read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "engine/CModuleFactory.h"
#include "engine/FeedbackTrace.h"
#include "engine/GraphDump.h"
#include "engine/IUgOversampler.h"
#include "engine/Module_Info.h"
#include "engine/KxAudioMaster.h"
#include "engine/ug_container.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"
#include "support/runtime_fixture.h"

using namespace kx::foundation;
using namespace kx::engine;

namespace {

using runtime_fixture::readData;

// Records how the build drives the oversampler; the inner modules are built on the outer
// master (the real oversampler runs them, this one only holds them).
class RecordingOversampler : public ug_base, public IUgOversampler {
public:
    static std::vector<std::string>& log()
    {
        static std::vector<std::string> entries;
        return entries;
    }
    static ug_base* CreateObject() { return new RecordingOversampler; }
    ug_base* Create() override { return new RecordingOversampler; }
    void setMasters(IKxAudioMaster* outer, std::unique_ptr<ug_container> inner) override
    {
        log().push_back("masters " + std::to_string(inner ? inner->Handle() : -1));
        outer_ = outer;
        inner_ = std::move(inner);
    }
    void Setup1(int factor, int filter, bool mirrorFirstThree) override
    {
        log().push_back("setup1 " + std::to_string(factor) + " " + std::to_string(filter) + " " +
                        std::to_string(mirrorFirstThree));
    }
    void CreatePatchManagerProxy() override { log().push_back("proxy"); }
    std::unique_ptr<FeedbackTrace> Setup2(bool setUnusedPlugs) override
    {
        log().push_back("setup2 " + std::to_string(setUnusedPlugs) + " modules " +
                        std::to_string(inner_ ? inner_->voice(0)->modules.size() : 0));
        return nullptr;
    }
    IKxAudioMaster* innerMaster() override { return outer_; }
    void IterateContainersDepthFirst(std::function<void(IUgContainer*)>& visit) override
    {
        if (inner_)
            inner_->IterateContainersDepthFirst(visit);
    }

private:
    IKxAudioMaster* outer_ = nullptr;
    std::unique_ptr<ug_container> inner_;
};

void registerOversamplerStandIn()
{
    static std::once_flag once;
    std::call_once(once, [] {
        CModuleFactory::Instance().RegisterModule(
            new Module_Info(kOversamplerModuleId, kOversamplerModuleId, L"Test", nullptr, &RecordingOversampler::CreateObject, 0));
    });
}

// The texts of the "mbox" frames the master sent towards the controller.
std::vector<std::wstring> reports(interThreadQue& queue)
{
    struct Reader : interThreadQueUser {
        std::vector<std::wstring> texts;
        bool onQueMessageReady(int32_t handle, int32_t id, my_input_stream& stream) override
        {
            if (id == id_to_long("mbox") && handle == KxAudioMaster::kMasterHandle) {
                std::wstring text;
                stream >> text;
                texts.push_back(text);
            }
            return true;
        }
    } reader;
    queue.pollMessage(&reader);
    return reader.texts;
}

bool contains(const std::vector<std::wstring>& texts, const wchar_t* part)
{
    for (const std::wstring& t : texts)
        if (t.find(part) != std::wstring::npos)
            return true;
    return false;
}

struct GraphCase {
    const char* file;
    bool builds;
    std::vector<const wchar_t*> reports;  // each must be among those sent
};

TEST(MasterGraph, PatchFilesBuildIntoTheirRecordedGraphs)
{
    runtime_fixture::registerIoStandIns();
    registerOversamplerStandIn();
    runtime_fixture::StatePatchManagerScope managers;
    const GraphCase cases[] = {
        {"flat", true, {L"skipped"}},
        {"passthrough", true, {}},
        {"bad_lines", true, {L"a line naming a module or plug that does not exist was skipped", L"a module without an \"Id\" was skipped"}},
        {"polyphonic", true, {}},
        {"oversampled", true, {}},
        {"feedback_loop", false, {L"a feedback loop that no feedback delay breaks"}},
        {"malformed", false, {L"not well-formed"}},
        {"no_io_container", false, {L"no container for the host's inputs and outputs"}},
    };
    const bool update = std::getenv("KX_UPDATE_GOLDEN") != nullptr;
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.file);
        runtime_fixture::TestProcessor processor("");
        KxAudioMaster master(48000.0f, &processor.runtime, 0);
        master.setBlockSize(64);
        const std::string patch = readData((std::string(c.file) + ".kx.xml").c_str());
        ASSERT_FALSE(patch.empty());
        EXPECT_EQ(master.BuildDspGraph(patch.c_str(), {}), c.builds);
        master.Open();
        const std::vector<std::wstring> sent = reports(processor.toController);
        for (const wchar_t* report : c.reports)
            EXPECT_TRUE(contains(sent, report));
        if (!c.builds) {
            EXPECT_FALSE(master.hasGraph());
            EXPECT_EQ(master.activeCount(), 0);
            EXPECT_EQ(sent.size(), 1u);
            continue;
        }
        const std::string dump = DumpGraph(master.allModules());
        const std::string goldenPath = std::string(KX_TEST_DATA_DIR) + "/" + c.file + ".dump.txt";
        if (update)
            std::ofstream(goldenPath, std::ios::binary) << dump;
        EXPECT_EQ(dump, readData((std::string(c.file) + ".dump.txt").c_str()));
        master.Close();
    }
}

// A patch nested deeper than the XML reader's bound is refused before it is parsed (the
// parser would recurse once per level).
TEST(MasterGraph, PatchNestedTooDeepIsRefused)
{
    std::string patch = "<Document><DSP>";
    for (int i = 0; i < 50000; ++i)
        patch += "<Container Id=\"1\"><Modules><Module Type=\"Container\">";
    runtime_fixture::TestProcessor processor("");
    KxAudioMaster master(48000.0f, &processor.runtime, 0);
    master.setBlockSize(64);
    EXPECT_FALSE(master.BuildDspGraph(patch.c_str(), {}));
    EXPECT_FALSE(master.hasGraph());
    EXPECT_TRUE(contains(reports(processor.toController), L"nested deeper than 256"));
}

// The polyphony and reserve a polyphonic container gets come from the host controls of the
// patch manager in charge of it (the I/O container's here), not from the defaults 6 and 3.
TEST(MasterGraph, PolyphonicContainerTakesItsVoiceCountsFromThePatchManager)
{
    runtime_fixture::registerIoStandIns();
    runtime_fixture::StatePatchManagerScope managers;
    runtime_fixture::TestProcessor processor("");
    KxAudioMaster master(48000.0f, &processor.runtime, 0);
    ASSERT_TRUE(master.BuildDspGraph(readData("polyphonic.kx.xml").c_str(), {}));
    auto* poly = dynamic_cast<ug_container*>(master.HandleToObject(50));
    ASSERT_NE(poly, nullptr);
    EXPECT_TRUE(poly->isPolyphonic());
    EXPECT_EQ(poly->polyphony(), 4);
    EXPECT_EQ(poly->reserve(), 2);
    auto* io = dynamic_cast<ug_container*>(master.HandleToObject(2));
    ASSERT_NE(io, nullptr);
    EXPECT_FALSE(io->isPolyphonic());
}

} // namespace

namespace {

// A container asking for 4x is wrapped in an oversampler: at most 50 kHz worth of
// oversampling, none below a factor of 2; the container, its modules and its handle live on
// through the oversampler.
TEST(MasterGraph, OversampledContainerIsHandedToAnOversampler)
{
    runtime_fixture::registerIoStandIns();
    runtime_fixture::StatePatchManagerScope managers;
    registerOversamplerStandIn();
    struct Case {
        float rate;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {48000.0f, {"masters 60", "setup1 4 7 0", "proxy", "setup2 1 modules 1"}},
        {96000.0f, {"masters 60", "setup1 2 7 0", "proxy", "setup2 1 modules 1"}},
        {192000.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        RecordingOversampler::log().clear();
        runtime_fixture::TestProcessor processor("");
        KxAudioMaster master(c.rate, &processor.runtime, 0);
        ASSERT_TRUE(master.BuildDspGraph(readData("oversampled.kx.xml").c_str(), {}));
        EXPECT_EQ(RecordingOversampler::log(), c.calls);
        auto* inner = dynamic_cast<ug_container*>(master.HandleToObject(60));
        ASSERT_NE(inner, nullptr);
        const std::vector<ug_base*> all = master.allModules();
        EXPECT_NE(std::find(all.begin(), all.end(), inner), all.end());
        EXPECT_NE(std::find(all.begin(), all.end(), dynamic_cast<ug_base*>(master.HandleToObject(61))), all.end());
        bool wrapped = false;
        for (ug_base* m : all)
            wrapped |= dynamic_cast<RecordingOversampler*>(m) != nullptr;
        EXPECT_EQ(wrapped, !c.calls.empty());
    }
}

} // namespace
