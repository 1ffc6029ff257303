#pragma once
// Colour conversion tables shared by the drawing helpers. GUI modules and views
// give colours as 8-bit sRGB components; the drawing contract takes linear-light
// floats (MP1_COLOR), so every such colour goes through toLinear.
// Any thread after first use: built once (thread-safe static), then read-only.

#include <cstdint>

namespace kx_sdk {

struct gammaLookupTables {
    // Entry 0 is 0 in every table; for n = 1..255:
    float toLinear[256];         // sRGB n/255 to linear (IEC 61966-2-1)
    float gamma22[256];          // (n/255)^2.2
    float toLinearLowerEdge[256]; // sRGB (n-0.5)/255 to linear: where byte n starts in linear light
    float gamma22ToSrgb[256];    // linear (n/255)^2.2 to sRGB

    gammaLookupTables();
};

// One process-wide instance of T per holder type, built on first use.
template <class T>
struct static_holder {
    static const T& get() {
        static const T instance;
        return instance;
    }
};

inline const gammaLookupTables& gammaTables() { return static_holder<gammaLookupTables>::get(); }

// The standard transfer functions, in double precision. x in 0..1.
double srgbToLinear(double x);
double linearToSrgb(double x);

// 8-bit sRGB component to linear light (table lookup).
inline float srgbByteToLinear(std::uint8_t v) { return gammaTables().toLinear[v]; }
// Linear light to the nearest 8-bit sRGB component; NaN and values below 0
// give 0, values above 1 give 255.
std::uint8_t linearToSrgbByte(float linear);

} // namespace kx_sdk
