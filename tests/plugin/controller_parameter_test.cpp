// Controller parameters: normalised values and their text, range fields, values from the
// DSP and the grab they show the editor.
#include <cmath>
#include <cstring>
#include <limits>
#include <gtest/gtest.h>

#include "foundation/IdToLong.h"
#include "foundation/Vocabulary.h"
#include "support/controller_fixture.h"

using namespace kx::foundation;

using namespace ctltest;
using namespace kx::plugin;

namespace {

// The tests look parameters up by Handle, so these numbers are part of each test. Only Float and
// Text have a "val": Float starts at 0.5 with a second voice from the zero that follows it, and
// Text starts as "abc". Text needs no "Private", since its type makes it private anyway.
const std::string kParameters = parameterFile(R"(
    <Parameter Name="Int" Handle="1" ValueType="8" Private="1" RangeMinimum="0" RangeMaximum="10"/>
    <Parameter Name="Enum" Handle="2" ValueType="8" Private="1" MetaData="A=3,B=7,C=9"/>
    <Parameter Name="Bool" Handle="3" ValueType="4" Private="1"/>
    <Parameter Name="Falling" Handle="4" ValueType="6" Private="1" RangeMinimum="10" RangeMaximum="0"/>
    <Parameter Name="Double" Handle="5" ValueType="3" Private="1" RangeMinimum="-1" RangeMaximum="1"/>
    <Parameter Name="Int64" Handle="6" ValueType="9" Private="1" RangeMinimum="0" RangeMaximum="100"/>
    <Parameter Name="Float" Handle="7" ValueType="6" Private="1" RangeMinimum="0" RangeMaximum="1" val="0.5"/>
    <Parameter Name="Text" Handle="8" ValueType="1" val="abc"/>
)");

// Writes voice 0 through the same raw entry that other fields use. The result is dropped, so a
// test that cares whether the write was accepted calls setParameterRaw itself.
void setNormalised(MpParameter& p, float n) { p.setParameterRaw(FT_NORMALIZED, sizeof n, &n, 0); }

// Returns the exact bytes, so comparisons also check the width and type of what is stored: an int
// 1 and a float 1.0 don't match.
std::string raw(MpParameter& p, int32_t field, int32_t voice = 0) { return p.getValueRaw(field, voice).toString(); }

} // namespace

