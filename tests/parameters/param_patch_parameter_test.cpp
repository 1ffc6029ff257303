/*
 * Checks single patch parameters, built from an XML element and mostly attached to a recording
 * host that logs what they pass on. Values enter through the XML, through controller messages
 * given to OnUiMsg, or through automation calls. Automation that is to be reported marks the voice
 * as changed and requests a queue turn, at which the parameter writes its marked voices as one ppc
 * frame. The tests compare these frames byte for byte and make sure that a value received from the
 * controller is not sent back to it.
 */
#include "parameters/dsp_patch_parameter_base.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/HostControls.h"
#include "foundation/StagingMemoryBuffer.h"
#include "parameters/ParameterMessages.h"
#include "parameters/dsp_patch_parameter.h"
#include "support/ParamTestSupport.h"

using namespace kx::foundation;
using namespace kx::parameters;
using namespace kx::engine;

using namespace paramtest;
namespace pm = ParameterMessages;

namespace {

float floatOf(const dsp_patch_parameter_base& p, int32_t voice)
{
    // When the voice has no 4-byte value, -999 is returned, which cannot be confused with the
    // default of 0. The memcpy reads the float without assuming that the raw bytes are aligned.
    float v = -999.0f;
    const RawView raw = p.GetValueRaw2(0, voice);
    if (raw.size == 4) std::memcpy(&v, raw.data, 4);
    return v;
}

TEST(PatchParameterElement, AttributesAreReadWithTheirDefaults)
{
    RecordingHost host;
    // MIDI is written in decimal: 33554439 is 0x02000007, the automation id expected below.
    auto p = makeParameter("<Parameter DataType=\"22\" Module=\"7\" ModuleParamId=\"3\" Index=\"12\" persistant=\"false\""
                           " ignoreProgramChange=\"1\" RangeMinimum=\"-1\" RangeMaximum=\"1\" Handle=\"44\" isPolyphonic=\"1\""
                           " HostControl=\"35\" VoiceCount=\"128\" MIDI=\"33554439\" MIDI_SYSEX=\"F0 cc F7\"/>",
                           &host);
    EXPECT_EQ(p->moduleHandle(), 7);
    EXPECT_EQ(p->moduleParameterId(), 3);
    EXPECT_EQ(p->hostIndex(), 12);
    EXPECT_FALSE(p->isPersistant());
    EXPECT_TRUE(p->ignoreProgramChange());
    EXPECT_EQ(p->Handle(), 44);
    EXPECT_TRUE(p->isPolyphonic());
    EXPECT_FALSE(p->isPolyphonicGate());
    EXPECT_EQ(p->hostControl(), 35);
    EXPECT_EQ(p->voiceCount(), 128);
    EXPECT_EQ(p->automationId(), 0x02000007);
    EXPECT_EQ(host.automationIds, std::vector<int32_t>{0x02000007});
    EXPECT_EQ(p->sysexTemplate(), L"F0 cc F7");
    EXPECT_EQ(dynamic_cast<KxFloatParameter&>(*p).getRangeMinimum(), -1.0f);

    // Unreadable numbers keep the default; a learn state is not taken from a file.
    RecordingHost other;
    auto q = makeParameter("<Parameter DataType=\"24\" Index=\"twelve\" RangeMaximum=\"x\" MIDI=\"-2\" VoiceCount=\"999999999\"/>", &other);
    EXPECT_EQ(q->hostIndex(), -1);
    EXPECT_EQ(dynamic_cast<KxIntParameter&>(*q).getRangeMaximum(), 10);
    EXPECT_EQ(q->automationId(), -1);
    EXPECT_TRUE(other.automationIds.empty());
    // A readable but extreme count is clamped, not ignored: 999999999 gives 128 here and -3 gives
    // 1 below.
    EXPECT_EQ(q->voiceCount(), 128);
    auto r = makeParameter("<Parameter DataType=\"24\" VoiceCount=\"-3\"/>");
    EXPECT_EQ(r->voiceCount(), 1);
}

TEST(PatchParameterElement, ValuesComeFromPatchListValOrDefaults)
{
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::pair<int32_t, float>> expected; // voice, value
    } cases[] = {
        {"runs then own items",
         "<Parameter DataType=\"22\" VoiceCount=\"128\"><patch-list><s repeat=\"3\">0.5</s><s>0.25</s>0.1 0.2</patch-list></Parameter>",
         {{0, 0.5f}, {2, 0.5f}, {3, 0.25f}, {4, 0.1f}, {5, 0.2f}, {6, 0.0f}}},
        {"repeat zero and negative skip",
         "<Parameter DataType=\"22\" VoiceCount=\"4\"><patch-list><s repeat=\"0\">9</s><s repeat=\"-5\">9</s><s>1</s></patch-list></Parameter>",
         {{0, 1.0f}, {1, 0.0f}}},
        {"huge repeat fills what exists",
         "<Parameter DataType=\"22\" VoiceCount=\"128\"><patch-list><s repeat=\"2147483647\">3</s><s>4</s></patch-list></Parameter>",
         {{0, 3.0f}, {127, 3.0f}}},
        {"runs beyond the voice count",
         "<Parameter DataType=\"22\" VoiceCount=\"2\"><patch-list><s repeat=\"5\">1</s>7 8 9</patch-list></Parameter>",
         {{0, 1.0f}, {1, 1.0f}}},
        {"val without patch-list", "<Parameter DataType=\"22\" val=\"6\"><Other/></Parameter>", {{0, 6.0f}}},
        {"val ignored without children", "<Parameter DataType=\"22\" val=\"6\"/>", {{0, 0.0f}}},
        {"pitch defaults", "<Parameter DataType=\"22\" HostControl=\"7\" VoiceCount=\"128\"/>",
         {{69, 5.0f}, {81, 6.0f}, {0, -0.75f}, {127, 5.0f + 58.0f / 12.0f}}},
    };
    // In the first case the run of 3 fills voices 0 to 2, the next item voice 3, the loose text
    // voices 4 and 5, and voice 6 keeps 0. The pitch defaults follow 5 + (key - 69) / 12, so key
    // 81 gives 6 and key 0 gives -0.75. A val attribute counts only when the element has a child.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = makeParameter(c.xml);
        ASSERT_NE(p, nullptr);
        for (const auto& [voice, value] : c.expected)
            EXPECT_FLOAT_EQ(floatOf(*p, voice), value) << "voice " << voice;
    }
}

