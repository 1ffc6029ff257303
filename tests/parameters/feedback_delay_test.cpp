// Feedback-delay pairs: loops delayed by exactly one internal block, pairs on no loop
// removed, event values moved one block on at their offset, zeros of the right size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tinyxml.h>

#include "engine/CModuleFactory.h"
#include "engine/FeedbackTrace.h"
#include "engine/Module_Info.h"
#include "engine/Voice.h"
#include "common/AllocationCounter.h"
#include "parameters/ug_feedback_delays.h"
#include "support/feedback_fixture.h"

using namespace kx::foundation;
using namespace kx::parameters;

using fbfix::Container;
using fbfix::Master;
using fbfix::Probe;

namespace {

// A first module of a registered id, put in the container and set up from a patch element.
ug_base* addFromPatch(Master& master, Container& c, const wchar_t* id, int handle)
{
    // Registration is asked for on each call, and it has to report success each time, because many
    // tests in one process come through here and they share the one factory behind Instance().
    EXPECT_TRUE(RegisterFeedbackDelayModules());
    Module_Info* info = CModuleFactory::Instance().GetById(id);
    if (!info)
        return nullptr;
    // The module has to be in its container before Setup runs. Setup without a container gives it
    // no partner and leaves a message with the master, as FaultyUseIsRefusedWithoutHarm checks,
    // and the rest of the pair tests need that partner.
    ug_base* m = info->BuildSynthOb();
    c.AddUG(m);
    TiXmlElement element("Module");
    element.SetAttribute("Id", handle);
    // A return of 0 is success. The Id attribute becomes the handle under which HandleToObject
    // finds the module, 12 in the event bypass test, so it must be unique within one master.
    EXPECT_EQ(m->Setup(&master, &element), 0);
    return m;
}

// The same, set up the way the container sets up pairs it puts into patch cables.
ug_base* addAsCablePair(Container& c, const wchar_t* id)
{
    EXPECT_TRUE(RegisterFeedbackDelayModules());
    Module_Info* info = CModuleFactory::Instance().GetById(id);
    if (!info)
        return nullptr;
    ug_base* m = info->BuildSynthOb();
    c.AddUG(m);
    // There is no patch element on this path and so no Id to choose. A test that needs the handles
    // reads them back with Handle(), as the audio bypass test does. As above, AddUG comes first so
    // that the partner has a container to go into.
    m->SetupWithoutCug();
    m->BuildHelperModule();
    return m;
}

// Works from either half of a pair: the first module gives the second and the second gives the
// first. A module that is no feedback delay fails the cast and gives null, and so does a null
// argument, since dynamic_cast of null is null.
ug_base* partnerOf(ug_base* m)
{
    auto* pair = dynamic_cast<IFeedbackDelayPair*>(m);
    return pair ? pair->partnerModule() : nullptr;
}

// Deterministic test signal.
std::vector<float> noise(size_t n, uint32_t seed)
{
    // The seed wraps modulo 2^32, which unsigned arithmetic defines. Its top 24 bits divided by
    // 2^24 give 0 up to just under 1, so samples lie in [-0.5, 0.5). 24 bits fit a float's
    // mantissa exactly, so the same seed gives the same samples on each run.
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Audio loops

// src -> L(in) ; L(out) -> [Feedback Delay] -> L(feedback) : L out = in + gain * feedback.
struct AudioLoop {
    static constexpr int kBlock = 96;
    Master master{kBlock, 48000.0f};
    Container c{&master};
    Probe* src = c.add(new Probe);
    Probe* loop = c.add(new Probe);
    Probe* reader = c.add(new Probe);
    ug_base* first = nullptr;

    // Builds the graph and opens it, so a test only has to run the master. On the loop probe pin 0
    // is the output, pin 1 the input and pin 2 the feedback; `recorded` collects what arrives on
    // pin 2 and `produced` what leaves on pin 0. `frames` must cover the longest run a test makes.
    AudioLoop(float gain, bool streaming, std::vector<float> signal, size_t frames)
    {
        src->addPlug(DR_OUT, DT_FSAMPLE);
        src->signal = std::move(signal);
        src->streamsAtOpen = streaming;
        loop->addPlug(DR_OUT, DT_FSAMPLE);
        loop->addPlug(DR_IN, DT_FSAMPLE);
        loop->addPlug(DR_IN, DT_FSAMPLE);
        loop->inPin = 1;
        loop->feedbackPin = 2;
        loop->recordPin = 2;
        loop->gain = gain;
        loop->streamsAtOpen = streaming;
        // Reserved for the whole run, since the probe appends while it processes. Growth of either
        // vector inside the measured section of the steady-run test would be counted as an
        // allocation.
        loop->recorded.reserve(frames);
        loop->produced.reserve(frames);
        reader->addPlug(DR_IN, DT_FLOAT);
        // -1 can't be a delay time, so a later 2.0 or 0.0 shows that a value really arrived at the
        // reader.
        reader->floats[0] = -1.0f;

        first = addFromPatch(master, c, L"Feedback Delay", 7);
        src->connect(src->plugAt(0), loop->plugAt(1));
        loop->connect(loop->plugAt(0), first->plugAt(0));
        first->connect(first->plugAt(1), loop->plugAt(2));    // rerouted: leaves from the second module
        first->connect(first->plugAt(2), reader->plugAt(0));  // "Delay Time Out"
        EXPECT_EQ(c.sortCleanupAndOpen(), nullptr);
    }
};

TEST(FeedbackDelayAudio, LoopOutputIsItsInputOneBlockLaterInAnyHostPieceSize)
{
    constexpr size_t kFrames = 1000;
    // 96 equals the internal block, 40 and 7 cut blocks at changing places, and 250 spans more
    // than two. The delay has to stay at 96 samples in each case, because it follows the internal
    // block and not the host's piece.
    for (int hostPiece : {96, 40, 7, 250}) {
        SCOPED_TRACE(hostPiece);
        for (float gain : {0.0f, 0.5f}) {
            SCOPED_TRACE(gain);
            std::vector<float> x = noise(kFrames, 7u);
            AudioLoop g(gain, true, x, kFrames);
            ASSERT_NE(g.first, nullptr);
            ug_base* second = partnerOf(g.first);
            ASSERT_NE(second, nullptr);
            // The second module sorts ahead of the first. In each block it hands out what the
            // first took in during the block before, and the loop then computes the input for the
            // next one. The reverse order would not give this one-block delay.
            EXPECT_LT(second->sortOrder, g.first->sortOrder);
            EXPECT_TRUE(g.c.holds(g.first));

            size_t done = 0;
            while (done < kFrames) {
                // The last piece is cut to what is left, so each run ends at exactly 1000 frames:
                // pieces of 7 make 142 full ones and then one of 6.
                const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(hostPiece), kFrames - done));
                g.master.run(n);
                done += static_cast<size_t>(n);
            }
            ASSERT_EQ(g.loop->recorded.size(), kFrames);
            ASSERT_EQ(g.loop->produced.size(), kFrames);
            // Independent recursion: y[n] = x[n] + gain * y[n - B].
            std::vector<float> y(kFrames);
            // With gain 0.5 the recursion gives y[96] = x[96] + 0.5 * x[0] and y[192] = x[192] +
            // 0.5 * x[96] + 0.25 * x[0]. With gain 0 it is x itself, which tests the plain delay
            // apart from the feedback sum.
            for (size_t n = 0; n < kFrames; ++n)
                y[n] = x[n] + (n >= AudioLoop::kBlock ? gain * y[n - AudioLoop::kBlock] : 0.0f);
            for (size_t n = 0; n < kFrames; ++n) {
                const float expectedFeedback = n >= AudioLoop::kBlock ? g.loop->produced[n - AudioLoop::kBlock] : 0.0f;
                // The delay only copies samples, so the feedback must match bit for bit. The
                // loop's output is a computed sum, which may round differently from the one above,
                // and is compared with a tolerance of a few units in the last place.
                ASSERT_EQ(g.loop->recorded[n], expectedFeedback) << "sample " << n;
                ASSERT_FLOAT_EQ(g.loop->produced[n], y[n]) << "sample " << n;
            }
            // 96 samples at 48 kHz.
            EXPECT_FLOAT_EQ(g.reader->floats[0], 2.0f);
        }
    }
}

