// The preset documents the controller reads and writes: which element of a document holds
// the values (a preset, a bank's n-th preset, the legacy controller form), what goes to the
// processor with them (values, and MIDI learn only with a plug-in id), and the XML the
// controller writes, read back whole (every voice, every MIDI mapping).
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/HostControls.h"
#include "foundation/Vocabulary.h"
#include "parameters/ParameterMessages.h"
#include "support/controller_fixture.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace ctltest;

namespace {

using ParameterMessages::kPpc;

// One table serves the tests below, so a change to a handle here reaches them. The ValueType
// numbers differ so that each kind of raw value is written and read. Handle 26 has three voices,
// made by the repeat of 3 in its patch-list. Handle 28 carries persistant="0" and is expected to
// be absent from presets, while handle 29 takes its text from the category on the root.
const std::string kParameters = parameterFile(R"(
    <Parameter Name="Level" Private="1" Handle="20" RangeMaximum="1" val="0"/>
    <Parameter Name="Mode" ValueType="8" Private="1" Handle="21" MetaData="A=3,B=7,C=9" val="3"/>
    <Parameter Name="Text" ValueType="1" Handle="22" val="x"/>
    <Parameter Name="Fine" ValueType="3" Private="1" Handle="23" val="0"/>
    <Parameter Name="Big" ValueType="9" Private="1" Handle="24" val="0"/>
    <Parameter Name="On" ValueType="4" Private="1" Handle="25" val="0"/>
    <Parameter Name="Voices" Private="1" isPolyphonic="true" Handle="26" RangeMaximum="10">
      <patch-list><s repeat="3">0</s></patch-list>
    </Parameter>
    <Parameter Name="Blob" ValueType="10" Handle="27"/>
    <Parameter Name="Volatile" Private="1" Handle="28" persistant="0" val="0"/>
    <Parameter Name="Category" ValueType="1" Handle="29" HostControl="51"/>)");

// Copies the raw bytes of one voice into a float, and gives -1 when the raw value is not exactly
// four bytes long, so a missing value is not mistaken for a stored 0. The handle must be one
// declared in kParameters, since the result of the lookup is used unchecked.
float level(TestController& c, int32_t handle = 20, int32_t voice = 0)
{
    float v = -1.0f;
    const std::string raw = c.findParameter(handle)->getValueRaw(FT_VALUE, voice).toString();
    if (raw.size() == 4)
        std::memcpy(&v, raw.data(), 4);
    return v;
}

// std::to_string writes six decimals, so 0.125f becomes "0.125000". The fractions passed in here
// are sums of powers of two that fit in those digits and come back exactly.
std::string presetOf(float value) { return "<Preset><Param id=\"20\" val=\"" + std::to_string(value) + "\"/></Preset>"; }

TEST(PresetDocuments, TheElementThatHoldsTheValues)
{
    // Three different values let the level alone tell which preset was picked: index 2 and the too
    // large 10 both end on 0.5, and -5 ends on 0.125.
    const std::string bank = "<Presets>" + presetOf(0.125f) + presetOf(0.25f) + presetOf(0.5f) + "</Presets>";
    const struct {
        const char* name;
        std::string xml;
        int32_t index;
        float level; // -1: nothing applied
    } cases[] = {
        {"a preset", presetOf(0.75f), 0, 0.75f},
        {"\"Parameters\" as root", "<Parameters><Param id=\"20\" val=\"0.625\"/></Parameters>", 0, 0.625f},
        {"a bank's first", bank, 0, 0.125f},
        {"a bank's third", bank, 2, 0.5f},
        {"past a bank's last: its last", bank, 10, 0.5f},
        {"below 1: a bank's first", bank, -5, 0.125f},
        {"the controller form with Param",
         "<Controller><Any><Parameters><Param id=\"20\" val=\"0.375\"/></Parameters></Any></Controller>", 0, 0.375f},
        {"the legacy form", "<Controller><Any><Parameters><Parameter Handle=\"20\" val=\"0.875\"/></Parameters></Any></Controller>",
         0, 0.875f},
        {"a controller without parameters", "<Controller><Any/></Controller>", 0, -1.0f},
        {"no recognised form", "<Other><Param id=\"20\" val=\"0.5\"/></Other>", 0, -1.0f},
        {"not XML", "<Preset>", 0, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts Level at its declared 0, so a value applied by one case
        // cannot make a later one pass.
        ControllerRig rig(kParameters);
        TestController& controller = rig.controller;
        const bool applied = controller.setPreset(c.xml, false, c.index);
        // The sign of the expected level also gives the expected return value. With -1 the call
        // must report false and leave the parameter at its default of 0.
        EXPECT_EQ(applied, c.level >= 0.0f);
        EXPECT_FLOAT_EQ(level(controller), c.level >= 0.0f ? c.level : 0.0f);
    }
}

TEST(PresetDocuments, LegacyVoiceListsTakeEachListsLastValueAndHugeRepeatsCostNothing)
{
    ControllerRig rig(kParameters);
    TestController& c = rig.controller;
    // List i is voice i; its "s" elements (and items) go to that one voice in turn.
    ASSERT_TRUE(c.setPreset("<Controller><P><Parameters><Parameter Handle=\"26\">"
                            "<patch-list><s repeat=\"2000000000\">1</s><s>2</s></patch-list>"
                            "<patch-list><s repeat=\"0\">9</s>4 5</patch-list>"
                            "<patch-list><s repeat=\"2000000000\">6</s></patch-list>"
                            "</Parameter></Parameters></P></Controller>",
                            true, 0));
    // Voice 0 gets 1 and then 2. Voice 1 ends on 5, the last of the plain items after its "s"
    // element, so the 9 with repeat 0 cannot be seen in the result. Voice 2 keeps its 6.
    EXPECT_FLOAT_EQ(level(c, 26, 0), 2.0f);
    EXPECT_FLOAT_EQ(level(c, 26, 1), 5.0f);
    EXPECT_FLOAT_EQ(level(c, 26, 2), 6.0f);
    // The huge repeats stay within the voice their list belongs to, so the three voices declared
    // in the table remain three.
    EXPECT_EQ(c.findParameter(26)->getVoiceCount(), 3);
}

TEST(PresetDocuments, MidiLearnTravelsOnlyWithAPluginId)
{
    // Handle 20 brings both kinds of mapping and 21 brings neither, which separates a mapping that
    // is applied from one that is cleared.
    const std::string params = "<Param id=\"20\" val=\"0.5\" MIDI=\"33554439\" MIDI_SYSEX=\"F0 01 F7\"/><Param id=\"21\" val=\"7\"/>"
                               "<Param id=\"28\" val=\"0.5\"/><Param id=\"99\" val=\"1\"/>";
    {
        ControllerRig rig(kParameters);
        TestController& c = rig.controller;
        // The result is thrown away on purpose: frames already waiting after the rig's setup would
        // otherwise come before those of setPreset and spoil the exact comparison.
        c.takeToDsp();
        // The word "anything" is enough as an id, so what lets the mappings through is that the
        // attribute is there.
        ASSERT_TRUE(c.setPreset("<Preset pluginId=\"anything\">" + params + "</Preset>", true, 0));
        std::vector<std::pair<int32_t, int32_t>> sent; // handle, id
        std::string sysex;
        for (const Frame& f : c.takeToDsp()) {
            sent.emplace_back(f.handle, f.id);
            if (f.handle == 20 && f.id == ParameterMessages::kSysexTemplate)
                sysex = f.payload;
        }
        // The category (empty here) first, then each applied value and its mapping; no MIDI
        // given is no mapping (-1). Handle 28 is not persistent and 99 is nobody's.
        const std::vector<std::pair<int32_t, int32_t>> expected = {
            {29, kPpc}, {20, kPpc}, {20, ParameterMessages::kAutomationId}, {20, ParameterMessages::kSysexTemplate}, {21, kPpc}, {21, ParameterMessages::kAutomationId}, {21, ParameterMessages::kSysexTemplate}};
        EXPECT_EQ(sent, expected);
        // The payload is a little-endian count followed by the text. The 8 counts the characters
        // of "F0 01 F7" with its spaces, not the bytes they take up.
        EXPECT_EQ(sysex, le32(8) + units(L"F0 01 F7"));
        EXPECT_EQ(c.findParameter(20)->midiLearnId(), 33554439);
        EXPECT_EQ(c.findParameter(20)->sysexTemplate(), L"F0 01 F7");
        EXPECT_EQ(c.findParameter(21)->midiLearnId(), -1);
    }
    {
        ControllerRig rig(kParameters);
        TestController& c = rig.controller;
        c.takeToDsp();
        ASSERT_TRUE(c.setPreset("<Preset>" + params + "</Preset>", true, 0));
        for (const Frame& f : c.takeToDsp())
            EXPECT_EQ(f.id, kPpc);
        EXPECT_EQ(c.findParameter(20)->midiLearnId(), -1) << "left as it was";
    }
}

TEST(PresetDocuments, WrittenPresetReadsBackWholeWithEveryVoiceAndMapping)
{
    ControllerRig source(kParameters);
    TestController& a = source.controller;
    // Writes bytes in the parameter's own storage form. The values below are picked to break a
    // careless text form: a double of 1/3, an integer one past 2^53 in size that a double cannot
    // hold, text with leading, doubled and trailing spaces and markup signs, and a blob with a
    // zero byte and FF.
    const auto set = [&](int32_t handle, const std::string& raw, int32_t voice = 0) {
        a.setParameterValue(RawView(raw), handle, FT_VALUE, voice);
    };
    set(20, bytesOf(0.1f + 0.2f)); // a float that six digits would not give back
    set(21, bytesOf<int32_t>(9));
    set(22, units(L" two  words & <more> "));
    set(23, bytesOf(1.0 / 3.0));
    set(24, bytesOf<int64_t>(-9007199254740993LL));
    set(25, std::string(1, '\1'));
    set(26, bytesOf(4.0f), 0);
    set(26, bytesOf(5.5f), 1);
    set(26, bytesOf(6.25f), 2);
    set(27, std::string("\0\1\2\xFF", 4));
    a.findParameter(21)->setMidiLearnId(33554443);
    a.findParameter(21)->setSysexTemplate(L"F0 7F F7");
    // The size is in bytes: 12 for the three characters of "Mix" and 16 for the four of "Keys",
    // four bytes each. The temporary string lasts until the end of the statement, so its pointer
    // is valid during the call.
    a.getHostParameter(HC_PROGRAM_NAME)->setParameterRaw(FT_VALUE, 12, units(L"Mix").data(), 0);
    a.findParameter(29)->setParameterRaw(FT_VALUE, 16, units(L"Keys").data(), 0);
    const std::string xml = a.getPresetXml();
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // test of the prefix.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" ?>\n<Preset pluginId=\"", 0), 0u) << xml;
    EXPECT_NE(xml.find(" name=\"Mix\" category=\"Keys\">\n <Param id=\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("id=\"28\""), std::string::npos) << "not persistent";
    EXPECT_EQ(xml.find("id=\"29\""), std::string::npos) << "the category is the root's";

    ControllerRig target(kParameters);
    TestController& b = target.controller;
    ASSERT_TRUE(b.setPreset(xml, true, 0));
    // Handle 29 belongs here although it has no Param of its own, because its text travels in the
    // root's category. Handle 26 is compared voice by voice below, and 28 is not written.
    for (int32_t handle : {20, 21, 22, 23, 24, 25, 27, 29}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(b.findParameter(handle)->getValueRaw(FT_VALUE, 0).toString(),
                  a.findParameter(handle)->getValueRaw(FT_VALUE, 0).toString());
    }
    for (int32_t voice = 0; voice < 3; ++voice)
        EXPECT_FLOAT_EQ(level(b, 26, voice), level(a, 26, voice)) << voice;
    EXPECT_EQ(b.findParameter(21)->midiLearnId(), 33554443);
    EXPECT_EQ(b.findParameter(21)->sysexTemplate(), L"F0 7F F7");
    // Written again: the same text.
    EXPECT_EQ(b.getPresetXml(), xml);
}

TEST(PresetDocuments, ProgramListItemsCannotBeShiftedByTheirNames)
{
    ControllerRig rig(kParameters);
    TestController& c = rig.controller;
    // Commas and equals signs separate entries and values in lists such as "A=3,B=7,C=9", so a
    // name that holds them could be taken for several entries or for one with a value.
    c.setPresetFromDaw("<Preset name=\"range 1,9\"/>", false);
    c.setPresetFromDaw("<Preset name=\"Bass, deep=3\"/>", false);
    const std::string raw = c.getHostParameter(HC_PROGRAM_NAMES_LIST)->getValueRaw(FT_VALUE, 0).toString();
    EXPECT_EQ(raw, units(L"Bass\u201A deep\uFF1D3")) << "the restored entry replaced, its separators made look-alikes";
    c.setPresetFromDaw("<Preset name=\"range 1,9\"/>", false);
    EXPECT_EQ(c.getHostParameter(HC_PROGRAM_NAMES_LIST)->getValueRaw(FT_VALUE, 0).toString(), units(L" range 1\u201A9"));
}

} // namespace
