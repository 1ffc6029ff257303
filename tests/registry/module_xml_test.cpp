// Module XML read into descriptions: each snippet against the description it
// must produce and the fault texts it must compose.
#include "engine/Module_Info.h"
#include "engine/Module_Info3.h"
#include "engine/Module_Info3_internal.h"
#include "support/DescribeModule.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

using namespace kx::foundation;
using namespace kx::engine;

namespace {

using kx::test::describe;
using kx::test::MessageCapture;
using Texts = std::vector<std::string>;

// Start of the pin fault texts expected from a description that has no file name of its own. The
// pin id is the next thing in the message, so each row appends the id and the rest of the
// sentence: kFile + "2 used twice." is the full text for pin 2.
const std::string kFile = "ERROR. module XML file (Kestrix built-in): pin id ";

// Reads the first Plugin of <PluginList>plugin</PluginList> into a description.
void scan(Module_Info& description, const std::string& plugin) {
    // The document is local, so the elements handed to ScanXml are destroyed when this helper
    // returns. A description examined afterwards must not still depend on them.
    TiXmlDocument document;
    document.Parse(("<PluginList>" + plugin + "</PluginList>").c_str());
    // ASSERT_FALSE needs a function returning void, and on failure it leaves only this helper. The
    // calling test carries on with a description that has not been scanned, so a malformed snippet
    // shows up as this failure followed by a wrong dump.
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    // ScanXml is called on the element itself, without a registry or a constructor that parses
    // text. Only the first Plugin is taken; a snippet that starts with some other element and has
    // no Plugin would pass a null pointer here.
    description.ScanXml(document.FirstChildElement("PluginList")->FirstChildElement("Plugin"));
}

// One row of the table: a snippet, the complete dump it must give and the complete list of
// messages it must raise. Both results are compared whole, so an additional pin, a changed flag
// bit or an unexpected message fails the row.
struct XmlCase {
    // Shown by SCOPED_TRACE when an expectation fails. It is the only thing that tells the rows
    // apart in the output, because they share one TEST.
    const char* name;
    const char* plugin;
    // Text in the form that describe gives: the module line first, then dsp, gui, ctl, param and
    // point lines where there are such entries. Flags are in hexadecimal, and dt is the number of
    // the datatype that was settled on, not the text in the XML.
    const char* dump;
    // Messages in the order they are raised; an empty list demands silence. In the row about the
    // id range, pin 65535 is the last good one, so "next" is tried as 65536 and refused, and
    // "after" is tried as 65536 again. That is why the same text is expected twice.
    Texts messages;
};

// A pin without an id takes the last id plus one: a=0, b=1, then c asks for 7 and d becomes 8.
// Defaults are rewritten to suit the datatype: on a dt=5 pin "0.5" becomes "5" and "-0.25" becomes
// "-2.5", a factor of ten, while "0" becomes empty. An enum default of "3.7" is cut to "3", and an
// int default of "abc" is dropped. A patch point center of "3,x" reads as 3,0, but "7" without a
// comma gives 0,0. When adding a row, write the dump out in full.
const XmlCase kCases[] = {
    {"pins without ids follow the last id",
     R"(<Plugin id="M" name="Mod" category="Cat"><Audio><Pin name="a"/><Pin name="b"/>
        <Pin id="7" name="c"/><Pin name="d"/></Audio></Plugin>)",
     "module id=M name=Mod group=Cat flags=0x100 sdk=0x0 api=0 latency=0\n"
     "dsp 0 \"a\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 1 \"b\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 7 \"c\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 8 \"d\" in dt=5 def=\"\" flags=0x1\n",
     {}},
    {"datatypes and rates",
     R"(<Plugin id="M"><Audio><Pin name="plain"/><Pin name="f" datatype="float"/>
        <Pin name="fa" datatype="float" rate="audio"/><Pin name="wrong" datatype="Float"/>
        <Pin name="i" datatype="int" direction="out"/><Pin name="s" datatype="string"/>
        <Pin name="c" datatype="class:Osc"/><Pin name="k" datatype="class"/>
        <Pin name="lin" linearInput="true"/></Audio>
        <GUI><Pin name="g"/><Pin name="ga" rate="audio"/></GUI></Plugin>)",
     "module id=M name=M group= flags=0x180 sdk=0x0 api=0 latency=0\n"
     "dsp 0 \"plain\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 1 \"f\" in dt=6 def=\"\" flags=0x0\n"
     "dsp 2 \"fa\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 3 \"wrong\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 4 \"i\" out dt=8 def=\"\" flags=0x0\n"
     "dsp 5 \"s\" in dt=1 def=\"\" flags=0x0\n"
     "dsp 6 \"c\" in dt=11 def=\"\" flags=0x0 class=Osc\n"
     "dsp 7 \"k\" in dt=11 def=\"\" flags=0x0\n"
     "dsp 8 \"lin\" in dt=5 def=\"\" flags=0x200\n"
     "gui 0 \"g\" in dt=6 def=\"\" flags=0x400\n"
     "gui 1 \"ga\" in dt=6 def=\"\" flags=0x400\n",
     {}},
    {"defaults are normalised per datatype",
     R"(<Plugin id="M"><Audio>
        <Pin name="a" default="0.5"/><Pin name="z" default="0"/><Pin name="n" default="-0.25"/>
        <Pin name="i" datatype="int" default="abc"/><Pin name="j" datatype="int" default="12"/>
        <Pin name="e" datatype="enum" default="3.7"/><Pin name="b" datatype="bool" default="1"/>
        <Pin name="f" datatype="float" default="0.1234"/><Pin name="k" datatype="float" default="1000"/>
        <Pin name="m" datatype="midi" default="5"/><Pin name="s" datatype="string" default="x y"/>
        <Pin name="d" datatype="double" default="3.14159265"/>
        <Pin name="l" datatype="int64" default="-9000000000"/></Audio></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n"
     "dsp 0 \"a\" in dt=5 def=\"5\" flags=0x1\n"
     "dsp 1 \"z\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 2 \"n\" in dt=5 def=\"-2.5\" flags=0x1\n"
     "dsp 3 \"i\" in dt=8 def=\"\" flags=0x0\n"
     "dsp 4 \"j\" in dt=8 def=\"12\" flags=0x0\n"
     "dsp 5 \"e\" in dt=0 def=\"3\" flags=0x0\n"
     "dsp 6 \"b\" in dt=4 def=\"1\" flags=0x0\n"
     "dsp 7 \"f\" in dt=6 def=\"0.1234\" flags=0x0\n"
     "dsp 8 \"k\" in dt=6 def=\"1e+03\" flags=0x0\n"
     "dsp 9 \"m\" in dt=2 def=\"\" flags=0x0\n"
     "dsp 10 \"s\" in dt=1 def=\"x y\" flags=0x0\n"
     "dsp 11 \"d\" in dt=3 def=\"3.14159265\" flags=0x0\n"
     "dsp 12 \"l\" in dt=9 def=\"-9000000000\" flags=0x0\n",
     {}},
    {"host controls type and flag their pins",
     R"(<Plugin id="M"><Audio><Pin name="p" hostConnect="Voice/Pitch"/><Pin name="bad" hostConnect="Nope"/>
        <Pin name="typed" hostConnect="Voice/Gate" datatype="int"/></Audio>
        <GUI><Pin name="os" hostConnect="Oversampling/Rate"/>
        <Pin name="sn" hostConnect="Polyphony" parameterField="ShortName"/>
        <Pin name="bf" hostConnect="Polyphony" parameterField="Bogus"/></GUI></Plugin>)",
     "module id=M name=M group= flags=0x180 sdk=0x0 api=0 latency=0\n"
     "dsp 0 \"p\" in dt=6 def=\"\" flags=0x200100 host=7\n"
     "dsp 1 \"bad\" in dt=5 def=\"\" flags=0x200101\n"
     "dsp 2 \"typed\" in dt=8 def=\"\" flags=0x200100 host=6\n"
     "gui 0 \"os\" in dt=8 def=\"\" flags=0x200500 host=23\n"
     "gui 1 \"sn\" in dt=8 def=\"\" flags=0x200500 param=-1 field=1 host=21\n"
     "gui 2 \"bf\" in dt=8 def=\"\" flags=0x200500 host=21\n",
     {"ERROR. module XML: 'Nope' unknown HOST CONTROL.", kFile + "2 unknown Parameter Field ID."}},
    {"module parameters and the pins bound to them",
     R"(<Plugin id="M"><Parameters>
        <Parameter id="3" datatype="int" name="Gain" default="5" automation="CC"/>
        <Parameter id="4" name="Poly" isPolyphonic="true"/>
        <Parameter id="3" name="Again"/>
        <Parameter id="5" datatype="Float" name="Bad"/>
        <Parameter id="6" datatype="class:X" name="Cls" persistant="false" private="TRUE"/>
        <Parameter id="7" name="Auto" automation="Foo" private="true" ignorePatchChange="true"
                   isFilename="true" isPolyphonicGate="true"/></Parameters>
        <Audio><Pin name="gain" parameterId="3"/><Pin name="missing" parameterId="9"/>
        <Pin name="field" parameterId="3" parameterField="1"/><Pin name="dup" parameterId="3" autoDuplicate="true"/></Audio>
        <GUI><Pin name="short" parameterId="3" parameterField="ShortName"/>
        <Pin name="out" parameterId="3" direction="out"/></GUI></Plugin>)",
     "module id=M name=M group= flags=0x180 sdk=0x0 api=0 latency=0\n"
     "dsp 0 \"gain\" in dt=8 def=\"\" flags=0x10100 param=3 field=0\n"
     "dsp 1 \"missing\" in dt=5 def=\"\" flags=0x10101 param=9 field=0\n"
     "dsp 2 \"field\" in dt=1 def=\"\" flags=0x10100 param=3 field=1\n"
     "dsp 3 \"dup\" in dt=8 def=\"\" flags=0x10108 param=3 field=0\n"
     "gui 0 \"short\" in dt=1 def=\"\" flags=0x10500 param=3 field=1\n"
     "gui 1 \"out\" out dt=8 def=\"\" flags=0x10500 param=3 field=0\n"
     "param 3 \"Gain\" dt=8 flags=0x1000000 def=\"5\" meta=\"\"\n"
     "param 4 \"Poly\" dt=6 flags=0x1400000 def=\"\" meta=\"\"\n"
     "param 5 \"Bad\" dt=0 flags=0x1000000 def=\"\" meta=\"\"\n"
     "param 6 \"Cls\" dt=0 flags=0x0 def=\"\" meta=\"\"\n"
     "param 7 \"Auto\" dt=6 flags=0x1820012 def=\"\" meta=\"\"\n",
     {"err. 'Poly' module XML file: pin id 4 - Polyphonic parameters need ignorePatchChange=true",
      "err. module XML file (Kestrix built-in): parameter id 5 unknown datatype 'Float'. "
      "Valid [float, int ,string, blob, midi ,bool ,enum ,double]",
      "err. module XML file (Kestrix built-in): parameter id 6 unknown datatype 'class:X'. "
      "Valid [float, int ,string, blob, midi ,bool ,enum ,double]",
      "err. module XML file (Kestrix built-in): pin id 7 unknown automation type.",
      kFile + "1 parameter: 9 not defined", kFile + "2 parameterField not supported on Audio (DSP) pins.",
      kFile + "3  - can't have both 'autoDuplicate' and 'parameterId'",
      kFile + "1 Can't have isParameter on output Gui Pin"}},
    {"graphics API: the GUI element's text wins",
     R"(<Plugin id="M" graphicsApi="HWND"><GUI graphicsApi="KxmpGui"/></Plugin>)",
     "module id=M name=M group= flags=0x180 sdk=0x0 api=6 latency=0\n", {}},
    {"graphics API: the Plugin's text without a GUI element",
     R"(<Plugin id="M" graphicsApi="HWND"/>)", "module id=M name=M group= flags=0x100 sdk=0x0 api=1 latency=0\n", {}},
    {"graphics API: the Plugin's text when the GUI's is empty",
     R"(<Plugin id="M" graphicsApi="composited"><GUI graphicsApi=""/></Plugin>)",
     "module id=M name=M group= flags=0x180 sdk=0x0 api=2 latency=0\n", {}},
    {"graphics API: none", R"(<Plugin id="M" graphicsApi="Tarnwell"><GUI graphicsApi="none"/></Plugin>)",
     "module id=M name=M group= flags=0x180 sdk=0x0 api=0 latency=0\n", {}},
    {"graphics API: outside the table", R"(<Plugin id="M" graphicsApi="Bogus"/>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n",
     {"module XML - 'graphicsApi' invalid. Legal: {none, composited, HWND, KxmpGui, WPF-internal}\n"
      "Kestrix built-in"}},
    {"GUI section display flags",
     R"(<Plugin id="M"><GUI DisplayOnPanel="false" DisplayOnStructure="false"/></Plugin>)",
     "module id=M name=M group= flags=0x0 sdk=0x0 api=0 latency=0\n", {}},
    {"an Audio section keeps the module on the structure",
     R"(<Plugin id="M"><Audio/><GUI DisplayOnStructure="false" DisplayOnPanel="False"/></Plugin>)",
     "module id=M name=M group= flags=0x180 sdk=0x0 api=0 latency=0\n", {}},
    {"booleans count only as exactly true",
     R"(<Plugin id="M" polyphonicSource="true" alwaysExport="true" polyphonicAggregator="true"
        polyphonic="True" cloned="true" voiceMonitorIgnore="yes" simdOverwritesBufferEnd="true">
        <Audio><Pin name="a" private="TRUE" autoRename="true" isPolyphonic="1"/></Audio></Plugin>)",
     "module id=M name=M group= flags=0x2000160 sdk=0x4100864 api=0 latency=0\n"
     "dsp 0 \"a\" in dt=5 def=\"\" flags=0x5\n",
     {}},
    {"pin flags from their attributes",
     R"(<Plugin id="M"><Audio><Pin name="a" private="true" autoRename="true" isFilename="true"
        settableOutput="true" ignorePatchChange="true" isMinimised="true" isPolyphonic="true"
        autoConfigureParameter="true" noAutomation="true" redrawOnChange="true" isContainerIoPlug="true"
        isAdderInputPin="true" linearInput="true" notes="n" automation="CC"/></Audio></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n"
     "dsp 0 \"a\" in dt=5 def=\"\" flags=0xa4c23b6\n",
     {}},
    {"a blank id", R"(<Plugin name="" category="G"/>)",
     "module id=<!!!BLANK-ID!!!> name=<!!!BLANK-ID!!!> group=G flags=0x100 sdk=0x0 api=0 latency=0\n", {}},
    {"only direct Pin children are read",
     R"(<Plugin id="M"><Audio><Group><Pin name="inner"/></Group><Pin name="a"/><Note/><Pin name="b"/></Audio>
        <Audio><Pin name="second section"/></Audio></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n"
     "dsp 0 \"a\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 1 \"b\" in dt=5 def=\"\" flags=0x1\n",
     {}},
    {"a pin id taken twice",
     R"(<Plugin id="M"><Audio><Pin id="2" name="a"/><Pin id="2" name="b"/><Pin name="c"/></Audio></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n"
     "dsp 2 \"a\" in dt=5 def=\"\" flags=0x1\n"
     "dsp 3 \"c\" in dt=5 def=\"\" flags=0x1\n",
     {kFile + "2 used twice."}},
    {"pin ids outside 0..65535 are dropped, and the count goes on from the last good one",
     R"(<Plugin id="M"><Audio><Pin id="2147483647" name="max"/><Pin id="-1" name="neg"/>
        <Pin id="65535" name="top"/><Pin name="next"/><Pin name="after"/></Audio></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n"
     "dsp 65535 \"top\" in dt=5 def=\"\" flags=0x1\n",
     {kFile + "2147483647 out of range (0 to 65535).", kFile + "-1 out of range (0 to 65535).",
      kFile + "65536 out of range (0 to 65535).", kFile + "65536 out of range (0 to 65535)."}},
    {"latency and patch points",
     R"(<Plugin id="M"><Audio latency="64"><Pin name="in"/></Audio><PatchPoints>
        <PatchPoint pinId="1" center="10,20" radius="5"/><PatchPoint center="7"/>
        <PatchPoint center="3,x" pinId="2"/></PatchPoints></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=64\n"
     "dsp 0 \"in\" in dt=5 def=\"\" flags=0x1\n"
     "point pin=1 center=10,20 radius=5\n"
     "point pin=0 center=0,0 radius=0\n"
     "point pin=2 center=3,0 radius=0\n",
     {}},
    {"a negative latency is ignored", R"(<Plugin id="M"><Audio latency="-5"/></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n", {}},
    {"controller pins are GUI pins of the controller side",
     R"(<Plugin id="M"><Controller><Pin name="c"/><Pin name="d" datatype="int" direction="out"/></Controller></Plugin>)",
     "module id=M name=M group= flags=0x100 sdk=0x0 api=0 latency=0\n"
     "ctl 0 \"c\" in dt=6 def=\"\" flags=0x400\n"
     "ctl 1 \"d\" out dt=8 def=\"\" flags=0x400\n",
     {}},
};

