// Containers: engine modules made on demand, patch cables from untrusted state, the MIDI
// channel message, patch-manager set-up, time bases, voice refresh and the voice events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tinyxml.h>

#include "engine/KestrixEventPool.h"
#include "foundation/IdToLong.h"
#include "foundation/PatchCables.h"
#include "foundation/UnicodeConversions.h"
#include "foundation/my_msg_que_stream.h"
#include "support/poly_fixture.h"

using namespace kx::foundation;

using fixture::FakeAudioMaster;
using fixture::FakePatchManager;
using fixture::PolyGraph;
using fixture::ProbeModule;

namespace {

constexpr auto kIn = DR_IN;
constexpr auto kOut = DR_OUT;

ug_container* nestedIn(ug_container* outer)
{
    auto* inner = new ug_container;
    inner->audioMaster = outer->audioMaster;
    outer->audioMaster->AssignTemporaryHandle(inner);
    outer->AddUG(inner);
    return inner;
}

TEST(Container, EngineModulesOnDemand)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ug_base* setter = g.container->GetParameterSetter();
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(g.container->GetParameterSetter(), setter);
    ug_base* secondary = g.container->GetParameterSetterSecondary();
    ASSERT_NE(secondary, nullptr);
    EXPECT_NE(secondary, setter);
    EXPECT_EQ(secondary->getModuleType(), setter->getModuleType());
    EXPECT_EQ(g.container->GetParameterSetterSecondary(), secondary);
    EXPECT_EQ(setter->ParentContainer(), g.container);
    // Only audio has an adder.
    EXPECT_EQ(g.container->InsertAdder(DT_FLOAT), nullptr);
    EXPECT_NE(g.container->InsertAdder(DT_FSAMPLE), nullptr);
}

// Cables come from presets and host state: both ends must be modules, the pins must
// exist, and the cable must run from an output to an input, within one voice-control
// container. Anything else is skipped; the rest are connected through a feedback delay.
TEST(Container, PatchCablesAreCheckedBeforeUse)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ProbeModule* a = g.probe(L"Src", {{kOut, DT_FLOAT}, {kIn, DT_FLOAT}});
    ProbeModule* b = g.probe(L"Sink", {{kIn, DT_FLOAT}, {kOut, DT_FLOAT}});
    ug_container* inner = nestedIn(g.container);
    inner->SetContainerPolyphonic();
    auto* other = new ProbeModule;
    other->setModuleType(a->getModuleType());
    other->audioMaster = &master;
    master.AssignTemporaryHandle(other);
    inner->AddUG(other);
    other->addPlug(kIn, DT_FLOAT);

    kx::foundation::PatchCables cables;
    const int ha = a->Handle();
    const int hb = b->Handle();
    cables.push_back(ha, 0, hb, 0, 1);                   // good: Src:0 -> Sink:0
    cables.push_back(9999, 0, hb, 0, 1);                 // no such module
    cables.push_back(-4, 0, hb, 0, 1);                   // a handle that is not a module
    cables.push_back(ha, 7, hb, 0, 1);                   // pin out of range
    cables.push_back(ha, 0, hb, -1, 1);                  // negative pin
    cables.push_back(ha, 1, hb, 0, 1);                   // from an input
    cables.push_back(ha, 0, hb, 1, 1);                   // to an output
    cables.push_back(ha, 0, other->Handle(), 0, 1);      // into another voice-control container
    g.patchManager->values[HC_PATCH_CABLES] = cables.Serialise().str();

    ASSERT_EQ(g.container->PostBuildStuff(false), nullptr);
    ASSERT_EQ(a->plugAt(0)->connections.size(), 1u);
    const ug_base* delay = a->plugAt(0)->connections.front()->owner;
    EXPECT_EQ(WStringToUtf8(delay->DebugModuleName()), "KX Feedback Delay - Float");
    ASSERT_EQ(b->plugAt(0)->connections.size(), 1u);
    EXPECT_NE(b->plugAt(0)->connections.front()->owner, a);  // through the delay's partner
    EXPECT_TRUE(b->plugAt(1)->connections.empty());
    EXPECT_TRUE(a->plugAt(1)->connections.empty());
    EXPECT_TRUE(other->plugAt(0)->connections.empty());

    // A text that is not a cable list connects nothing and breaks nothing.
    FakeAudioMaster master2;
    PolyGraph junk(master2);
    junk.patchManager->values[HC_PATCH_CABLES] = std::string("\x01\x02<Cables><Cable fm=", 20);
    EXPECT_EQ(junk.container->PostBuildStuff(false), nullptr);
}