TEST(FeedbackDelayAudio, StreamStateReachesTheLoopOneBlockLaterAndSteadyRunsDoNotAllocate)
{
    AudioLoop g(0.5f, true, noise(4000, 3u), 4000);
    // 497 frames, which ends 17 samples into the sixth block, so the measured run below starts and
    // stops inside a block rather than on its edge.
    g.master.run(5 * AudioLoop::kBlock + 17);
    std::vector<Probe::StateCall> feedback;
    for (const auto& s : g.loop->states)
        if (s.pin == 2)
            feedback.push_back(s);
    // The silent buffer is announced at 0; the input's stream start arrives a block later.
    ASSERT_EQ(feedback.size(), 2u);
    EXPECT_EQ(feedback[0].time, 0);
    EXPECT_EQ(feedback[0].state, STATE_ONE_CHANGE);
    EXPECT_EQ(feedback[1].time, AudioLoop::kBlock);
    EXPECT_EQ(feedback[1].state, STATE_STREAMING);
    const size_t before = g.loop->states.size();
    {
        // The 1920 frames run here bring the total to 2417, inside the 4000 the loop probe
        // reserved, so the probe itself has no cause to allocate. The count is read while the
        // scope is still open.
        alloc_counter::AudioThreadScope audio;
        g.master.run(20 * AudioLoop::kBlock);
        EXPECT_EQ(alloc_counter::count(), 0u);
    }
    // A stream that goes on is not announced again: one state call per block would add 20 entries
    // here.
    EXPECT_EQ(g.loop->states.size(), before);
}