TEST(PatchParameterElement, TextDefaultsAndListItemsKeepTheirForm)
{
    // Either kind of quote holds an item with spaces together and is stripped from the stored
    // value.
    auto text = makeParameter("<Parameter DataType=\"30\" VoiceCount=\"3\"><patch-list>plain \"two words\" 'x'</patch-list></Parameter>");
    EXPECT_EQ(text->GetValueAsXml(0), "plain");
    EXPECT_EQ(text->GetValueAsXml(1), "two words");
    EXPECT_EQ(text->GetValueAsXml(2), "x");

    auto blob = makeParameter("<Parameter DataType=\"28\"><patch-list><s>AQID</s></patch-list></Parameter>");
    // AQID is Base64 for the bytes 1, 2, 3.
    EXPECT_EQ(blob->GetValueRaw2(0, 0).toString(), std::string("\x01\x02\x03", 3));
    // Text that is not Base64 leaves a blob as it was.
    EXPECT_FALSE(blob->SetValueFromXml("not base64!", 0, 0));
    EXPECT_EQ(blob->GetValueRaw2(0, 0).toString(), std::string("\x01\x02\x03", 3));
}

// "ppc" from the controller stores the value and tells the modules, never the controller.
TEST(PatchParameterMessages, PpcFromTheControllerIsStoredAndPassedOn)
{
    RecordingHost host;
    auto poly = makeParameter("<Parameter DataType=\"22\" Handle=\"5\" isPolyphonic=\"1\" VoiceCount=\"128\"/>", &host);
    BytesInput msg(u8(1) + le32(60) + f32(0.75f));
    poly->OnUiMsg(pm::kPpc, msg);
    EXPECT_EQ(floatOf(*poly, 60), 0.75f);
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0].voice, 60);
    EXPECT_EQ(host.changes[0].time, -1);
    ASSERT_EQ(host.midi.size(), 1u);
    EXPECT_TRUE(host.midi[0].flag);
    // The controller already holds this value, so the voice stays unmarked and no queue turn is
    // requested; otherwise the value would be echoed back.
    EXPECT_FALSE(poly->isChanged(60));
    EXPECT_EQ(host.queueRequests, 0);

    auto text = makeParameter("<Parameter DataType=\"30\" Handle=\"6\"/>", &host);
    // This parameter is not polyphonic, so its message has no voice number. A variable-size value
    // is preceded by its size in bytes, 8 for two characters of four bytes.
    BytesInput textMsg(u8(0) + le32(8) + units(L"hi"));
    text->OnUiMsg(pm::kPpc, textMsg);
    EXPECT_EQ(text->GetValueAsXml(0), "hi");
    EXPECT_EQ(host.midi.size(), 1u); // variable-size values are not sent as MIDI
    EXPECT_EQ(host.changes.size(), 2u);

    // Malformed or misaddressed values change nothing.
    const std::string bad[] = {
        u8(0) + le32(128) + f32(1.0f),    // voice beyond the voice count
        u8(0) + le32(-1) + f32(1.0f),     // negative voice
        u8(0) + le32(60) + "\x01\x02",    // value cut short
        u8(0) + le32(60) + f32(1) + "x",  // longer than the layout
    };
    for (const std::string& payload : bad) {
        BytesInput in(payload);
        poly->OnUiMsg(pm::kPpc, in);
    }
    EXPECT_EQ(floatOf(*poly, 60), 0.75f);
    EXPECT_EQ(host.changes.size(), 2u);
}

