/*
 * Checks how a pin description turns its constructor arguments into flags, ids and bindings. A
 * description can be built from a listed pin with variable addresses, from explicit arguments, or
 * from a registration row, and the flag tests put the same input through all three to show that
 * they agree. Host controls, parameters and parameter fields are then resolved from the flags and
 * strings, including unknown names and out-of-range bytes. The last test hands heap-allocated
 * descriptions to an owning array.
 */
#include "engine/InterfaceObject.h"

#include <gtest/gtest.h>

using namespace kx::foundation;
using namespace kx::engine;

TEST(InterfaceObject, AudioInputsWithoutLinearFlagGetActiveFlag)
{
    struct Row {
        const char* name;
        EDirection direction;
        EPlugDataType datatype;
        uint32_t flags;
        uint32_t expected;
    };
    const Row rows[] = {
        {"audio in", DR_IN, DT_FSAMPLE, 0, 0x1},
        {"linear audio in", DR_IN, DT_FSAMPLE, 0x200, 0x200},
        {"audio in already flagged", DR_IN, DT_FSAMPLE, 0x1, 0x1},
        {"audio out", DR_OUT, DT_FSAMPLE, 0, 0},
        {"float in", DR_IN, DT_FLOAT, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The constructors order their arguments differently: this one starts with the variable
        // address and name, the explicit one with the id, direction and datatype.
        InterfaceObject listed(nullptr, L"p", r.direction, r.datatype, L"", L"", r.flags, nullptr);
        EXPECT_EQ(listed.GetFlags(), r.expected);
        InterfaceObject explicitOne(3, r.direction, r.datatype, L"p", L"", L"", r.flags);
        EXPECT_EQ(explicitOne.GetFlags(), r.expected);
        // Rows store direction and datatype as single bytes, and brace initialization rejects
        // narrowing, hence the casts.
        pin_description row{L"p", static_cast<uint8_t>(r.direction), static_cast<uint8_t>(r.datatype), L"", L"",
                            static_cast<int32_t>(r.flags), L""};
        EXPECT_EQ(InterfaceObject(0, row).GetFlags(), r.expected);
        // This follows the 0x200 bit alone, so it is true for the audio output and the float input
        // too, although their flags stay 0.
        EXPECT_EQ(listed.GetPPActiveFlag(), (r.flags & 0x200) == 0);
    }
}

TEST(InterfaceObject, ListedPinBindings)
{
    float value = 0;
    float* buffer = nullptr;
    // With these flags the pin's name is looked up as a host control: Voice/Gate resolves to 6,
    // and a name that is not found gives -1. No id is passed to this constructor, so the
    // description id is -1.
    InterfaceObject gate(&value, L"Voice/Gate", DR_IN, DT_FLOAT, L"0", L"", 0x200100, &buffer);
    EXPECT_EQ(gate.getHostConnect(), 6);
    EXPECT_TRUE(gate.isHostControlledPlug());
    EXPECT_EQ(gate.getParameterId(), -1);
    EXPECT_EQ(gate.GetVarAddr(), &value);
    EXPECT_EQ(gate.GetBufferAddr(), &buffer);
    EXPECT_EQ(gate.getPlugDescID(), -1);

    InterfaceObject unknown(nullptr, L"No Such Control", DR_IN, DT_FLOAT, L"", L"", 0x200100, nullptr);
    EXPECT_EQ(unknown.getHostConnect(), -1);

    InterfaceObject param(nullptr, L"Gain", DR_IN, DT_FLOAT, L"", L"", 0x10100, nullptr);
    EXPECT_EQ(param.getParameterId(), 0);
    EXPECT_TRUE(param.isParameterPlug());
    InterfaceObject dual(nullptr, L"Gain", DR_OUT, DT_FLOAT, L"", L"", 0x8400, nullptr);
    EXPECT_EQ(dual.getParameterId(), 0);
    EXPECT_TRUE(dual.isDualUiPlug());
    EXPECT_TRUE(dual.isUiPlug());

    // This one was built with null addresses, so clearing must also cope with nothing to clear.
    dual.clearVariableAddresses();
    gate.clearVariableAddresses();
    EXPECT_EQ(gate.GetVarAddr(), nullptr);
    EXPECT_EQ(gate.GetBufferAddr(), nullptr);
}

TEST(InterfaceObject, RegistrationRows)
{
    // The last string selects a parameter field only if it is a known token: the short name gives
    // 1, the enum list 7, and ordinary text such as "some note" leaves it at 0.
    pin_description shortName{L"Name", DR_IN, DT_TEXT, L"x", L"", 0x10100, L"{FT_SHORT_NAME}"};
    pin_description enumList{L"Items", DR_IN, DT_TEXT, L"", L"", 0x10100, L"{FT_ENUM_LIST}"};
    pin_description plain{L"In", DR_OUT, DT_INT, L"5", L"range 0,9", 0x8, L"some note"};
    EXPECT_EQ(InterfaceObject(0, shortName).getParameterFieldId(), 1);
    EXPECT_EQ(InterfaceObject(0, enumList).getParameterFieldId(), 7);
    InterfaceObject p(4, plain);
    EXPECT_EQ(p.getParameterFieldId(), 0);
    EXPECT_EQ(p.getPlugDescID(), 4);
    EXPECT_EQ(p.GetDirection(), DR_OUT);
    EXPECT_EQ(p.GetDatatype(), DT_INT);
    EXPECT_EQ(p.GetDefault(), L"5");
    EXPECT_EQ(p.GetEnumList(), L"range 0,9");
    EXPECT_TRUE(p.autoDuplicate());

    // The longer row carries the host control in a field of its own, so the display name Pitch can
    // differ from the Voice/Pitch that is looked up.
    pin_description2 hosted{L"Pitch", DR_IN, DT_FLOAT, L"", L"", 0x200100, L"", L"Voice/Pitch"};
    EXPECT_EQ(InterfaceObject(0, hosted).getHostConnect(), 7);

    // Bytes from a record are not trusted to be in range.
    pin_description bad{nullptr, 7, 200, nullptr, nullptr, 0, nullptr};
    // A direction of 7 falls back to input, a datatype of 200 to none, and a null name becomes an
    // empty string.
    InterfaceObject b(0, bad);
    EXPECT_EQ(b.GetDirection(), DR_IN);
    EXPECT_EQ(b.GetDatatype(), DT_NONE);
    EXPECT_TRUE(b.GetName().empty());
}

TEST(InterfaceObject, SafeArrayDeletesItsDescriptions)
{
    // Leak checking under the sanitizer build catches a missing delete.
    SafeInterfaceObjectArray list;
    // The array takes over raw pointers, so entries must come from new and must not be deleted by
    // the caller.
    list.push_back(new InterfaceObject(0, DR_IN, DT_FLOAT, L"a", L"", L"", 0));
    list.push_back(new InterfaceObject(1, DR_OUT, DT_FLOAT, L"b", L"", L"", 0));
    EXPECT_EQ(list.size(), 2u);
}