// Runs each row on its own description and its own capture, so the rows are independent and their
// order does not matter. EXPECT is used for both comparisons, so a row with a wrong dump still
// reports its messages and the rows after it still run.
TEST(ModuleXml, SnippetsGiveTheirDescriptionAndMessages) {
    for (const XmlCase& row : kCases) {
        SCOPED_TRACE(row.name);
        // Must exist before the scan, since the messages are raised while the XML is being read.
        // Being made anew for each row, it holds nothing from the row before.
        MessageCapture capture;
        // The wide literal matters: a narrow string selects another constructor, which parses its
        // argument as XML. Descriptions made this way are called "Kestrix built-in" in messages.
        Module_Info3_internal description(L"");
        scan(description, row.plugin);
        EXPECT_EQ(describe(description), row.dump);
        // Compares the whole vector, so the order and the number of messages count as well as
        // their wording. The row with host controls, for example, needs the unknown host control
        // of an Audio pin before the parameter field fault of a GUI pin.
        EXPECT_EQ(capture.texts(), row.messages);
    }
}

// Sections differ in how they take a second reading. Audio and GUI are skipped whole with a
// message. Controller pins and parameters are merged by id, and patch points are simply appended,
// so the same point appears twice. The attributes of the Plugin element are read again in full:
// the name becomes "Renamed", and the group "First" is emptied because the second text has no
// category.
TEST(ModuleXml, ReadingAPluginTwiceSkipsTheSectionsAlreadyRead) {
    const std::string plugin = R"(<Plugin id="M" category="First"><Audio><Pin name="a"/></Audio>
        <GUI><Pin name="g"/></GUI><Controller><Pin name="c"/></Controller>
        <Parameters><Parameter id="1" name="p"/></Parameters>
        <PatchPoints><PatchPoint pinId="0" center="1,2" radius="3"/></PatchPoints></Plugin>)";
    // Chosen to collide in part. Controller pin c2 is given id 0, which c already holds, so it is
    // refused; c3 still moves on to id 1 and is added. Parameter 1 keeps its first name "p"
    // without any message, while parameter 2 is new.
    const std::string second = R"(<Plugin id="M" name="Renamed"><Audio><Pin name="x"/><Pin name="y"/></Audio>
        <GUI><Pin name="h"/></GUI><Controller><Pin name="c2"/><Pin name="c3"/></Controller>
        <Parameters><Parameter id="1" name="again"/><Parameter id="2" name="new"/></Parameters>
        <PatchPoints><PatchPoint pinId="0" center="1,2" radius="3"/></PatchPoints></Plugin>)";
    // Covers both scans. As the expected list holds only faults of the second reading, it also
    // shows that the first one raised none.
    MessageCapture capture;
    Module_Info3_internal description(L"");
    scan(description, plugin);
    scan(description, second);
    EXPECT_EQ(describe(description),
              "module id=M name=Renamed group= flags=0x180 sdk=0x0 api=0 latency=0\n"
              "dsp 0 \"a\" in dt=5 def=\"\" flags=0x1\n"
              "gui 0 \"g\" in dt=6 def=\"\" flags=0x400\n"
              "ctl 0 \"c\" in dt=6 def=\"\" flags=0x400\n"
              "ctl 1 \"c3\" in dt=6 def=\"\" flags=0x400\n"
              "param 1 \"p\" dt=6 flags=0x1000000 def=\"\" meta=\"\"\n"
              "param 2 \"new\" dt=6 flags=0x1000000 def=\"\" meta=\"\"\n"
              "point pin=0 center=1,2 radius=3\n"
              "point pin=0 center=1,2 radius=3\n");
    // The first two texts are equal because the Audio and the GUI section are each reported once.
    // The third comes from the controller pin c2, whose id 0 was taken.
    const Texts expected = {"Module FOUND TWICE!, only one loaded\nKestrix built-in",
                            "Module FOUND TWICE!, only one loaded\nKestrix built-in", kFile + "0 used twice."};
    EXPECT_EQ(capture.texts(), expected);
}

