#pragma once
// Shared helpers of the drawing back-end tests: a canvas with pinned fonts,
// pixel comparisons, an independent sRGB encoder, and ink bounds.

#include "platform/drawing/ImageCanvas.h"
#include "sdk/gui/Drawing.h"
#include "sdk/gui/mp_drawing_api.h"
#include "sdk/mp_ptr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace kx::platform::cairo {
inline std::ostream& operator<<(std::ostream& os, const Rgba8& c)
{
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
} // namespace kx::platform::cairo

namespace kx_test {

using kx::platform::cairo::Rgba8;

inline constexpr KxmpDrawing_API::MP1_COLOR kRed{1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr KxmpDrawing_API::MP1_COLOR kBlue{0.0f, 0.0f, 1.0f, 1.0f};
inline constexpr KxmpDrawing_API::MP1_COLOR kBlack{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr KxmpDrawing_API::MP1_COLOR kWhite{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Rgba8 kRedPixel{255, 0, 0, 255};
inline constexpr Rgba8 kBluePixel{0, 0, 255, 255};
inline constexpr Rgba8 kWhitePixel{255, 255, 255, 255};
inline constexpr Rgba8 kClearPixel{0, 0, 0, 0};

// The IEC 61966-2-1 encoding written out here, apart from the back-end's.
inline double encodeSrgb(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}
inline int srgbByte(double linear)
{
    return static_cast<int>(std::lround(255.0 * encodeSrgb(linear)));
}

// A canvas whose text is the same on every machine.
class Canvas : public kx::platform::cairo::ImageCanvas {
public:
    Canvas(int32_t width, int32_t height) : ImageCanvas(width, height, pinned()) {}
    static kx::platform::cairo::DrawingFactory::Options pinned()
    {
        kx::platform::cairo::DrawingFactory::Options options;
        options.pinnedFonts = true;
        return options;
    }
    KxmpDrawing::Graphics graphics() { return KxmpDrawing::Graphics(context()); }
    int errors() { return graphicsContext().errorRecoveries(); }
};

// Every channel within tolerance.
::testing::AssertionResult pixelNear(const kx::platform::cairo::ImageCanvas& canvas, int x, int y, Rgba8 expected,
                                     int tolerance = 0);

struct InkBox {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    bool empty = true;
};
// The bounds of the pixels for which `inked` is true.
InkBox inkBounds(const kx::platform::cairo::ImageCanvas& canvas, const std::function<bool(Rgba8)>& inked);
// Pixels darker than mid-grey on an opaque white background.
InkBox darkBounds(const kx::platform::cairo::ImageCanvas& canvas);

} // namespace kx_test