TEST(Container, MidiChannelMessage)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    g.container->BuildAutomationModules();
    auto* automator = dynamic_cast<fixture::StandInChannelModule*>(g.container->patchAutomator());
    auto* output = dynamic_cast<fixture::StandInChannelModule*>(g.container->midiAutomatorOutput());
    ASSERT_NE(automator, nullptr);
    ASSERT_NE(output, nullptr);

    struct Row {
        const char* name;
        const char* id;
        std::string payload;
        int expected;
    };
    auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const Row rows[] = {
        {"channel 3", "setc", int32(3), 3},
        {"another id leaves the channel alone", "setx", int32(5), 3},
        {"a short payload is ignored", "setc", std::string("\x01", 1), 3},
        {"above 15 is clamped", "setc", int32(99), 15},
        {"below -1 is clamped", "setc", int32(-7), -1},
        {"all channels", "setc", int32(-1), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        my_memory_input_stream stream{RawView(r.payload)};
        g.container->OnUiNotify2(id_to_long(r.id), stream);
        EXPECT_EQ(automator->channel, r.expected);
        EXPECT_EQ(output->channel, r.expected);
    }
}

TEST(Container, PatchManagerFromXml)
{
    setPatchManagerFactory([](ug_container*) -> std::unique_ptr<IDspPatchManager> {
        return std::make_unique<FakePatchManager>();
    });
    TiXmlDocument doc;
    doc.Parse("<PatchManager MidiChannel=\"40\"><Parameters>"
              "<Parameter DataType=\"3\"/><Parameter DataType=\"77\"/><Parameter/><Parameter DataType=\"5\"/>"
              "</Parameters></PatchManager>");
    FakeAudioMaster master;
    auto* container = new ug_container;
    container->audioMaster = &master;
    master.RegisterDspMsgHandle(container, 12);
    container->SetupPatchManager(doc.RootElement(), {{12, "first"}, {3, "other"}, {12, "last"}});
    auto* manager = dynamic_cast<FakePatchManager*>(container->get_patch_manager());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->parameterTypes, (std::vector<int32_t>{3, 5}));  // unknown types skipped
    EXPECT_EQ(manager->midiChannel, 15);
    ASSERT_EQ(manager->presetStates.size(), 1u);
    EXPECT_EQ(manager->presetStates[0], std::make_pair(std::string("last"), true));
    EXPECT_EQ(container->PatchManagerContainer(), container);

    // A nested container without a manager of its own uses its parent's.
    ug_container* inner = nestedIn(container);
    inner->setPatchManagerContainer(container);
    EXPECT_EQ(inner->get_patch_manager(), manager);
    EXPECT_FALSE(inner->has_own_patch_manager());
    delete container;
    setPatchManagerFactory(nullptr);
}

TEST(Container, TimeBasesAndVoiceControlContainer)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ug_container* mid = nestedIn(g.container);
    ug_container* leaf = nestedIn(mid);
    for (IUgContainer* from : {static_cast<IUgContainer*>(leaf), static_cast<IUgContainer*>(mid),
                               static_cast<IUgContainer*>(g.container)})
        EXPECT_EQ(leaf->CalculateOversampledTimestamp(from, 1234), 1234);
    EXPECT_EQ(leaf->getVoiceControlContainer(), g.container);  // none polyphonic: the top
    mid->SetContainerPolyphonic();
    EXPECT_EQ(leaf->getVoiceControlContainer(), mid);
    EXPECT_EQ(mid->getVoiceControlContainer(), mid);
}