TEST(FeedbackDelayAudio, StaticInputSendsOneChangeThenSleepsAndRepeatsNothing)
{
    // In numbers: the block is 96, the change falls at 7 * 96 + 30 = 702, which is offset 30 of
    // block 7, and the run is 1152 frames long. Gain is 0, so the loop's output is x alone.
    constexpr int B = AudioLoop::kBlock;
    constexpr int64_t kChange = 7 * B + 30;
    constexpr size_t kFrames = 12 * B;
    std::vector<float> x(kFrames, 0.3f);
    std::fill(x.begin() + kChange, x.end(), -0.2f);
    AudioLoop g(0.0f, false, x, kFrames);

    // Block 0 takes in 0.3 and block 1 sends it on. After that nothing changes, so by the end of
    // block 2 the first module must be asleep and suspended with the master.
    g.master.run(3 * B);
    EXPECT_TRUE(g.first->sleeping);
    EXPECT_TRUE(g.master.isSuspended(g.first));
    // The same value announced again: nothing is forwarded.
    g.loop->plugAt(0)->TransmitState(4 * B + 5, STATE_ONE_CHANGE);
    // Runs blocks 3 to 6, past the repeated announcement at 4 * 96 + 5 = 389 and up to 672, which
    // is still ahead of the change at 702.
    g.master.run(4 * B);
    // A new value: forwarded, one block on.
    g.loop->plugAt(0)->TransmitState(kChange, STATE_ONE_CHANGE);
    g.master.run(5 * B);
    EXPECT_TRUE(g.first->sleeping);

    std::vector<int64_t> feedbackChanges;
    for (const auto& s : g.loop->states)
        if (s.pin == 2)
            feedbackChanges.push_back(s.time);
    // The entries are the silent buffer at 0, the first 0.3 at 96 and the change at 702 + 96 =
    // 798. Had the repeat been forwarded, there would be a fourth entry at 389 + 96 = 485.
    EXPECT_EQ(feedbackChanges, (std::vector<int64_t>{0, B, kChange + B}));
    ASSERT_EQ(g.loop->recorded.size(), kFrames);
    // Sample values are checked over the sleeping stretches too: the loop keeps reading the
    // delay's output buffer then, so the whole buffer has to hold the settled value, not just the
    // part after the change.
    for (size_t n = 0; n < kFrames; ++n)
        ASSERT_EQ(g.loop->recorded[n], n >= static_cast<size_t>(B) ? x[n - B] : 0.0f) << "sample " << n;
}

