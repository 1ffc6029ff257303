/*
 * Fills the colour tables from the sRGB transfer functions, a straight line near black and a power
 * curve above it, and turns linear light back into a byte by searching one of them.
 */
#include "sdk/gui/GammaLookupTables.h"

#include <algorithm>
#include <cmath>

namespace kx_sdk {

double srgbToLinear(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double x) {
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

gammaLookupTables::gammaLookupTables() {
    toLinear[0] = gamma22[0] = toLinearLowerEdge[0] = gamma22ToSrgb[0] = 0.0f;
    for (int n = 1; n < 256; ++n) {
        const double x = n / 255.0;
        const double g = std::pow(x, 2.2);
        toLinear[n] = static_cast<float>(srgbToLinear(x));
        gamma22[n] = static_cast<float>(g);
        toLinearLowerEdge[n] = static_cast<float>(srgbToLinear((n - 0.5) / 255.0));
        gamma22ToSrgb[n] = static_cast<float>(linearToSrgb(g));
    }
}

std::uint8_t linearToSrgbByte(float linear) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(linear > 0.0f)) {
        return 0;
    }
    // Byte n covers [lowerEdge[n], lowerEdge[n + 1]) in linear light.
    const float* edges = gammaTables().toLinearLowerEdge;
    // Counts the edges of bytes 1 to 255 at or below linear; 1.0 passes all 255 and gives 255.
    const float* found = std::upper_bound(edges + 1, edges + 256, linear);
    return static_cast<std::uint8_t>(found - (edges + 1));
}

} // namespace kx_sdk
