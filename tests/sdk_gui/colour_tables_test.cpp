// Colour tables: values checked against the transfer functions evaluated
// independently (double precision, outside this code base).
#include "sdk/gui/GammaLookupTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct TableRow {
    const char* name;
    int index;
    double toLinear;
    double gamma22;
    double toLinearLowerEdge;
    double gamma22ToSrgb;
};

// Reference values: sRGB curve of n/255, (n/255)^2.2, sRGB curve of (n-0.5)/255,
// inverse sRGB curve of (n/255)^2.2.
const TableRow kRows[] = {
    {"zero", 0, 0.0, 0.0, 0.0, 0.0},
    {"ten (linear segment)", 10, 0.003035269835488375, 0.0008046584995130583, 0.0028835063437139563,
     0.010396187813708713},
    {"mid grey", 128, 0.21586050011389926, 0.2195197180748679, 0.21404114048223255, 0.5058754527076968},
    {"full", 255, 1.0, 1.0, 0.9955452497210776, 0.9999999999999999},
};

} // namespace

TEST(GammaLookupTables, EntriesMatchTheTransferFunctions)
{
    const auto& t = kx_sdk::gammaTables();
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // Stored as float: exact to the nearest float of the double value.
        EXPECT_FLOAT_EQ(t.toLinear[row.index], static_cast<float>(row.toLinear));
        EXPECT_FLOAT_EQ(t.gamma22[row.index], static_cast<float>(row.gamma22));
        EXPECT_FLOAT_EQ(t.toLinearLowerEdge[row.index], static_cast<float>(row.toLinearLowerEdge));
        EXPECT_FLOAT_EQ(t.gamma22ToSrgb[row.index], static_cast<float>(row.gamma22ToSrgb));
    }
    EXPECT_EQ(kx_sdk::srgbByteToLinear(255), 1.0f); // opaque white stays 1, 1, 1
}

TEST(GammaLookupTables, EveryByteSurvivesTheRoundTripThroughLinearLight)
{
    for (int n = 0; n < 256; ++n) {
        SCOPED_TRACE(n);
        const float linear = kx_sdk::srgbByteToLinear(static_cast<std::uint8_t>(n));
        EXPECT_EQ(kx_sdk::linearToSrgbByte(linear), n);
        // And the table agrees with the curve within float precision.
        const double x = n / 255.0;
        const double expected = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(linear, expected, 1e-7);
    }
}

TEST(GammaLookupTables, OutOfRangeLinearValuesClampToByteRange)
{
    EXPECT_EQ(kx_sdk::linearToSrgbByte(-0.5f), 0);
    EXPECT_EQ(kx_sdk::linearToSrgbByte(NAN), 0);
    EXPECT_EQ(kx_sdk::linearToSrgbByte(2.0f), 255);
    EXPECT_EQ(kx_sdk::linearToSrgbByte(INFINITY), 255);
    // Just below the lower edge of byte 128 in linear light is still 127.
    const float edge = kx_sdk::gammaTables().toLinearLowerEdge[128];
    EXPECT_EQ(kx_sdk::linearToSrgbByte(std::nextafter(edge, 0.0f)), 127);
    EXPECT_EQ(kx_sdk::linearToSrgbByte(edge), 128);
}
