/*
 * Reads pixels back from an image canvas for the tests to judge: one pixel against an expected
 * colour, or the box around the pixels that a predicate accepts. darkBounds only supplies a
 * predicate to inkBounds, so a blank canvas is reported the same way.
 */
#include "support/DrawingTestSupport.h"

#include <cstdlib>

namespace kx_test {

::testing::AssertionResult pixelNear(const kx::platform::cairo::ImageCanvas& canvas, int x, int y, Rgba8 expected,
                                     int tolerance)
{
    const Rgba8 actual = canvas.pixel(x, y);
    const bool near = std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
                      std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << actual << ", expected "
                                         << expected << " within " << tolerance;
}

InkBox inkBounds(const kx::platform::cairo::ImageCanvas& canvas, const std::function<bool(Rgba8)>& inked)
{
    InkBox box;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            if (!inked(canvas.pixel(x, y)))
                continue;
            if (box.empty) {
                // The first hit replaces the default zeros, which would hold left and top at 0; a
                // lone pixel at (3, 5) gives 3, 5, 4, 6.
                box = {x, y, x + 1, y + 1, false};
                continue;
            }
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    return box;
}

InkBox darkBounds(const kx::platform::cairo::ImageCanvas& canvas)
{
    // Only green is read, so a transparent black pixel counts as dark too: the canvas must be
    // filled first.
    return inkBounds(canvas, [](Rgba8 p) { return p.g < 128; });
}

} // namespace kx_test
