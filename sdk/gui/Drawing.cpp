/*
 * Forwards the wrapper calls to the drawing interfaces, turning references, views and vectors into
 * the pointers and lengths these take. Graphics_base makes brushes and gradient stops from its
 * context and reaches the Factory, which makes geometries, text formats, bitmaps and stroke
 * styles. Creation fills a fresh local wrapper through put() and empties it unless the call
 * returns MP_OK, so callers test isNull() instead of a code. Where a null pointer is tested, the
 * call is skipped and the result is a neutral value such as false, the identity matrix or MP_FAIL.
 * Draw calls return nothing, so their caller learns of no failure.
 */
#include "sdk/gui/Drawing.h"

#include <limits>

namespace KxmpDrawing {

using namespace KxmpDrawing_API;

namespace {

// Lengths cross the contract as int32; longer texts are cut.
int32_t clampedLength(std::size_t size)
{
    // The comparison is done in size_t before the cast, so a size of 3000000000 gives 2147483647
    // and not a negative length.
    constexpr std::size_t maxLength = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(size < maxLength ? size : maxLength);
}

} // namespace

MP1_SIZE_U Bitmap::GetSize() const
{
    MP1_SIZE_U size{0, 0};
    // A failed call may have written part of size, so it is set back to 0 x 0. An empty wrapper
    // skips the call and keeps the initial zeros.
    if (p_ && p_->GetSize(&size) != kxmp::MP_OK)
        size = {0, 0};
    return size;
}

int32_t TextFormat::SetTextAlignment(MP1_TEXT_ALIGNMENT alignment)
{
    // MP_FAIL also stands for an empty wrapper; otherwise the format's own code is passed on.
    return p_ ? p_->SetTextAlignment(alignment) : kxmp::MP_FAIL;
}

int32_t TextFormat::SetParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT alignment)
{
    return p_ ? p_->SetParagraphAlignment(alignment) : kxmp::MP_FAIL;
}

int32_t TextFormat::SetWordWrapping(MP1_WORD_WRAPPING wrapping)
{
    return p_ ? p_->SetWordWrapping(wrapping) : kxmp::MP_FAIL;
}

MP1_SIZE TextFormat::GetTextExtentU(std::string_view utf8) const
{
    MP1_SIZE size{0.0f, 0.0f};
    // The length goes along with the pointer because a string_view need not end in a zero byte. It
    // counts bytes, not characters.
    if (p_ && p_->GetTextExtentU(utf8.data(), clampedLength(utf8.size()), &size) != kxmp::MP_OK)
        size = {0.0f, 0.0f};
    return size;
}

MP1_FONT_METRICS TextFormat::GetFontMetrics() const
{
    MP1_FONT_METRICS metrics{};
    // An empty wrapper and a failed call both give default metrics, so a caller cannot tell the
    // two apart.
    if (p_ && p_->GetFontMetrics(&metrics) != kxmp::MP_OK)
        metrics = {};
    return metrics;
}

void GeometrySink::BeginFigure(MP1_POINT start, MP1_FIGURE_BEGIN begin)
{
    if (p_)
        p_->BeginFigure(start, begin);
}

void GeometrySink::AddLine(MP1_POINT point)
{
    if (p_)
        p_->AddLine(point);
}

void GeometrySink::AddLines(const MP1_POINT* points, uint32_t count)
{
    // Null points and a zero count stop here, so the sink gets a non-null array with at least one
    // point.
    if (p_ && points != nullptr && count > 0)
        p_->AddLines(points, count);
}

void GeometrySink::AddBezier(const MP1_BEZIER_SEGMENT& bezier)
{
    if (p_)
        p_->AddBezier(&bezier);
}

void GeometrySink::AddQuadraticBezier(const MP1_QUADRATIC_BEZIER_SEGMENT& bezier)
{
    if (p_)
        p_->AddQuadraticBezier(&bezier);
}

void GeometrySink::AddArc(const MP1_ARC_SEGMENT& arc)
{
    if (p_)
        p_->AddArc(&arc);
}

