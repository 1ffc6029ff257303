// The patch manager against a recording engine: building, lookups, the automation map,
// the value path to voices and modules, controller messages, preset state, the proxy.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "engine/ug_container.h"

#include "foundation/StagingMemoryBuffer.h"
#include "parameters/DspPatchManagerProxy.h"
#include "parameters/ParameterMessages.h"
#include "parameters/VoiceControlState.h"
#include "support/ParamTestSupport.h"
#include "support/patchmgr_fixture.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace patchmgr;
using paramtest::BytesInput;
using paramtest::f32;
using paramtest::frame;
using paramtest::le32;
using paramtest::u8;
namespace pm = ParameterMessages;

namespace {

// A float knob (0-10), a polyphonic gate and trigger and pitch for container 7, and host
// controls of several kinds.
const char* const kPatch =
    "<Parameter DataType=\"22\" Handle=\"1\" Index=\"0\" RangeMaximum=\"10\"/>"
    "<Parameter DataType=\"22\" Handle=\"2\" Module=\"7\" isPolyphonic=\"1\" isPolyphonicGate=\"1\" VoiceCount=\"128\" HostControl=\"6\" MIDI=\"335544320\"/>"
    "<Parameter DataType=\"24\" Handle=\"3\" Module=\"7\" isPolyphonic=\"1\" VoiceCount=\"128\" HostControl=\"5\" MIDI=\"402653184\" RangeMaximum=\"1000000\"/>"
    "<Parameter DataType=\"22\" Handle=\"4\" Module=\"7\" isPolyphonic=\"1\" VoiceCount=\"128\" HostControl=\"7\" MIDI=\"318767104\"/>"
    "<Parameter DataType=\"24\" Handle=\"5\" HostControl=\"21\" Index=\"3\" RangeMinimum=\"1\" RangeMaximum=\"128\" persistant=\"false\"/>"
    "<Parameter DataType=\"22\" Handle=\"6\" HostControl=\"18\" MIDI=\"134217728\" RangeMaximum=\"1000\"/>";

// Tests declare their plugs before the Rig, so the plugs are destroyed after the manager that was
// given their addresses.
UPlug makeOutPlug() { return UPlug(nullptr, DR_OUT, DT_FLOAT); }

} // namespace

TEST(PatchManagerBuild, ParametersAreBuiltIndexedAndRegistered)
{
    // The patch mixes a type with no creator, two parameters with the same index, an index far too
    // large for a table, and a host control bound to module 3.
    Rig r("<Parameter DataType=\"22\" Handle=\"10\" Index=\"2\"/>"
          "<Parameter DataType=\"25\" Handle=\"11\" Index=\"0\"/>"
          "<Parameter DataType=\"23\" Handle=\"12\" Index=\"2\"/>"
          "<Parameter DataType=\"22\" Handle=\"13\" Index=\"2000000000\"/>"
          "<Parameter DataType=\"22\" Handle=\"14\" Module=\"3\" HostControl=\"50\" ModuleParamId=\"4\"/>");
    ASSERT_EQ(r.manager->parameters().size(), 4u) << "the unknown DataType 25 is skipped, the rest built";
    EXPECT_EQ(r.manager->GetParameter(11), nullptr);
    // Registration follows the order of the patch and skips the parameter that could not be built,
    // so handle 10 comes first.
    ASSERT_EQ(r.engine->registered.size(), 4u);
    EXPECT_EQ(r.engine->registered[0].second, 10);

    // The later parameter with index 2 owns it; a huge index is not host-automatable and
    // does not size the table.
    r.manager->setParameterNormalized(0, 2, 1.0f);
    // Handle 12 is a bool and stores a single byte of 1, while handle 10, which had index 2 first,
    // stays at 0.
    EXPECT_EQ(paramtest::bytesOf<uint8_t>(1), bytesOf(r.param(12).GetValueRaw2(0, 0)));
    EXPECT_FLOAT_EQ(floatOf(r.param(10), 0), 0.0f);
    // A negative index, the unused index 1, one past the highest used index and the huge one must
    // all be ignored.
    for (int32_t index : {-1, 1, 3, 2000000000}) r.manager->setParameterNormalized(0, index, 1.0f);
    EXPECT_FLOAT_EQ(floatOf(r.param(13), 0), 0.0f);

    // The control belongs to module 3, so a search with -1 does not find it, while a search with 3
    // does. The value query at the end of this test fails for the same control.
    EXPECT_EQ(r.manager->GetHostControl(50, -1), nullptr);
    EXPECT_EQ(r.manager->GetHostControl(50, 3), &r.param(14));
    // This overload takes the module and its parameter id, not a handle.
    EXPECT_EQ(r.manager->GetParameter(3, 4), &r.param(14));
    EXPECT_EQ(r.manager->GetParameter(3, 5), nullptr);
    std::string raw;
    EXPECT_FALSE(r.manager->hostControlValue(50, raw));
}