// ---------------------------------------------------------------------------------------
// Event loops and the zero a second module starts with

struct EventRow {
    const char* name;
    const wchar_t* id;
    EPlugDataType datatype;
    // Raw bytes as they travel through the pins, compared byte for byte on return, so one table
    // can serve all datatypes.
    std::string value;      // bytes sent round the loop
    int zeroSize;           // bytes of the value sent at open; -1: nothing is sent (MIDI)
};

// The length is passed on, so zero bytes inside a value survive. The int64 row needs this, as the
// low five bytes of -(2^40) are zero.
std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Some values are picked so that a narrower path would spoil them: 1e-300 is below the range of a
// float and -(2^40) does not fit 32 bits. The text row counts 4 bytes per character, which holds
// where wchar_t is four bytes wide.
const EventRow kEventRows[] = {
    {"float", L"KX Feedback Delay - Float", DT_FLOAT, [] { float v = 0.75f; return bytesOf(&v, 4); }(), 4},
    {"int", L"KX Feedback Delay - Int", DT_INT, [] { int32_t v = -123; return bytesOf(&v, 4); }(), 4},
    {"double", L"KX Feedback Delay - Double", DT_DOUBLE, [] { double v = 1e-300; return bytesOf(&v, 8); }(), 8},
    {"bool", L"KX Feedback Delay - Bool", DT_BOOL, std::string(1, '\1'), 1},
    {"int64", L"KX Feedback Delay - Int64", DT_INT64, [] { int64_t v = -(int64_t{1} << 40); return bytesOf(&v, 8); }(), 8},
    {"text", L"KX Feedback Delay - Text", DT_TEXT, [] { std::wstring t = L"loop text"; return bytesOf(t.data(), t.size() * 4); }(), 0},
    {"blob", L"KX Feedback Delay - Blob", DT_BLOB, std::string(300, 'b'), 0},
    {"midi", L"Feedback Delay - MIDI", DT_MIDI2, std::string("\x90\x3c\x64", 3), -1},
};