void GeometrySink::EndFigure(MP1_FIGURE_END end)
{
    if (p_)
        p_->EndFigure(end);
}

void GeometrySink::SetFillMode(MP1_FILL_MODE mode)
{
    // The fill mode belongs to the second sink interface, which is queried on each call; sink2
    // holds it only until the end of this if statement.
    if (auto sink2 = kxmp::MpPtr<IMpGeometrySink2>::query(p_, KX_IID_GEOMETRYSINK2_MPGUI))
        sink2->SetFillMode(mode);
}

int32_t GeometrySink::Close()
{
    return p_ ? p_->Close() : kxmp::MP_FAIL;
}

GeometrySink PathGeometry::Open()
{
    GeometrySink sink;
    // After a failure the sink is empty. Figures can still be sent to it without effect, and Close
    // then returns MP_FAIL, which is where the caller can notice.
    if (p_ && p_->Open(sink.put()) != kxmp::MP_OK)
        sink = {};
    return sink;
}

bool PathGeometry::StrokeContainsPoint(MP1_POINT point, float strokeWidth, const StrokeStyle& style,
                                       const MP1_MATRIX_3X2* worldTransform) const
{
    bool contains = false;
    // True needs a geometry, a call that returns MP_OK and a hit, so a failed test reads as a
    // miss.
    return p_ && p_->StrokeContainsPoint(point, strokeWidth, style.get(), worldTransform, &contains) == kxmp::MP_OK &&
           contains;
}

bool PathGeometry::FillContainsPoint(MP1_POINT point, const MP1_MATRIX_3X2* worldTransform) const
{
    bool contains = false;
    return p_ && p_->FillContainsPoint(point, worldTransform, &contains) == kxmp::MP_OK && contains;
}

MP1_RECT PathGeometry::GetWidenedBounds(float strokeWidth, const StrokeStyle& style,
                                        const MP1_MATRIX_3X2* worldTransform) const
{
    MP1_RECT bounds{};
    // Emptied again on failure so that no partly written rectangle gets out.
    if (p_ && p_->GetWidenedBounds(strokeWidth, style.get(), worldTransform, &bounds) != kxmp::MP_OK)
        bounds = {};
    return bounds;
}

PathGeometry Factory::CreatePathGeometry() const
{
    PathGeometry geometry;
    if (p_ && p_->CreatePathGeometry(geometry.put()) != kxmp::MP_OK)
        geometry = {};
    return geometry;
}

TextFormat Factory::CreateTextFormat(const char* fontFamilyName, float fontSize, MP1_FONT_WEIGHT weight,
                                     MP1_FONT_STYLE style, MP1_FONT_STRETCH stretch) const
{
    TextFormat format;
    // The size moves behind the stretch in the interface's argument order. The two null arguments
    // are fixed here and cannot be set through the wrapper.
    if (p_ && p_->CreateTextFormat(fontFamilyName, nullptr, weight, style, stretch, fontSize, nullptr, format.put()) !=
                  kxmp::MP_OK)
        format = {};
    return format;
}

Bitmap Factory::CreateImage(int32_t width, int32_t height) const
{
    Bitmap bitmap;
    if (p_ && p_->CreateImage(width, height, bitmap.put()) != kxmp::MP_OK)
        bitmap = {};
    return bitmap;
}

Bitmap Factory::LoadImageU(const char* uri) const
{
    Bitmap bitmap;
    if (p_ && p_->LoadImageU(uri, bitmap.put()) != kxmp::MP_OK)
        bitmap = {};
    return bitmap;
}

StrokeStyle Factory::CreateStrokeStyle(const MP1_STROKE_STYLE_PROPERTIES& properties, std::vector<float> dashes) const
{
    StrokeStyle style;
    // Without dashes the call gets a null array and length 0, whatever data() of an empty vector
    // would return.
    if (p_ && p_->CreateStrokeStyle(&properties, dashes.empty() ? nullptr : dashes.data(),
                                    clampedLength(dashes.size()), style.put()) != kxmp::MP_OK)
        style = {};
    return style;
}