// Each case writes one normalised value and reads it back as bytes, as a real number, as a
// normalised value and as text. Types with steps round on the way in, so what comes back is the
// position of the stored value: 0.333 of 0..100 is stored as 33 and reads back as 0.33.
TEST(ControllerParameter, NormalisedValuesConvertByDatatype)
{
    ControllerRig rig(kParameters);
    struct Case {
        const char* name;
        int32_t handle;
        float normalised;
        std::string stored;
        double real;
        float normalisedBack;
        std::wstring text; // empty: not checked
    };
    // An enum has two numbers: the bytes hold the item's value (7 for B), while the real value is
    // its position in the list (1). A bool turns on only above 0.5, so exactly 0.5 is still off.
    // The falling range runs from its minimum, 10 - 0.25 x 10 = 7.5, without being turned round;
    // the reversed view that the host gets is not made at this level.
    const Case cases[] = {
        // floor(0 + 0.5 + 10 x 0.55) = 6, which is 0.6 of the range.
        {"int 0..10 at 0.55", 1, 0.55f, bytesOf<int32_t>(6), 6.0, 0.6f, L"6.000"},
        // Item floor(2 x 0.5 + 0.5) = 1 of three: B, value 7, position 1.
        {"enum at 0.5", 2, 0.5f, bytesOf<int32_t>(7), 1.0, 0.5f, L"B"},
        {"enum at 1", 2, 1.0f, bytesOf<int32_t>(9), 2.0, 1.0f, L"C"},
        {"bool at 0.5", 3, 0.5f, std::string(1, '\0'), 0.0, 0.0f, L""},
        {"bool at 0.51", 3, 0.51f, std::string(1, '\1'), 1.0, 1.0f, L""},
        {"falling range at 0.25", 4, 0.25f, bytesOf(7.5f), 7.5, 0.25f, L"7.500"},
        {"double at 0.75", 5, 0.75f, bytesOf(0.5), 0.5, 0.75f, L"0.500"},
        {"int64 at 0.333", 6, 0.333f, bytesOf<int64_t>(33), 33.0, 0.33f, L"33.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup is dereferenced unchecked, so a new case needs a handle that exists in
        // kParameters.
        MpParameter& p = *rig.controller.findParameter(c.handle);
        setNormalised(p, c.normalised);
        EXPECT_EQ(raw(p, FT_VALUE), c.stored);
        EXPECT_DOUBLE_EQ(p.getValueReal(), c.real);
        EXPECT_FLOAT_EQ(p.getNormalized(), c.normalisedBack);
        EXPECT_EQ(raw(p, FT_NORMALIZED), bytesOf(c.normalisedBack));
        if (!c.text.empty()) {
            // The text is made from the value passed in, not from the stored one, and still has to
            // follow the type's steps: 0.55 gives "6.000", not "5.500".
            EXPECT_EQ(p.normalisedToString(c.normalised), c.text);
        }
    }
}

TEST(ControllerParameter, HostValuesAreClampedAndNaNIgnored)
{
    ControllerRig rig(kParameters);
    MpParameter& p = *rig.controller.findParameter(7);
    setNormalised(p, 1.5f);
    EXPECT_EQ(raw(p, FT_VALUE), bytesOf(1.0f));
    // NaN compares false with both limits, so clamping alone would let it through; it has to be
    // refused on its own. The value is 1 at this point, neither the initial 0.5 nor 0, so a reset
    // to either would be noticed.
    EXPECT_FALSE(p.setParameterRaw(FT_NORMALIZED, 4, bytesOf(std::numeric_limits<float>::quiet_NaN()).data(), 0));
    EXPECT_EQ(raw(p, FT_VALUE), bytesOf(1.0f));
    setNormalised(p, -3.0f);
    EXPECT_EQ(raw(p, FT_VALUE), bytesOf(0.0f));
    // Text has no normalised form: its value stays.
    MpParameter& text = *rig.controller.findParameter(8);
    setNormalised(text, 0.5f);
    EXPECT_EQ(raw(text, FT_VALUE), units(L"abc"));
}

TEST(ControllerParameter, TextOfSliderValues)
{
    struct Case {
        float value;
        int32_t decimals;
        const wchar_t* text;
    };
    // With -1 the function picks the decimals itself: three as a rule, more for small values so
    // that two significant digits remain, as in 0.0005 to "0.00050". A value as tiny as 1e-9 falls
    // back to "0.000". A negative number that rounds to zero loses its minus sign.
    const Case cases[] = {
        {0.0005f, -1, L"0.00050"},     {-0.0001f, 3, L"0.000"},    {123.456f, -1, L"123.456"},
        {0.0f, -1, L"0.000"},          {1e-9f, -1, L"0.000"},      {0.000002f, -1, L"0.0000020"},
        {0.0000002f, -1, L"0.00000020"}, {-0.5f, -1, L"-0.500"},   {2.5f, 1, L"2.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SliderFloatToString(c.value, c.decimals), c.text) << c.value;
}

TEST(ControllerParameter, FieldsBesideTheValue)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    // Range ends come in the parameter's own type: eight bytes for the double here, one byte for
    // the bool below. The falling parameter's low end is 10, since low means the start of the
    // range and not the smaller number.
    EXPECT_EQ(raw(*c.findParameter(5), FT_RANGE_LO), bytesOf(-1.0));
    EXPECT_EQ(raw(*c.findParameter(5), FT_RANGE_HI), bytesOf(1.0));
    EXPECT_EQ(raw(*c.findParameter(1), FT_RANGE_LO), bytesOf<int32_t>(0));
    EXPECT_EQ(raw(*c.findParameter(1), FT_RANGE_HI), bytesOf(1.0f)); // the float 1.0, not the int
    EXPECT_EQ(raw(*c.findParameter(3), FT_RANGE_LO), std::string(1, '\0'));
    EXPECT_EQ(raw(*c.findParameter(3), FT_RANGE_HI), std::string(1, '\1'));
    EXPECT_EQ(raw(*c.findParameter(4), FT_RANGE_LO), bytesOf(10.0f));
    EXPECT_EQ(raw(*c.findParameter(2), FT_SHORT_NAME), units(L"Enum"));
    EXPECT_EQ(raw(*c.findParameter(2), FT_ENUM_LIST), units(L"A=3,B=7,C=9"));
    EXPECT_EQ(raw(*c.findParameter(2), FT_MENU_ITEMS), units(L"Learn=1, UnLearn"));
    EXPECT_EQ(raw(*c.findParameter(8), FT_MENU_ITEMS), "");
    EXPECT_EQ(raw(*c.findParameter(2), FT_MENU_SELECTION), bytesOf<int32_t>(0));
    EXPECT_EQ(raw(*c.findParameter(2), FT_AUTOMATION), bytesOf<int32_t>(-1));
    // An unknown field reads as empty instead of failing.
    EXPECT_EQ(raw(*c.findParameter(2), 99), "");

    // A fixed-size value of the wrong size reads as zero bytes of the right size.
    MpParameter& f = *c.findParameter(7);
    // The write is accepted and counts as a change although a float needs four bytes. The size is
    // put right when the value is read, so readers of a fixed-size type can rely on its length.
    EXPECT_TRUE(f.setParameterRaw(FT_VALUE, 2, "ab", 0));
    EXPECT_EQ(raw(f, FT_VALUE), std::string(4, '\0'));
    EXPECT_EQ(f.getValueReal(), 0.0);
}

TEST(ControllerParameter, ObserversHearValueAndNormalisedOnce)
{
    ControllerRig rig(kParameters);
    RecordingObserver observer;
    rig.controller.RegisterGui2(&observer);
    MpParameter& p = *rig.controller.findParameter(7);
    const std::string quarter = bytesOf(0.25f);
    EXPECT_TRUE(p.setParameterRaw(FT_VALUE, 4, quarter.data(), 0));
    // The comparison with the stored value is what keeps a repeated write from reaching the
    // observers again. Without it the count below would be four, as each change is told twice: as
    // a value and as a normalised value.
    EXPECT_FALSE(p.setParameterRaw(FT_VALUE, 4, quarter.data(), 0)); // unchanged: nobody is told
    ASSERT_EQ(observer.calls.size(), 2u);
    EXPECT_EQ(observer.calls[0].field, FT_VALUE);
    EXPECT_EQ(observer.calls[0].bytes, quarter);
    EXPECT_EQ(observer.calls[1].field, FT_NORMALIZED);
    EXPECT_EQ(observer.calls[1].bytes, bytesOf(0.25f));
    // Voices beyond the cap and negative voices are refused.
    EXPECT_FALSE(p.setParameterRaw(FT_VALUE, 4, quarter.data(), -1));
    // The cap is a count and voices start at 0, so the voice equal to the cap is the first one
    // past the end.
    EXPECT_FALSE(p.setParameterRaw(FT_VALUE, 4, quarter.data(), MpController::kMaxValuesPerParameter));
    // The observer is declared after the rig and so is destroyed before it. It has to be taken off
    // first, or the controller would be left with a pointer to a dead object.
    rig.controller.UnRegisterGui2(&observer);
}

TEST(ControllerParameter, ValuesFromTheDspShowAnEmulatedGrab)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    RecordingObserver observer;
    c.RegisterGui2(&observer);
    const int32_t ppc = id_to_long("ppc");
    // Builds a message for handle 7: one leading byte, then the voice, the float's four bytes and
    // a closing -1.
    const auto ppcFrame = [&](int32_t voice, float value) {
        return frame(7, ppc, std::string(1, '\0') + le32(voice) + bytesOf(value) + le32(-1));
    };

    c.receive(ppcFrame(3, 0.25f));
    // The tests service the queue after each received frame and before they look at the parameter.
    c.serviceGuiQueue();
    MpParameter& p = *c.findParameter(7);
    // Voice 3 stored; voices 1 and 2 exist without values.
    ASSERT_EQ(p.getVoiceCount(), 4);
    EXPECT_EQ(raw(p, FT_VALUE, 3), bytesOf(0.25f));
    EXPECT_EQ(raw(p, FT_VALUE, 0), bytesOf(0.5f));
    ASSERT_EQ(observer.of(FT_VALUE).size(), 1u);
    EXPECT_EQ(observer.of(FT_VALUE)[0].voice, 3);
    EXPECT_TRUE(p.isGrabbed());
    ASSERT_EQ(observer.of(FT_GRAB).size(), 1u);

    // A second value 100 ms later keeps the one grab; it ends on the fifth 50 ms tick after it.
    c.loop.advance(100);
    c.receive(ppcFrame(0, 0.75f));
    c.serviceGuiQueue();
    // The second value starts the count afresh. Counted from the first value, 250 ms would be over
    // only 150 ms after the second, and the grab would already be gone here. Five ticks of 50 ms
    // put the end at exactly 250, hence 249 and then 1.
    c.loop.advance(249);
    EXPECT_TRUE(p.isGrabbed());
    c.loop.advance(1);
    EXPECT_FALSE(p.isGrabbed());
    const auto grabs = observer.of(FT_GRAB);
    // One press and one release in all: the second value must not announce another grab.
    ASSERT_EQ(grabs.size(), 2u);
    EXPECT_EQ(grabs[0].bytes, std::string(1, '\1'));
    EXPECT_EQ(grabs[1].bytes, std::string(1, '\0'));
    EXPECT_TRUE(c.takeToDsp().empty()); // nothing goes back to the DSP
    c.UnRegisterGui2(&observer);
}

TEST(ControllerParameter, UsersGrabOutlastsTheEmulatedOne)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    c.receive(frame(7, id_to_long("ppc"), std::string(1, '\0') + le32(0) + bytesOf(0.1f) + le32(-1)));
    c.serviceGuiQueue();
    MpParameter& p = *c.findParameter(7);
    ASSERT_TRUE(p.isGrabEmulated());
    const uint8_t down = 1;
    // The user's press takes over the emulated grab that is still running. From then on the timer
    // must not release it, so the test waits 1000 ms, four times as long as an emulated grab
    // lasts.
    c.setParameterValue(RawView(&down, 1), 7, FT_GRAB);
    c.loop.advance(1000);
    EXPECT_TRUE(p.isGrabbed());
    EXPECT_FALSE(p.isGrabEmulated());
    // A value from the DSP during the user's grab leaves the grab alone.
    c.receive(frame(7, id_to_long("ppc"), std::string(1, '\0') + le32(0) + bytesOf(0.2f) + le32(-1)));
    c.serviceGuiQueue();
    c.loop.advance(1000);
    EXPECT_TRUE(p.isGrabbed());
    const uint8_t up = 0;
    // Only this release ends a user's grab; neither the time that passed nor the second value did.
    c.setParameterValue(RawView(&up, 1), 7, FT_GRAB);
    EXPECT_FALSE(p.isGrabbed());
}