TEST(FeedbackDelayEvents, ValueAtOffsetTenArrivesAtOffsetTenOfTheNextBlock)
{
    constexpr int B = 32;
    for (const EventRow& row : kEventRows) {
        SCOPED_TRACE(row.name);
        Master master(B, 48000.0f);
        Container c(&master);
        // L forwards what arrives on pin 1 to pin 0, which feeds the pair; the pair's
        // output comes back on pin 2.
        Probe* loop = c.add(new Probe);
        loop->addPlug(DR_OUT, row.datatype);
        loop->addPlug(DR_IN, row.datatype);
        loop->addPlug(DR_IN, row.datatype);
        // Only pin 1 is forwarded. What comes back on pin 2 stops there, so each value goes round
        // once and the count of received values stays exact.
        loop->forwardFrom = 1;
        loop->forwardTo = 0;
        ug_base* first = addFromPatch(master, c, row.id, 3);
        ASSERT_NE(first, nullptr);
        loop->connect(loop->plugAt(0), first->plugAt(0));
        first->connect(first->plugAt(1), loop->plugAt(2));
        ASSERT_EQ(c.sortCleanupAndOpen(), nullptr);
        ASSERT_TRUE(c.holds(first));

        // 3 * 32 + 10 = 106, offset 10 of block 3. It has to come back at 138, offset 10 of block
        // 4, well within the 192 frames run.
        const int64_t sent = 3 * B + 10;
        loop->SetPinValue(sent, 1, row.datatype, row.value.data(), static_cast<int>(row.value.size()));
        master.run(6 * B);

        std::vector<Probe::Received> back;
        for (const auto& r : loop->received)
            if (r.pin == 2)
                back.push_back(r);
        // Also the index of the sent value in `back`: 1 where an opening zero comes first, 0 for
        // MIDI. Text and blob do get an opening value, an empty one, so their zeroSize of 0 still
        // counts as one entry.
        const size_t zeros = row.zeroSize >= 0 ? 1 : 0;
        ASSERT_EQ(back.size(), zeros + 1);
        if (zeros) {
            EXPECT_EQ(back[0].time, 0);
            EXPECT_EQ(back[0].bytes, std::string(static_cast<size_t>(row.zeroSize), '\0'));
        }
        EXPECT_EQ(back[zeros].time, sent + B);
        EXPECT_EQ(back[zeros].type, row.datatype == DT_MIDI2 ? EV_MIDI : EV_PIN_VALUE);
        EXPECT_EQ(back[zeros].bytes, row.value);
    }
}

// ---------------------------------------------------------------------------------------
// Pairs on no loop

TEST(FeedbackDelayBypass, AudioPairOnNoLoopIsReplacedByADirectCable)
{
    constexpr int B = 16;
    Master master(B, 48000.0f);
    Container c(&master);
    Probe* src = c.add(new Probe);
    Probe* sink = c.add(new Probe);
    Probe* reader = c.add(new Probe);
    src->addPlug(DR_OUT, DT_FSAMPLE);
    src->signal = noise(200, 11u);
    src->streamsAtOpen = true;
    sink->addPlug(DR_IN, DT_FSAMPLE);
    sink->recordPin = 0;
    sink->recorded.reserve(200);
    reader->addPlug(DR_IN, DT_FLOAT);
    reader->floats[0] = -1.0f;

    ug_base* first = addAsCablePair(c, L"Feedback Delay");
    ASSERT_NE(first, nullptr);
    ug_base* second = partnerOf(first);
    ASSERT_NE(second, nullptr);
    // Handles are read now because the sort deletes both modules. Afterwards the two plug
    // addresses serve only as keys for asking the master whether it still holds a buffer under
    // them.
    const int firstHandle = first->Handle();
    const int secondHandle = second->Handle();
    UPlug* bufferPlugs[] = {first->plugAt(1), second->plugAt(1)};
    src->connect(src->plugAt(0), first->plugAt(0));
    first->connect(first->plugAt(1), sink->plugAt(0));
    first->connect(first->plugAt(2), reader->plugAt(0));
    // Five modules at this point, the three probes and the pair. After the sort four are expected:
    // the probes and the one default setter.
    const size_t modulesBefore = c.modules().size();

    ASSERT_EQ(c.sortCleanupAndOpen(), nullptr);
    // Both gone (a default setter came for "Delay Time Out"'s reader).
    EXPECT_EQ(c.modules().size(), modulesBefore - 2 + 1);
    EXPECT_EQ(master.HandleToObject(firstHandle), nullptr);
    EXPECT_EQ(master.HandleToObject(secondHandle), nullptr);
    for (UPlug* p : bufferPlugs)
        EXPECT_FALSE(master.hasBuffer(p));
    ASSERT_EQ(src->plugAt(0)->connections.size(), 1u);
    EXPECT_EQ(src->plugAt(0)->connections[0], sink->plugAt(0));

    master.run(200);
    // The samples arrive unshifted, where a pair still in place would have moved them on by 16.
    // The reader went from -1 to 0, so it is told that there is no delay.
    EXPECT_EQ(sink->recorded, src->signal);
    EXPECT_EQ(reader->floats[0], 0.0f);
}

