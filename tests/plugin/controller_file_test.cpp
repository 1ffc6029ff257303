// Reading "parameters.kx.xml": attribute defaults, initial values per voice, child
// controllers, and what a hostile file is refused.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "plugin/ControllerParameterFile.h"
#include "support/controller_fixture.h"

using namespace kx::plugin;
using ctltest::bytesOf;
using ctltest::parameterFile;

namespace {

float floatOf(const std::string& raw)
{
    float f = 0.0f;
    EXPECT_EQ(raw.size(), sizeof f);
    std::memcpy(&f, raw.data(), std::min(raw.size(), sizeof f));
    return f;
}

} // namespace

// The first of the five elements has no attributes and pins down the defaults. The three in the
// middle each hold an attribute that the reader has to override or drop, and the last sets nearly
// everything to a value that differs from its default, so an attribute that isn't read shows up.
TEST(ControllerParameterFile, AttributesTakeTheirDefaultsAndRules)
{
    const auto file = readControllerParameterFile(parameterFile(
        R"(<Parameter/>
           <Parameter Name="Txt" ValueType="1" Private="0" MetaData="wav"/>
           <Parameter Name="Blob" ValueType="10"/>
           <Parameter Name="Float" ValueType="6" MetaData="A,B" MIDI="-1" MIDI_SYSEX="F0 F7"/>
           <Parameter Name="Int" ValueType="8" Index="4" Handle="9" Private="0" persistant="0" HostControl="3"
                      ignoreProgramChange="1" RangeMinimum="10" RangeMaximum="-2.5" Module="7" ModuleParamId="2"
                      isPolyphonic="true" MetaData="Off,On" MIDI="33" MIDI_SYSEX="F0 00 F7"/>)"));
    // This has to stop the test on failure, because the lines below index elements 0 to 4
    // directly.
    ASSERT_EQ(file.parameters.size(), 5u);

    const auto& d = file.parameters[0];
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.valueType, 6);
    EXPECT_EQ(d.index, -1);
    EXPECT_EQ(d.handle, -1);
    EXPECT_FALSE(d.isPrivate);
    // The last element spells this attribute "persistant" and sets it to 0. As the default is 1,
    // the 0 expected there proves that this spelling is read.
    EXPECT_EQ(d.persistent, 1);
    EXPECT_EQ(d.hostControl, -1);
    EXPECT_FALSE(d.ignoreProgramChange);
    EXPECT_EQ(d.rangeMinimum, 0.0);
    EXPECT_EQ(d.rangeMaximum, 10.0);
    EXPECT_EQ(d.moduleHandle, -1);
    EXPECT_EQ(d.moduleParameterId, 0);
    EXPECT_FALSE(d.polyphonic);
    EXPECT_EQ(d.midiLearnId, -1);

    // Text and blob parameters are private whatever "Private" says; metadata is kept for
    // int and text parameters only; the SysEx template only with a learn id.
    EXPECT_TRUE(file.parameters[1].isPrivate);
    EXPECT_EQ(file.parameters[1].metadata, "wav");
    // Blob has no "Private" attribute, and the first element shows that the default is false, so
    // the true here comes from type 10 alone.
    EXPECT_TRUE(file.parameters[2].isPrivate);
    EXPECT_EQ(file.parameters[3].metadata, "");
    // MIDI="-1" equals the default for "no learn id", so the template "F0 F7" is dropped. The last
    // element has id 33 and keeps its own template.
    EXPECT_EQ(file.parameters[3].sysexTemplate, "");

    const auto& i = file.parameters[4];
    EXPECT_EQ(i.index, 4);
    EXPECT_EQ(i.handle, 9);
    EXPECT_EQ(i.persistent, 0);
    EXPECT_EQ(i.hostControl, 3);
    EXPECT_TRUE(i.ignoreProgramChange);
    // A range may fall: 10 to -2.5 is kept in the order given, not swapped, and the end stays
    // fractional although the parameter's type is an integer one.
    EXPECT_EQ(i.rangeMinimum, 10.0);
    EXPECT_EQ(i.rangeMaximum, -2.5);
    EXPECT_EQ(i.moduleHandle, 7);
    EXPECT_EQ(i.moduleParameterId, 2);
    EXPECT_TRUE(i.polyphonic);
    EXPECT_EQ(i.metadata, "Off,On");
    EXPECT_EQ(i.midiLearnId, 33);
    EXPECT_EQ(i.sysexTemplate, "F0 00 F7");
}