std::string Factory::GetFontFamilyName(int32_t index) const
{
    auto factory2 = kxmp::MpPtr<IMpFactory2>::query(p_, KX_IID_FACTORY2_MPGUI);
    kxmp_sdk::MpString name;
    // A missing second interface, a failed call and an index the factory rejects all end in an
    // empty string, so the caller cannot tell them apart.
    if (!factory2 || factory2->GetFontFamilyName(index, &name) != kxmp::MP_OK)
        return {};
    return name.str();
}

Factory Graphics_base::GetFactory() const
{
    // Stays null without a context. The Factory built from it is then empty, and its creation
    // calls give empty wrappers in turn.
    IMpFactory* factory = nullptr;
    if (context_)
        context_->GetFactory(&factory);
    return Factory(factory);
}

SolidColorBrush Graphics_base::CreateSolidColorBrush(const MP1_COLOR& color) const
{
    SolidColorBrush brush;
    if (context_ && context_->CreateSolidColorBrush(&color, brush.put()) != kxmp::MP_OK)
        brush = {};
    return brush;
}

GradientStopCollection Graphics_base::CreateGradientStopCollection(const std::vector<MP1_GRADIENT_STOP>& stops) const
{
    GradientStopCollection collection;
    // With no stops the context is not called and the collection stays empty. The clamped count is
    // never negative, so the cast to uint32_t keeps its value.
    if (context_ && !stops.empty() &&
        context_->CreateGradientStopCollection(stops.data(), static_cast<uint32_t>(clampedLength(stops.size())),
                                               collection.put()) != kxmp::MP_OK)
        collection = {};
    return collection;
}

LinearGradientBrush Graphics_base::CreateLinearGradientBrush(const GradientStopCollection& stops, MP1_POINT start,
                                                             MP1_POINT end) const
{
    const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES properties{start, end};
    // Fixed for gradient and bitmap brushes made here; the identity leaves start and end where the
    // caller put them.
    const MP1_BRUSH_PROPERTIES brushProperties{1.0f, identityMatrix()};
    LinearGradientBrush brush;
    // An empty collection is not stopped here: its null pointer goes to the context, and the
    // returned code decides whether the brush is kept.
    if (context_ && context_->CreateLinearGradientBrush(&properties, &brushProperties, stops.get(), brush.put()) !=
                        kxmp::MP_OK)
        brush = {};
    return brush;
}

RadialGradientBrush Graphics_base::CreateRadialGradientBrush(const GradientStopCollection& stops, MP1_POINT center,
                                                             MP1_POINT originOffset, float radiusX, float radiusY) const
{
    const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES properties{center, originOffset, radiusX, radiusY};
    const MP1_BRUSH_PROPERTIES brushProperties{1.0f, identityMatrix()};
    RadialGradientBrush brush;
    if (context_ && context_->CreateRadialGradientBrush(&properties, &brushProperties, stops.get(), brush.put()) !=
                        kxmp::MP_OK)
        brush = {};
    return brush;
}

BitmapBrush Graphics_base::CreateBitmapBrush(const Bitmap& bitmap) const
{
    // Clamp on both axes extends the edge pixels instead of tiling the image. A caller cannot
    // choose another mode through this wrapper.
    const MP1_BITMAP_BRUSH_PROPERTIES properties{MP1_EXTEND_MODE::Clamp, MP1_EXTEND_MODE::Clamp,
                                                 MP1_BITMAP_INTERPOLATION_MODE::Linear};
    const MP1_BRUSH_PROPERTIES brushProperties{1.0f, identityMatrix()};
    BitmapBrush brush;
    if (context_ && context_->CreateBitmapBrush(bitmap.get(), &properties, &brushProperties, brush.put()) != kxmp::MP_OK)
        brush = {};
    return brush;
}

void Graphics_base::DrawLine(MP1_POINT from, MP1_POINT to, const BrushBase& brush, float strokeWidth,
                             const StrokeStyle& style)
{
    // brush() is virtual and gives the common brush interface for whichever kind was passed;
    // style.get() is null for the default style.
    if (context_)
        context_->DrawLine(from, to, brush.brush(), strokeWidth, style.get());
}