TEST(Container, NestedClonedNoteSourcesAreReported)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    g.probe(L"NoteSource", {{kOut, DT_FLOAT}}, ugflag::kPolyphonicSource | ugflag::kCloned);
    EXPECT_TRUE(master.messages.empty());
    ug_container* inner = nestedIn(g.container);
    auto* second = new ProbeModule;
    second->setFlags(ugflag::kPolyphonicSource | ugflag::kCloned | ugflag::kLegacyNoteSource);
    second->audioMaster = &master;
    inner->AddUG(second);
    ASSERT_EQ(master.messages.size(), 1u);
    EXPECT_NE(master.messages[0].first.find(L"Put each in it's own container."), std::wstring::npos);
    EXPECT_FALSE(inner->legacyVoiceMute());  // the report replaces the legacy test

    ug_container* alone = nestedIn(inner);  // nested further, but under the same reported pair
    auto* legacy = new ProbeModule;
    legacy->setFlags(ugflag::kPolyphonicSource | ugflag::kLegacyNoteSource);
    alone->AddUG(legacy);
    EXPECT_TRUE(alone->legacyVoiceMute());
    EXPECT_TRUE(alone->isPolyphonic());
}

// A suspension with notes waiting queues one event on the setter of the container that
// owns the patch manager, carrying the list; without waiting notes, none.
TEST(Container, SuspensionWakesWaitingNotesThroughTheSetter)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ug_container& box = *g.container;
    box.setVoiceCount(1);
    box.setVoiceReserveCount(0);
    box.addVoice();
    ug_base* setter = box.GetParameterSetter();
    const int32_t soft = 0;
    box.OnVoiceControlChanged(HC_VOICE_ALLOCATION_MODE, &soft, 4);

    box.VoiceAllocationNoteOn(0, 60, -1);
    box.VoiceAllocationNoteOff(5, 60);
    box.suspendVoice(10, 1);
    EXPECT_TRUE(setter->isEventListEmpty());

    box.VoiceAllocationNoteOn(20, 62, -1);
    box.suspendVoice(25, 1);  // held: not suspended
    EXPECT_EQ(box.voice(1)->state, Voice::kActive);
    box.VoiceAllocationNoteOn(30, 64, -1);  // steals the only voice and waits for it
    ASSERT_TRUE(box.hasWaitingNotes());
    EXPECT_TRUE(setter->isEventListEmpty());
    box.suspendVoice(50, 1);
    KestrixEvent* e = setter->firstEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type(), EV_VOICE_SUSPENDED);
    EXPECT_EQ(voiceListOfEvent(e), static_cast<VoiceList*>(&box));
    EXPECT_EQ(setter->nextEvent(e), nullptr);
    // The setter answers by playing the waiting note.
    voiceListOfEvent(e)->PlayWaitingNotes(e->timeStamp);
    EXPECT_FALSE(box.hasWaitingNotes());
    EXPECT_EQ(box.GetVoice(64), box.voice(1));
}

TEST(Container, VoiceRefreshCycle)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ug_container& box = *g.container;
    box.addVoice();
    box.addVoice();
    auto suspendAll = [&] {
        for (int v = 0; v < box.voiceCount(); ++v)
            box.voice(v)->state = Voice::kSuspended;
    };
    auto states = [&] {
        std::string s;
        for (int v = 0; v < box.voiceCount(); ++v)
            s += std::to_string(box.voice(v)->state);
        return s;
    };
    box.modeWord = 0;
    suspendAll();
    box.DoVoiceRefresh();
    EXPECT_EQ(states(), "100");  // the first cycle starts with voice 0
    box.DoVoiceRefresh();
    box.DoVoiceRefresh();
    EXPECT_EQ(states(), "111");
    suspendAll();
    for (int tick = 3; tick < ug_container::kRefreshCycle + 1; ++tick)
        box.DoVoiceRefresh();
    EXPECT_EQ(states(), "000");  // idle to the end of the cycle
    box.DoVoiceRefresh();
    EXPECT_EQ(states(), "010");  // later cycles start with voice 1

    box.modeWord = VoiceAllocationMode::kNoVoiceRefresh;
    suspendAll();
    for (int tick = 0; tick < 600; ++tick)
        box.DoVoiceRefresh();
    EXPECT_EQ(states(), "000");
}