TEST(PatchManagerBuild, OpeningSendsEveryGlobalValueOnceAsAnInitialUpdate)
{
    UPlug knobPlug = makeOutPlug(), tempoPlug = makeOutPlug(), gatePlug = makeOutPlug();
    // The second argument pairs parameter handles with plugs. The gate is connected too, to show
    // that a polyphonic parameter sends nothing while no voice is running.
    Rig r(kPatch, {{1, &knobPlug}, {6, &tempoPlug}, {2, &gatePlug}});
    // An unknown handle gives null and connects nothing.
    EXPECT_EQ(r.manager->ConnectParameter(99, &knobPlug), nullptr);

    EXPECT_EQ(r.engine->tempoStarts, 1) << "the BPM parameter needs host tempo";
    ASSERT_EQ(r.engine->transmissions.size(), 2u) << "polyphonic values wait for voices";
    EXPECT_EQ(r.engine->transmissions[0].plug, &knobPlug);
    EXPECT_TRUE(r.engine->transmissions[0].initial);
    EXPECT_EQ(r.engine->transmissions[0].time, 0);
    EXPECT_EQ(r.engine->transmissions[1].plug, &tempoPlug);
    EXPECT_TRUE(r.engine->voiceCalls.empty()) << "closed gates start no voice";
}

TEST(PatchManagerMap, AutomationIdsMapUnmapAndLearn)
{
    Rig r("<Parameter DataType=\"22\" Handle=\"1\"/><Parameter DataType=\"22\" Handle=\"2\"/>"
          "<Parameter DataType=\"22\" Handle=\"3\" isPolyphonic=\"1\" VoiceCount=\"128\"/>");
    DspPatchManager& m = *r.manager;
    dsp_patch_parameter_base *p = &r.param(1), *q = &r.param(2), *poly = &r.param(3);

    m.vst_setAutomationId(p, 0x02000007);
    // Several parameters may share one id; the second does not push out the first.
    m.vst_setAutomationId(q, 0x02000007);
    EXPECT_EQ(m.mappedUnder(0x02000007), (std::vector<dsp_patch_parameter_base*>{p, q})) << "equal ids keep insertion order";
    m.vst_setAutomationId(p, 0x02000007);
    EXPECT_EQ(m.mappedUnder(0x02000007), (std::vector<dsp_patch_parameter_base*>{q, p})) << "remapping moves to the end";

    // The id -2 asks for learning. One parameter can learn at a time, so q takes over from p, and
    // both have left the id they were mapped under.
    m.vst_setAutomationId(p, -2);
    m.vst_setAutomationId(q, -2);
    EXPECT_EQ(m.learningParameter(), q);
    EXPECT_TRUE(m.mappedUnder(0x02000007).empty());

    // The id -1 unmaps the parameter and also ends its learning.
    m.vst_setAutomationId(q, -1);
    EXPECT_EQ(m.learningParameter(), nullptr);

    // The low byte of a per-voice id is the key, here 0x45 or 69. A polyphonic parameter is mapped
    // with that byte cleared, so one entry serves its keys and a search under the full id finds
    // nothing.
    m.vst_setAutomationId(poly, 0x1F020045);
    EXPECT_EQ(m.mappedUnder(0x1F020000), (std::vector<dsp_patch_parameter_base*>{poly}));
    EXPECT_TRUE(m.mappedUnder(0x1F020045).empty());
}

