// Cables: converters, adders, refused pairs, rerouting and tied plugs. Each case builds a
// small graph in a fresh container and compares its dump.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/CModuleFactory.h"
#include "engine/ModuleLookup.h"
#include "engine/Module_Info.h"
#include "support/EngineFixture.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;
using fixture::FakeContainer;
using fixture::ProbeModule;

namespace {

ug_base* newProbe() { return new ProbeModule; }

// Probes carry a description only for their name in the dumps.
Module_Info* probeType()
{
    // The lambda runs only on the first call, so the type is registered once however many graphs
    // are built. Later calls return the same pointer, which is looked up again by its id after
    // registration.
    static Module_Info* type = [] {
        CModuleFactory::Instance().RegisterModule(new Module_Info(L"Probe", L"Probe", L"Test", nullptr, &newProbe, 0));
        return findModuleType(L"Probe");
    }();
    return type;
}

// Holds one master and one container per test. The dumps number modules downwards in the order
// they are made, so the first probe is -21, and converters or adders made while cabling come after
// the last probe.
struct Graph {
    Graph() { fixture::registerStandIns(); }
    ProbeModule* probe(std::initializer_list<std::pair<EDirection, EPlugDataType>> plugs)
    {
        auto* m = container.add(new ProbeModule);
        m->setModuleType(probeType());
        // Plugs are numbered from 0 in list order, inputs and outputs together; the indexes given
        // to connect() and shown in the dumps rely on this.
        for (const auto& [direction, datatype] : plugs)
            m->addPlug(direction, datatype);
        m->SetupDynamicPlugs();
        return m;
    }
    void connect(ug_base* from, int fromPlug, ug_base* to, int toPlug)
    {
        // The call always starts from the source module. Converters, adders, reroutes and refusals
        // all happen behind this one call, so a case asks for plain cables and its dump shows what
        // became of them.
        from->connect(from->plugAt(fromPlug), to->plugAt(toPlug));
    }
    // Declared before the container because the container is given its address: members are built
    // in this order and destroyed in reverse, so the master outlives the container.
    FakeAudioMaster master{16};
    FakeContainer container{&master};
};

constexpr auto kIn = DR_IN;
constexpr auto kOut = DR_OUT;

struct Case {
    const char* name;
    std::function<void(Graph&)> build;
    // In a dump, -> lists where an output goes, <- what feeds an input, => the plug an input is
    // rerouted to, and ~ the plug it is tied to. A plug with none of these has no cable.
    const char* dump;
    // Exact number of messages the master must have collected by the end of the build, so 0 also
    // proves that a refusal was silent.
    int messages;
};

TEST(Connections, Graphs)
{
    const Case cases[] = {
        {"one converter serves every destination of a source",
         [](Graph& g) {
             auto* s = g.probe({{kOut, DT_FLOAT}});
             auto* a = g.probe({{kIn, DT_FSAMPLE}});
             auto* b = g.probe({{kIn, DT_FSAMPLE}});
             auto* c = g.probe({{kIn, DT_FSAMPLE}});
             // The first cable creates the converter and the next two reuse it: the source lists a
             // single connection, to plug 1 of -25, while the converter's plug 2 fans out to all
             // three probes.
             g.connect(s, 0, a, 0);
             g.connect(s, 0, b, 0);
             g.connect(s, 0, c, 0);
         },
         "Probe[-21] sort=-1\n  0 out float -> FloatToVolts[-25]:1\n"
         "Probe[-22] sort=-1\n  0 in audio <- FloatToVolts[-25]:2\n"
         "Probe[-23] sort=-1\n  0 in audio <- FloatToVolts[-25]:2\n"
         "Probe[-24] sort=-1\n  0 in audio <- FloatToVolts[-25]:2\n"
         "FloatToVolts[-25] sort=-1\n  0 in float <- KX Default Setter[-26]:0\n  1 in float <- Probe[-21]:0\n"
         "  2 out audio -> Probe[-22]:0, Probe[-23]:0, Probe[-24]:0\n"
         "KX Default Setter[-26] sort=-1\n  0 out float -> FloatToVolts[-25]:0\n",
         0},
        {"audio to float converts through plugs 0 and 3; its other inputs take defaults",
         [](Graph& g) {
             auto* s = g.probe({{kOut, DT_FSAMPLE}});
             auto* d = g.probe({{kIn, DT_FLOAT}});
             // One default setter feeds both spare inputs of the converter, with one output per
             // data type: its plug 0 drives the float input and its plug 1 the int input.
             g.connect(s, 0, d, 0);
         },
         "Probe[-21] sort=-1\n  0 out audio -> VoltsToFloat2[-23]:0\n"
         "Probe[-22] sort=-1\n  0 in float <- VoltsToFloat2[-23]:3\n"
         "VoltsToFloat2[-23] sort=-1\n  0 in audio <- Probe[-21]:0\n  1 in float <- KX Default Setter[-24]:0\n"
         "  2 in int <- KX Default Setter[-24]:1\n  3 out float -> Probe[-22]:0\n"
         "KX Default Setter[-24] sort=-1\n  0 out float -> VoltsToFloat2[-23]:1\n  1 out int -> VoltsToFloat2[-23]:2\n",
         0},
        {"other pairs use the composed name and plugs 0 and 1",
         [](Graph& g) {
             auto* s = g.probe({{kOut, DT_INT}, {kOut, DT_FLOAT}});
             auto* d = g.probe({{kIn, DT_FLOAT}, {kIn, DT_INT}});
             // The two cables need different conversions, so each gets its own converter, numbered
             // in the order of these calls: -23 for int to float, then -24 for float to int.
             // Neither has a spare input, so no default setter appears.
             g.connect(s, 0, d, 0);
             g.connect(s, 1, d, 1);
         },
         "Probe[-21] sort=-1\n  0 out int -> KX IntToFloat[-23]:0\n  1 out float -> KX FloatToInt[-24]:0\n"
         "Probe[-22] sort=-1\n  0 in float <- KX IntToFloat[-23]:1\n  1 in int <- KX FloatToInt[-24]:1\n"
         "KX IntToFloat[-23] sort=-1\n  0 in int <- Probe[-21]:0\n  1 out float -> Probe[-22]:0\n"
         "KX FloatToInt[-24] sort=-1\n  0 in float <- Probe[-21]:1\n  1 out int -> Probe[-22]:1\n",
         0},
        {"refused pairs and unknown converters make no cable and no module",
         [](Graph& g) {
             // The expected dump ends after the two probes, so neither a refused pair nor a
             // rejected converter may leave a module behind in the container.
             auto* s = g.probe({{kOut, DT_INT}, {kOut, DT_FSAMPLE}, {kOut, DT_TEXT}, {kOut, DT_BOOL}});
             auto* d = g.probe({{kIn, DT_ENUM}, {kIn, DT_FLOAT}});
             g.connect(s, 0, d, 0);  // int -> enum
             g.connect(s, 1, d, 0);  // audio -> enum
             g.connect(s, 2, d, 1);  // no "KX TextToFloat"
             g.connect(s, 3, d, 1);  // "KX BoolToFloat" has the wrong plugs: built, checked, dropped
         },
         "Probe[-21] sort=-1\n  0 out int\n  1 out audio\n  2 out text\n  3 out bool\n"
         "Probe[-22] sort=-1\n  0 in enum\n  1 in float\n",
         0},
        {"a second cable into an audio input inserts an adder, a third joins it",
         [](Graph& g) {
             auto* a = g.probe({{kOut, DT_FSAMPLE}});
             auto* b = g.probe({{kOut, DT_FSAMPLE}});
             auto* c = g.probe({{kOut, DT_FSAMPLE}});
             auto* d = g.probe({{kIn, DT_FSAMPLE}});
             g.connect(a, 0, d, 0);
             // This cable triggers the adder. It lands on the adder's plug 1, the earlier cable
             // from a is moved to plug 2, and the adder's output on plug 0 becomes the only feed
             // of d. The input of d is then rerouted to the adder, so the cable from c arrives
             // there as plug 3 instead of making another adder.
             g.connect(b, 0, d, 0);
             g.connect(c, 0, d, 0);
         },
         "Probe[-21] sort=-1\n  0 out audio -> Float Adder2[-25]:2\n"
         "Probe[-22] sort=-1\n  0 out audio -> Float Adder2[-25]:1\n"
         "Probe[-23] sort=-1\n  0 out audio -> Float Adder2[-25]:3\n"
         "Probe[-24] sort=-1\n  0 in audio <- Float Adder2[-25]:0 => Float Adder2[-25]:1\n"
         "Float Adder2[-25] sort=-1\n  0 out audio -> Probe[-24]:0\n  1 in audio <- Probe[-22]:0\n"
         "  2 in audio <- Probe[-21]:0\n  3 in audio <- Probe[-23]:0\n",
         0},
        {"a second cable into a float input is dropped and reported once",
         [](Graph& g) {
             auto* a = g.probe({{kOut, DT_FLOAT}});
             auto* b = g.probe({{kOut, DT_FLOAT}});
             auto* d = g.probe({{kIn, DT_FLOAT}, {kIn, DT_FLOAT}});
             g.connect(a, 0, d, 0);
             g.connect(b, 0, d, 0);
             // Repeats the refused cable to show that it is not reported again. The first cable
             // into the input stays; the newcomer is the one dropped.
             g.connect(b, 0, d, 0);
             g.connect(a, 0, d, 1);
             // Also refused, as input 1 already has its cable from a, yet the total stays at one
             // message and that message names input 0. One output may still feed several inputs,
             // as a does here.
             g.connect(b, 0, d, 1);
         },
         "Probe[-21] sort=-1\n  0 out float -> Probe[-23]:0, Probe[-23]:1\n"
         "Probe[-22] sort=-1\n  0 out float\n"
         "Probe[-23] sort=-1\n  0 in float <- Probe[-21]:0\n  1 in float <- Probe[-21]:0\n",
         1},
        {"a MIDI input takes every cable, in the order made",
         [](Graph& g) {
             auto* a = g.probe({{kOut, DT_MIDI2}});
             auto* b = g.probe({{kOut, DT_MIDI2}});
             auto* d = g.probe({{kIn, DT_MIDI2}});
             // b is cabled before a although it was created later, so the expected list, -22 then
             // -21, can only come from the order of the cables and not from the handles.
             g.connect(b, 0, d, 0);
             g.connect(a, 0, d, 0);
         },
         "Probe[-21] sort=-1\n  0 out midi -> Probe[-23]:0\n"
         "Probe[-22] sort=-1\n  0 out midi -> Probe[-23]:0\n"
         "Probe[-23] sort=-1\n  0 in midi <- Probe[-22]:0, Probe[-21]:0\n",
         0},
        {"a cable into a rerouted plug ends at its target",
         [](Graph& g) {
             auto* s = g.probe({{kOut, DT_FLOAT}});
             auto* d = g.probe({{kIn, DT_FLOAT}, {kIn, DT_FLOAT}});
             // The reroute must be in place before the cable is made, because the target is
             // resolved while connecting. Plug 0 itself ends up without a cable.
             d->plugAt(0)->reroutedTo = d->plugAt(1);
             g.connect(s, 0, d, 0);
         },
         "Probe[-21] sort=-1\n  0 out float -> Probe[-22]:1\n"
         "Probe[-22] sort=-1\n  0 in float => Probe[-22]:1\n  1 in float <- Probe[-21]:0\n",
         0},
        {"reroutes that run in a circle drop the cable",
         [](Graph& g) {
             auto* s = g.probe({{kOut, DT_FLOAT}});
             auto* d = g.probe({{kIn, DT_FLOAT}, {kIn, DT_FLOAT}});
             d->plugAt(0)->reroutedTo = d->plugAt(1);
             // Plug 0 leads to 1 and 1 back to 0, so there is no final target. The connect call
             // must still return, leaving the source without a cable and reporting nothing.
             d->plugAt(1)->reroutedTo = d->plugAt(0);
             g.connect(s, 0, d, 0);
         },
         "Probe[-21] sort=-1\n  0 out float\n"
         "Probe[-22] sort=-1\n  0 in float => Probe[-22]:1\n  1 in float => Probe[-22]:0\n",
         0},
        {"a tied pair at a boundary is spliced out",
         [](Graph& g) {
             // outer source -> boundary input (tied to an inner output) -> inner sinks
             auto* outer = g.probe({{kOut, DT_FLOAT}});
             auto* boundary = g.probe({{kIn, DT_FLOAT}});
             auto* io = g.probe({{kOut, DT_FLOAT}});
             auto* x = g.probe({{kIn, DT_FLOAT}});
             auto* y = g.probe({{kIn, DT_FLOAT}});
             // A tie is set on both plugs, each pointing at the other, since it is followed from
             // either side.
             boundary->plugAt(0)->tiedTo = io->plugAt(0);
             io->plugAt(0)->tiedTo = boundary->plugAt(0);
             g.connect(outer, 0, boundary, 0);
             g.connect(io, 0, x, 0);
             // After the three cables the outer source feeds both inner sinks directly and the io
             // output has none left. The order is part of the expectation: y (-25) comes before x
             // (-24), and the boundary input is left rerouted to x.
             g.connect(io, 0, y, 0);
             // Seen from the inner output, rerouting leads across the tie to the boundary input.
             EXPECT_EQ(io->plugAt(0)->ReRoute(), boundary->plugAt(0));
         },
         "Probe[-21] sort=-1\n  0 out float -> Probe[-25]:0, Probe[-24]:0\n"
         "Probe[-22] sort=-1\n  0 in float => Probe[-24]:0 ~ Probe[-23]:0\n"
         "Probe[-23] sort=-1\n  0 out float ~ Probe[-22]:0\n"
         "Probe[-24] sort=-1\n  0 in float <- Probe[-21]:0\n"
         "Probe[-25] sort=-1\n  0 in float <- Probe[-21]:0\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh graph for each case restarts the handles at -21 and empties the message list,
        // which the literal dumps and counts depend on.
        Graph g;
        c.build(g);
        EXPECT_EQ(g.container.dump(), c.dump);
        // A wrong count ends the whole test here, so later cases do not run; a wrong dump above
        // only records a failure and goes on.
        ASSERT_EQ(static_cast<int>(g.master.messages.size()), c.messages);
        for (const auto& [text, type] : g.master.messages)
            EXPECT_NE(text.find(L"Probe : input 0 takes one cable"), std::wstring::npos) << testing::PrintToString(text);
    }
}

} // namespace

namespace {

// An oversampler's master: its cables leave through a boundary plug of the outer graph.
class FakeOversampler : public FakeAudioMaster {
public:
    FakeOversampler(IKxAudioMaster* outer, UPlug* boundary) : outer_(outer), boundary_(boundary) {}
    IKxAudioMaster* OuterMaster() override { return outer_; }
    // Records which plug asked to leave and answers with the same boundary plug whatever was
    // asked, so the test can check both the request and the resulting cable.
    UPlug* routePatchCableOut(UPlug* plug) override
    {
        routed.push_back(plug);
        return boundary_;
    }
    std::vector<UPlug*> routed;

private:
    IKxAudioMaster* outer_;
    UPlug* boundary_;
};

TEST(Connections, CablesLeaveOversamplersThroughTheirBoundaryPlugs)
{
    Graph g;
    ProbeModule* boundary = g.probe({{kOut, DT_FLOAT}});
    ProbeModule* outside = g.probe({{kIn, DT_FLOAT}, {kIn, DT_FLOAT}});
    FakeOversampler inner(&g.master, boundary->plugAt(0));
    ProbeModule* source = g.probe({{kOut, DT_FLOAT}});
    ProbeModule* neighbour = g.probe({{kIn, DT_FLOAT}});
    // Changing the master is what places these two probes inside the oversampler; they stay in the
    // same container as the others.
    source->audioMaster = &inner;
    neighbour->audioMaster = &inner;

    source->connect_oversampler_safe(source->plugAt(0), outside->plugAt(0));
    EXPECT_EQ(inner.routed, std::vector<UPlug*>{source->plugAt(0)});
    // The outside input must see the boundary plug as its source, not the inner plug that asked
    // for the cable.
    EXPECT_EQ(outside->plugAt(0)->connections, std::vector<UPlug*>{boundary->plugAt(0)});

    // Both ends inside the same oversampler: a direct cable.
    source->connect_oversampler_safe(source->plugAt(0), neighbour->plugAt(0));
    // Still the one entry from the first cable, so the second never asked to be routed out.
    EXPECT_EQ(inner.routed.size(), 1u);
    EXPECT_EQ(neighbour->plugAt(0)->connections, std::vector<UPlug*>{source->plugAt(0)});
    // AudioMaster2() looks through the oversampler to the outer master, although audioMaster
    // itself points to the inner one.
    EXPECT_EQ(source->AudioMaster2(), &g.master);
}

} // namespace

namespace {

TEST(Connections, AMidiRedirectorTakesOverAModulesMidiInput)
{
    Graph g;
    ProbeModule* module = g.probe({{kIn, DT_MIDI2}, {kIn, DT_ENUM}, {kOut, DT_FLOAT}});
    ProbeModule* keyboard = g.probe({{kOut, DT_MIDI2}});
    // The owner is set first because the redirector is expected to take over its module's owner,
    // as checked below.
    module->setOwner(&g.container);
    ug_base* redirector = CreateMidiRedirector(module);
    ASSERT_NE(redirector, nullptr);
    EXPECT_TRUE(redirector->hasFlags(ugflag::kMidiRedirector));
    EXPECT_EQ(redirector->Owner(), &g.container);
    // Plug 2 is the redirector's output: it becomes the only source of the module's MIDI input,
    // while plugs 0 and 1 stand in for the module's own first two inputs.
    EXPECT_EQ(module->plugAt(0)->connections, std::vector<UPlug*>{redirector->plugAt(2)});
    // Later cables into the module's first two plugs land on the redirector.
    keyboard->connect(keyboard->plugAt(0), module->plugAt(0));
    EXPECT_EQ(redirector->plugAt(0)->connections, std::vector<UPlug*>{keyboard->plugAt(0)});
    // No cable is made to the enum input, so its reroute is checked directly.
    EXPECT_EQ(module->plugAt(1)->reroutedTo, redirector->plugAt(1));

    // Without a MIDI input there is nothing to redirect, and the result is null, just as for a
    // null module. Callers therefore have to test the result before using it.
    ProbeModule* noMidi = g.probe({{kIn, DT_FLOAT}});
    EXPECT_EQ(CreateMidiRedirector(noMidi), nullptr);
    EXPECT_EQ(CreateMidiRedirector(nullptr), nullptr);
}

} // namespace
