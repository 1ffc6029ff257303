/*
 * Holds the conversions and range checks that stand between the drawing interface's numbers and
 * Cairo. A transform is judged by isUsableTransform in its float form; toCairo then gives the
 * double-precision form on which matrixStretch and transformedBounds work. Colours pass through
 * clampUnit and the sRGB conversion on their way into a Cairo source. The functions keep no state
 * of their own; ScratchContext owns its Cairo surface and context for its whole lifetime.
 */
#include "platform/drawing/CairoSupport.h"

#include "platform/drawing/DrawingFactory.h"
#include "sdk/gui/GammaLookupTables.h"

#include <algorithm>

namespace kx::platform::cairo {

using namespace KxmpDrawing_API;

namespace {

// Beyond these a transform sends every coordinate out of Cairo's 24.8
// fixed-point device range, or makes the inverse useless.
constexpr double kMaxTransformScale = 1.0e5;
constexpr double kMaxTransformOffset = 1.0e7;
constexpr double kMinTransformDeterminant = 1.0e-12;

} // namespace

bool isValidImageSize(int64_t width, int64_t height)
{
    // The side limits are tested before the product, so the multiplication cannot overflow
    // int64_t. Both limits matter: 32767 x 2048 is 67,106,816 pixels and passes, 32767 x 2049 is
    // 67,139,583 and fails.
    return width >= 0 && height >= 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

cairo_matrix_t toCairo(const MP1_MATRIX_3X2& m)
{
    cairo_matrix_t c;
    // Cairo takes xx, yx, xy, yy, x0, y0, so _12 lands in yx and _21 in xy; swapping them would
    // reverse rotations.
    cairo_matrix_init(&c, m._11, m._12, m._21, m._22, m._31, m._32);
    return c;
}

MP1_MATRIX_3X2 fromCairo(const cairo_matrix_t& m)
{
    return {static_cast<float>(m.xx), static_cast<float>(m.yx), static_cast<float>(m.xy),
            static_cast<float>(m.yy), static_cast<float>(m.x0), static_cast<float>(m.y0)};
}

bool isUsableTransform(const MP1_MATRIX_3X2& m)
{
    const float linear[] = {m._11, m._12, m._21, m._22};
    for (float v : linear)
        if (!std::isfinite(v) || std::fabs(v) > kMaxTransformScale)
            return false;
    if (!std::isfinite(m._31) || !std::isfinite(m._32) || std::fabs(m._31) > kMaxTransformOffset ||
        std::fabs(m._32) > kMaxTransformOffset)
        return false;
    // Widened to double so that each product of two floats is exact before the subtraction.
    const double det = double(m._11) * m._22 - double(m._12) * m._21;
    return std::fabs(det) >= kMinTransformDeterminant;
}

void matrixStretch(const cairo_matrix_t& m, double& smallest, double& largest)
{
    // Singular values of [[xx, xy], [yx, yy]] from the eigenvalues of M^T M.
    const double a = m.xx * m.xx + m.yx * m.yx;
    const double b = m.xx * m.xy + m.yx * m.yy;
    const double d = m.xy * m.xy + m.yy * m.yy;
    const double mean = 0.5 * (a + d);
    // A scale of 3 by 2 gives a = 9, d = 4 and b = 0, so mean is 6.5, spread is 2.5, and the
    // stretches come out as 3 and 2.
    const double spread = std::sqrt(std::max(0.0, 0.25 * (a - d) * (a - d) + b * b));
    largest = std::sqrt(mean + spread);
    smallest = std::sqrt(std::max(0.0, mean - spread));
}

MP1_RECT transformedBounds(const cairo_matrix_t& m, double left, double top, double right, double bottom)
{
    double xs[4] = {left, right, left, right};
    double ys[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; ++i)
        cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
    return {static_cast<float>(*std::min_element(xs, xs + 4)), static_cast<float>(*std::min_element(ys, ys + 4)),
            static_cast<float>(*std::max_element(xs, xs + 4)), static_cast<float>(*std::max_element(ys, ys + 4))};
}

double clampUnit(float v)
{
    // The negated comparison also catches NaN, which is not greater than anything.
    if (!(v > 0.0f))
        return 0.0;
    return v < 1.0f ? v : 1.0;
}

double linearToSurface(float linear)
{
    return kx_sdk::linearToSrgb(clampUnit(linear));
}

void setSourceLinear(cairo_t* cr, const MP1_COLOR& color)
{
    cairo_set_source_rgba(cr, linearToSurface(color.r), linearToSurface(color.g), linearToSurface(color.b),
                          clampUnit(color.a));
}

int32_t answerFactory(const FactoryLinkPtr& link, IMpFactory** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = link ? link->factory.load() : nullptr;
    return *out ? kxmp::MP_OK : kxmp::MP_FAIL;
}

ScratchContext::ScratchContext()
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), cr_(cairo_create(surface_))
{
}

ScratchContext::~ScratchContext()
{
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

} // namespace kx::platform::cairo