void Graphics_base::DrawRectangle(const MP1_RECT& rect, const BrushBase& brush, float strokeWidth,
                                  const StrokeStyle& style)
{
    if (context_)
        context_->DrawRectangle(&rect, brush.brush(), strokeWidth, style.get());
}

void Graphics_base::FillRectangle(const MP1_RECT& rect, const BrushBase& brush)
{
    if (context_)
        context_->FillRectangle(&rect, brush.brush());
}

void Graphics_base::DrawRoundedRectangle(const MP1_ROUNDED_RECT& rect, const BrushBase& brush, float strokeWidth,
                                         const StrokeStyle& style)
{
    if (context_)
        context_->DrawRoundedRectangle(&rect, brush.brush(), strokeWidth, style.get());
}

void Graphics_base::FillRoundedRectangle(const MP1_ROUNDED_RECT& rect, const BrushBase& brush)
{
    if (context_)
        context_->FillRoundedRectangle(&rect, brush.brush());
}

void Graphics_base::DrawEllipse(const MP1_ELLIPSE& ellipse, const BrushBase& brush, float strokeWidth,
                                const StrokeStyle& style)
{
    if (context_)
        context_->DrawEllipse(&ellipse, brush.brush(), strokeWidth, style.get());
}

void Graphics_base::FillEllipse(const MP1_ELLIPSE& ellipse, const BrushBase& brush)
{
    if (context_)
        context_->FillEllipse(&ellipse, brush.brush());
}

void Graphics_base::DrawGeometry(const PathGeometry& geometry, const BrushBase& brush, float strokeWidth,
                                 const StrokeStyle& style)
{
    if (context_)
        context_->DrawGeometry(geometry.get(), brush.brush(), strokeWidth, style.get());
}

void Graphics_base::FillGeometry(const PathGeometry& geometry, const BrushBase& brush)
{
    // The interface takes a third argument that the wrapper does not expose; it is null on every
    // call.
    if (context_)
        context_->FillGeometry(geometry.get(), brush.brush(), nullptr);
}

void Graphics_base::DrawBitmap(const Bitmap& bitmap, const MP1_RECT& destination, const MP1_RECT& source,
                               float opacity, int32_t interpolationMode)
{
    // The order changes here: the wrapper takes both rectangles first, the interface takes source
    // last. Neither rectangle can be null.
    if (context_)
        context_->DrawBitmap(bitmap.get(), &destination, opacity, interpolationMode, &source);
}

void Graphics_base::DrawTextU(std::string_view utf8, const TextFormat& format, const MP1_RECT& layoutRect,
                              const BrushBase& brush, int32_t options)
{
    if (context_)
        context_->DrawTextU(utf8.data(), clampedLength(utf8.size()), format.get(), &layoutRect, brush.brush(), options);
}

void Graphics_base::SetTransform(const MP1_MATRIX_3X2& transform)
{
    if (context_)
        context_->SetTransform(&transform);
}

MP1_MATRIX_3X2 Graphics_base::GetTransform() const
{
    // Without a context the caller still gets a usable matrix, so saving and restoring a transform
    // needs no extra test.
    MP1_MATRIX_3X2 transform = identityMatrix();
    if (context_)
        context_->GetTransform(&transform);
    return transform;
}

void Graphics_base::PushAxisAlignedClip(const MP1_RECT& clip)
{
    // The clip is kept by the context and not by this object, so each push needs its own pop, on
    // early returns too.
    if (context_)
        context_->PushAxisAlignedClip(&clip);
}

void Graphics_base::PopAxisAlignedClip()
{
    if (context_)
        context_->PopAxisAlignedClip();
}

MP1_RECT Graphics_base::GetAxisAlignedClip() const
{
    // Without a context this reads as an empty rectangle, not as an unlimited clip.
    MP1_RECT clip{};
    if (context_)
        context_->GetAxisAlignedClip(&clip);
    return clip;
}

void Graphics_base::Clear(const MP1_COLOR& color)
{
    if (context_)
        context_->Clear(&color);
}

} // namespace KxmpDrawing