TEST(PatchParameterMessages, MidiMappingMessagesAndLearnResults)
{
    StagingMemoryBuffer toController(1000);
    RecordingHost host;
    host.queue = &toController;
    auto p = makeParameter("<Parameter DataType=\"22\" Handle=\"9\"/>", &host);

    BytesInput learn(le32(-2));
    p->OnUiMsg(pm::kAutomationId, learn);
    EXPECT_EQ(p->automationId(), -2);
    // Unlike the size in a ppc message, this count is in characters, 3 for F0x. When it promises
    // more than the message holds, as the 50 below does, the old template stays.
    BytesInput sysex(le32(3) + units(L"F0x"));
    p->OnUiMsg(pm::kSysexTemplate, sysex);
    EXPECT_EQ(p->sysexTemplate(), L"F0x");
    BytesInput lyingSysex(le32(50) + units(L"F0x"));
    p->OnUiMsg(pm::kSysexTemplate, lyingSysex);
    EXPECT_EQ(p->sysexTemplate(), L"F0x");
    EXPECT_EQ(host.automationIds, std::vector<int32_t>{-2});
    EXPECT_EQ(toController.size(), 0); // "CCID" is not answered

    // The manager found a controller: mapped, and the controller hears "lern".
    p->setAutomation(0x02000001, true);
    EXPECT_EQ(collected(toController), frame(9, pm::kLearn, le32(0x02000001)));

    // No room for the whole frame: nothing at all is written.
    StagingMemoryBuffer tiny(15);
    // The frame is a 12-byte header plus a 4-byte id, so 15 bytes is one short. A partial frame
    // would leave the controller unable to find the start of the next one. The mapping does not
    // depend on the report and is still set.
    host.queue = &tiny;
    p->setAutomation(0x02000002, true);
    EXPECT_EQ(tiny.size(), 0);
    EXPECT_EQ(p->automationId(), 0x02000002);
}

TEST(PatchParameterMessages, UnknownIdsAreIgnored)
{
    RecordingHost host;
    auto p = makeParameter("<Parameter DataType=\"22\"/>", &host);
    BytesInput in(f32(1.0f));
    p->OnUiMsg(id_to_long("zzzz"), in);
    // An unknown id leaves the payload unread as well as the value unchanged.
    EXPECT_EQ(in.consumed(), 0u);
    EXPECT_TRUE(host.changes.empty());
}

// What the engine reports to the controller at the parameter's queue turn.
TEST(PatchParameterReports, PpcPayloadsAreByteExact)
{
    RecordingHost host;
    auto poly = makeParameter("<Parameter DataType=\"22\" Handle=\"3\" isPolyphonic=\"1\" VoiceCount=\"128\"/>", &host);
    const float a = 0.5f, b = -2.0f;
    // Voice 64 is set before voice 60 to show that the report goes in voice order, not in order of
    // change.
    poly->vst_automate2(0, 64, &b, 4, true);
    poly->vst_automate2(0, 60, &a, 4, true);
    poly->vst_automate2(0, 60, &a, 4, true); // same value: no second report
    EXPECT_EQ(host.queueRequests, 2);
    EXPECT_EQ(host.midi.size(), 2u);
    // The 21 bytes are 1 leading byte, two records of 4 + 4 bytes, and 4 bytes for the closing -1.
    EXPECT_EQ(poly->queryQueMessageLength(1000), 21);
    EXPECT_EQ(ppcFromTurn(*poly), frame(3, pm::kPpc, u8(0) + le32(60) + f32(0.5f) + le32(64) + f32(-2.0f) + le32(-1)));
    EXPECT_FALSE(poly->dspChangePending());
    EXPECT_FALSE(poly->isChanged(60));
    // With nothing pending, a turn still gives a complete report: the leading byte is now 1, and
    // the closing -1 follows at once.
    EXPECT_EQ(ppcFromTurn(*poly), frame(3, pm::kPpc, u8(1) + le32(-1)));

    auto mono = makeParameter("<Parameter DataType=\"24\" Handle=\"4\"/>", &host);
    const int32_t seven = 7;
    // The voice number 99 has no meaning for a monophonic parameter, so the value lands in voice
    // 0. The report names that voice, although messages from the controller to such a parameter
    // carry none.
    mono->vst_automate2(0, 99, &seven, 4, true);
    EXPECT_EQ(ppcFromTurn(*mono), frame(4, pm::kPpc, u8(0) + le32(0) + le32(7) + le32(-1)));

    auto text = makeParameter("<Parameter DataType=\"30\" Handle=\"5\"/>", &host);
    text->SetValueFromXml("ok", 0, 0);
    text->setChanged(0, true);
    EXPECT_EQ(ppcFromTurn(*text), frame(5, pm::kPpc, u8(1) + le32(0) + le32(8) + units(L"ok") + le32(-1)));
}