TEST(PatchManagerDelivery, FlagsAndContainersDecideWhoIsServed)
{
    // The MIDI attributes are the decimal forms of the ids used below: 33554496 is 0x02000040,
    // 33554433 is 0x02000001, 520093696 is 0x1F000000, and 520093757 is 0x1F00003D.
    Rig r("<Parameter DataType=\"22\" Handle=\"1\" HostControl=\"16\" MIDI=\"33554496\"/>" // HoldPedal
          "<Parameter DataType=\"22\" Handle=\"2\" MIDI=\"33554496\"/>"                      // learned CC 64
          "<Parameter DataType=\"22\" Handle=\"3\" HostControl=\"23\" Module=\"9\" MIDI=\"33554433\"/>"
          "<Parameter DataType=\"22\" Handle=\"4\" HostControl=\"23\" Module=\"7\" MIDI=\"33554433\"/>"
          "<Parameter DataType=\"22\" Handle=\"5\" Module=\"9\" isPolyphonic=\"1\" VoiceCount=\"128\" MIDI=\"520093696\"/>"
          "<Parameter DataType=\"22\" Handle=\"6\" Module=\"7\" isPolyphonic=\"1\" VoiceCount=\"128\" MIDI=\"520093696\"/>"
          "<Parameter DataType=\"22\" Handle=\"7\" MIDI=\"520093757\"/>");
    ug_container* c = r.container.id();
    // The two flags choose who is served: the first admits host controls, the second the other
    // parameters. Here handle 1 takes 0.5 * 10 = 5 and handle 2 stays at 0.
    r.manager->vst_Automation(c, 0, 0x02000040, 0.5f, true, false);
    EXPECT_FLOAT_EQ(floatOf(r.param(1), 0), 5.0f);
    EXPECT_FLOAT_EQ(floatOf(r.param(2), 0), 0.0f);
    // With the flags swapped, handle 2 takes 2.5 and handle 1 keeps its 5.
    r.manager->vst_Automation(c, 0, 0x02000040, 0.25f, false, true);
    EXPECT_FLOAT_EQ(floatOf(r.param(1), 0), 5.0f);
    EXPECT_FLOAT_EQ(floatOf(r.param(2), 0), 2.5f);

    // Handles 3 and 4 share both the id and the control, so the container alone decides: module 7
    // is served and module 9 is not.
    r.manager->vst_Automation(c, 0, 0x02000001, 1.0f, true, true);
    EXPECT_FLOAT_EQ(floatOf(r.param(3), 0), 0.0f) << "a parent-container control of another container";
    EXPECT_FLOAT_EQ(floatOf(r.param(4), 0), 10.0f);

    // Per-voice id 0x1F00003D: polyphonic parameters of this container get key 61; a
    // global parameter mapped under the full id gets it too.
    r.manager->vst_Automation(c, 0, 0x1F00003D, 0.5f, true, true);
    EXPECT_FLOAT_EQ(floatOf(r.param(5), 61), 0.0f);
    EXPECT_FLOAT_EQ(floatOf(r.param(6), 61), 5.0f);
    EXPECT_FLOAT_EQ(floatOf(r.param(6), 60), 0.0f);
    EXPECT_FLOAT_EQ(floatOf(r.param(7), 0), 5.0f);

    // Raw delivery of host time.
    const float bpm = 120.0f;
    r.manager->vst_setAutomationId(&r.param(2), 0x08000000);
    // The raw form stores the bytes as given, without scaling by the range, so 120 arrives
    // although the normalised calls above scale to 10.
    r.manager->vst_Automation2(0, 0x08000000, &bpm, 4);
    EXPECT_FLOAT_EQ(floatOf(r.param(2), 0), 120.0f);
}