TEST(FeedbackDelayBypass, EventPairOnNoLoopDeliversAtTheSameTime)
{
    constexpr int B = 16;
    Master master(B, 48000.0f);
    Container c(&master);
    Probe* src = c.add(new Probe);
    Probe* sink = c.add(new Probe);
    src->addPlug(DR_OUT, DT_FLOAT);
    sink->addPlug(DR_IN, DT_FLOAT);
    ug_base* first = addFromPatch(master, c, L"KX Feedback Delay - Float", 12);
    src->connect(src->plugAt(0), first->plugAt(0));
    first->connect(first->plugAt(1), sink->plugAt(0));
    ASSERT_EQ(c.sortCleanupAndOpen(), nullptr);
    EXPECT_EQ(master.HandleToObject(12), nullptr);
    EXPECT_EQ(c.modules().size(), 2u);  // src and sink

    const float v = 4.5f;
    src->plugAt(0)->Transmit(2 * B + 10, 4, &v);
    master.run(4 * B);
    // One value and no more: with the pair gone there is no second module to send an opening zero.
    // It arrives at 42, the time it was sent, and not at 58, one block later.
    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(sink->received[0].time, 2 * B + 10);
    EXPECT_EQ(sink->floats[0], v);
}

TEST(FeedbackDelayBypass, VoiceClonesArePartneredAndEachClonedPairIsRemoved)
{
    Master master(16, 48000.0f);
    Container c(&master);
    Probe* src = c.add(new Probe);  // voice 0: shared
    src->addPlug(DR_OUT, DT_FLOAT);
    // Modules added from here on go into v1, so the sink and both halves of the pair belong to the
    // voice that is cloned, while src stays shared in voice 0.
    Voice* v1 = c.addVoice();
    Probe* sink = c.add(new Probe);
    sink->addPlug(DR_IN, DT_FLOAT);
    ug_base* first = addAsCablePair(c, L"KX Feedback Delay - Float");
    ug_base* second = partnerOf(first);
    src->connect(src->plugAt(0), first->plugAt(0));
    first->connect(first->plugAt(1), sink->plugAt(0));
    for (ug_base* m : v1->modules)
        m->SetPolyphonic(true);

    Voice* v2 = c.addVoice();
    v2->CloneFrom(v1);
    ug_base* firstClone = first->nextClone;
    ASSERT_NE(firstClone, nullptr);
    // A clone's partner has to be the cloned second module and not the original one. Otherwise a
    // cable would cross between voices, and removing one voice's pair would take a module out of
    // the other.
    ug_base* secondClone = partnerOf(firstClone);
    ASSERT_NE(secondClone, nullptr);
    EXPECT_EQ(secondClone, second->nextClone);
    EXPECT_EQ(partnerOf(secondClone), firstClone);
    EXPECT_EQ(partnerOf(first), second);
    EXPECT_EQ(partnerOf(second), first);

    std::vector<ug_base*> registered = FindBypassableModules(c.modules());
    // The list names the original first module alone, neither its partner nor the clones. Cleaning
    // it up still has to clear the pair from both voices, as the loop below checks, and empties
    // the list.
    EXPECT_EQ(registered, std::vector<ug_base*>{first});
    CleanupBypassableModules(registered);
    EXPECT_TRUE(registered.empty());
    for (Voice* v : {v1, v2}) {
        ASSERT_EQ(v->modules.size(), 1u);  // only the sink (or its clone) is left
        EXPECT_EQ(v->modules[0]->plugAt(0)->connections, std::vector<UPlug*>{src->plugAt(0)});
    }
    // One direct cable for each voice's sink, both leaving the one shared output.
    EXPECT_EQ(src->plugAt(0)->connections.size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Description, pins and robustness

TEST(FeedbackDelayFamily, NineRegisteredPairsListTheirPinsAndLinkUp)
{
    struct Row {
        const wchar_t* id;
        const wchar_t* name;
        int datatype;
    };
    const Row rows[] = {
        {L"Feedback Delay", L"Feedback - Volts", DT_FSAMPLE},
        {L"Feedback Delay - MIDI", L"Feedback - MIDI", DT_MIDI2},
        {L"KX Feedback Delay - Float", L"Feedback - Float", DT_FLOAT},
        {L"KX Feedback Delay - Int", L"Feedback - Int", DT_INT},
        {L"KX Feedback Delay - Text", L"Feedback - Text", DT_TEXT},
        {L"KX Feedback Delay - Double", L"Feedback - Double", DT_DOUBLE},
        {L"KX Feedback Delay - Bool", L"Feedback - Bool", DT_BOOL},
        {L"KX Feedback Delay - Int64", L"Feedback - Int64", DT_INT64},
        {L"KX Feedback Delay - Blob", L"Feedback - Blob", DT_BLOB},
    };
    ASSERT_TRUE(RegisterFeedbackDelayModules());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + std::wcslen(row.name)));
        Module_Info* info = CModuleFactory::Instance().GetById(row.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetName(), row.name);
        EXPECT_EQ(info->GetGroupName(), L"Special/Feedback");
        // Both bits of the mask have to be set; other flags are free to differ.
        EXPECT_EQ(info->GetFlags() & 0x20100, 0x20100);

        Master master(16, 48000.0f);
        Container c(&master);
        ug_base* first = addAsCablePair(c, row.id);
        ug_base* second = partnerOf(first);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(partnerOf(second), first);
        EXPECT_EQ(second->getModuleType(), info);

        const bool audio = row.datatype == DT_FSAMPLE;
        // Reduces a module to the direction and datatype of its pins in order, so that a missing,
        // extra or swapped pin fails the comparison.
        auto layout = [](const ug_base* m) {
            std::vector<std::pair<int, int>> v;
            for (const UPlug* p : m->plugs)
                v.emplace_back(p->direction, p->datatype);
            return v;
        };
        const int t = row.datatype;
        using L = std::vector<std::pair<int, int>>;
        const L firstLayout = audio ? L{{DR_IN, t}, {DR_OUT, t}, {DR_OUT, DT_FLOAT}, {DR_OUT, DT_MIDI2}}
                                    : L{{DR_IN, t}, {DR_OUT, t}, {DR_OUT, DT_MIDI2}};
        const L secondLayout = audio ? L{{DR_IN, DT_MIDI2}, {DR_OUT, t}, {DR_OUT, DT_FLOAT}, {DR_OUT, DT_MIDI2}}
                                     : L{{DR_IN, DT_MIDI2}, {DR_OUT, t}, {DR_OUT, DT_MIDI2}};
        EXPECT_EQ(layout(first), firstLayout);
        EXPECT_EQ(layout(second), secondLayout);
        ASSERT_EQ(first->plugs.back()->connections.size(), 1u);
        // The last plug of the first module is the MIDI link into plug 0 of the second. It is the
        // pair's only cable, and it makes the two modules sort as connected until a loop requires
        // it to be cut.
        EXPECT_EQ(first->plugs.back()->connections[0], second->plugAt(0));
        // Skips the input and the link. The pins between them are the ones users connect, and each
        // leads to the pin of the same index on the second module: 1 and 2 for audio, 1 alone for
        // the other types.
        for (int i = 1; i < static_cast<int>(first->plugs.size()) - 1; ++i)
            EXPECT_EQ(first->plugAt(i)->reroutedTo, second->plugAt(i));
    }
}