TEST(PatchParameterReports, AShortQueueSplitsTheReportOverTurns)
{
    RecordingHost host;
    auto poly = makeParameter("<Parameter DataType=\"22\" Handle=\"3\" isPolyphonic=\"1\" VoiceCount=\"128\"/>", &host);
    for (int32_t key : {10, 11, 12}) {
        const float v = static_cast<float>(key);
        poly->vst_automate2(0, key, &v, 4, true);
    }
    // Setting the three keys has already requested turns; the reset makes the count below show
    // only the request that the split itself makes.
    host.queueRequests = 0;
    // A limit of 28 bytes covers the 5 fixed bytes and two records of 8, with 7 left over, one too
    // few for the third. The length is therefore 21, and key 12 waits for the next turn.
    EXPECT_EQ(poly->queryQueMessageLength(5 + 8 + 8 + 7), 21);
    EXPECT_EQ(ppcFromTurn(*poly, 28), frame(3, pm::kPpc, u8(0) + le32(10) + f32(10) + le32(11) + f32(11) + le32(-1)));
    EXPECT_EQ(host.queueRequests, 1);
    EXPECT_TRUE(poly->dspChangePending());
    EXPECT_EQ(ppcFromTurn(*poly), frame(3, pm::kPpc, u8(0) + le32(12) + f32(12) + le32(-1)));
    EXPECT_FALSE(poly->dspChangePending());
}

// The controller's reader takes what the engine writes.
TEST(PatchParameterReports, TheControllerReaderTakesTheEnginesReport)
{
    auto blob = makeParameter("<Parameter DataType=\"28\" Handle=\"8\" isPolyphonic=\"1\" VoiceCount=\"128\"/>");
    blob->SetValueFromXml("AAEC", 2, 0);
    blob->SetValueFromXml("", 3, 0);
    blob->setChanged(2, true);
    blob->setChanged(3, true);
    const std::string message = ppcFromTurn(*blob);
    // The reader expects the payload alone, so the frame's 12 header bytes are cut off first.
    BytesInput in(message.substr(12));
    pm::PpcRecordReader reader(in, pm::kVariableSize);
    int32_t voice = 0;
    std::string value;
    ASSERT_TRUE(reader.next(voice, value));
    EXPECT_EQ(voice, 2);
    EXPECT_EQ(value, std::string("\x00\x01\x02", 3));
    ASSERT_TRUE(reader.next(voice, value));
    EXPECT_EQ(voice, 3);
    EXPECT_EQ(value, "");
    // A false from next could also mean a broken report, so failed is checked too. With no bytes
    // remaining, the closing -1 has been read as well.
    EXPECT_FALSE(reader.next(voice, value));
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(in.remaining(), 0);
}

TEST(PatchParameterValuePath, HostAutomationIsNotReportedButPassedOn)
{
    RecordingHost host;
    auto p = makeParameter("<Parameter DataType=\"22\" Handle=\"3\" HostControl=\"21\"/>", &host);
    // With false as the last argument nothing is marked or queued for the controller, but the host
    // still receives the change.
    p->vst_automate(50, 0, 0.5f, false);
    EXPECT_EQ(host.queueRequests, 0);
    EXPECT_FALSE(p->isChanged(0));
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_FALSE(host.changes[0].noRestart);
    p->OnValueChangedFromGUI(false, 0, true);
    EXPECT_TRUE(host.changes.back().noRestart);
    EXPECT_EQ(host.changes.back().time, -1);

    const int32_t tempoId = 0x08000000;
    // isTiming follows the current mapping: it is true with this id and false again once another
    // id replaces it, although HostControl stays the same.
    p->setAutomation(tempoId, false);
    EXPECT_TRUE(p->isTiming());
    p->setAutomation(0x0A000001, false);
    EXPECT_FALSE(p->isTiming());
}

} // namespace