// A plain Module_Info reads the common part of the XML but leaves out what belongs to SDK modules.
// The same attributes on a Module_Info3_internal would show up in the sdk and api fields of its
// dump.
TEST(ModuleXml, PlainDescriptionsKeepNoSdkAttributes) {
    // This constructor parses the text itself and expects the PluginList around the Plugin, so the
    // snippet is not passed through scan.
    Module_Info plain(nullptr, R"(<PluginList><Plugin id="P" cloned="true" graphicsApi="HWND" polyphonicSource="true">
        <Audio><Pin name="a"/></Audio></Plugin></PluginList>)");
    EXPECT_EQ(plain.UniqueId(), L"P");
    // The text "HWND" gives api=1 in the dump of an SDK description, as the table above shows.
    // Here the attribute has no effect and the value stays 0.
    EXPECT_EQ(plain.getWindowType(), 0);
    // The 0x100 is what a Plugin without a GUI section has even with no attributes; the remaining
    // 0x60 comes from the flag attributes, which a plain description does still read.
    EXPECT_EQ(plain.GetFlags(), 0x160);
    EXPECT_TRUE(plain.dspPinsSetUp());
    // The two marks are separate: reading the Audio section sets only the dsp one, and this
    // snippet has no GUI section.
    EXPECT_FALSE(plain.guiPinsSetUp());

    // Three different ways to have no usable Plugin: elements left open, no text at all, and a
    // well-formed document with another root. In each case the constructor must return normally,
    // and the empty id is how a caller can tell that nothing was read.
    for (const char* text : {"<PluginList><Plugin id='x'>", "", "<Other><Plugin id='y'/></Other>"}) {
        SCOPED_TRACE(text);
        Module_Info broken(nullptr, text);
        EXPECT_TRUE(broken.UniqueId().empty());
        EXPECT_TRUE(broken.dspPins().empty());
    }
}