TEST(FeedbackDelayFamily, PolyphonyPassesCrossThePairWithoutTheLink)
{
    Master master(16, 48000.0f);
    Container c(&master);
    Probe* src = c.add(new Probe);
    Probe* sink = c.add(new Probe);
    src->addPlug(DR_OUT, DT_FSAMPLE);
    sink->addPlug(DR_IN, DT_FSAMPLE);
    ug_base* first = addAsCablePair(c, L"Feedback Delay");
    ug_base* second = partnerOf(first);
    src->connect(src->plugAt(0), first->plugAt(0));
    first->connect(first->plugAt(1), sink->plugAt(0));

    // Downstream: the sink is reached through the partner; its "reaches a sink" comes back.
    EXPECT_EQ(first->plugAt(0)->PPSetDownstream(), nullptr);
    EXPECT_TRUE(sink->hasFlags(ugflag::kPPDownstreamVisited | ugflag::kPPReachesSink));
    EXPECT_TRUE(first->hasFlags(ugflag::kPPReachesSink));
    // Upstream with the link cut (as on a loop): the first module still turns polyphonic.
    first->plugs.back()->DeleteConnectors();
    // No cable joins the two modules now, so the pass can only get from the second to the first
    // through their partner pointers.
    second->PPSetUpstream();
    EXPECT_TRUE(second->hasFlags(ugflag::kPolyphonic));
    EXPECT_TRUE(first->hasFlags(ugflag::kPolyphonic));
    first->PPPropogateVoiceNum(3);
    EXPECT_EQ(second->voiceNumber, 3);
}