TEST(PatchManagerVoices, GatesStartAndStopVoicesAndVoiceStartsSendPerKeyValues)
{
    UPlug gatePlug = makeOutPlug(), pitchPlug = makeOutPlug(), triggerPlug = makeOutPlug();
    Rig r(kPatch, {{2, &gatePlug}, {3, &triggerPlug}, {4, &pitchPlug}});
    // Drops what was sent when the rig opened, so the counts below start from zero.
    r.engine->transmissions.clear();
    // The voice list runs five samples ahead of the caller here, which turns time 100 into 105.
    r.engine->clockOffset = 5;
    ug_container* c = r.container.id();

    // 0x1400003C is the gate's id, 335544320 or 0x14000000, with key 60 in the low byte.
    r.manager->vst_Automation(c, 100, 0x1400003C, 1.0f, true, true);
    ASSERT_EQ(r.engine->voiceCalls.size(), 1u);
    EXPECT_EQ(r.engine->voiceCalls[0].what, "on");
    EXPECT_EQ(r.engine->voiceCalls[0].key, 60);
    EXPECT_EQ(r.engine->voiceCalls[0].time, 105) << "on the voice list's clock";
    // The gate value is stored but not sent, because no voice is playing key 60 yet. It goes out
    // when the voice starts.
    EXPECT_TRUE(r.engine->transmissions.empty());

    // The allocator starts a voice for key 60.
    Voice voice(nullptr, 3);
    voice.voiceId = 60;
    // The return value is the pitch of the key. Key 69 stands at 5 and twelve keys make one unit,
    // so key 60 gives -0.75 + 5 = 4.25.
    EXPECT_FLOAT_EQ(r.manager->InitializeVoiceParameters(c, 110, &voice, true), (60 - 69) / 12.0f + 5.0f);
    EXPECT_EQ(intOf(r.param(3), 60), 2) << "the trigger counter starts at 1 and is raised first";
    // Gate, trigger and pitch each send once, in the order of the patch, so the pitch is the last
    // entry.
    ASSERT_EQ(r.engine->transmissions.size(), 3u);
    for (const auto& t : r.engine->transmissions) {
        EXPECT_EQ(t.voiceNumber, 3);
        EXPECT_EQ(t.time, 110);
        EXPECT_FALSE(t.initial);
    }
    EXPECT_EQ(r.engine->transmissions[2].bytes, f32((60 - 69) / 12.0f + 5.0f));
    // Starting the same key again must raise the counter, from 2 to 3, or the modules would see no
    // new trigger value.
    r.manager->InitializeVoiceParameters(c, 120, &voice, true);
    EXPECT_EQ(intOf(r.param(3), 60), 3);
    r.engine->transmissions.clear();
    // The last argument says whether to trigger. With false the counter stays at 3, and the gate
    // and pitch alone are sent.
    r.manager->InitializeVoiceParameters(c, 130, &voice, false);
    EXPECT_EQ(intOf(r.param(3), 60), 3);
    EXPECT_EQ(r.engine->transmissions.size(), 2u) << "without a trigger the trigger parameter is skipped";

    // Another container's voices do not take this container's per-voice values.
    ContainerToken other{8, true};
    r.engine->transmissions.clear();
    // No pitch parameter belongs to container 8, so the returned pitch is 0.
    EXPECT_FLOAT_EQ(r.manager->InitializeVoiceParameters(other.id(), 0, &voice, true), 0.0f);
    EXPECT_TRUE(r.engine->transmissions.empty());

    // Gate closed: the allocator releases the key and the playing voice hears 0.
    r.engine->playing[60] = &voice;
    r.manager->vst_Automation(c, 200, 0x1400003C, 0.0f, true, true);
    ASSERT_EQ(r.engine->voiceCalls.size(), 2u);
    EXPECT_EQ(r.engine->voiceCalls[1].what, "off");
    ASSERT_EQ(r.engine->transmissions.size(), 1u);
    EXPECT_EQ(r.engine->transmissions[0].plug, &gatePlug);
    EXPECT_EQ(r.engine->transmissions[0].bytes, f32(0.0f));
}

TEST(PatchManagerConnections, HostControlsFindTheirContainer)
{
    UPlug plug = makeOutPlug();
    ContainerToken voices{20, true}, inner{21, false};
    Rig r("<Parameter DataType=\"22\" Handle=\"1\" HostControl=\"6\" Module=\"20\" isPolyphonic=\"1\" VoiceCount=\"128\"/>"
          "<Parameter DataType=\"22\" Handle=\"2\" HostControl=\"23\" Module=\"21\"/>"
          "<Parameter DataType=\"22\" Handle=\"3\" HostControl=\"18\" Module=\"7\"/>"
          "<Parameter DataType=\"22\" Handle=\"4\" HostControl=\"18\"/>");
    // The plug sits in container 21, whose voices are controlled by container 20. These two links
    // let the manager go from a plug to the container that owns a control.
    r.engine->plugHomes[&plug] = inner.id();
    r.engine->voiceControl[inner.id()] = voices.id();

    struct Case {
        HostControls control;
        ug_container* via;
        int32_t handle; // 0: passed to the parent
    };
    // Two parameters carry the BPM control, handle 3 bound to module 7 and handle 4 bound to none.
    // The plug must get handle 4, reached through the manager's own container.
    const Case cases[] = {
        {HC_VOICE_GATE, voices.id(), 1},        // voice-container control
        {HC_OVERSAMPLING_RATE, inner.id(), 2},  // parent-container control
        {HC_TIME_BPM, r.container.id(), 4},     // patch-wide: the global one only
        {HC_HOLD_PEDAL, nullptr, 0},            // none here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.control));
        // The records gather entries over the whole loop, so each case starts with them empty.
        r.engine->setterConnections.clear();
        r.engine->passedToParent.clear();
        r.manager->ConnectHostControl2(c.control, &plug);
        // A control with no match here goes up to the parent instead of being connected, so just
        // one of the two records may hold an entry.
        if (c.handle == 0) {
            EXPECT_TRUE(r.engine->setterConnections.empty());
            EXPECT_EQ(r.engine->passedToParent, (std::vector<HostControls>{c.control}));
        } else {
            ASSERT_EQ(r.engine->setterConnections.size(), 1u);
            EXPECT_EQ(r.engine->setterConnections[0].via, c.via);
            EXPECT_EQ(r.engine->setterConnections[0].parameter, &r.param(c.handle));
            EXPECT_TRUE(r.engine->passedToParent.empty());
        }
    }

    // The direct form takes the plug's container's own or the global parameter.
    EXPECT_EQ(r.manager->ConnectHostControl(HC_OVERSAMPLING_RATE, &plug), &r.param(2));
    EXPECT_EQ(r.manager->ConnectHostControl(HC_TIME_BPM, &plug), &r.param(4));
    // The direct form attaches the plug to the parameter itself. The loop above also reached
    // handle 4, but through the engine's setter, so it added no plug here.
    EXPECT_EQ(r.param(4).plugs().size(), 1u);
}