TEST(ControllerParameter, MalformedMessagesFromTheDspStoreOnlyWholeRecords)
{
    ControllerRig rig(kParameters);
    auto& c = rig.controller;
    const int32_t ppc = id_to_long("ppc");
    MpParameter& f = *c.findParameter(7);
    MpParameter& text = *c.findParameter(8);
    struct Case {
        const char* name;
        std::string frame;
    };
    // Each frame breaks one rule: a voice outside the range, two of a float's four bytes, a text
    // count of 1000 with few bytes behind it, a count below zero, one byte of a four-byte id, or
    // no content at all.
    const Case cases[] = {
        {"voice out of range", frame(7, ppc, std::string(1, '\0') + le32(200) + bytesOf(0.9f) + le32(-1))},
        {"negative voice", frame(7, ppc, std::string(1, '\0') + le32(-7) + bytesOf(0.9f) + le32(-1))},
        {"value cut short", frame(7, ppc, std::string(1, '\0') + le32(0) + "\1\2")},
        {"text count past the frame", frame(8, ppc, std::string(1, '\0') + le32(0) + le32(1000) + "abcd" + le32(-1))},
        {"negative text count", frame(8, ppc, std::string(1, '\0') + le32(0) + le32(-4) + le32(-1))},
        {"lern cut short", frame(7, id_to_long("lern"), "\1")},
        {"empty ppc", frame(7, ppc, "")},
    };
    // All cases share one rig, so damage done by one frame would also show in those after it. Both
    // parameters are checked each time, whichever of them the frame was for.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.receive(k.frame);
        c.serviceGuiQueue();
        EXPECT_EQ(raw(f, FT_VALUE), bytesOf(0.5f));
        // A refused voice must not lengthen the list either: it stays at the two voices the file
        // gave.
        EXPECT_EQ(f.getVoiceCount(), 2);
        EXPECT_EQ(raw(text, FT_VALUE), units(L"abc"));
        EXPECT_EQ(f.midiLearnId(), -1);
    }
    // A frame behind the bad ones still arrives whole.
    c.receive(frame(7, id_to_long("lern"), le32(0x02000007)));
    c.serviceGuiQueue();
    EXPECT_EQ(f.midiLearnId(), 0x02000007);
}
