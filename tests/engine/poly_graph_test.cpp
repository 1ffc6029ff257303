// Polyphony propagation, voice mutes and adders, voice cloning and note monitors, checked
// on graph dumps of small patches in a real container.
#include <gtest/gtest.h>

#include <set>
#include <memory>
#include <string>

#include "engine/FeedbackTrace.h"
#include "foundation/HostControls.h"
#include "foundation/UnicodeConversions.h"
#include "support/poly_fixture.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;
using fixture::PolyGraph;
using fixture::ProbeModule;

namespace {

// A pin's place in a probe's pin list is the plug index used by connect and plugAt: with an input
// listed first and an output second, plug 0 is the input and plug 1 the output.
constexpr auto kIn = DR_IN;
constexpr auto kOut = DR_OUT;

// Note source -> Osc -> Filter -> Out, the note source driven by a per-voice parameter.
struct Chain {
    explicit Chain(FakeAudioMaster& master, int32_t outFlags = 0, bool outIsAdder = false) : g(master)
    {
        g.container->SetContainerPolyphonic();
        // These counts fix how many voices a full build makes: 6 playing, 3 in reserve and the
        // shared voice 0 give 10.
        g.container->setVoiceReserveCount(3);
        g.container->setVoiceCount(6);
        // Both flags matter: a polyphonic source without kCloned leaves the container with voice 0
        // alone, as the last test here shows.
        note = g.probe(L"NoteSource", {{kIn, DT_FLOAT}, {kOut, DT_FLOAT}}, ugflag::kPolyphonicSource | ugflag::kCloned);
        osc = g.probe(L"Osc", {{kIn, DT_FLOAT}, {kOut, DT_FSAMPLE}});
        filter = g.probe(L"Filter", {{kIn, DT_FSAMPLE}, {kOut, DT_FSAMPLE}});
        // The registered adder has its output at plug 0 and its input at plug 1, the reverse of
        // the probes, so the cable from the filter below must pick its target plug by the same
        // condition.
        out = outIsAdder ? g.registered(L"Float Adder2") : g.probe(L"Out", {{kIn, DT_FSAMPLE}}, outFlags, true);
        g.connect(note, 1, osc, 0);
        g.connect(osc, 1, filter, 0);
        g.connect(filter, 1, out, outIsAdder ? 1 : 0);
        // Listing the plug here makes the patch manager its driver. In the dumps it appears as a
        // cable from KX Default Setter to NoteSource plug 0.
        g.patchManager->perVoiceInputs.push_back(note->plugAt(0));
    }
    PolyGraph g;
    ProbeModule* note;
    ProbeModule* osc;
    ProbeModule* filter;
    // A base pointer, because this end of the chain is either a probe or the registered adder.
    ug_base* out;
};

// True only if all the given bits are set. A false result therefore proves a flag absent only when
// a single flag is asked for; with several it means that at least one is missing.
bool has(const ug_base* m, int32_t bits) { return (m->flags & bits) == bits; }

TEST(PolyGraph, VoiceMuteAndAdderWhereVoicesMeetSharedModules)
{
    FakeAudioMaster master;
    Chain c(master);
    // PostBuildStuff returns a trace on failure and null on success. It inserts the helper modules
    // but neither sorts nor clones, so the dump below has one copy of each module, all with
    // sort=-1.
    ASSERT_EQ(c.g.container->PostBuildStuff(true), nullptr);
    // Handles count down in order of creation: the four modules of the chain take -21 to -24, and
    // those added by the build follow from -25. The voices now run from Filter through the mute to
    // the adder and on to Out, while the mute's output also feeds the monitor.
    EXPECT_EQ(c.g.dump(),
              "NoteSource[-21] sort=-1\n  0 in float <- KX Default Setter[-26]:0\n  1 out float -> Osc[-22]:0\n"
              "Osc[-22] sort=-1\n  0 in float <- NoteSource[-21]:1\n  1 out audio -> Filter[-23]:0\n"
              "Filter[-23] sort=-1\n  0 in audio <- Osc[-22]:1\n  1 out audio -> KX Voice Mute[-28]:0\n"
              "Out[-24] sort=-1\n  0 in audio <- Float Adder2[-27]:0 => Float Adder2[-27]:1\n"
              "VW[-25] sort=-1\n  0 in int\n  1 in int\n  2 in int\n"
              "KX Default Setter[-26] sort=-1\n  0 out float -> NoteSource[-21]:0\n"
              "Float Adder2[-27] sort=-1\n  0 out audio -> Out[-24]:0\n  1 in audio <- KX Voice Mute[-28]:2\n"
              "KX Voice Mute[-28] sort=-1\n  0 in audio <- Filter[-23]:1\n  1 in float\n"
              "  2 out audio -> Float Adder2[-27]:1, VoiceMonitor[-29]:1\n  3 in bool\n"
              "VoiceMonitor[-29] sort=-1\n  0 out audio\n  1 in audio <- KX Voice Mute[-28]:2\n");
    for (const ug_base* m : {static_cast<ug_base*>(c.note), static_cast<ug_base*>(c.osc), static_cast<ug_base*>(c.filter)})
        EXPECT_TRUE(has(m, ugflag::kPolyphonic | ugflag::kPPReachesSink)) << WStringToUtf8(m->DebugModuleName());
    EXPECT_FALSE(has(c.out, ugflag::kPolyphonic));  // reached, but its input is linear: shared
    EXPECT_TRUE(has(c.out, ugflag::kPPDownstreamVisited | ugflag::kPPReachesSink));
    // Chain holds no pointers to inserted modules, so they are found along the cables: back from
    // Out's input to the adder, and below, forward from Filter's output to the mute.
    const ug_base* adder = c.out->plugAt(0)->connections.front()->owner;
    EXPECT_TRUE(has(adder, ugflag::kPolyphonicAggregator | ugflag::kPPReachesSink));
    // The adder is where separate voices end. It collects them but is itself shared, so it must
    // not count as polyphonic, or it would be copied for each voice.
    EXPECT_FALSE(has(adder, ugflag::kPolyphonic));
    const ug_base* mute = c.filter->plugAt(1)->connections.front()->owner;
    // The mute lies on the voices' side of the adder and so is polyphonic, which gives each voice
    // a mute of its own when cloning runs.
    EXPECT_TRUE(has(mute, ugflag::kVoiceMute | ugflag::kPolyphonic | ugflag::kPPReachesSink));
    // The host controls of the voice watcher went to the patch manager.
    std::set<int> controls;
    // Collecting into a set drops order and repeats, so the check covers which controls were
    // registered, not when or how often.
    for (const auto& [hc, plug] : c.g.patchManager->hostControls)
        controls.insert(hc);
    EXPECT_EQ(controls, (std::set<int>{HC_POLYPHONY, HC_RESERVE_VOICES, HC_VOICE_ALLOCATION_MODE}));
}

TEST(PolyGraph, SharedDestinationsOfOtherKinds)
{
    struct Row {
        const char* name;
        int32_t outFlags;
        bool outIsAdder;
        const char* dump;
    };
    // Handles shift with what is created. In the first row the extra Out probe takes -25, which
    // moves VW to -26. In the second neither mute nor monitor is made, so the adder at -27 is the
    // last module.
    const Row rows[] = {
        {"an adder input takes the voices itself: only the voice mute is inserted", 0, true,
         "NoteSource[-21] sort=-1\n  0 in float <- KX Default Setter[-27]:0\n  1 out float -> Osc[-22]:0\n"
         "Osc[-22] sort=-1\n  0 in float <- NoteSource[-21]:1\n  1 out audio -> Filter[-23]:0\n"
         "Filter[-23] sort=-1\n  0 in audio <- Osc[-22]:1\n  1 out audio -> KX Voice Mute[-28]:0\n"
         "Float Adder2[-24] sort=-1\n  0 out audio -> Out[-25]:0\n  1 in audio <- KX Voice Mute[-28]:2\n"
         "Out[-25] sort=-1\n  0 in audio <- Float Adder2[-24]:0\n"
         "VW[-26] sort=-1\n  0 in int\n  1 in int\n  2 in int\n"
         "KX Default Setter[-27] sort=-1\n  0 out float -> NoteSource[-21]:0\n"
         "KX Voice Mute[-28] sort=-1\n  0 in audio <- Filter[-23]:1\n  1 in float\n"
         "  2 out audio -> Float Adder2[-24]:1, VoiceMonitor[-29]:1\n  3 in bool\n"
         "VoiceMonitor[-29] sort=-1\n  0 out audio\n  1 in audio <- KX Voice Mute[-28]:2\n"},
        {"a module that ignores voice monitoring gets the voices through an adder, without a mute",
         ugflag::kVoiceMonitorIgnore, false,
         "NoteSource[-21] sort=-1\n  0 in float <- KX Default Setter[-26]:0\n  1 out float -> Osc[-22]:0\n"
         "Osc[-22] sort=-1\n  0 in float <- NoteSource[-21]:1\n  1 out audio -> Filter[-23]:0\n"
         "Filter[-23] sort=-1\n  0 in audio <- Osc[-22]:1\n  1 out audio -> Float Adder2[-27]:1\n"
         "Out[-24] sort=-1\n  0 in audio <- Float Adder2[-27]:0 => Float Adder2[-27]:1\n"
         "VW[-25] sort=-1\n  0 in int\n  1 in int\n  2 in int\n"
         "KX Default Setter[-26] sort=-1\n  0 out float -> NoteSource[-21]:0\n"
         "Float Adder2[-27] sort=-1\n  0 out audio -> Out[-24]:0\n  1 in audio <- Filter[-23]:1\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row needs a fresh master and container, since the expected handles start again at
        // -21.
        FakeAudioMaster master;
        Chain c(master, r.outFlags, r.outIsAdder);
        // With the adder standing in for Out, the chain still needs a module to end in, so a probe
        // is cabled to the adder's output, plug 0.
        if (r.outIsAdder) {
            ProbeModule* sink = c.g.probe(L"Out", {{kIn, DT_FSAMPLE}}, 0, true);
            c.g.connect(c.out, 0, sink, 0);
        }
        ASSERT_EQ(c.g.container->PostBuildStuff(true), nullptr);
        EXPECT_EQ(c.g.dump(), r.dump);
        // What follows Filter depends on the row: the inserted adder when monitoring is ignored,
        // but the voice mute when the destination is an adder. That is why the first branch checks
        // c.out instead.
        const ug_base* adder = c.filter->plugAt(1)->connections.front()->owner;
        if (r.outIsAdder) {
            EXPECT_TRUE(has(c.out, ugflag::kPolyphonicAggregator | ugflag::kPPReachesSink));
        } else {
            // The inserted adder carries the same ignore flag that the row gave to Out.
            EXPECT_TRUE(has(adder, ugflag::kPolyphonicAggregator | ugflag::kVoiceMonitorIgnore));
        }
    }
}

// Cloning with polyphony 6 and reserve 3: voice 0 keeps the shared modules, voices 1-9 each
// hold one copy of every per-voice module, numbered by voice, cabled only within their
// voice or to shared modules, each with its own note monitor.
TEST(PolyGraph, VoicesAreClonedAndReachOnlyTheirOwnVoice)
{
    FakeAudioMaster master;
    Chain c(master);
    // Unlike PostBuildStuff alone, build also clones the voices and sorts the modules, and both
    // are checked below.
    ASSERT_TRUE(c.g.build());
    ug_container& box = *c.g.container;
    // An assertion that stops the test, because the loops below index voices by this count.
    ASSERT_EQ(box.voiceCount(), 6 + 3 + 1);

    std::set<const ug_base*> shared(box.voice(0)->modules.begin(), box.voice(0)->modules.end());
    EXPECT_EQ(shared.count(c.out), 1u);
    EXPECT_EQ(shared.count(c.osc), 0u);
    // A multiset, so that a module copied twice into one voice fails as surely as a missing one.
    const std::multiset<std::string> perVoice = {"Filter", "KX Voice Mute", "NoteSource", "Osc", "VoiceMonitor"};
    std::set<const ug_base*> mutesFeedingAdder;
    // Starts at 1 because voice 0 holds the shared modules, which carry no copy of the per-voice
    // ones.
    for (int v = 1; v < box.voiceCount(); ++v) {
        SCOPED_TRACE(v);
        const Voice& voice = *box.voice(v);
        std::set<const ug_base*> mine(voice.modules.begin(), voice.modules.end());
        std::multiset<std::string> names;
        for (const ug_base* m : voice.modules) {
            names.insert(WStringToUtf8(m->DebugModuleName()));
            EXPECT_EQ(m->voiceNumber, v);
            EXPECT_TRUE(has(m, ugflag::kPolyphonic));
            // Inputs and outputs are both followed, so a stray cable is noticed from either end. A
            // neighbour found neither in this voice nor in voice 0 must belong to some other
            // voice.
            for (const UPlug* p : m->plugs)
                for (const UPlug* other : p->connections) {
                    const ug_base* o = other->owner;
                    EXPECT_TRUE(mine.count(o) || shared.count(o)) << "reaches another voice";
                    // The shared adder is looked up from Out's input again. Modules are stored by
                    // pointer, so one with several cables to the adder still counts once.
                    if (o == c.out->plugAt(0)->connections.front()->owner)
                        mutesFeedingAdder.insert(m);
                }
        }
        EXPECT_EQ(names, perVoice);  // one note monitor per voice among them
    }
    // Voices 1 to 9 each contribute their own mute; a smaller count would mean a voice that is
    // never heard.
    EXPECT_EQ(mutesFeedingAdder.size(), 9u);  // the adder sums every voice
    // The sort ran over everything: each module has its number, and each voice's list is
    // in that order.
    for (int v = 0; v < box.voiceCount(); ++v) {
        const auto& modules = box.voice(v)->modules;
        for (size_t i = 0; i < modules.size(); ++i) {
            // Modules start at -1, so a negative number here means that the sort missed one.
            EXPECT_GE(modules[i]->sortOrder, 0);
            if (i > 0) {
                // Equal neighbours are allowed; only a step backwards breaks the order.
                EXPECT_LE(modules[i - 1]->sortOrder, modules[i]->sortOrder);
            }
        }
    }
}

TEST(PolyGraph, PerVoiceSignalIntoAPolyphonicSourceIsABuildError)
{
    FakeAudioMaster master;
    Chain c(master);
    ProbeModule* second = c.g.probe(L"NoteSource", {{kIn, DT_FSAMPLE}}, ugflag::kPolyphonicSource);
    // Osc is already polyphonic through the first note source, and its output now feeds both
    // Filter and the second source. That second cable is what makes the build fail.
    c.g.connect(c.osc, 1, second, 0);
    std::unique_ptr<FeedbackTrace> trace = c.g.container->PostBuildStuff(true);
    // Must stop the test on null, as the trace is dereferenced from here on.
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->reason, FeedbackTrace::kVoiceSignalReachesPolySource);
    ASSERT_EQ(trace->lines.size(), 2u);  // Osc -> NoteSource, then NoteSource -> Osc on the way back
    EXPECT_EQ(trace->lines[0].first.module, c.osc);
    EXPECT_EQ(trace->lines[0].second.module, second);
    // Both sources are named NoteSource, so comparing pointers is what tells the original one from
    // the second.
    EXPECT_EQ(trace->lines[1].first.module, c.note);
}

TEST(PolyGraph, VoiceNumbersMeetingFromTwoVoicesBelongToNone)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ProbeModule* a = g.probe(L"Src", {{kOut, DT_FSAMPLE}});
    ProbeModule* b = g.probe(L"Mid", {{kIn, DT_FSAMPLE}, {kOut, DT_FSAMPLE}});
    ProbeModule* sum = g.probe(L"Sink", {{kIn, DT_FSAMPLE}}, ugflag::kPolyphonicAggregator);
    g.connect(a, 0, b, 0);
    g.connect(b, 1, sum, 0);
    // Called directly, without building the container, to follow the numbers alone. Voice 1
    // spreads downstream from Src to Mid and stops before the aggregator, which keeps its initial
    // -1.
    a->PPPropogateVoiceNum(1);
    EXPECT_EQ(a->voiceNumber, 1);
    EXPECT_EQ(b->voiceNumber, 1);
    EXPECT_EQ(sum->voiceNumber, -1);  // an aggregator takes no voice
    // Mid already holds 1 and now meets 2, so it falls to 0, the number of the shared voice. The
    // call travels upstream, so Src changes from 1 to 0 as well.
    b->PPPropogateVoiceNumUp(2);
    EXPECT_EQ(b->voiceNumber, 0);
    EXPECT_EQ(a->voiceNumber, 0);
    b->PPPropogateVoiceNum(3);  // 0 is final
    EXPECT_EQ(b->voiceNumber, 0);
}

TEST(PolyGraph, ContainerWithoutPolyphonyClonesNothing)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ProbeModule* a = g.probe(L"Src", {{kOut, DT_FSAMPLE}});
    ProbeModule* b = g.probe(L"Sink", {{kIn, DT_FSAMPLE}});
    g.connect(a, 0, b, 0);
    ASSERT_TRUE(g.build());
    EXPECT_EQ(g.container->voiceCount(), 1);
    // After a full build the sort numbers follow the signal: the source gets 0 and the sink it
    // feeds gets 1.
    EXPECT_EQ(g.dump(), "Src[-21] sort=0\n  0 out audio -> Sink[-22]:0\nSink[-22] sort=1\n  0 in audio <- Src[-21]:0\n");

    // Polyphonic but without a cloned note source: voice 0 only, no cloning.
    FakeAudioMaster master2;
    PolyGraph p(master2);
    p.container->SetContainerPolyphonic();
    // The source lacks kCloned, which the chain's note source has.
    p.probe(L"NoteSource", {{kOut, DT_FLOAT}}, ugflag::kPolyphonicSource);
    ASSERT_TRUE(p.build());
    EXPECT_EQ(p.container->voiceCount(), 1);
}

} // namespace