TEST(PatchManagerMessages, ChannelIgnoreProgramChangeRebuildsAndMpeMode)
{
    // Handle 8 is added to the common patch to carry the control whose changes reach the engine as
    // an MPE mode.
    Rig r(std::string(kPatch) + "<Parameter DataType=\"24\" Handle=\"8\" HostControl=\"53\" RangeMaximum=\"10\"/>");
    BytesInput channel(le32(5));
    r.manager->OnUiMsg(pm::kMidiChannel, channel);
    EXPECT_EQ(r.manager->getMidiChannel(), 5);
    // Channel 16 and a payload of two bytes are both refused. The channel stays at 5, and the
    // automator has heard of one change alone.
    BytesInput bad(le32(16));
    r.manager->OnUiMsg(pm::kMidiChannel, bad);
    BytesInput shortChannel(std::string(2, '\0'));
    r.manager->OnUiMsg(pm::kMidiChannel, shortChannel);
    EXPECT_EQ(r.engine->automatorChannels, (std::vector<int32_t>{5}));
    EXPECT_EQ(r.manager->getMidiChannel(), 5);

    // This message needs no payload; its arrival is enough to set the flag.
    BytesInput none{std::string()};
    EXPECT_FALSE(r.manager->ignoreProgramChangeEmulation());
    r.manager->OnUiMsg(pm::kIgnoreProgramChange, none);
    EXPECT_TRUE(r.manager->ignoreProgramChangeEmulation());

    // "Polyphony" from the controller asks for a rebuild, at the next block.
    BytesInput polyphony(u8(0) + le32(16));
    r.param(5).OnUiMsg(pm::kPpc, polyphony);
    EXPECT_EQ(r.engine->rebuilds, 1);
    // ... but not when a preset is applied during a rebuild.
    r.manager->setPresetState("<Preset><Param id=\"5\" val=\"12\"/></Preset>", true);
    EXPECT_EQ(intOf(r.param(5), 0), 12);
    EXPECT_EQ(r.engine->rebuilds, 1);

    BytesInput mpe(u8(0) + le32(2));
    r.param(8).OnUiMsg(pm::kPpc, mpe);
    EXPECT_EQ(r.engine->mpeModes, (std::vector<int32_t>{2}));
}

TEST(PatchManagerMessages, InitialUpdatesGoToMidiOutWithTheFlagSet)
{
    Rig r(kPatch);
    r.manager->SendInitialUpdates();
    EXPECT_EQ(r.engine->programChanges, 1);
    // These are handles 1, 5 and 6. The three polyphonic parameters have a value for each key and
    // are left out.
    ASSERT_EQ(r.engine->midiOut.size(), 3u) << "the three global parameters";
    for (const auto& out : r.engine->midiOut) EXPECT_TRUE(out.flag);
    EXPECT_EQ(r.engine->midiOut[2].automationId, 0x08000000);
    // Handle 5 is the parameter whose change asks for a rebuild in the test above, so sending its
    // current value must not be taken for a change.
    EXPECT_EQ(r.engine->rebuilds, 0) << "initial updates ask for no rebuild";
}

