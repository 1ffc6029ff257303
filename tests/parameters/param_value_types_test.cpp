/*
 * Checks how each parameter value type turns a control value between 0 and 1 into its stored form
 * and back, and who is told of a change. Parameters are built from XML element strings, driven by
 * the host, MIDI, controller messages or text, and read back as raw bytes. A RecordingHost
 * collects the notifications, so the tests can count them and see their times. The last test holds
 * the enum lookup tables against the enum-list functions over many list shapes.
 */
#include "parameters/dsp_patch_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/PlugDataType.h"
#include "foundation/Vocabulary.h"
#include "foundation/it_enum_list.h"
#include "parameters/ParameterMessages.h"
#include "parameters/PersistanceFactory.h"
#include "support/ParamTestSupport.h"

using namespace kx::foundation;
using namespace kx::parameters;
using namespace kx::engine;

using namespace paramtest;
namespace pm = ParameterMessages;

namespace {

// Builds one parameter element with handle 1. The attributes are pasted in as they are, so the
// caller must supply the quotes around their values.
std::string element(int32_t dataType, const std::string& attributes = "")
{
    return "<Parameter DataType=\"" + std::to_string(dataType) + "\" Handle=\"1\" " + attributes + "/>";
}

// The stored 4-byte value of voice 0.
template <class T>
T valueOf(const dsp_patch_parameter_base& p)
{
    // The copy below writes four bytes, so a smaller T would be overrun.
    static_assert(sizeof(T) == 4);
    T v{};
    const RawView raw = p.GetValueRaw2(0, 0);
    EXPECT_EQ(raw.size, 4);
    // EXPECT_EQ does not leave the function, so the size is tested again before the copy. On a
    // mismatch the caller gets a zero value and the test has already failed.
    if (raw.size == 4) std::memcpy(&v, raw.data, 4);
    return v;
}
float floatOf(const dsp_patch_parameter_base& p)
{
    return valueOf<float>(p);
}
int32_t intOf(const dsp_patch_parameter_base& p)
{
    return valueOf<int32_t>(p);
}

TEST(PersistanceFactory, CreatesTheSevenTypesAndKeepsTheFirstCreator)
{
    // Types of variable size report a size of 0. Among the fixed ones, 23 takes a single byte and
    // the others four.
    struct Row {
        int32_t id;
        bool variable;
        int32_t size;
    } rows[] = {{20, true, 0}, {21, false, 4}, {22, false, 4}, {23, false, 1}, {24, false, 4}, {28, true, 0}, {30, true, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        auto p = PersistanceFactory::Instance().CreateObject(row.id);
        // Stops here on null, because the next lines use the pointer.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->persistenceId(), row.id);
        EXPECT_EQ(p->typeIsVariableSize(), row.variable);
        EXPECT_EQ(p->typeSize(), row.size);
        EXPECT_EQ(p->Handle(), -1);
        EXPECT_EQ(p->hostIndex(), -1);
        EXPECT_EQ(p->automationId(), -1);
        EXPECT_TRUE(p->isPersistant());
    }
    EXPECT_EQ(PersistanceFactory::Instance().CreateObject(25), nullptr);
    // A second creator for a taken id is refused. Had it been accepted, id 22 would now create a
    // KxBoolParameter, and the next line would see a different persistence id.
    EXPECT_FALSE(PersistanceFactory::Instance().KXRegisterClass(22, std::make_unique<PersistanceRegister<KxBoolParameter>>()));
    EXPECT_EQ(PersistanceFactory::Instance().CreateObject(22)->persistenceId(), 22);
}

// Normalised values from the host and from MIDI, per value type. Expected values are
// worked out by hand from the range and the direction rules.
TEST(PatchParameterValueTypes, AutomationFollowsRangeDirectionAndType)
{
    // With a range from 10 down to 0, x = 0.25 gives 10 - 2.5 = 7.5 from MIDI, but 2.5 from the
    // host, which ignores the direction. Ints drop the fraction: 9.9 becomes 9 and -9.9 becomes
    // -9. For three enum items x is scaled by 2 and rounded, so 0.74 gives 1.48 and item 1, while
    // 0.75 gives 1.5 and item 2.
    struct Case {
        const char* name;
        std::string xml;
        float x;
        bool fromMidi;
        double expected; // float, int, enum value or bool as 0/1
    } cases[] = {
        {"float host", element(22, "RangeMinimum=\"0\" RangeMaximum=\"10\""), 0.25f, false, 2.5},
        {"float MIDI", element(22, "RangeMinimum=\"0\" RangeMaximum=\"10\""), 0.25f, true, 2.5},
        {"inverted float host", element(22, "RangeMinimum=\"10\" RangeMaximum=\"0\""), 0.25f, false, 2.5},
        {"inverted float MIDI", element(22, "RangeMinimum=\"10\" RangeMaximum=\"0\""), 0.25f, true, 7.5},
        {"float default range", element(22), 0.3f, false, 3.0f},
        {"int truncates", element(24, "RangeMinimum=\"0\" RangeMaximum=\"10\""), 0.99f, false, 9},
        {"int top", element(24, "RangeMinimum=\"0\" RangeMaximum=\"10\""), 1.0f, true, 10},
        {"int negative truncates toward zero", element(24, "RangeMinimum=\"-10\" RangeMaximum=\"0\""), 0.01f, true, -9},
        {"inverted int host", element(24, "RangeMinimum=\"10\" RangeMaximum=\"0\""), 0.25f, false, 2},
        {"inverted int MIDI", element(24, "RangeMinimum=\"10\" RangeMaximum=\"0\""), 0.25f, true, 7},
        {"int beyond int32 saturates", element(24, "RangeMinimum=\"0\" RangeMaximum=\"1e12\""), 1.0f, true, INT32_MAX},
        {"enum middle", element(21, "MetaData=\"A=1,B=5,C=9\""), 0.5f, true, 5},
        {"enum rounds to nearest item", element(21, "MetaData=\"A=1,B=5,C=9\""), 0.74f, false, 5},
        {"enum top", element(21, "MetaData=\"A=1,B=5,C=9\""), 0.75f, false, 9},
        {"enum skips separator", element(21, "MetaData=\"A,----,B\""), 0.5f, false, 0},
        {"bool below half", element(23), 0.49f, true, 0},
        {"bool half", element(23), 0.5f, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        auto p = makeParameter(c.xml, &host);
        ASSERT_NE(p, nullptr);
        p->vst_automate(100, 0, c.x, c.fromMidi);
        if (p->persistenceId() == 22) {
            EXPECT_FLOAT_EQ(floatOf(*p), static_cast<float>(c.expected));
        } else if (p->persistenceId() == 23) {
            // A bool is stored as one byte, so the four-byte reader cannot be used for it.
            EXPECT_EQ(p->GetValueRaw2(0, 0).toString(), std::string(1, static_cast<char>(c.expected)));
        } else {
            EXPECT_EQ(intOf(*p), static_cast<int32_t>(c.expected));
        }
        // A change reaches the modules at the automation's time; MIDI changes are also
        // reported to the controller.
        const bool changed = c.expected != 0;
        // The parameter starts at zero, so an expected 0 writes the same bytes again and must
        // report nothing. The assertion also protects the access to changes[0].
        ASSERT_EQ(host.changes.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(host.changes[0].time, 100);
        }
        EXPECT_EQ(host.queueRequests, changed && c.fromMidi ? 1 : 0);
        EXPECT_EQ(p->dspChangePending(), changed && c.fromMidi);
    }
}

TEST(PatchParameterValueTypes, NormalisedValuesAreLimitedToZeroToOne)
{
    // The result follows the direction of the range: for 10 down to 0, the value 7.5 gives (7.5 -
    // 10) / (0 - 10) = 0.25. A range of zero width has no usable quotient, so a value at the limit
    // gives 0 and one above it gives 1. The extreme int range spans 4294967295, which does not fit
    // in 32 signed bits.
    struct Case {
        const char* name;
        std::string xml;
        std::string value; // stored through the text form
        float expected;
    } cases[] = {
        {"float above range", element(22, "RangeMinimum=\"0\" RangeMaximum=\"10\""), "12", 1.0f},
        {"float inside", element(22, "RangeMinimum=\"0\" RangeMaximum=\"10\""), "2.5", 0.25f},
        {"float below", element(22, "RangeMinimum=\"0\" RangeMaximum=\"10\""), "-3", 0.0f},
        {"float not a number", element(22, "RangeMinimum=\"0\" RangeMaximum=\"10\""), "nan", 0.0f},
        {"empty range at value", element(22, "RangeMinimum=\"5\" RangeMaximum=\"5\""), "5", 0.0f},
        {"empty range above", element(22, "RangeMinimum=\"5\" RangeMaximum=\"5\""), "6", 1.0f},
        {"inverted float", element(22, "RangeMinimum=\"10\" RangeMaximum=\"0\""), "7.5", 0.25f},
        {"int", element(24, "RangeMinimum=\"0\" RangeMaximum=\"10\""), "5", 0.5f},
        {"int extreme range", element(24, "RangeMinimum=\"-2147483648\" RangeMaximum=\"2147483647\""), "2147483647", 1.0f},
        {"enum item", element(21, "MetaData=\"A=1,B=5,C=9\""), "9", 1.0f},
        {"enum value not in list", element(21, "MetaData=\"A=1,B=5,C=9\""), "4", 0.0f},
        {"bool", element(23), "1", 1.0f},
        {"text", element(30), "hello", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = makeParameter(c.xml);
        ASSERT_NE(p, nullptr);
        // The text form can store values outside the range, such as 12 with a maximum of 10, which
        // is what makes the limiting visible.
        p->SetValueFromXml(c.value, 0, 0);
        EXPECT_FLOAT_EQ(p->GetValueNormalised(0), c.expected);
    }
}

TEST(PatchParameterValueTypes, SetValueNormalisedNeverInvertsAndReportsOnce)
{
    RecordingHost host;
    auto f = makeParameter(element(22, "RangeMinimum=\"10\" RangeMaximum=\"0\""), &host);
    // Follows the range direction as MIDI does: 10 - 0.25 * 10 = 7.5. Host automation with the
    // same number would store 2.5.
    f->setValueNormalised(0.25f);
    EXPECT_FLOAT_EQ(floatOf(*f), 7.5f);
    // The same value leaves the stored bytes unchanged, so the counts below must stay at one.
    f->setValueNormalised(0.25f);
    ASSERT_EQ(host.changes.size(), 1u);
    // This call is given no time, and the change is reported with -1.
    EXPECT_EQ(host.changes[0].time, -1);
    ASSERT_EQ(host.midi.size(), 1u);
    EXPECT_EQ(host.queueRequests, 1);
    // The controller sees a changed voice, but the change is not marked as one that came from the
    // processing side, unlike a MIDI change.
    EXPECT_TRUE(f->isChanged(0));
    EXPECT_FALSE(f->dspChangePending());

    auto i = makeParameter(element(24, "RangeMinimum=\"0\" RangeMaximum=\"10\""));
    i->setValueNormalised(0.99f);
    EXPECT_EQ(intOf(*i), 9);

    auto text = makeParameter(element(30), &host);
    // Text has no normalised form, so both routes leave it empty. The single recorded change still
    // belongs to the float above, which shares this host.
    text->setValueNormalised(1.0f);
    text->vst_automate(0, 0, 1.0f, true);
    EXPECT_EQ(text->GetValueRaw2(0, 0).size, 0);
    EXPECT_EQ(host.changes.size(), 1u);
}

TEST(PatchParameterValueTypes, GrabbedParametersIgnoreMidiButNotTheHost)
{
    RecordingHost host;
    auto p = makeParameter(element(22, "RangeMinimum=\"0\" RangeMaximum=\"1\""), &host);
    // The grab message carries one byte, 1 to take hold and 0 to let go.
    BytesInput grab(u8(1));
    p->OnUiMsg(pm::kGrab, grab);
    ASSERT_TRUE(p->isGrabbed());
    // While the parameter is grabbed, the MIDI value is dropped rather than kept for later. The
    // same 0.5 from the host is then stored.
    p->vst_automate(0, 0, 0.5f, true);
    EXPECT_EQ(floatOf(*p), 0.0f);
    p->vst_automate(0, 0, 0.5f, false);
    EXPECT_EQ(floatOf(*p), 0.5f);
    BytesInput release(u8(0));
    p->OnUiMsg(pm::kGrab, release);
    p->vst_automate(0, 0, 0.75f, true);
    EXPECT_EQ(floatOf(*p), 0.75f);
}

TEST(PatchParameterValueTypes, MetaMessagesSetTheTypesOwnMetadata)
{
    auto e = makeParameter(element(21, "MetaData=\"A,B\""));
    // The list is sent as a character count and then the characters; "X=3,Y" has five.
    BytesInput list(le32(5) + units(L"X=3,Y"));
    e->OnUiMsg(pm::kMeta, list);
    auto& en = dynamic_cast<KxEnumParameter&>(*e);
    EXPECT_EQ(en.getEnumList(), L"X=3,Y");
    // Y has no number of its own and takes the one after X, so the range runs from 3 to 4.
    EXPECT_EQ(en.getRangeMinimum(), 3);
    EXPECT_EQ(en.getRangeMaximum(), 4);
    int32_t datatype = -1;
    // Returns 0 and fills in the type for a field this parameter has, and -1 for one it lacks,
    // such as the file extension.
    EXPECT_EQ(en.GetDatatype(FT_ENUM_LIST, datatype), 0);
    EXPECT_EQ(datatype, DT_TEXT);
    EXPECT_EQ(en.GetValueRaw2(FT_ENUM_LIST).toString(), units(L"X=3,Y"));
    EXPECT_EQ(en.GetDatatype(FT_FILE_EXTENSION, datatype), -1);

    auto f = makeParameter(element(22));
    // A float's metadata is two floats, the minimum first.
    BytesInput range(f32(-2.0f) + f32(2.0f));
    f->OnUiMsg(pm::kMeta, range);
    auto& fl = dynamic_cast<KxFloatParameter&>(*f);
    EXPECT_EQ(fl.getRangeMinimum(), -2.0f);
    EXPECT_EQ(fl.getRangeMaximum(), 2.0f);
    // A range of the wrong size is ignored whole.
    BytesInput shortRange(f32(5.0f));
    f->OnUiMsg(pm::kMeta, shortRange);
    EXPECT_EQ(fl.getRangeMinimum(), -2.0f);

    auto file = makeParameter(element(20, "MetaData=\"wav\""));
    auto& fn = dynamic_cast<KxFileNameParameter&>(*file);
    EXPECT_EQ(fn.getMetaValue(), L"wav");
    // The size is in bytes: three characters of four bytes each make 12.
    fn.SetValueRaw(FT_FILE_EXTENSION, units(L"aif").data(), 12);
    EXPECT_EQ(fn.getMetaValue(), L"aif");
}

// The enum tables must give what the enum-list functions give, for every list shape:
// separators, repeated values, trailing commas, ranges (reversed too), empty lists.
TEST(EnumListLookup, MatchesTheEnumListFunctions)
{
    const std::wstring lists[] = {
        L"A,B,C", L"A=1,B=5,C=9", L"A,----,B", L"----,A,----,----,B,", L"range 3,7", L"range 5,1", L"", L"A,B,",
        L"x=3,y=3,z", L" ", L"<<<<,||||,A", L"----", L"solo", L"a=-5,b,c=2147483647", L"range -2,2",
    };
    // These lie outside 0 to 1 or are not numbers, where a table index computed without care could
    // leave the table.
    const float specials[] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (const std::wstring& list : lists) {
        SCOPED_TRACE(std::string(list.begin(), list.end()));
        const EnumListLookup lookup(list);
        for (int step = 0; step <= 1000; ++step) {
            // Steps of a thousandth come close to the borders between items on both sides, where a
            // rounding difference between the two methods would show.
            const float x = static_cast<float>(step) / 1000.0f;
            ASSERT_EQ(lookup.valueFromNormalised(x), normalised_to_enum(list, x)) << x;
        }
        for (float x : specials)
            EXPECT_EQ(lookup.valueFromNormalised(x), normalised_to_enum(list, x)) << x;
        // Mixes listed values, gaps between them and both int32 limits, since a value missing from
        // the list must also give the same answer in both methods.
        for (int32_t value : {-6, -5, -2, 0, 1, 2, 3, 4, 5, 7, 9, 10, INT32_MAX, INT32_MIN})
            EXPECT_EQ(lookup.normalisedFromValue(value), enum_to_normalised(list, value)) << value;
        EXPECT_EQ(lookup.rangeMinimum(), get_enum_range_lo(list));
        EXPECT_EQ(lookup.rangeMaximum(), get_enum_range_hi(list));
    }
}

} // namespace