// The datatype "string" depends on the file the description belongs to: with a .kxmp name it
// becomes DT_STRING_UTF8, with a .kxm name DT_TEXT. The XML is the same for both, so only the name
// can make the difference.
TEST(ModuleXml, TextPinsOfKxmpBundlesAreUtf8) {
    const std::string plugin = R"(<Plugin id="M"><Audio><Pin name="t" datatype="string"/></Audio></Plugin>)";
    Module_Info3 kxmp(L"Thing.kxmp", L"", L"");
    Module_Info3 other(L"Thing.kxm", L"", L"");
    scan(kxmp, plugin);
    scan(other, plugin);
    // The pin has no id attribute and is the first, so it is found under 0. The result is
    // dereferenced unchecked: a pin that was not read would crash the test here instead of failing
    // an expectation.
    EXPECT_EQ(kxmp.getPinDescriptionById(0)->GetDatatype(), DT_STRING_UTF8);
    EXPECT_EQ(other.getPinDescriptionById(0)->GetDatatype(), DT_TEXT);

    // Created after the first scans, so only the repeated reading is recorded. An Audio element
    // without pins is enough to count as a second one, and the message names the file of this
    // description instead of "Kestrix built-in".
    MessageCapture capture;
    scan(kxmp, R"(<Plugin id="M"><Audio/></Plugin>)");
    EXPECT_EQ(capture.texts(), Texts{"Module FOUND TWICE!, only one loaded\nThing.kxmp"});
}