TEST(PatchManagerReports, MidiChangesAreReportedAndOversizeValuesOnlyOnce)
{
    Rig r("<Parameter DataType=\"22\" Handle=\"1\" RangeMaximum=\"10\" MIDI=\"33554439\"/>"
          "<Parameter DataType=\"30\" Handle=\"2\" MIDI=\"150994944\"/>");
    // This is controller 7 on the first channel at its top value 127. It maps to id 33554439,
    // which is 0x02000007, and arrives as 1.0, or 10 after scaling. The temporary vector lives
    // until the call returns.
    r.manager->OnMidi(nullptr, 0, std::vector<uint8_t>{0xB0, 7, 127}.data(), 3, false);
    ASSERT_EQ(r.engine->queueTurns.size(), 1u);
    // The report carries a zero byte, voice 0, the value 10 and a closing -1.
    EXPECT_EQ(paramtest::ppcFromTurn(r.param(1)), frame(1, pm::kPpc, u8(0) + le32(0) + f32(10.0f) + le32(-1)));

    // Limits the size of one record to 40 bytes, so that the long text can never be sent however
    // often the queue is served.
    r.engine->largest = 40;
    r.engine->queueTurns.clear();
    const std::wstring longText(20, L'x'); // 80 bytes: a record of 88 can never fit
    r.manager->vst_Automation2(0, 0x09000000, longText.data(), static_cast<int32_t>(longText.size() * sizeof(wchar_t)));
    // A value that cannot fit asks for no turn in the queue and leaves no change flag behind.
    // Otherwise it would stay pending for ever.
    EXPECT_TRUE(r.engine->queueTurns.empty());
    EXPECT_EQ(r.manager->oversizeValuesDropped(), 1);
    EXPECT_FALSE(r.param(2).isChanged(0));
    const std::wstring shortText = L"ab";
    // The short text goes out as usual, which shows that the dropped value has not blocked the
    // parameter.
    r.manager->vst_Automation2(0, 0x09000000, shortText.data(), static_cast<int32_t>(shortText.size() * sizeof(wchar_t)));
    EXPECT_EQ(r.engine->queueTurns.size(), 1u);
    EXPECT_EQ(r.manager->oversizeValuesDropped(), 1);
}

TEST(PatchManagerPreset, StateRoundTripsThroughAFreshManager)
{
    const std::string patch =
        "<Parameter DataType=\"22\" Handle=\"1\" Module=\"7\" isPolyphonic=\"1\" VoiceCount=\"128\"/>"
        "<Parameter DataType=\"22\" Handle=\"2\" RangeMaximum=\"10\"/>"
        "<Parameter DataType=\"24\" Handle=\"3\" RangeMinimum=\"-5\" RangeMaximum=\"5\"/>"
        "<Parameter DataType=\"21\" Handle=\"4\" MetaData=\"a,b=4,c\"/>"
        "<Parameter DataType=\"23\" Handle=\"5\"/>"
        "<Parameter DataType=\"30\" Handle=\"6\"/>"
        "<Parameter DataType=\"28\" Handle=\"7\"/>"
        "<Parameter DataType=\"30\" Handle=\"8\" HostControl=\"4\"/>"
        "<Parameter DataType=\"30\" Handle=\"9\" HostControl=\"51\"/>";
    Rig a(patch);
    // Keys 64 to 127 get 1 and the lower half keeps 0, which gives two runs of 64 in the saved
    // list.
    for (int key = 64; key < 128; ++key) {
        const float v = 1.0f;
        a.param(1).SetValueRaw2(&v, 4, 0, key);
    }
    a.param(2).SetValueFromXml("0.1", 0, 0);
    a.param(3).SetValueFromXml("-3", 0, 0);
    // In the list "a,b=4,c" the item c follows 4, so 5 is a listed value.
    a.param(4).SetValueFromXml("5", 0, 0);
    a.param(5).SetValueFromXml("1", 0, 0);
    a.param(6).SetValueFromXml("two  spaces", 0, 0);
    // The length is given explicitly because the first byte is zero and would end a C string at
    // once.
    const std::string blob = std::string("\x00\x01\xFF", 3);
    a.param(7).SetValueRaw2(blob.data(), 3, 0, 0);
    // Handles 8 and 9 are saved as the name and category of the preset element and not as Param
    // elements, but they must still come back when it is read.
    a.param(8).SetValueFromXml("Init", 0, 0);
    a.param(9).SetValueFromXml("Bass", 0, 0);
    a.param(2).setSysexTemplate(L"F0 7F F7");
    // The first call enters the parameter in the manager's map, and the second sets the id on the
    // parameter itself.
    a.manager->vst_setAutomationId(&a.param(2), 0x02000007);
    a.param(2).setAutomation(0x02000007, false);

    std::string xml;
    a.manager->getPresetState(xml, false);
    // The attribute val repeats voice 0, and the patch-list holds all voices as runs; a run of one
    // has no repeat count. The text keeps its two spaces, and the bytes 00 01 FF appear in Base64
    // as AAH/.
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" ?>\n"
              "<Preset pluginId=\"4b785031\" name=\"Init\" category=\"Bass\">\n"
              " <Param id=\"1\" val=\"0\">\n  <patch-list>\n   <s repeat=\"64\">0</s>\n   <s repeat=\"64\">1</s>\n  </patch-list>\n </Param>\n"
              " <Param id=\"2\" val=\"0.1\" MIDI=\"33554439\" MIDI_SYSEX=\"F0 7F F7\">\n  <patch-list>\n   <s>0.1</s>\n  </patch-list>\n </Param>\n"
              " <Param id=\"3\" val=\"-3\">\n  <patch-list>\n   <s>-3</s>\n  </patch-list>\n </Param>\n"
              " <Param id=\"4\" val=\"5\">\n  <patch-list>\n   <s>5</s>\n  </patch-list>\n </Param>\n"
              " <Param id=\"5\" val=\"1\">\n  <patch-list>\n   <s>1</s>\n  </patch-list>\n </Param>\n"
              " <Param id=\"6\" val=\"two  spaces\">\n  <patch-list>\n   <s>two  spaces</s>\n  </patch-list>\n </Param>\n"
              " <Param id=\"7\" val=\"AAH/\">\n  <patch-list>\n   <s>AAH/</s>\n  </patch-list>\n </Param>\n"
              "</Preset>\n");

    // The second manager is built from the same patch and starts with default values, so whatever
    // matches below came from the saved text.
    Rig b(patch);
    EXPECT_EQ(b.manager->applyPresetState(xml, false), PresetStatus::ok);
    for (const auto& p : a.manager->parameters()) {
        dsp_patch_parameter_base& other = b.param(p->Handle());
        // Checked before the inner loop, which uses the voice count of one manager to index the
        // other.
        ASSERT_EQ(other.voiceCount(), p->voiceCount());
        for (int v = 0; v < p->voiceCount(); ++v)
            ASSERT_EQ(bytesOf(other.GetValueRaw2(0, v)), bytesOf(p->GetValueRaw2(0, v))) << p->Handle() << " voice " << v;
    }
    // Reading the preset must also restore the map, or the controller would no longer reach the
    // parameter.
    EXPECT_EQ(b.manager->mappedUnder(0x02000007), (std::vector<dsp_patch_parameter_base*>{&b.param(2)}));
    EXPECT_EQ(b.param(2).sysexTemplate(), L"F0 7F F7");
}