class SilentMaster : public FakeAudioMaster {
public:
    bool SilenceOptimisation() override { return false; }
};

TEST(Container, OpeningWithoutSilenceOptimisationKeepsModulesAwake)
{
    SilentMaster master;
    PolyGraph g(master);
    ProbeModule* a = g.probe(L"Src", {{kOut, DT_FSAMPLE}});
    ProbeModule* b = g.probe(L"Sink", {{kIn, DT_FSAMPLE}});
    g.connect(a, 0, b, 0);
    ASSERT_TRUE(g.build());
    g.container->Open();
    EXPECT_EQ(g.patchManager->initialised, 1);
    for (ProbeModule* m : {a, b}) {
        KestrixEvent* last = nullptr;
        for (KestrixEvent* e = m->firstEvent(); e; e = m->nextEvent(e))
            last = e;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->type(), EV_VOICE_OPEN);
        EXPECT_EQ(last->timeStamp, INT64_MAX);
    }
    g.container->Close();
    EXPECT_FALSE(g.container->voice(0)->open);
}

} // namespace

namespace {

// Copying a container (an oversampler inside a voice copies its contents this way): the
// copy's modules are cabled among themselves, and its boundary plug is tied to the copy of
// the inner plug, not to the original.
TEST(Container, CopyKeepsCablesAndTiesInsideTheCopy)
{
    FakeAudioMaster master;
    PolyGraph g(master);
    ug_container* box = nestedIn(g.container);
    auto* a = new ProbeModule;
    auto* b = new ProbeModule;
    for (ProbeModule* m : {a, b}) {
        m->audioMaster = &master;
        box->AddUG(m);
    }
    a->addPlug(kOut, DT_FLOAT);
    b->addPlug(kIn, DT_FLOAT);
    a->connect(a->plugAt(0), b->plugAt(0));
    auto* boundary = new UPlug(box, kIn, DT_FLOAT);
    box->AddPlug(boundary);
    boundary->tiedTo = b->plugAt(0);
    b->plugAt(0)->tiedTo = boundary;

    FakeAudioMaster inner;
    CUGLookupList lookup;
    auto* copy = dynamic_cast<ug_container*>(box->Copy(&inner, lookup));
    ASSERT_NE(copy, nullptr);
    std::unique_ptr<ug_container> owned(copy);
    ASSERT_EQ(copy->voice(0)->modules.size(), 2u);
    ug_base* a2 = lookup.Lookup2(a);
    ug_base* b2 = lookup.Lookup2(b);
    ASSERT_NE(a2, a);
    ASSERT_NE(b2, b);
    EXPECT_EQ(a2->audioMaster, &inner);
    EXPECT_EQ(a2->ParentContainer(), copy);
    ASSERT_EQ(a2->plugAt(0)->connections.size(), 1u);
    EXPECT_EQ(a2->plugAt(0)->connections.front(), b2->plugAt(0));
    EXPECT_EQ(a->plugAt(0)->connections.size(), 1u);  // the original is untouched
    ASSERT_NE(copy->plugAt(0), nullptr);
    EXPECT_EQ(copy->plugAt(0)->tiedTo, b2->plugAt(0));
    EXPECT_EQ(b2->plugAt(0)->tiedTo, copy->plugAt(0));
    EXPECT_EQ(boundary->tiedTo, b->plugAt(0));
}

} // namespace