TEST(ModuleXml, UnparsableSdkXmlLeavesNoIdAndNamesTheError) {
    MessageCapture capture;
    // The narrow string is parsed by the constructor. Nothing is thrown or returned, so the
    // failure can be seen only in the empty id and in the message.
    Module_Info3_internal broken("<PluginList><Plugin id='x'>");
    EXPECT_TRUE(broken.UniqueId().empty());
    // ASSERT is needed because the next line indexes the vector; with no message it would read
    // past the end.
    ASSERT_EQ(capture.texts().size(), 1u);
    // Only a fragment is looked for, because the rest of the text comes from the error that was
    // found and its wording is not fixed here.
    EXPECT_NE(capture.texts()[0].find("module XML"), std::string::npos);

    // Nested beyond the reader's bound: refused before the parser recurses into it.
    std::string deep = "<PluginList><Plugin id='deep'>";
    // Far beyond the bound of 256. These elements are also never closed, so the text would be
    // refused as malformed in any case; it is the exact message compared below that proves the
    // depth check came first.
    for (int i = 0; i < 50000; ++i)
        deep += "<Audio>";
    Module_Info3_internal nested(deep.c_str());
    EXPECT_TRUE(nested.UniqueId().empty());
    // The capture is still the one from the start of the test, so the count includes the message
    // of the first broken text and the new one is at index 1.
    ASSERT_EQ(capture.texts().size(), 2u);
    EXPECT_EQ(capture.texts()[1], "module XML: the document is nested deeper than 256 elements");
}

} // namespace