TEST(FeedbackDelayFamily, FaultyUseIsRefusedWithoutHarm)
{
    ASSERT_TRUE(RegisterFeedbackDelayModules());
    Master master(16, 48000.0f);

    // No container: no partner, a message, and the module still opens and runs.
    std::unique_ptr<ug_base> lone(CModuleFactory::Instance().GetById(L"Feedback Delay")->BuildSynthOb());
    TiXmlElement element("Module");
    element.SetAttribute("Id", 40);
    // Setup succeeds even without a partner. The module is then opened through the master
    // directly, as there is no container to do it, and 64 frames are run on it.
    EXPECT_EQ(lone->Setup(&master, &element), 0);
    EXPECT_EQ(partnerOf(lone.get()), nullptr);
    EXPECT_FALSE(master.messages.empty());
    master.open({lone.get()});
    master.run(64);
    EXPECT_FALSE(BypassFeedbackModule(lone.get(), 0));

    Container c(&master);
    ug_base* first = addAsCablePair(c, L"KX Feedback Delay - Float");
    ug_base* second = partnerOf(first);
    // Second modules and other modules are not first modules.
    EXPECT_FALSE(BypassFeedbackModule(second, 0));
    Probe* other = c.add(new Probe);
    EXPECT_FALSE(BypassFeedbackModule(other, 0));
    // A pair its container does not list is left alone rather than deleted twice.
    c.voice(0)->RemoveUG(first);
    EXPECT_FALSE(BypassFeedbackModule(first, 0));
    EXPECT_TRUE(c.holds(second));
    // Put back so that the next call fails or succeeds on its voice index alone.
    c.voice(0)->AddUG(first);
    // A voice index outside the list finds the module in the voice that holds it.
    EXPECT_TRUE(BypassFeedbackModule(first, 99));
    EXPECT_TRUE(c.holds(other));
    EXPECT_EQ(c.modules().size(), 1u);
}

TEST(FeedbackDelayFamily, ZeroValueSizesFollowTheDatatype)
{
    // The sizes agree with zeroSize in kEventRows except for MIDI, which is 0 here and -1 there,
    // because for MIDI nothing is sent at all.
    const std::pair<int, int> rows[] = {{DT_FLOAT, 4}, {DT_INT, 4}, {DT_DOUBLE, 8}, {DT_INT64, 8},
                                        {DT_BOOL, 1},  {DT_TEXT, 0}, {DT_BLOB, 0},  {DT_MIDI2, 0}};
    for (const auto& [datatype, size] : rows)
        EXPECT_EQ(feedbackZeroValueSize(datatype), size) << datatype;
}
