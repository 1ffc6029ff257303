/*
 * Checks how a patch's parameters are written to XML preset text with getPresetState and read back
 * with setPresetState. The tests build a Patch from fixed declarations, put raw values into it,
 * then compare the text, the stored bytes or the changes a RecordingHost has collected. One test
 * pins the exact text and reads it into a second patch; others cover white space, cut names, runs
 * of equal voices, rebuilds, refused documents and MIDI mappings. Where a host's record is checked
 * after earlier setup or an earlier load, the record is cleared first, so only the call under test
 * counts.
 */
#include "parameters/PresetState.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/UnicodeConversions.h"
#include "parameters/PersistanceFactory.h"
#include "support/ParamTestSupport.h"

using namespace kx::foundation;
using namespace kx::parameters;

using namespace paramtest;

namespace {

// Shows up in the text as eight lower-case hex digits, padded with zeros: 0000abcd.
constexpr int32_t kPluginId = 0xABCD;

// A patch manager's parameters as its patch file would declare them.
const char* const kDeclarations[] = {
    "<Parameter DataType=\"22\" Handle=\"1\" isPolyphonic=\"1\" VoiceCount=\"128\"/>",
    "<Parameter DataType=\"22\" Handle=\"2\"/>",
    "<Parameter DataType=\"24\" Handle=\"3\" RangeMinimum=\"-10\" RangeMaximum=\"10\"/>",
    "<Parameter DataType=\"21\" Handle=\"4\" MetaData=\"A=1,B=5,C=9\"/>",
    "<Parameter DataType=\"23\" Handle=\"5\"/>",
    "<Parameter DataType=\"30\" Handle=\"6\"/>",
    "<Parameter DataType=\"28\" Handle=\"7\"/>",
    "<Parameter DataType=\"30\" Handle=\"8\" HostControl=\"4\" persistant=\"0\"/>",
    "<Parameter DataType=\"30\" Handle=\"9\" HostControl=\"51\" persistant=\"0\"/>",
    "<Parameter DataType=\"24\" Handle=\"10\" HostControl=\"21\" persistant=\"0\"/>",
    "<Parameter DataType=\"22\" Handle=\"11\"/>",
    "<Parameter DataType=\"22\" Handle=\"12\" persistant=\"0\" ignoreProgramChange=\"1\"/>",
};

// A full set of the declared parameters, in declaration order. That order matters, because
// snapshot() lists them by position and the golden test indexes into the result.
struct Patch {
    // Each parameter gets the same host, or none. Tests that use a host declare it before the
    // patch, so it is destroyed after the parameters that report to it.
    explicit Patch(IPatchParameterHost* host = nullptr)
    {
        for (const char* xml : kDeclarations)
            parameters.push_back(makeParameter(xml, host));
    }
    // The handle must be one of the declared 1 to 12, since the pointer found is dereferenced at
    // once.
    dsp_patch_parameter_base& operator[](int32_t handle) { return *findParameterByHandle(parameters, handle); }
    // Every voice's raw bytes, parameter by parameter.
    std::vector<std::string> snapshot() const
    {
        std::vector<std::string> out;
        for (const auto& p : parameters)
            for (int32_t v = 0; v < p->voiceCount(); ++v)
                out.push_back(p->GetValueRaw2(0, v).toString());
        return out;
    }
    PatchParameterList parameters;
};

// T must have the size of the parameter's stored value, as sizeof(T) bytes are handed over raw:
// float for handle 1, int32_t for handle 3, bool for handle 5.
template <class T>
void set(dsp_patch_parameter_base& p, const T& value, int32_t voice = 0)
{
    // A false return is accepted if the stored bytes already equal the value, so setting the same
    // value twice is no failure. A failed ASSERT leaves only this helper; the calling test runs
    // on.
    ASSERT_TRUE(p.SetValueRaw2(&value, sizeof(T), 0, voice) || std::memcmp(p.GetValueRaw2(0, voice).data, &value, sizeof(T)) == 0);
}

// The length is in bytes, four per wchar_t and without a terminator, so "Bass" is passed as 16
// bytes. The result is ignored, so this helper reports no failure itself.
void setText(dsp_patch_parameter_base& p, const std::wstring& text)
{
    p.SetValueRaw2(text.data(), static_cast<int32_t>(text.size() * 4), 0, 0);
}

// Values chosen so that each one exercises a different part of kExpectedState; a change here must
// be matched there.
void fillExample(Patch& patch)
{
    // Voices 0 to 63 share one value, voices 64 to 126 another, and voice 127 stands alone. The
    // text therefore has runs of 64, 63 and 1, and the single voice gets no repeat attribute.
    for (int32_t v = 0; v < 64; ++v)
        set(patch[1], 0.1f, v);
    for (int32_t v = 64; v < 127; ++v)
        set(patch[1], 1.0f / 3.0f, v);
    set(patch[1], -2.5f, 127);
    set(patch[2], 1.0f / 3.0f);
    set(patch[3], int32_t{-7});
    // The angle brackets in the template must come out escaped in the MIDI_SYSEX attribute.
    patch[3].setSysexTemplate(L"F0 7F <v> F7");
    // 0x02000007 is 33554439 in decimal, which is how the MIDI attribute shows it.
    patch[3].setAutomation(0x02000007, false);
    set(patch[4], int32_t{5});
    set(patch[5], true);
    // Mixes what XML could alter: leading, double and trailing spaces, tab, newline, markup
    // characters, both quotes and non-ASCII letters. The literal "&#x41;" must come back as those
    // six characters, not as the letter A, so its ampersand is escaped.
    setText(patch[6], L"  two  spaces\tand tab\nnewline & <amp> &#x41; \"q\" 'a' \u00e9\u4e2d ");
    // Starts with a zero byte, so the length has to come from the size given and not from a
    // terminator. As Base64 the four bytes read AAEC/w==.
    const unsigned char blob[] = {0x00, 0x01, 0x02, 0xFF};
    patch[7].SetValueRaw2(blob, 4, 0, 0);
    // Handles 8 and 9 are not persistent and get no Param element; their texts become the name and
    // category attributes of the root.
    setText(patch[8], L"Init <1>");
    setText(patch[9], L"Bass");
    set(patch[10], int32_t{6});
    patch[11].setAutomation(-2, false); // waiting for MIDI learn
}

// The val attribute repeats voice 0, while patch-list holds the voices as runs. Handles 8, 9, 10
// and 12 have no Param because they are declared with persistant="0". Parameter 11 has no MIDI
// attribute although its automation id is -2. Floats carry enough digits to read back to the same
// bits, hence 0.33333334 for one third.
const char* const kExpectedState =
    "<?xml version=\"1.0\" ?>\n"
    "<Preset pluginId=\"0000abcd\" name=\"Init &lt;1&gt;\" category=\"Bass\">\n"
    " <Param id=\"1\" val=\"0.1\">\n"
    "  <patch-list>\n"
    "   <s repeat=\"64\">0.1</s>\n"
    "   <s repeat=\"63\">0.33333334</s>\n"
    "   <s>-2.5</s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    " <Param id=\"2\" val=\"0.33333334\">\n"
    "  <patch-list>\n"
    "   <s>0.33333334</s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    " <Param id=\"3\" val=\"-7\" MIDI=\"33554439\" MIDI_SYSEX=\"F0 7F &lt;v&gt; F7\">\n"
    "  <patch-list>\n"
    "   <s>-7</s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    " <Param id=\"4\" val=\"5\">\n"
    "  <patch-list>\n"
    "   <s>5</s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    " <Param id=\"5\" val=\"1\">\n"
    "  <patch-list>\n"
    "   <s>1</s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    " <Param id=\"6\" val='  two  spaces&#x09;and tab&#x0A;newline &amp; &lt;amp&gt; &amp;#x41; &quot;q&quot; &apos;a&apos; \xc3\xa9\xe4\xb8\xad '>\n"
    "  <patch-list>\n"
    "   <s>  two  spaces&#x09;and tab&#x0A;newline &amp; &lt;amp&gt; &amp;#x41; &quot;q&quot; &apos;a&apos; \xc3\xa9\xe4\xb8\xad </s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    " <Param id=\"7\" val=\"AAEC/w==\">\n"
    "  <patch-list>\n"
    "   <s>AAEC/w==</s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    " <Param id=\"11\" val=\"0\">\n"
    "  <patch-list>\n"
    "   <s>0</s>\n"
    "  </patch-list>\n"
    " </Param>\n"
    "</Preset>\n";

TEST(PresetState, GoldenDocumentRoundTripsEveryVoiceExactly)
{
    Patch source;
    fillExample(source);
    const std::string text = getPresetState(source.parameters, kPluginId, false);
    EXPECT_EQ(text, kExpectedState);

    RecordingHost host;
    Patch target(&host);
    // The first flag marks a rebuild, the second skips parameters flagged ignoreProgramChange.
    // Both are off here, as in an ordinary load.
    ASSERT_EQ(setPresetState(target.parameters, text, {false, false}), PresetStatus::ok);
    // Everything persistent comes back byte for byte; the non-persistent Polyphony does not travel.
    std::vector<std::string> expected = source.snapshot();
    std::vector<std::string> actual = target.snapshot();
    // Must hold before the index below is used on both lists.
    ASSERT_EQ(actual.size(), expected.size());
    // Entries 0 to 127 are the voices of handle 1 and 128 to 135 are handles 2 to 9, so 136 is
    // handle 10. Handle 12 does not travel either, but it has its default in both patches and
    // needs no exception.
    const size_t polyphonyIndex = 128 + 8; // after the 128 voices of handle 1 and handles 2-9
    expected[polyphonyIndex] = actual[polyphonyIndex];
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(target[3].automationId(), 0x02000007);
    EXPECT_EQ(target[3].sysexTemplate(), L"F0 7F <v> F7");
    // The learn state of -2 was not written, so the fresh target keeps -1.
    EXPECT_EQ(target[11].automationId(), -1);
    // And the text it writes is the same text.
    EXPECT_EQ(getPresetState(target.parameters, kPluginId, false), text);
}

// Readers drop text made only of white space: such a value goes out as references.
TEST(PresetState, TextOfSpacesAloneSurvivesTheRoundTrip)
{
    // One space, several spaces, and a tab between spaces: none of them has a character that would
    // keep a reader from dropping the text.
    for (const std::wstring& value : {std::wstring(L" "), std::wstring(L"   "), std::wstring(L" \t ")}) {
        SCOPED_TRACE(WStringToUtf8(value));
        Patch source;
        setText(source[6], value);
        const std::string text = getPresetState(source.parameters, kPluginId, false);
        Patch target;
        ASSERT_EQ(setPresetState(target.parameters, text, {false, false}), PresetStatus::ok);
        EXPECT_EQ(target[6].GetValueAsXml(0), WStringToUtf8(value)) << text;
    }
    Patch spaces;
    setText(spaces[6], L"  ");
    // Each space becomes its own reference. In text that also has other characters, spaces stay
    // literal, as parameter 6 of kExpectedState shows.
    EXPECT_NE(getPresetState(spaces.parameters, kPluginId, false).find("<s>&#x20;&#x20;</s>"), std::string::npos);
}

// Name and category are cut to 256 bytes of UTF-8 where a state is read, also when a Param
// sets them, and the state written then reads back as itself.
TEST(PresetState, NamesAreCutAsTheyAreRead)
{
    // The cut never splits a character. In the first row the category is 253 + 2 + 2 = 257 bytes,
    // so the second two-byte letter goes whole and 255 bytes remain. In the second row the first
    // replacement character would end at byte 257, so the name stops at its 254 plain letters.
    const struct {
        const char* name;
        std::string root;   // attributes of "Preset"
        std::string params; // its "Param" elements
        std::string name8, category9;
    } rows[] = {
        {"attributes", "name=\"" + std::string(300, 'n') + "\" category=\"" + std::string(253, 'c') + "\xC3\xA9\xC3\xA9\"", "",
         std::string(256, 'n'), std::string(253, 'c') + "\xC3\xA9"},
        {"bytes that are not UTF-8 grow into U+FFFD (3 bytes), past the cap", "name=\"" + std::string(254, 'n') + "\xFF\xFF\"", "",
         std::string(254, 'n'), ""},
        {"a Param for the name's parameter", "", "<Param id=\"8\" val=\"" + std::string(1000, 'p') + "\"/>",
         std::string(256, 'p'), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Patch patch;
        const std::string text = "<Preset " + row.root + ">" + row.params + "</Preset>";
        ASSERT_EQ(setPresetState(patch.parameters, text, {false, false}), PresetStatus::ok);
        EXPECT_EQ(patch[8].GetValueAsXml(0), row.name8);
        EXPECT_EQ(patch[9].GetValueAsXml(0), row.category9);
        // Writing, reading and writing again must give identical text; a cut that differed between
        // reading and writing would show up here.
        const std::string written = getPresetState(patch.parameters, kPluginId, false);
        ASSERT_EQ(setPresetState(patch.parameters, written, {false, false}), PresetStatus::ok);
        EXPECT_EQ(getPresetState(patch.parameters, kPluginId, false), written);
    }
}

TEST(PresetState, RunsOfEqualVoicesAreOneElement)
{
    Patch patch;
    // An untouched patch has 128 equal voices, which make a single run.
    std::string text = getPresetState(patch.parameters, kPluginId, false);
    EXPECT_NE(text.find("<Param id=\"1\" val=\"0\">\n  <patch-list>\n   <s repeat=\"128\">0</s>\n  </patch-list>"), std::string::npos);
    for (int32_t v = 64; v < 128; ++v)
        set(patch[1], 1.0f, v);
    text = getPresetState(patch.parameters, kPluginId, false);
    EXPECT_NE(text.find("   <s repeat=\"64\">0</s>\n   <s repeat=\"64\">1</s>\n"), std::string::npos);
    // An empty name is left out altogether and not written as an empty attribute.
    EXPECT_EQ(text.find("name="), std::string::npos);
}

TEST(PresetState, RebuildStateAlsoCarriesTheHostControlsThatShapeTheEngine)
{
    Patch patch;
    set(patch[10], int32_t{6});
    // Handle 10 is not persistent, so the ordinary state omits it; only the rebuild form carries
    // it, because it has a host control.
    EXPECT_EQ(getPresetState(patch.parameters, kPluginId, false).find("<Param id=\"10\""), std::string::npos);
    const std::string rebuild = getPresetState(patch.parameters, kPluginId, true);
    EXPECT_NE(rebuild.find("<Param id=\"10\" val=\"6\">"), std::string::npos);
    EXPECT_EQ(rebuild.find("<Param id=\"12\""), std::string::npos); // no host control, no plugs

    // Applied while rebuilding: stored, not passed on.
    RecordingHost host;
    Patch next(&host);
    ASSERT_EQ(setPresetState(next.parameters, rebuild, {true, true}), PresetStatus::ok);
    EXPECT_EQ(next[10].GetValueAsXml(0), "6");
    EXPECT_TRUE(host.changes.empty());
}

TEST(PresetState, AppliedChangesArePassedOnOnce)
{
    RecordingHost host;
    Patch patch(&host);
    // The repeat covers only voices 0 and 1 of the 128; the others report no change.
    const std::string doc = "<Preset pluginId=\"0000abcd\" name=\"N\"><Param id=\"2\" val=\"0.5\"/><Param id=\"1\"><patch-list><s repeat=\"2\">1</s></patch-list></Param></Preset>";
    ASSERT_EQ(setPresetState(patch.parameters, doc, {false, false}), PresetStatus::ok);
    // name (voice 0), parameter 2, parameter 1 voices 0 and 1.
    ASSERT_EQ(host.changes.size(), 4u);
    // The last change is voice 1 of parameter 1, since the name comes first and the Params follow
    // in document order.
    EXPECT_EQ(host.changes[3].voice, 1);
    EXPECT_EQ(host.changes[3].time, -1);
    EXPECT_FALSE(host.changes[3].noRestart);
    host.changes.clear();
    ASSERT_EQ(setPresetState(patch.parameters, doc, {false, false}), PresetStatus::ok);
    // The same document again finds each value already in place, so nothing is reported.
    EXPECT_TRUE(host.changes.empty());
}

TEST(PresetState, IgnoreProgramChangeSkipsFlaggedParametersOnlyOutsideRebuilds)
{
    // Handle 12 is not persistent, yet a Param for it is applied when read: persistence decides
    // what is written, not what is accepted.
    const std::string doc = "<Preset><Param id=\"12\" val=\"3\"/><Param id=\"2\" val=\"4\"/></Preset>";
    Patch patch;
    ASSERT_EQ(setPresetState(patch.parameters, doc, {false, true}), PresetStatus::ok);
    EXPECT_EQ(patch[12].GetValueAsXml(0), "0");
    EXPECT_EQ(patch[2].GetValueAsXml(0), "4");
    // The rebuild flag overrides the skip, so the same document now reaches handle 12.
    ASSERT_EQ(setPresetState(patch.parameters, doc, {true, true}), PresetStatus::ok);
    EXPECT_EQ(patch[12].GetValueAsXml(0), "3");
}

// Documents from files, hosts and older versions; each has a defined outcome, and a
// refused one changes nothing.
TEST(PresetState, MalformedAndUnusualDocuments)
{
    // These 300 elements are never closed, yet the expected status is tooDeep and not malformed:
    // the depth limit is met before the end of the text.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    // Far more bare items than the 128 voices; the surplus must be ignored without an error.
    std::string manyItems = "<Preset><Param id=\"1\"><patch-list>";
    for (int i = 0; i < 200000; ++i)
        manyItems += "7 ";
    manyItems += "</patch-list></Param></Preset>";
    // The value alone has kMaxBytes characters, so the markup around it pushes the document over
    // the limit.
    std::string huge = "<Preset><Param id=\"6\" val=\"" + std::string(PresetDocument::kMaxBytes, 'x') + "\"/></Preset>";

    // Rows with a failing status expect the value set up in the loop, such as 0.25 for parameter
    // 2. In the patch-list rows a voice position moves on with each item: a run of two 1s fills
    // voices 0 and 1, then the bare 2 and the quoted "3" go to voices 2 and 3. A repeat past the
    // last voice is clipped, and a negative one takes no voice, so the next item still lands on
    // voice 0.
    struct Case {
        const char* name;
        std::string xml;
        PresetStatus status;
        int32_t handle;       // a parameter to look at afterwards
        int32_t voice;
        std::string expected; // its text form afterwards
    } cases[] = {
        {"empty text", "", PresetStatus::malformed, 2, 0, "0.25"},
        {"unclosed document applies nothing", "<Preset><Param id=\"2\" val=\"9\"/>", PresetStatus::malformed, 2, 0, "0.25"},
        {"duplicate attribute", "<Preset><Param id=\"2\" val=\"9\" val=\"8\"/></Preset>", PresetStatus::malformed, 2, 0, "0.25"},
        {"binary junk", std::string("\x00\xff\xfe<<", 5), PresetStatus::malformed, 2, 0, "0.25"},
        {"other root", "<Other><Param id=\"2\" val=\"9\"/></Other>", PresetStatus::noPresetElement, 2, 0, "0.25"},
        {"nested too deep", "<Preset>" + deep, PresetStatus::tooDeep, 2, 0, "0.25"},
        {"too large", std::move(huge), PresetStatus::tooLarge, 6, 0, ""},
        // The id is not compared: presets move between variants of an instrument.
        {"another plug-in", "<Preset pluginId=\"00001234\"><Param id=\"2\" val=\"9\"/></Preset>", PresetStatus::ok, 2, 0, "9"},
        {"plug-in id that is not hex", "<Preset pluginId=\"zz\"><Param id=\"2\" val=\"9\"/></Preset>", PresetStatus::ok, 2, 0, "9"},
        {"Parameters root", "<Parameters><Param id=\"2\" val=\"9\"/></Parameters>", PresetStatus::ok, 2, 0, "9"},
        {"Preset before Parameters", "<Parameters><Param id=\"2\" val=\"8\"/></Parameters><Preset><Param id=\"2\" val=\"9\"/></Preset>",
         PresetStatus::ok, 2, 0, "9"},
        {"unknown handle skipped", "<Preset><Param id=\"999\" val=\"9\"/><Param id=\"2\" val=\"9\"/></Preset>", PresetStatus::ok, 2, 0, "9"},
        {"huge repeat fills the voices", "<Preset><Param id=\"1\"><patch-list><s repeat=\"2000000000\">3</s></patch-list></Param></Preset>",
         PresetStatus::ok, 1, 127, "3"},
        {"negative repeat skipped", "<Preset><Param id=\"1\"><patch-list><s repeat=\"-3\">3</s><s>4</s></patch-list></Param></Preset>",
         PresetStatus::ok, 1, 0, "4"},
        {"repeat 200 on one voice", "<Preset><Param id=\"2\"><patch-list><s repeat=\"200\">5</s></patch-list></Param></Preset>", PresetStatus::ok, 2,
         0, "5"},
        {"long item list", manyItems, PresetStatus::ok, 1, 127, "7"},
        {"items after runs", "<Preset><Param id=\"1\"><patch-list><s repeat=\"2\">1</s>2 \"3\"</patch-list></Param></Preset>", PresetStatus::ok, 1,
         3, "3"},
        {"old six-digit float", "<Preset><Param id=\"2\" val=\"0.333333\"/></Preset>", PresetStatus::ok, 2, 0, "0.333333"},
        {"patch-list wins over val", "<Preset><Param id=\"2\" val=\"1\"><patch-list><s>2</s></patch-list></Param></Preset>", PresetStatus::ok, 2, 0,
         "2"},
        {"empty s gives the empty text", "<Preset><Param id=\"6\"><patch-list><s/></patch-list></Param></Preset>", PresetStatus::ok, 6, 0, ""},
        {"text value keeps white space", "<Preset><Param id=\"6\"><patch-list><s>  a  b </s></patch-list></Param></Preset>", PresetStatus::ok, 6,
         0, "  a  b "},
        {"blob that is not Base64 kept", "<Preset><Param id=\"7\" val=\"!!\"/></Preset>", PresetStatus::ok, 7, 0, "AQ=="},
        {"declaration and comment", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c --><Preset><Param id=\"2\" val=\"9\"/></Preset>",
         PresetStatus::ok, 2, 0, "9"},
        {"no name clears it", "<Preset/>", PresetStatus::ok, 8, 0, ""},
    };
    // Each case gets a new host and patch, so no outcome depends on the order of the rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        Patch patch(&host);
        set(patch[2], 0.25f);
        // One byte with value 1. The row with "!!" must leave it as it is.
        patch[7].SetValueFromXml("AQ==", 0, 0);
        // Stays after a refused document, but is cleared by an accepted one that has no name
        // attribute.
        setText(patch[8], L"old name");
        setText(patch[6], L"");
        // Drops the changes made by the setup above, so that the check for refused documents sees
        // only those of setPresetState.
        host.changes.clear();
        EXPECT_EQ(setPresetState(patch.parameters, c.xml, {false, false}), c.status) << presetStatusText(c.status);
        EXPECT_EQ(patch[c.handle].GetValueAsXml(c.voice), c.expected);
        if (c.status != PresetStatus::ok) {
            EXPECT_TRUE(host.changes.empty());
            EXPECT_EQ(patch[8].GetValueAsXml(0), "old name");
        }
    }
}

TEST(PresetState, MidiMappingsNeedAPluginIdAndAreNeverALearnState)
{
    RecordingHost host;
    Patch patch(&host);
    patch[2].setAutomation(0x02000010, false);
    host.automationIds.clear();

    // Without a pluginId the MIDI attribute is ignored and the mapping set above remains.
    ASSERT_EQ(setPresetState(patch.parameters, "<Preset><Param id=\"2\" MIDI=\"33554439\" val=\"1\"/></Preset>", {}), PresetStatus::ok);
    EXPECT_EQ(patch[2].automationId(), 0x02000010);
    // Here the id is present, but -2 would put the parameter into its learn state, so the old
    // mapping is kept.
    ASSERT_EQ(setPresetState(patch.parameters, "<Preset pluginId=\"0000abcd\"><Param id=\"2\" MIDI=\"-2\" val=\"1\"/></Preset>", {}), PresetStatus::ok);
    EXPECT_EQ(patch[2].automationId(), 0x02000010);
    EXPECT_TRUE(host.automationIds.empty());
    ASSERT_EQ(setPresetState(patch.parameters, "<Preset pluginId=\"0000abcd\"><Param id=\"2\" MIDI=\"33554439\" MIDI_SYSEX=\"F0\"/></Preset>", {}),
              PresetStatus::ok);
    EXPECT_EQ(patch[2].automationId(), 0x02000007);
    EXPECT_EQ(patch[2].sysexTemplate(), L"F0");
    // Mapping and SysEx template arrive together and cause a single notification.
    EXPECT_EQ(host.automationIds, std::vector<int32_t>{0x02000007});
    // Another plug-in's id counts as an id.
    ASSERT_EQ(setPresetState(patch.parameters, "<Preset pluginId=\"00001234\"><Param id=\"2\" MIDI=\"33554440\"/></Preset>", {}),
              PresetStatus::ok);
    // 33554440 is 0x02000008, so the mapping was taken although the id differs from the one used
    // before.
    EXPECT_EQ(patch[2].automationId(), 0x02000008);
}

} // namespace