TEST(PatchManagerPreset, FailuresAreReportedAndApplyNothing)
{
    struct Case {
        const char* name;
        std::string xml;
        PresetStatus status;
    };
    // Both texts contain the value 9 for handle 2, so a reader that applied values before it found
    // the fault would leave 9 instead of 0.
    const Case cases[] = {
        {"not XML", "<Preset><Param id=\"2\" val=\"9\">", PresetStatus::malformed},
        {"no preset element", "<Other><Param id=\"2\" val=\"9\"/></Other>", PresetStatus::noPresetElement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r("<Parameter DataType=\"22\" Handle=\"2\" RangeMaximum=\"10\"/>");
        r.manager->setPresetState(c.xml, false);
        EXPECT_EQ(r.manager->lastPresetStatus(), c.status);
        EXPECT_FLOAT_EQ(floatOf(r.param(2), 0), 0.0f);
    }
}

TEST(PatchManagerProxy, ForwardsOnTheOuterClockAndKeepsNoParameters)
{
    // Stands in for the oversampling engine. Its members stay writable so that the test can change
    // the clock and the outer manager while the proxy is in use.
    struct Oversampler : IOversamplerClock {
        IDspPatchManager* outerPatchManager() override { return outer; }
        int32_t oversamplingFactor() const noexcept override { return factor; }
        int64_t oversamplingOffset() const noexcept override { return offset; }
        IDspPatchManager* outer = nullptr;
        int32_t factor = 4;
        int64_t offset = 8;
    };
    Rig r("<Parameter DataType=\"22\" Handle=\"1\" MIDI=\"33554439\" RangeMaximum=\"10\"/>");
    // Set to a value other than 0 to show below that the proxy does not pass on the outer
    // manager's channel.
    r.manager->setMidiChannel(3);
    Oversampler oversampler;
    oversampler.outer = r.manager.get();
    DspPatchManagerProxy proxy(&oversampler);

    const std::vector<uint8_t> cc{0xB0, 7, 127};
    proxy.OnMidi(nullptr, 1000, cc.data(), 3, false);
    ASSERT_EQ(r.manager->delivered.size(), 1u);
    // The outer time is the inner time less the offset, divided by the factor: (1000 - 8) / 4 =
    // 248.
    EXPECT_EQ(r.manager->delivered[0].time, 248);
    oversampler.offset = 0;
    // With the offset at 0, 7 / 4 is 1.75 and becomes 1. The later -7 gives -1.75 and becomes -1,
    // where rounding down would give -2.
    proxy.vst_Automation(nullptr, 7, 0x02000007, 0.5f, true, true);
    EXPECT_EQ(r.manager->delivered[1].time, 1) << "truncated, not rounded up";
    EXPECT_FLOAT_EQ(floatOf(r.param(1), 0), 5.0f);
    proxy.vst_Automation(nullptr, -7, 0x02000007, 0.5f, true, true);
    EXPECT_EQ(r.manager->delivered[2].time, -1) << "toward zero";

    // The proxy answers these itself: channel 0, no container, and no parameter created. Lookups
    // such as the GetParameter call below do go to the outer manager.
    EXPECT_EQ(proxy.getMidiChannel(), 0);
    EXPECT_EQ(proxy.Container(), nullptr);
    EXPECT_EQ(proxy.createPatchParameter(22), nullptr);
    EXPECT_EQ(proxy.GetParameter(-1, 0), &r.param(1));
    std::string xml = "untouched";
    // The proxy has no state to save and leaves the caller's string as it was.
    proxy.getPresetState(xml, false);
    EXPECT_EQ(xml, "untouched");
    // Unmapping through the proxy has no effect, so the parameter is still found under its id in
    // the outer manager.
    proxy.vst_setAutomationId(&r.param(1), -1);
    EXPECT_EQ(r.manager->mappedUnder(0x02000007).size(), 1u);
    EXPECT_TRUE(proxy.isProxy());

    oversampler.outer = &proxy; // a proxy never forwards to itself
    // Forwarding to itself would recurse without end, so it is enough here that the call returns.
    // The lookup after it gives null for the same reason.
    proxy.OnMidi(nullptr, 0, cc.data(), 3, false);
    EXPECT_EQ(proxy.GetHostControl(1, -1), nullptr);
}

// The real container builds its manager through the registered factory and asks it for
// the host controls it needs after the build.
TEST(PatchManagerEngine, AContainerBuildsItsManagerFromThePatch)
{
    // The container gets its manager from this factory, so the factory has to be registered before
    // the build.
    registerDspPatchManagerFactory();
    TiXmlDocument document;
    document.Parse("<PatchManager MidiChannel=\"3\"><Parameters>"
                   "<Parameter DataType=\"23\" Handle=\"1\" HostControl=\"50\" val=\"1\"><patch-list><s>1</s></patch-list></Parameter>"
                   "<Parameter DataType=\"99\" Handle=\"2\"/>"
                   "<Parameter DataType=\"22\" Handle=\"3\" Module=\"5\" RangeMaximum=\"10\" MIDI=\"33554439\"/>"
                   "</Parameters></PatchManager>");
    ASSERT_FALSE(document.Error());
    ug_container container;
    // Must match Module="5" in the patch, because the MIDI message at the end is delivered to
    // parameters of this container.
    container.SetHandle(5);
    container.BuildPatchManager(document.RootElement(), nullptr);
    // The container hands out the manager through its interface, and the cast reaches the members
    // that the checks below need.
    auto* manager = dynamic_cast<DspPatchManager*>(container.get_patch_manager());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->Container(), &container);
    EXPECT_EQ(manager->getMidiChannel(), 3);
    // The parameter of type 99 has no creator and is skipped, while the ones before and after it
    // are built.
    EXPECT_EQ(manager->parameters().size(), 2u);
    std::string raw;
    // This control is number 50, bound to no module in this patch, so its value can be read
    // straight after the build. It is a bool, hence the single byte.
    ASSERT_TRUE(manager->hostControlValue(HC_SILENCE_OPTIMISATION, raw));
    EXPECT_EQ(raw, std::string(1, '\x01'));

    // The handles are set up and the parameters initialised before any MIDI arrives, the order in
    // which the manager is taken into use.
    manager->setupContainerHandles(&container);
    manager->InitializeAllParameters();
    const std::vector<uint8_t> cc{0xB0, 7, 127};
    // Controller 7 at 127 arrives as 1.0 and is scaled to the top of the range, 10.
    manager->OnMidi(nullptr, 0, cc.data(), 3, false);
    EXPECT_FLOAT_EQ(floatOf(*manager->GetParameter(3), 0), 10.0f);
}
