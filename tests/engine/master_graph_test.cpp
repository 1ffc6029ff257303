// Patch files build into the graphs recorded next to them (data/<name>.dump.txt), or into no
// graph at all with exactly one report. Set KX_UPDATE_GOLDEN=1 to rewrite the recordings after
// a deliberate change, then read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/GraphDump.h"
#include "engine/KxAudioMaster.h"
#include "engine/ug_container.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"
#include "support/runtime_fixture.h"

namespace {

using runtime_fixture::readData;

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
    const wchar_t* report;  // a report that must be among those sent (or null)
};

TEST(MasterGraph, PatchFilesBuildIntoTheirRecordedGraphs)
{
    runtime_fixture::registerIoStandIns();
    runtime_fixture::StatePatchManagerScope managers;
    const GraphCase cases[] = {
        {"flat", true, L"skipped"},
        {"passthrough", true, nullptr},
        {"bad_lines", true, L"a line naming a module or plug that does not exist was skipped"},
        {"polyphonic", true, nullptr},
        {"oversampled", true, L"runs unoversampled"},
        {"feedback_loop", false, L"a feedback loop that no feedback delay breaks"},
        {"malformed", false, L"not well-formed"},
        {"no_io_container", false, L"no container for the host's inputs and outputs"},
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
        if (c.report) {
            EXPECT_TRUE(contains(sent, c.report));
        }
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