// Values are compared as raw bytes, and the position in the vector is the voice. A value of the
// right size in number but the wrong width in memory therefore fails too.
TEST(ControllerParameterFile, InitialValuesPerVoice)
{
    const std::string half = bytesOf(0.5f);
    const std::string zero = bytesOf(0.0f);
    struct Case {
        const char* name;
        std::string element;
        std::vector<std::string> values;
    };
    // Only "val" brings the extra zero. A patch list holds just what it names: three repeats of
    // 0.5 and a written 0 make four values. In the sibling case the second value is thus read from
    // the other element, not added. The int64 case uses -5000000000 because it doesn't fit in 32
    // bits, so a narrower conversion on the way would change the result.
    const Case cases[] = {
        // "val" is voice 0 and a zero value of the type follows it.
        {"val and a zero", R"(<Parameter val="0.5"/>)", {half, zero}},
        {"no val: one zero", R"(<Parameter ValueType="8"/>)", {bytesOf<int32_t>(0)}},
        {"double zero", R"(<Parameter ValueType="3"/>)", {bytesOf(0.0)}},
        {"bool zero", R"(<Parameter ValueType="4" val="1"/>)", {std::string(1, '\1'), std::string(1, '\0')}},
        {"text has no zero", R"(<Parameter ValueType="1" val="ab"/>)", {ctltest::units(L"ab"), ""}},
        {"s repeats", R"(<Parameter><patch-list><s repeat="3">0.5</s><s>0</s></patch-list></Parameter>)", {half, half, half, zero}},
        {"repeat 0 adds nothing", R"(<Parameter><patch-list><s repeat="0">0.5</s><s>0</s></patch-list></Parameter>)", {zero}},
        {"list text when no s", R"(<Parameter><patch-list>0.5  0   0.5</patch-list></Parameter>)", {half, zero, half}},
        {"siblings after the first list", R"(<Parameter><patch-list>0.5</patch-list><other><s>0</s></other></Parameter>)", {half, zero}},
        {"enum is four bytes", R"(<Parameter ValueType="0" val="7"/>)", {bytesOf<int32_t>(7), bytesOf<int32_t>(0)}},
        {"int64 is eight bytes", R"(<Parameter ValueType="9" val="-5000000000"/>)", {bytesOf<int64_t>(-5000000000), bytesOf<int64_t>(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = readControllerParameterFile(parameterFile(c.element));
        ASSERT_EQ(file.parameters.size(), 1u);
        EXPECT_EQ(file.parameters[0].values, c.values);
        // None of these forms counts as an error, not even repeat 0 or a missing value.
        EXPECT_TRUE(file.messages.empty());
    }
}

// HostControl 7 replaces the usual zero after "val" with a table for 128 keys, which gives 129
// values. Key k lies at position k + 1, behind the value of "val" at 0. Key 60, for example, is
// nine semitones below key 69, so position 61 holds 5 - 9/12 = 4.25 V.
TEST(ControllerParameterFile, PitchParameterHoldsOneVoltPerOctaveForEveryKey)
{
    const auto file = readControllerParameterFile(parameterFile(R"(<Parameter HostControl="7" val="0.25"/>)"));
    ASSERT_EQ(file.parameters.size(), 1u);
    const auto& values = file.parameters[0].values;
    ASSERT_EQ(values.size(), 129u);
    EXPECT_EQ(floatOf(values[0]), 0.25f);
    for (int key = 0; key < 128; ++key) {
        // Volts from the key's frequency: 5 V at 440 Hz, 1 V per octave.
        const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        // The stored values are floats, whose steps between 8 and 16 are about 1e-6 wide, so the
        // highest keys can't match the double result exactly.
        EXPECT_NEAR(floatOf(values[static_cast<size_t>(key) + 1]), 5.0 + std::log2(hz / 440.0), 2e-6) << key;
    }
    EXPECT_EQ(floatOf(values[70]), 5.0f);
}

// The first repeat alone fills the parameter to 4096 values. The second element then adds nothing,
// which is why the last value is still 1 and not 2. The count starts again for the next parameter,
// which gets its 3 and the usual zero.
TEST(ControllerParameterFile, RepeatIsCappedPerParameter)
{
    const auto file = readControllerParameterFile(parameterFile(
        R"(<Parameter Name="Huge"><patch-list><s repeat="2147483647">1</s><s repeat="5">2</s></patch-list></Parameter>
           <Parameter Name="Next" val="3"/>)"));
    ASSERT_EQ(file.parameters.size(), 2u);
    EXPECT_EQ(file.parameters[0].values.size(), 4096u);
    EXPECT_EQ(file.parameters[0].values.back(), bytesOf(1.0f));
    EXPECT_EQ(file.parameters[1].values.size(), 2u);
    // Both repeats run past the cap, yet the parameter is reported once, by name.
    ASSERT_EQ(file.messages.size(), 1u);
    EXPECT_NE(file.messages[0].find("Huge"), std::string::npos);
}

TEST(ControllerParameterFile, ChildControllersAndPinNumbering)
{
    const auto file = readControllerParameterFile(parameterFile("",
        R"(<ChildController Type="Child A" Handle="7"><Pins><Pin/><Pin type="6" default="0.5"/><Pin/></Pins></ChildController>
           <ChildController Type="Child B"><Pins><P idx="5"/><P/></Pins></ChildController>
           <ChildController Handle="3"/>)"));
    ASSERT_EQ(file.childControllers.size(), 3u);
    const auto& a = file.childControllers[0];
    EXPECT_EQ(a.type, "Child A");
    EXPECT_EQ(a.moduleHandle, 7);
    ASSERT_EQ(a.pins.size(), 3u);
    // A pin without "idx" takes the number after the previous pin's, starting at 0. In Child B the
    // first pin says 5, so the next one becomes 6. The element's name doesn't matter: Pin and P
    // count alike.
    EXPECT_EQ(a.pins[0].index, 0);
    EXPECT_EQ(a.pins[1].index, 1);
    EXPECT_EQ(a.pins[1].type, 6);
    EXPECT_EQ(a.pins[1].defaultValue, "0.5");
    EXPECT_EQ(a.pins[2].index, 2);
    // A child controller without "Handle" gets 0, whereas a parameter without "Module" gets -1.
    EXPECT_EQ(file.childControllers[1].moduleHandle, 0);
    ASSERT_EQ(file.childControllers[1].pins.size(), 2u);
    EXPECT_EQ(file.childControllers[1].pins[0].index, 5);
    EXPECT_EQ(file.childControllers[1].pins[1].index, 6);
    // An element without "Type" still takes its place in the list and is only marked, so whoever
    // uses the list has to check hasType.
    EXPECT_FALSE(file.childControllers[2].hasType);
}

TEST(ControllerParameterFile, MissingLevelsAndBadDocumentsYieldNothing)
{
    struct Case {
        const char* name;
        std::string xml;
        bool reported;
    };
    // The reader has to come back from 5000 nested elements with a message and no results, rather
    // than go down level by level until the stack runs out.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    // A missing level is a normal document with nothing in it and is not reported, and so is empty
    // text. Only text that can't be read as a document gives a message. In "no Parameters" the
    // Parameter element sits one level too high and is not picked up.
    const Case cases[] = {
        {"empty", "", false},
        {"no Controller", "<Other><Patch><Parameters><Parameter/></Parameters></Patch></Other>", false},
        {"no Parameters", "<Controller><Patch><Parameter/></Patch></Controller>", false},
        {"does not parse", "<Controller><Patch>", true},
        {"nested too deeply", "<Controller>" + deep, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = readControllerParameterFile(c.xml);
        EXPECT_TRUE(file.parameters.empty());
        EXPECT_TRUE(file.childControllers.empty());
        EXPECT_EQ(!file.messages.empty(), c.reported);
    }
    // Child controllers do not need the parameter branch.
    const auto file = readControllerParameterFile("<Controller><ChildControllers><ChildController Type=\"X\"/></ChildControllers></Controller>");
    // This document has no Patch element at all, so a reader that gave up at the first missing
    // level would lose the child.
    EXPECT_EQ(file.childControllers.size(), 1u);
}
