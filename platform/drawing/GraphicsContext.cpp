/*
 * Draws shapes, bitmaps and text on a Cairo surface and keeps the transform and clip stack that go
 * with it. A drawing call checks its numbers, finds the back-end's own object behind the
 * interface, lets Cairo draw and ends in checkCairo, which replaces a failed Cairo context.
 * transform_ and clips_ are the master copies: applyClip replays them into cr_ after a clip change
 * or a recovery. The off-screen target reuses all of this on an image of its own, hands that image
 * out as a bitmap and deletes itself on the last release.
 */
#include "platform/drawing/GraphicsContext.h"

#include "platform/drawing/Bitmap.h"
#include "platform/drawing/Brushes.h"
#include "platform/drawing/DrawingFactory.h"
#include "platform/drawing/PathGeometry.h"
#include "platform/drawing/StrokeStyle.h"
#include "platform/drawing/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace kx::platform::cairo {

using namespace KxmpDrawing_API;

namespace {

// Control-arm length of a cubic quarter circle of radius 1.
constexpr double kQuarterArc = 0.5522847498307936;
// DrawBitmap: source rectangles further out, or scales beyond these, would
// overflow the fixed-point image transforms under Cairo.
constexpr double kMaxSourceCoordinate = 2.0 * kMaxImageSide;
constexpr double kMinBitmapScale = 1.0e-6;
constexpr double kMaxBitmapScale = 1.0e6;

// Finite corners and a finite size.
bool isDrawable(const MP1_RECT* r)
{
    // Two finite floats can still be too far apart: right = 3e38 and left = -3e38 differ by more
    // than a float can hold, which gives infinity.
    return r && isFinite(*r) && std::isfinite(r->right - r->left) && std::isfinite(r->bottom - r->top);
}

// Accepts corners in either order and radii of either sign. Each radius is cut to half its side,
// so a 10 x 4 rectangle with radii 3 and 3 gets rx = 3 and ry = 2, and neighbouring arcs meet
// without crossing.
void roundedRectanglePath(cairo_t* cr, const MP1_ROUNDED_RECT& rr)
{
    const double x0 = std::min(rr.rect.left, rr.rect.right), x1 = std::max(rr.rect.left, rr.rect.right);
    const double y0 = std::min(rr.rect.top, rr.rect.bottom), y1 = std::max(rr.rect.top, rr.rect.bottom);
    const double rx = std::min(double(std::fabs(rr.radiusX)), (x1 - x0) / 2);
    const double ry = std::min(double(std::fabs(rr.radiusY)), (y1 - y0) / 2);
    // Without a radius on both axes there is no arc to draw, so the corners stay square. A
    // rectangle of zero width or height also ends here, since its radius was cut to 0.
    if (!(rx > 0.0 && ry > 0.0)) {
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        return;
    }
    const double kx = kQuarterArc * rx, ky = kQuarterArc * ry;
    // Runs clockwise on screen from the top edge, each side followed by its corner. A corner's two
    // control points lie on the tangents at its ends, kx or ky away from them, which makes the arc
    // join the sides smoothly.
    cairo_move_to(cr, x0 + rx, y0);
    cairo_line_to(cr, x1 - rx, y0);
    cairo_curve_to(cr, x1 - rx + kx, y0, x1, y0 + ry - ky, x1, y0 + ry);
    cairo_line_to(cr, x1, y1 - ry);
    cairo_curve_to(cr, x1, y1 - ry + ky, x1 - rx + kx, y1, x1 - rx, y1);
    cairo_line_to(cr, x0 + rx, y1);
    cairo_curve_to(cr, x0 + rx - kx, y1, x0, y1 - ry + ky, x0, y1 - ry);
    cairo_line_to(cr, x0, y0 + ry);
    cairo_curve_to(cr, x0, y0 + ry - ky, x0 + rx - kx, y0, x0 + rx, y0);
    cairo_close_path(cr);
}

void ellipsePath(cairo_t* cr, const MP1_ELLIPSE& e)
{
    const double cx = e.point.x, cy = e.point.y;
    const double rx = std::fabs(e.radiusX), ry = std::fabs(e.radiusY);
    const double kx = kQuarterArc * rx, ky = kQuarterArc * ry;
    // Four quarter arcs from the rightmost point through the bottom, left and top ones. One zero
    // radius flattens the path to a line.
    cairo_move_to(cr, cx + rx, cy);
    cairo_curve_to(cr, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    cairo_curve_to(cr, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    cairo_curve_to(cr, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    cairo_curve_to(cr, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    cairo_close_path(cr);
}

bool isDrawable(const MP1_ELLIPSE* e)
{
    return e && isFinite(e->point) && std::isfinite(e->radiusX) && std::isfinite(e->radiusY);
}

bool isDrawable(const MP1_ROUNDED_RECT* r)
{
    return r && isDrawable(&r->rect) && std::isfinite(r->radiusX) && std::isfinite(r->radiusY);
}

} // namespace

GraphicsContext::GraphicsContext(DrawingFactory& factory, cairo_surface_t* target, const MP1_RECT& deviceClip)
    : GraphicsContext(factory.link(), target, deviceClip)
{
}

GraphicsContext::GraphicsContext(const FactoryLinkPtr& factory, cairo_surface_t* target, const MP1_RECT& deviceClip)
    : factory_(factory), surface_(cairo_surface_reference(target)), cr_(cairo_create(surface_))
{
    // The bottom entry is the device area and is never popped. A clip with unusable numbers
    // becomes an empty one, so nothing is drawn rather than drawn without limit.
    clips_.push_back(isDrawable(&deviceClip) ? deviceClip : MP1_RECT{0.0f, 0.0f, 0.0f, 0.0f});
    applyClip();
}

GraphicsContext::~GraphicsContext()
{
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

int32_t GraphicsContext::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == kxmp::MP_IID_UNKNOWN || iid == KX_IID_DEVICECONTEXT_MPGUI) {
        *out = static_cast<IMpDeviceContext*>(this);
        addRef();
        return kxmp::MP_OK;
    }
    return kxmp::MP_NOSUPPORT;
}

int32_t GraphicsContext::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

void GraphicsContext::applyClip()
{
    // Cairo can only narrow a clip, so widening it after a pop takes a reset and a fresh
    // rectangle. The stack holds device pixels, hence the identity matrix while the rectangle is
    // laid down; the user transform goes back afterwards. The current path must be empty on entry,
    // or its leftovers would become part of the clip.
    cairo_reset_clip(cr_);
    cairo_identity_matrix(cr_);
    const MP1_RECT& c = clips_.back();
    cairo_rectangle(cr_, c.left, c.top, double(c.right) - c.left, double(c.bottom) - c.top);
    cairo_clip(cr_);
    const cairo_matrix_t m = toCairo(transform_);
    cairo_set_matrix(cr_, &m);
}

void GraphicsContext::checkCairo()
{
    if (cairo_status(cr_) == CAIRO_STATUS_SUCCESS)
        return;
    // A check is missing somewhere: keep drawing with a fresh Cairo context.
    ++errorRecoveries_;
    // A Cairo error is sticky: once set, later drawing on that context does nothing, so the
    // context has to be replaced. The new one starts unclipped with the identity matrix, and
    // applyClip replays both from the members. Other settings of the old context are lost; fills
    // and strokes set their source on each call and do not rely on them.
    cairo_destroy(cr_);
    cr_ = cairo_create(surface_);
    applyClip();
}

// --- Resources -------------------------------------------------------------------

int32_t GraphicsContext::CreateBitmapBrush(const IMpBitmap* bitmap, const MP1_BITMAP_BRUSH_PROPERTIES* bitmapBrushProperties,
                                           const MP1_BRUSH_PROPERTIES* brushProperties, IMpBitmapBrush** bitmapBrush)
{
    if (!bitmapBrush)
        return kxmp::MP_FAIL;
    *bitmapBrush = nullptr;
    Bitmap* own = ownObject<Bitmap>(bitmap);
    if (!own || !own->image())
        return kxmp::MP_FAIL;
    const MP1_BITMAP_BRUSH_PROPERTIES properties =
        bitmapBrushProperties ? *bitmapBrushProperties
                              : MP1_BITMAP_BRUSH_PROPERTIES{MP1_EXTEND_MODE::Wrap, MP1_EXTEND_MODE::Wrap,
                                                            MP1_BITMAP_INTERPOLATION_MODE::Linear};
    // Of the brush transform only the translation is used, so only these two values are checked; a
    // scale or rotation in it has no effect.
    const float tx = brushProperties ? brushProperties->transform._31 : 0.0f;
    const float ty = brushProperties ? brushProperties->transform._32 : 0.0f;
    if (!std::isfinite(tx) || !std::isfinite(ty))
        return kxmp::MP_FAIL;
    *bitmapBrush = new BitmapBrush(factory_, own->image(), properties, tx, ty);
    return kxmp::MP_OK;
}

int32_t GraphicsContext::CreateSolidColorBrush(const MP1_COLOR* color, IMpSolidColorBrush** solidColorBrush)
{
    if (!solidColorBrush)
        return kxmp::MP_FAIL;
    *solidColorBrush = nullptr;
    if (!color)
        return kxmp::MP_FAIL;
    *solidColorBrush = new SolidColorBrush(factory_, *color);
    return kxmp::MP_OK;
}

int32_t GraphicsContext::CreateGradientStopCollection(const MP1_GRADIENT_STOP* gradientStops, uint32_t gradientStopsCount,
                                                      IMpGradientStopCollection** gradientStopCollection)
{
    if (!gradientStopCollection)
        return kxmp::MP_FAIL;
    *gradientStopCollection = nullptr;
    // A null array is accepted when the count is 0 and gives an empty collection.
    if (!gradientStops && gradientStopsCount > 0)
        return kxmp::MP_FAIL;
    std::vector<MP1_GRADIENT_STOP> stops;
    if (gradientStops)
        stops.assign(gradientStops, gradientStops + gradientStopsCount);
    *gradientStopCollection = new GradientStopCollection(factory_, std::move(stops));
    return kxmp::MP_OK;
}

int32_t GraphicsContext::CreateLinearGradientBrush(const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES* linearGradientBrushProperties,
                                                   const MP1_BRUSH_PROPERTIES*,
                                                   const IMpGradientStopCollection* gradientStopCollection,
                                                   IMpLinearGradientBrush** linearGradientBrush)
{
    if (!linearGradientBrush)
        return kxmp::MP_FAIL;
    *linearGradientBrush = nullptr;
    const auto* stops = ownObject<GradientStopCollection>(gradientStopCollection);
    const auto* p = linearGradientBrushProperties;
    if (!stops || !p || !isFinite(p->startPoint) || !isFinite(p->endPoint))
        return kxmp::MP_FAIL;
    *linearGradientBrush = new LinearGradientBrush(factory_, stops->stops(), p->startPoint, p->endPoint);
    return kxmp::MP_OK;
}

int32_t GraphicsContext::CreateRadialGradientBrush(const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES* radialGradientBrushProperties,
                                                   const MP1_BRUSH_PROPERTIES*,
                                                   const IMpGradientStopCollection* gradientStopCollection,
                                                   IMpRadialGradientBrush** radialGradientBrush)
{
    if (!radialGradientBrush)
        return kxmp::MP_FAIL;
    *radialGradientBrush = nullptr;
    const auto* stops = ownObject<GradientStopCollection>(gradientStopCollection);
    const auto* p = radialGradientBrushProperties;
    if (!stops || !p || !isFinite(p->center) || !isFinite(p->gradientOriginOffset) || !std::isfinite(p->radiusX) ||
        !std::isfinite(p->radiusY))
        return kxmp::MP_FAIL;
    *radialGradientBrush = new RadialGradientBrush(factory_, stops->stops(), *p);
    return kxmp::MP_OK;
}

// --- Shapes ----------------------------------------------------------------------

template <class Build>
int32_t GraphicsContext::fillPath(const IMpBrush* brush, Build build)
{
    // A null or foreign brush makes the call succeed without drawing, and build is not run.
    auto* own = ownObject<CairoBrushBase>(brush);
    if (!own)
        return kxmp::MP_OK;
    cairo_new_path(cr_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    build();
    if (own->setSource(cr_))
        cairo_fill(cr_);
    // cairo_fill consumes the path, but a refused source leaves it in place, where the next
    // applyClip would take it into the clip.
    cairo_new_path(cr_);
    checkCairo();
    return kxmp::MP_OK;
}

template <class Build>
int32_t GraphicsContext::strokePath(const IMpBrush* brush, float strokeWidth, const IMpStrokeStyle* style, Build build)
{
    // Checked before the brush, so a negative or non-finite width fails even when there is nothing
    // to draw with. Zero passes here and is left to setStroke.
    if (!std::isfinite(strokeWidth) || strokeWidth < 0.0f)
        return kxmp::MP_FAIL;
    auto* own = ownObject<CairoBrushBase>(brush);
    if (!own)
        return kxmp::MP_OK;
    cairo_new_path(cr_);
    build();
    if (setStroke(cr_, strokeWidth, style) && own->setSource(cr_))
        cairo_stroke(cr_);
    cairo_new_path(cr_);
    checkCairo();
    return kxmp::MP_OK;
}

int32_t GraphicsContext::DrawLine(MP1_POINT point0, MP1_POINT point1, const IMpBrush* brush, float strokeWidth,
                                  const IMpStrokeStyle* strokeStyle)
{
    if (!isFinite(point0) || !isFinite(point1))
        return kxmp::MP_FAIL;
    return strokePath(brush, strokeWidth, strokeStyle, [&] {
        cairo_move_to(cr_, point0.x, point0.y);
        cairo_line_to(cr_, point1.x, point1.y);
    });
}

int32_t GraphicsContext::DrawRectangle(const MP1_RECT* rect, const IMpBrush* brush, float strokeWidth,
                                       const IMpStrokeStyle* strokeStyle)
{
    if (!isDrawable(rect))
        return kxmp::MP_FAIL;
    return strokePath(brush, strokeWidth, strokeStyle, [&] {
        // The sides are subtracted in double, so large coordinates lose less precision. Corners in
        // reverse order give negative sizes, which Cairo accepts and which outline the same area.
        cairo_rectangle(cr_, rect->left, rect->top, double(rect->right) - rect->left, double(rect->bottom) - rect->top);
    });
}

int32_t GraphicsContext::FillRectangle(const MP1_RECT* rect, const IMpBrush* brush)
{
    if (!isDrawable(rect))
        return kxmp::MP_FAIL;
    return fillPath(brush, [&] {
        cairo_rectangle(cr_, rect->left, rect->top, double(rect->right) - rect->left, double(rect->bottom) - rect->top);
    });
}

int32_t GraphicsContext::DrawRoundedRectangle(const MP1_ROUNDED_RECT* roundedRect, const IMpBrush* brush,
                                              float strokeWidth, const IMpStrokeStyle* strokeStyle)
{
    if (!isDrawable(roundedRect))
        return kxmp::MP_FAIL;
    return strokePath(brush, strokeWidth, strokeStyle, [&] { roundedRectanglePath(cr_, *roundedRect); });
}

int32_t GraphicsContext::FillRoundedRectangle(const MP1_ROUNDED_RECT* roundedRect, const IMpBrush* brush)
{
    if (!isDrawable(roundedRect))
        return kxmp::MP_FAIL;
    return fillPath(brush, [&] { roundedRectanglePath(cr_, *roundedRect); });
}

int32_t GraphicsContext::DrawEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush, float strokeWidth,
                                     const IMpStrokeStyle* strokeStyle)
{
    if (!isDrawable(ellipse))
        return kxmp::MP_FAIL;
    return strokePath(brush, strokeWidth, strokeStyle, [&] { ellipsePath(cr_, *ellipse); });
}

int32_t GraphicsContext::FillEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush)
{
    if (!isDrawable(ellipse))
        return kxmp::MP_FAIL;
    return fillPath(brush, [&] { ellipsePath(cr_, *ellipse); });
}

int32_t GraphicsContext::DrawGeometry(const IMpPathGeometry* geometry, const IMpBrush* brush, float strokeWidth,
                                      const IMpStrokeStyle* strokeStyle)
{
    const auto* own = ownObject<PathGeometry>(geometry);
    // Nothing is drawn for a foreign geometry, but the width is still judged as strokePath would,
    // so a bad width fails whatever the geometry is.
    if (!own)
        return std::isfinite(strokeWidth) && strokeWidth >= 0.0f ? kxmp::MP_OK : kxmp::MP_FAIL;
    return strokePath(brush, strokeWidth, strokeStyle, [&] { own->appendTo(cr_); });
}

int32_t GraphicsContext::FillGeometry(const IMpPathGeometry* geometry, const IMpBrush* brush, const IMpBrush*)
{
    const auto* own = ownObject<PathGeometry>(geometry);
    if (!own)
        return kxmp::MP_OK;
    return fillPath(brush, [&] { own->appendTo(cr_); });
}

// --- Bitmaps and text --------------------------------------------------------------

int32_t GraphicsContext::DrawBitmap(const IMpBitmap* bitmap, const MP1_RECT* destinationRectangle, float opacity,
                                    int32_t interpolationMode, const MP1_RECT* sourceRectangle)
{
    const Bitmap* own = ownObject<Bitmap>(bitmap);
    if (!own || !own->image())
        return kxmp::MP_OK;
    const auto w = static_cast<float>(own->width());
    const auto h = static_cast<float>(own->height());
    const MP1_RECT whole{0.0f, 0.0f, w, h};
    const MP1_RECT& source = sourceRectangle ? *sourceRectangle : whole;
    const MP1_RECT& destination = destinationRectangle ? *destinationRectangle : whole;
    if (!isDrawable(&source) || !isDrawable(&destination) || !std::isfinite(opacity))
        return kxmp::MP_FAIL;
    const double sourceWidth = double(source.right) - source.left, sourceHeight = double(source.bottom) - source.top;
    const double width = double(destination.right) - destination.left;
    const double height = double(destination.bottom) - destination.top;
    // An empty or reversed rectangle draws nothing and counts as success. The test also keeps the
    // divisions below from dividing by zero.
    if (!(sourceWidth > 0.0 && sourceHeight > 0.0 && width > 0.0 && height > 0.0))
        return kxmp::MP_OK;
    const double scaleX = width / sourceWidth, scaleY = height / sourceHeight;
    const double sourceFurthest = std::max({std::fabs(source.left), std::fabs(source.top), std::fabs(source.right),
                                            std::fabs(source.bottom)});
    if (sourceFurthest > kMaxSourceCoordinate || scaleX < kMinBitmapScale || scaleX > kMaxBitmapScale ||
        scaleY < kMinBitmapScale || scaleY > kMaxBitmapScale)
        return kxmp::MP_FAIL;

    cairo_save(cr_);
    // The destination is clipped in the caller's coordinates, before the translation and scale for
    // the image are added. Without this clip the padded image would cover everything up to the
    // outer clip.
    cairo_rectangle(cr_, destination.left, destination.top, width, height);
    cairo_clip(cr_);
    cairo_translate(cr_, destination.left, destination.top);
    cairo_scale(cr_, scaleX, scaleY);
    // The offset puts the source corner on the destination corner. With source x from 20 to 60 and
    // destination x from 100 to 180 the scale is 2, so image pixel 30 is drawn at 100 + (30 - 20)
    // * 2 = 120.
    cairo_set_source_surface(cr_, own->image(), -double(source.left), -double(source.top));
    // Borrowed from the context, so it is not destroyed here. Filter and extend belong to this
    // pattern and must therefore be set after the source.
    cairo_pattern_t* pattern = cairo_get_source(cr_);
    cairo_pattern_set_filter(pattern, interpolationMode == 0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    // Repeats the edge pixels outward, so smoothing at the image border does not mix in
    // transparency and fade the edge.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, clampUnit(opacity));
    cairo_restore(cr_);
    // Comes after the restore: a replacement context has no saved state, and a restore on it would
    // itself be an error.
    checkCairo();
    return kxmp::MP_OK;
}

int32_t GraphicsContext::DrawTextU(const char* utf8String, int32_t stringLength, const IMpTextFormat* textFormat,
                                   const MP1_RECT* layoutRect, const IMpBrush* brush, int32_t options)
{
    if (!isDrawable(layoutRect) || (!utf8String && stringLength > 0))
        return kxmp::MP_FAIL;
    auto* format = ownObject<TextFormat>(textFormat);
    auto* own = ownObject<CairoBrushBase>(brush);
    if (!format || !own)
        return kxmp::MP_OK;
    const std::string text = validUtf8(utf8String, stringLength);
    int32_t result = kxmp::MP_OK;
    cairo_new_path(cr_);
    // The result of draw is passed on, while a source that cannot be set draws nothing and leaves
    // MP_OK.
    if (own->setSource(cr_))
        result = format->draw(cr_, text, *layoutRect, options);
    cairo_new_path(cr_);
    checkCairo();
    return result;
}

// --- Transform and clip ------------------------------------------------------------

int32_t GraphicsContext::SetTransform(const MP1_MATRIX_3X2* transform)
{
    if (!transform || !isUsableTransform(*transform))
        return kxmp::MP_FAIL;
    // Kept as the master copy for applyClip and for mapping clips; a refused transform leaves the
    // previous one in force. Clips already pushed stay as they are, since they were mapped to
    // device pixels when pushed.
    transform_ = *transform;
    const cairo_matrix_t m = toCairo(transform_);
    cairo_set_matrix(cr_, &m);
    checkCairo();
    return kxmp::MP_OK;
}

int32_t GraphicsContext::GetTransform(MP1_MATRIX_3X2* transform)
{
    if (!transform)
        return kxmp::MP_FAIL;
    *transform = transform_;
    return kxmp::MP_OK;
}

int32_t GraphicsContext::PushAxisAlignedClip(const MP1_RECT* clipRect)
{
    const MP1_RECT below = clips_.back();
    // A clip that cannot be read still takes its place on the stack (empty),
    // so the caller's matching pop removes it and not the one below.
    MP1_RECT pushed{below.left, below.top, below.left, below.top};
    int32_t result = kxmp::MP_FAIL;
    if (isDrawable(clipRect)) {
        result = kxmp::MP_OK;
        // A reversed rectangle is readable but empty: it pushes an empty clip and returns MP_OK.
        if (clipRect->right >= clipRect->left && clipRect->bottom >= clipRect->top) {
            // Only upright rectangles are kept, so under rotation the clip is the bounding box: a
            // 10 x 10 square turned by 45 degrees clips to about 14.14 x 14.14.
            const MP1_RECT mapped = transformedBounds(toCairo(transform_), clipRect->left, clipRect->top,
                                                      clipRect->right, clipRect->bottom);
            // Intersects with the entry below, so a push never widens the drawable area. The outer
            // max keeps the right edge from falling left of the left one: below from 0 to 100 and
            // mapped from 120 to 150 give left = 120 and right = max(100, 120) = 120, an empty
            // clip.
            pushed.left = std::max(below.left, mapped.left);
            pushed.top = std::max(below.top, mapped.top);
            pushed.right = std::max(std::min(below.right, mapped.right), pushed.left);
            pushed.bottom = std::max(std::min(below.bottom, mapped.bottom), pushed.top);
        }
    }
    clips_.push_back(pushed);
    applyClip();
    checkCairo();
    return result;
}

int32_t GraphicsContext::PopAxisAlignedClip()
{
    // The bottom entry stays, which keeps clips_.back() valid; an unmatched pop fails and changes
    // nothing.
    if (clips_.size() <= 1)
        return kxmp::MP_FAIL;
    clips_.pop_back();
    applyClip();
    checkCairo();
    return kxmp::MP_OK;
}

int32_t GraphicsContext::GetAxisAlignedClip(MP1_RECT* returnClipRect)
{
    if (!returnClipRect)
        return kxmp::MP_FAIL;
    // Answers in the caller's current coordinates: at a scale of 2, a device clip from 0 to 100
    // comes back as 0 to 50. Under rotation the result is the bounding box of the mapped corners
    // and can be larger than the real clip.
    cairo_matrix_t inverse = toCairo(transform_);
    cairo_matrix_invert(&inverse); // SetTransform only takes invertible transforms
    const MP1_RECT& c = clips_.back();
    *returnClipRect = transformedBounds(inverse, c.left, c.top, c.right, c.bottom);
    return kxmp::MP_OK;
}

int32_t GraphicsContext::Clear(const MP1_COLOR* clearColor)
{
    if (!clearColor)
        return kxmp::MP_FAIL;
    cairo_save(cr_);
    setSourceLinear(cr_, *clearColor);
    // OVER blends, so a translucent colour lets the old pixels show through and alpha 0 changes
    // nothing. The paint reaches only as far as the current clip.
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    cairo_paint(cr_);
    cairo_restore(cr_);
    checkCairo();
    return kxmp::MP_OK;
}

int32_t GraphicsContext::EndDraw()
{
    // Makes Cairo finish pending drawing so that the pixels may be read directly from the surface.
    cairo_surface_flush(surface_);
    return kxmp::MP_OK;
}

int32_t GraphicsContext::CreateCompatibleRenderTarget(const MP1_SIZE* desiredSize,
                                                      IMpBitmapRenderTarget** bitmapRenderTarget)
{
    if (!bitmapRenderTarget)
        return kxmp::MP_FAIL;
    *bitmapRenderTarget = nullptr;
    if (!desiredSize)
        return kxmp::MP_FAIL;
    // Only the size and the factory link are passed on; this context's transform and clips do not
    // carry over.
    return bitmapRenderTarget::create(factory_, *desiredSize, bitmapRenderTarget);
}

int32_t GraphicsContext::GetBitmap(IMpBitmap** returnBitmap)
{
    if (returnBitmap)
        *returnBitmap = nullptr;
    return kxmp::MP_FAIL;
}

// --- Off-screen target -------------------------------------------------------------

int32_t bitmapRenderTarget::create(const FactoryLinkPtr& factory, const MP1_SIZE& size, IMpBitmapRenderTarget** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (!std::isfinite(size.width) || !std::isfinite(size.height))
        return kxmp::MP_FAIL;
    // Rounds up so that a fractional size still fits: 100.2 gives 101 pixels. A width of -0.5
    // rounds to zero and is accepted.
    const double width = std::ceil(size.width), height = std::ceil(size.height);
    // The range is tested in double first, because converting a double that does not fit int64_t
    // is undefined behaviour.
    if (!(width >= 0.0 && height >= 0.0 && width <= kMaxImageSide && height <= kMaxImageSide) ||
        !isValidImageSize(static_cast<int64_t>(width), static_cast<int64_t>(height)))
        return kxmp::MP_FAIL;
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return kxmp::MP_FAIL;
    }
    *out = new bitmapRenderTarget(factory, image, w, h);
    cairo_surface_destroy(image); // the context holds its own reference
    return kxmp::MP_OK;
}

bitmapRenderTarget::bitmapRenderTarget(const FactoryLinkPtr& factory, cairo_surface_t* image, int32_t width,
                                       int32_t height)
    : GraphicsContext(factory, image, MP1_RECT{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)})
{
}

int32_t bitmapRenderTarget::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    // Only the extra interface is answered here; the base handles the rest, including a null out.
    if (out && iid == KX_IID_BITMAP_RENDERTARGET_MPGUI) {
        *out = static_cast<IMpBitmapRenderTarget*>(this);
        addRef();
        return kxmp::MP_OK;
    }
    return GraphicsContext::queryInterface(iid, out);
}

int32_t bitmapRenderTarget::release()
{
    // The count is kept in a local because the member is gone after the delete.
    const int32_t count = --refCount_;
    if (count == 0)
        delete this;
    return count;
}

int32_t bitmapRenderTarget::GetBitmap(IMpBitmap** returnBitmap)
{
    if (!returnBitmap)
        return kxmp::MP_FAIL;
    // Pending drawing is flushed before the surface is handed over. The bitmap is given an added
    // reference, so the image can stay alive after the target is released.
    cairo_surface_flush(surface());
    *returnBitmap = new Bitmap(factoryLink(), cairo_surface_reference(surface()));
    return kxmp::MP_OK;
}

} // namespace kx::platform::cairo
