// The runtime facade: when it rebuilds, how it reads the patch, file names, latency
// announcements and the preset state handed between threads.
#include <gtest/gtest.h>

#include "engine/KestrixRuntime.h"
#include "foundation/IdToLong.h"
#include "foundation/my_msg_que_stream.h"
#include "support/runtime_fixture.h"

using namespace kx::foundation;
using namespace kx::engine;

namespace {

std::string flatPatch() { return runtime_fixture::readData("flat.kx.xml"); }

TEST(RuntimeRebuild, RebuildsOnlyWhenTheEngineWouldDiffer)
{
    runtime_fixture::StatePatchManagerScope managers;
    runtime_fixture::TestProcessor p(flatPatch());
    struct Step {
        const char* name;
        int rate, block;
        bool realtime, restart;
        int builds;
    };
    // The steps run on one runtime, so each is judged against the engine the previous step left.
    // Blocks of 1024 and 2048 share an internal block size and 441 does not. Going offline
    // rebuilds, but returning to realtime keeps the offline engine, so the count stays at 4.
    const Step steps[] = {
        {"first", 44100, 1024, true, false, 1},
        {"same again", 44100, 1024, true, false, 1},
        {"same internal block", 44100, 2048, true, false, 1},
        {"other block", 44100, 441, true, false, 2},
        {"other rate", 48000, 441, true, false, 3},
        {"offline", 48000, 441, false, false, 4},
        {"back to realtime", 48000, 441, true, false, 4},
        {"restart requested", 48000, 441, true, true, 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.restart)
            p.runtime.DoAsyncRestart();
        p.runtime.prepareToPlay(&p, s.rate, s.block, s.realtime);
        EXPECT_EQ(p.runtime.buildCount(), s.builds);
        // Checked at every step: the prepare that honours a restart request must also clear it, or
        // the next one would build again.
        EXPECT_FALSE(p.runtime.restartPending());
    }
    // Latency stays 0: no "ltnc".
    for (auto [handle, id] : p.drainToController())
        EXPECT_NE(id, id_to_long("ltnc"));
}

TEST(RuntimeRebuild, AGraphBuiltButNotOpenedMovesToTheRateItOpensAtWhenItsBuildAllows)
{
    runtime_fixture::StatePatchManagerScope managers;
    struct Case {
        const char* name;
        const char* patch;
        int32_t latencyConstraint;
        int openRate, openBlock;
        bool restart;
        enum { kNothing, kState, kMessage } reached;  // what reached the graph before it opened
        int builds;
    };
    // The graph is built for 44100 and 1024, then opened with the row's values. One build means
    // that it was adapted in place; two mean that something fixed at build time no longer held, or
    // that a restart, preset state or message had reached it first.
    const Case cases[] = {
        {"same set-up", "flat.kx.xml", 0, 44100, 1024, false, Case::kNothing, 1},
        {"other rate and block", "flat.kx.xml", 0, 48000, 64, false, Case::kNothing, 1},
        {"offline", "flat.kx.xml", 0, 96000, 4096, false, Case::kNothing, 1},
        {"restart requested", "flat.kx.xml", 0, 44100, 1024, true, Case::kNothing, 2},
        {"preset state set before opening", "flat.kx.xml", 0, 44100, 1024, false, Case::kState, 2},
        {"controller message waiting", "flat.kx.xml", 0, 48000, 64, false, Case::kMessage, 2},
        {"oversampling factor kept", "oversampled.kx.xml", 0, 48000, 64, false, Case::kNothing, 1},
        {"oversampling factor halved", "oversampled.kx.xml", 0, 96000, 64, false, Case::kNothing, 2},
        {"latency cap read, other rate", "passthrough.kx.xml", 1, 48000, 1024, false, Case::kNothing, 2},
        {"latency cap read, other block", "passthrough.kx.xml", 1, 44100, 64, false, Case::kNothing, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime_fixture::TestProcessor p(runtime_fixture::readData(c.patch), c.latencyConstraint);
        // Builds the graph without opening it, so the prepare stays pending and process calls
        // cannot take the lock until prepareToPlay.
        p.runtime.prepareGraph(&p, 44100, 1024, true);
        EXPECT_EQ(p.runtime.buildCount(), 1);
        EXPECT_TRUE(p.runtime.preparePending()) << "not opened";
        EXPECT_FALSE(p.runtime.lockForProcess()) << "no blocks before it opens";
        if (c.restart)
            p.runtime.DoAsyncRestart();
        if (c.reached == Case::kState)
            p.runtime.setPresetState("<Preset name=\"A\"/>", false);
        if (c.reached == Case::kMessage) {
            // Puts a message with no payload in the queue from the controller, where it waits
            // unread until the graph opens.
            KxFrameWriter frame(p.fromController, KxAudioMaster::kMasterHandle, id_to_long("test"), 0);
            ASSERT_TRUE(frame.finish());
        }
        // The last argument is the realtime flag. Only the offline row uses a block of 4096, so
        // that size doubles as the mark for offline.
        p.runtime.prepareToPlay(&p, c.openRate, c.openBlock, c.openBlock != 4096);
        EXPECT_EQ(p.runtime.buildCount(), c.builds);
        EXPECT_FALSE(p.runtime.preparePending());
        // What the master derives from the rate follows it either way.
        const auto master = p.runtime.audioMaster();
        // Fetched after opening, since a rebuild may have replaced the master.
        ASSERT_TRUE(master);
        EXPECT_EQ(master->SampleRate(), static_cast<float>(c.openRate));
        EXPECT_EQ(master->BlockSize(), KxAudioMaster::CalcBlockSize(c.openBlock));
        // Integer division: 48000 gives 800 and 44100 gives 735.
        EXPECT_EQ(master->queuePeriod(), c.openRate / 60);
        // The cap is 5 percent of the rate, so 48000 gives 2400 and 44100 gives 2205; without a
        // constraint it is 0. It follows the rate and not the block, which is why only the row
        // with another rate builds twice.
        EXPECT_EQ(master->latencyCompensationMax(), c.latencyConstraint ? static_cast<int>(c.openRate * 0.05) : 0);
        EXPECT_EQ(master->engineState(), KxAudioMaster::kRunning);
        if (c.reached == Case::kState) {
            std::string out;
            p.runtime.getPresetState(out, false);
            EXPECT_EQ(out, "<Preset name=\"A\"/>") << "carried into the build";
        }
        // Holds for every row. In the message row it shows that the waiting message was consumed
        // and not left for the new engine.
        EXPECT_TRUE(p.fromController.isEmpty()) << "read before the build it reached";
    }
}

TEST(RuntimeScramble, OnlyTextNotStartingWithATagIsUnscrambled)
{
    // A byte order mark and leading white space are skipped before the first character is judged.
    // Empty text counts as plain, so there is nothing to unscramble.
    const std::pair<std::string, bool> cases[] = {
        {"<Document/>", false},
        {"\xEF\xBB\xBF  \n<Document/>", false},
        {" \t\r\n<Document/>", false},
        {"", false},
        {"x", true},
    };
    for (const auto& [text, scrambled] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(KestrixRuntime::isScrambled(text), scrambled);
    }
    std::string text = "<Document/>";
    KestrixRuntime::Scramble(text);
    EXPECT_TRUE(KestrixRuntime::isScrambled(text));
    // Scramble works in place and is its own inverse, so a second call restores the text.
    KestrixRuntime::Scramble(text);
    EXPECT_EQ(text, "<Document/>");

    // A scrambled patch builds like the plain one.
    runtime_fixture::StatePatchManagerScope managers;
    std::string stored = flatPatch();
    // Scrambled before the processor is made, so the runtime itself has to recognise and undo it
    // while reading the patch.
    KestrixRuntime::Scramble(stored);
    runtime_fixture::TestProcessor p(stored);
    p.initialize();
    EXPECT_EQ(p.runtime.audioMaster()->getNumOutputs(), 2);
}

TEST(RuntimeFiles, NamesResolveInsideTheResourceFolder)
{
    runtime_fixture::TestProcessor p("");
    struct Case {
        const wchar_t* name;
        const wchar_t* extension;
        const wchar_t* expected;
    };
    // The extension is added only when the name has none, and absolute names pass unchanged. Steps
    // upward are counted, not removed: sub/../kick never leaves the folder and keeps its dots,
    // while a/../../secret goes one down and two up, ends above the folder and gives an empty
    // result.
    const Case cases[] = {
        {L"kick", L"wav", L"/res/kick.wav"},
        {L"kick.aif", L"wav", L"/res/kick.aif"},
        {L"/home/u/kick.wav", L"wav", L"/home/u/kick.wav"},
        {L"sub/../kick", L"wav", L"/res/sub/../kick.wav"},
        {L"kick", L"", L"/res/kick"},
        {L"../secret", L"wav", L""},
        {L"a/../../secret", L"", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.runtime.ResolveFilename(c.name, c.extension), c.expected);
    }
}

TEST(RuntimePresetState, SetThenGetReturnsWhatWasSetWhetherRunningOrNot)
{
    runtime_fixture::StatePatchManagerScope managers;
    runtime_fixture::TestProcessor p(flatPatch());
    p.initialize();
    std::string out;
    // False means not running: no audio thread is needed, and the state can be read back at once.
    p.runtime.setPresetState("<Preset name=\"A\"/>", false);
    p.runtime.getPresetState(out, false);
    EXPECT_EQ(out, "<Preset name=\"A\"/>");

    // Running, but no block arrives: the pending set answers the get, and no get
    // overwrites it; the next block applies it.
    p.runtime.setPresetState("<Preset name=\"B\"/>", true);
    p.runtime.getPresetState(out, true);
    EXPECT_EQ(out, "<Preset name=\"B\"/>");
    float l[64] = {}, r[64] = {};
    float* outs[] = {l, r};
    // A single block is enough to apply the pending set. The get after it passes false, so it
    // reads the applied state and not the pending text.
    p.process(64, nullptr, outs, 2);
    p.runtime.getPresetState(out, false);
    EXPECT_EQ(out, "<Preset name=\"B\"/>");

    // A set that is still pending when the engine is rebuilt is carried into the new one.
    p.runtime.setPresetState("<Preset name=\"C\"/>", true);
    // No block has run since the set, so the text is still waiting when the new rate forces a
    // rebuild.
    p.runtime.prepareToPlay(&p, 48000, 1024, true);
    p.runtime.getPresetState(out, false);
    EXPECT_EQ(out, "<Preset name=\"C\"/>");
}

} // namespace
