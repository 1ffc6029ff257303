/*
 * Checks the arithmetic on 14-bit controller numbers, the scaling of 14-bit values to samples, and
 * the text list that names the controllers. The list is walked with an enum iterator, and the
 * descriptions built from it are indexed by controller number, 0 to 127. That description vector
 * is one shared object, returned by reference on repeated calls.
 */
#include "parameters/ControllerType.h"

#include <gtest/gtest.h>

#include "foundation/it_enum_list.h"

using namespace kx::foundation;
using namespace kx::parameters;

namespace {

TEST(ControllerType, FourteenBitHalvesReplaceOnlyTheirOwnBits)
{
    uint16_t number = 0xFFFF; // no number selected
    cntrl_update_msb(number, 0);
    EXPECT_EQ(number, 0x007F);
    cntrl_update_lsb(number, 0);
    EXPECT_EQ(number, 0);

    uint16_t none = 0xFFFF;
    cntrl_update_lsb(none, 5);
    // The low seven bits become 5 and the two bits above the 14-bit range are cleared: 0xFFFF &
    // 0x3F80 = 0x3F80, plus 5.
    EXPECT_EQ(none, 0x3F85);

    // NRPN 1/2 as the patch manager builds it: (1 << 7) | 2.
    int16_t nrpn = 0;
    cntrl_update_msb(nrpn, 1);
    cntrl_update_lsb(nrpn, 2);
    EXPECT_EQ(nrpn, 130);
    cntrl_update_msb(nrpn, 127);
    EXPECT_EQ(nrpn, 127 * 128 + 2);
}

TEST(ControllerType, FourteenBitValuesBecomeSamplesInZeroToOne)
{
    // 16256 is 127 << 7, so a full MSB reaches 1.0 even when the LSB is 0.
    EXPECT_EQ(cntrl_to_fsample(16256), 1.0f);
    EXPECT_EQ(cntrl_to_fsample(20000), 1.0f);
    EXPECT_EQ(cntrl_to_fsample(-5), 0.0f);
    EXPECT_FLOAT_EQ(cntrl_to_fsample(64 << 7), 8192.0f / 16256.0f);
    EXPECT_FALSE(ControllerType::isPolyphonic(17));
    EXPECT_TRUE(ControllerType::isPolyphonic(18));
    EXPECT_TRUE(ControllerType::isPolyphonic(31));
}

TEST(ControllerType, TheListNamesNoneAndEveryControllerInOrder)
{
    it_enum_list it(CONTROLLER_ENUM_LIST);
    EXPECT_EQ(it.size(), 129);
    int32_t expected = -1;
    for (it.First(); !it.IsDone(); it.Next(), ++expected)
        EXPECT_EQ(it.CurrentItem().value, expected) << "item " << it.CurrentItem().index;
    EXPECT_EQ(expected, 128);
    EXPECT_EQ(enum_get_substring(CONTROLLER_ENUM_LIST, 99), L"98/99 - NRPN HI");
    EXPECT_EQ(enum_get_substring(CONTROLLER_ENUM_LIST, 101), L"100/101 - RPN HI");
}

TEST(ControllerType, DescriptionsTakeLabelsAndPadMissingNumbers)
{
    const std::vector<std::wstring>& names = init_controller_descriptions();
    ASSERT_EQ(names.size(), 128u);
    EXPECT_EQ(names[64], L"64 - Hold Pedal");
    EXPECT_EQ(names[3], L"3");
    EXPECT_EQ(names[0], L"0 - Bank Select");
    EXPECT_EQ(names[127], L"127 - Polyphonic");
    EXPECT_EQ(&init_controller_descriptions(), &names);

    // Entries outside 0 to 127, here -1 and 500, get no slot; gaps are filled with the number
    // padded to three places.
    const std::vector<std::wstring> sparse = buildControllerDescriptions(L"<none>=-1,Mod=1,Big=500,Last=127");
    EXPECT_EQ(sparse[1], L"Mod");
    EXPECT_EQ(sparse[127], L"Last");
    EXPECT_EQ(sparse[5], L"CC  5");
    EXPECT_EQ(sparse[42], L"CC 42");
    EXPECT_EQ(sparse[100], L"CC100");
}

} // namespace
