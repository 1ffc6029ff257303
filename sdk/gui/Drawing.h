/*
 * Gives drawing code value types to work with in place of raw interface pointers. Rendering starts
 * from a Graphics around the context: brushes come from it directly, shapes, text formats and
 * images through GetFactory, and all of them go back into its draw calls by reference. Ownership
 * differs between the two sides: resource wrappers hold counted references and may be kept between
 * renders, while Graphics_base holds a bare pointer and must not outlive its context. Copies of a
 * wrapper refer to the same resource, so a change made through one shows in the others.
 */
#pragma once
// Thin C++ wrappers over the drawing contract, for GUI modules and views.
// Each wrapper holds one counted reference (MpPtr) to its interface; a failed
// creation gives an empty wrapper (isNull()), and drawing with an empty
// brush, geometry or format passes null to the device context.
//
//   Graphics g(drawingContext);            // in OnRender
//   auto brush = g.CreateSolidColorBrush(colorFromSrgb(211, 211, 211));
//   g.FillRectangle(rect, brush);
//
// Colours built from 8-bit sRGB components go through the sRGB table, so the
// device context always receives linear light. UI thread only.

#include "sdk/gui/GammaLookupTables.h"
#include "sdk/gui/mp_drawing_api.h"
#include "sdk/mp_ptr.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KxmpDrawing {

using KxmpDrawing_API::MP1_COLOR;
using KxmpDrawing_API::MP1_ELLIPSE;
using KxmpDrawing_API::MP1_FONT_METRICS;
using KxmpDrawing_API::MP1_GRADIENT_STOP;
using KxmpDrawing_API::MP1_MATRIX_3X2;
using KxmpDrawing_API::MP1_POINT;
using KxmpDrawing_API::MP1_RECT;
using KxmpDrawing_API::MP1_ROUNDED_RECT;
using KxmpDrawing_API::MP1_SIZE;
using KxmpDrawing_API::MP1_SIZE_U;
using KxmpDrawing_API::MP1_STROKE_STYLE_PROPERTIES;

// 8-bit sRGB components to a linear colour; alpha is linear already.
inline MP1_COLOR colorFromSrgb(uint8_t r, uint8_t g, uint8_t b, float alpha = 1.0f)
{
    // Byte 0 gives 0.0 and byte 255 gives 1.0. alpha is passed through without a range check.
    return {kx_sdk::srgbByteToLinear(r), kx_sdk::srgbByteToLinear(g), kx_sdk::srgbByteToLinear(b), alpha};
}
// 0xRRGGBB in sRGB.
inline MP1_COLOR colorFromRgb(uint32_t rgb, float alpha = 1.0f)
{
    // The casts keep the low 8 bits of each shift: 0xD3A010 gives 0xD3, then 0xA0 out of 0xD3A0,
    // then 0x10, that is 211, 160, 16. Bits above the lower 24 are dropped, so an alpha byte there
    // has no effect.
    return colorFromSrgb(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb),
                         alpha);
}

// The first four numbers are the 2 x 2 part, the last two the translation, so a point maps to
// itself.
inline MP1_MATRIX_3X2 identityMatrix() { return {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}; }

// Holds one reference to an interface of the contract.
template <class Interface>
class Wrapper {
public:
    // Empty is a normal state: failed creations return it and optional stroke styles default to
    // it.
    Wrapper() = default;
    explicit Wrapper(kxmp::MpPtr<Interface> p) : p_(std::move(p)) {}

    // Lent, with no reference added: the pointer is good only while this wrapper or another holder
    // keeps the interface alive.
    Interface* get() const { return p_.get(); }
    bool isNull() const { return !p_; }
    explicit operator bool() const { return static_cast<bool>(p_); }
    // Where a creation call writes its result. The creation methods here use it only on a new,
    // empty wrapper; keep to that, so that no held reference is involved.
    Interface** put() { return p_.put(); }

protected:
    kxmp::MpPtr<Interface> p_;
};

// Any brush, as the drawing calls take it.
class BrushBase {
public:
    // Virtual so that a brush of unknown kind can be deleted through a BrushBase pointer.
    virtual ~BrushBase() = default;
    // Null for an empty brush. The pointer is lent for the draw call and carries no reference of
    // its own.
    virtual const KxmpDrawing_API::IMpBrush* brush() const = 0;
};

// Joins the typed reference with the untyped view of it, so the draw calls take a BrushBase and
// need no template.
template <class Interface>
class BrushWrapper : public Wrapper<Interface>, public BrushBase {
public:
    using Wrapper<Interface>::Wrapper;
    // this-> is needed because p_ sits in a base that depends on Interface, where plain lookup
    // does not search.
    const KxmpDrawing_API::IMpBrush* brush() const override { return this->p_.get(); }
};

// The one brush kind here whose colour can be changed after creation, which lets one brush serve
// several colours in a render.
class SolidColorBrush : public BrushWrapper<KxmpDrawing_API::IMpSolidColorBrush> {
public:
    using BrushWrapper::BrushWrapper;
    void SetColor(const MP1_COLOR& color)
    {
        // The colour must already be linear, as colorFromSrgb gives it; no conversion happens
        // here.
        if (p_)
            p_->SetColor(&color);
    }
    // An empty brush gives a default colour, which looks the same as a brush really set to it.
    MP1_COLOR GetColor() const { return p_ ? p_->GetColor() : MP1_COLOR{}; }
};

// The end points can move after creation. There is no setter for the stops, so other colours need
// a new brush.
class LinearGradientBrush : public BrushWrapper<KxmpDrawing_API::IMpLinearGradientBrush> {
public:
    using BrushWrapper::BrushWrapper;
    void SetStartPoint(MP1_POINT point)
    {
        if (p_)
            p_->SetStartPoint(point);
    }
    void SetEndPoint(MP1_POINT point)
    {
        if (p_)
            p_->SetEndPoint(point);
    }
};

// Center and radii can change after creation; the origin offset and the stops have no setter and
// are given to CreateRadialGradientBrush.
class RadialGradientBrush : public BrushWrapper<KxmpDrawing_API::IMpRadialGradientBrush> {
public:
    using BrushWrapper::BrushWrapper;
    void SetCenter(MP1_POINT center)
    {
        if (p_)
            p_->SetCenter(center);
    }
    void SetRadiusX(float radius)
    {
        if (p_)
            p_->SetRadiusX(radius);
    }
    void SetRadiusY(float radius)
    {
        if (p_)
            p_->SetRadiusY(radius);
    }
};

class BitmapBrush : public BrushWrapper<KxmpDrawing_API::IMpBitmapBrush> {
public:
    using BrushWrapper::BrushWrapper;
};

// Passed by const reference when a gradient brush is made, so one collection can serve several
// brushes of both gradient kinds.
class GradientStopCollection : public Wrapper<KxmpDrawing_API::IMpGradientStopCollection> {
public:
    using Wrapper::Wrapper;
};

// Optional in the calls that take it: the default is an empty wrapper, which passes null.
class StrokeStyle : public Wrapper<KxmpDrawing_API::IMpStrokeStyle> {
public:
    using Wrapper::Wrapper;
};

class Bitmap : public Wrapper<KxmpDrawing_API::IMpBitmap> {
public:
    using Wrapper::Wrapper;
    // 0 x 0 for an empty bitmap or a failed call, so test before dividing by a side.
    MP1_SIZE_U GetSize() const;
};

class TextFormat : public Wrapper<KxmpDrawing_API::IMpTextFormat> {
public:
    using Wrapper::Wrapper;
    // Changes the format itself, so text drawn later through any copy of this wrapper is affected
    // too.
    int32_t SetTextAlignment(KxmpDrawing_API::MP1_TEXT_ALIGNMENT alignment);
    int32_t SetParagraphAlignment(KxmpDrawing_API::MP1_PARAGRAPH_ALIGNMENT alignment);
    int32_t SetWordWrapping(KxmpDrawing_API::MP1_WORD_WRAPPING wrapping);
    // The extent of UTF-8 text; 0 x 0 on failure.
    MP1_SIZE GetTextExtentU(std::string_view utf8) const;
    MP1_FONT_METRICS GetFontMetrics() const;
};

// Takes the outline of a PathGeometry. Open gives the sink, each figure runs from BeginFigure
// through the Add calls to EndFigure, and Close finishes the outline. Of these sink calls only
// Close returns a code, so check that one.
class GeometrySink : public Wrapper<KxmpDrawing_API::IMpGeometrySink> {
public:
    using Wrapper::Wrapper;
    void BeginFigure(MP1_POINT start,
                     KxmpDrawing_API::MP1_FIGURE_BEGIN begin = KxmpDrawing_API::MP1_FIGURE_BEGIN::Filled);
    // Shorthand for the point form: BeginFigure(3, 4) starts at MP1_POINT{3, 4}.
    void BeginFigure(float x, float y,
                     KxmpDrawing_API::MP1_FIGURE_BEGIN begin = KxmpDrawing_API::MP1_FIGURE_BEGIN::Filled)
    {
        BeginFigure(MP1_POINT{x, y}, begin);
    }
    void AddLine(MP1_POINT point);
    void AddLines(const MP1_POINT* points, uint32_t count);
    void AddBezier(const KxmpDrawing_API::MP1_BEZIER_SEGMENT& bezier);
    void AddQuadraticBezier(const KxmpDrawing_API::MP1_QUADRATIC_BEZIER_SEGMENT& bezier);
    void AddArc(const KxmpDrawing_API::MP1_ARC_SEGMENT& arc);
    // The default joins the last point back to the start; pass another value for a line that stays
    // open.
    void EndFigure(KxmpDrawing_API::MP1_FIGURE_END end = KxmpDrawing_API::MP1_FIGURE_END::Closed);
    // Through the second sink form; nothing when the sink lacks it.
    void SetFillMode(KxmpDrawing_API::MP1_FILL_MODE mode);
    int32_t Close();
};

class PathGeometry : public Wrapper<KxmpDrawing_API::IMpPathGeometry> {
public:
    using Wrapper::Wrapper;
    GeometrySink Open();
    // With the defaults this tests a stroke 1 wide, with null for both style and transform.
    bool StrokeContainsPoint(MP1_POINT point, float strokeWidth = 1.0f, const StrokeStyle& style = {},
                             const MP1_MATRIX_3X2* worldTransform = nullptr) const;
    bool FillContainsPoint(MP1_POINT point, const MP1_MATRIX_3X2* worldTransform = nullptr) const;
    // 0,0,0,0 on failure.
    MP1_RECT GetWidenedBounds(float strokeWidth = 1.0f, const StrokeStyle& style = {},
                              const MP1_MATRIX_3X2* worldTransform = nullptr) const;
};

// The drawing factory. GetFactory of a resource does not add a reference; the
// wrapper adds its own.
class Factory : public Wrapper<KxmpDrawing_API::IMpFactory> {
public:
    Factory() = default;
    explicit Factory(KxmpDrawing_API::IMpFactory* factory) : Wrapper(kxmp::MpPtr<KxmpDrawing_API::IMpFactory>(factory)) {}

    PathGeometry CreatePathGeometry() const;
    TextFormat CreateTextFormat(const char* fontFamilyName, float fontSize,
                                KxmpDrawing_API::MP1_FONT_WEIGHT weight = KxmpDrawing_API::MP1_FONT_WEIGHT::Normal,
                                KxmpDrawing_API::MP1_FONT_STYLE style = KxmpDrawing_API::MP1_FONT_STYLE::Normal,
                                KxmpDrawing_API::MP1_FONT_STRETCH stretch = KxmpDrawing_API::MP1_FONT_STRETCH::Normal) const;
    // The size is passed on unchecked; if the factory refuses it, the bitmap is empty.
    Bitmap CreateImage(int32_t width, int32_t height) const;
    Bitmap LoadImageU(const char* uri) const;
    // Both arguments are lent for the call only: the dashes are a local copy that ends with it.
    StrokeStyle CreateStrokeStyle(const MP1_STROKE_STYLE_PROPERTIES& properties, std::vector<float> dashes = {}) const;
    // Empty past the last family or without the second factory form.
    std::string GetFontFamilyName(int32_t index) const;
};

// Drawing through a device context that the caller keeps alive (OnRender's
// argument lives for the call).
class Graphics_base {
public:
    // Adds no reference. A null context is accepted, and the calls then draw nothing and create
    // empty wrappers.
    explicit Graphics_base(KxmpDrawing_API::IMpDeviceContext* context) : context_(context) {}

    KxmpDrawing_API::IMpDeviceContext* get() const { return context_; }
    Factory GetFactory() const;

    SolidColorBrush CreateSolidColorBrush(const MP1_COLOR& color) const;
    GradientStopCollection CreateGradientStopCollection(const std::vector<MP1_GRADIENT_STOP>& stops) const;
    LinearGradientBrush CreateLinearGradientBrush(const GradientStopCollection& stops, MP1_POINT start,
                                                  MP1_POINT end) const;
    RadialGradientBrush CreateRadialGradientBrush(const GradientStopCollection& stops, MP1_POINT center,
                                                  MP1_POINT originOffset, float radiusX, float radiusY) const;
    BitmapBrush CreateBitmapBrush(const Bitmap& bitmap) const;

    void DrawLine(MP1_POINT from, MP1_POINT to, const BrushBase& brush, float strokeWidth = 1.0f,
                  const StrokeStyle& style = {});
    void DrawRectangle(const MP1_RECT& rect, const BrushBase& brush, float strokeWidth = 1.0f,
                       const StrokeStyle& style = {});
    void FillRectangle(const MP1_RECT& rect, const BrushBase& brush);
    void DrawRoundedRectangle(const MP1_ROUNDED_RECT& rect, const BrushBase& brush, float strokeWidth = 1.0f,
                              const StrokeStyle& style = {});
    void FillRoundedRectangle(const MP1_ROUNDED_RECT& rect, const BrushBase& brush);
    void DrawEllipse(const MP1_ELLIPSE& ellipse, const BrushBase& brush, float strokeWidth = 1.0f,
                     const StrokeStyle& style = {});
    void FillEllipse(const MP1_ELLIPSE& ellipse, const BrushBase& brush);
    void DrawGeometry(const PathGeometry& geometry, const BrushBase& brush, float strokeWidth = 1.0f,
                      const StrokeStyle& style = {});
    void FillGeometry(const PathGeometry& geometry, const BrushBase& brush);
    // opacity follows source, so drawing a whole bitmap still needs a source rectangle, which
    // GetSize can supply.
    void DrawBitmap(const Bitmap& bitmap, const MP1_RECT& destination, const MP1_RECT& source, float opacity = 1.0f,
                    int32_t interpolationMode = 1);
    void DrawTextU(std::string_view utf8, const TextFormat& format, const MP1_RECT& layoutRect,
                   const BrushBase& brush, int32_t options = 0);

    // The transform stays on the context after this object is gone. To change it for a while, keep
    // the result of GetTransform and set it again afterwards.
    void SetTransform(const MP1_MATRIX_3X2& transform);
    MP1_MATRIX_3X2 GetTransform() const;
    void PushAxisAlignedClip(const MP1_RECT& clip);
    void PopAxisAlignedClip();
    MP1_RECT GetAxisAlignedClip() const;
    void Clear(const MP1_COLOR& color);

protected:
    // Not owned. Copies share the context, and with it the transform and the clips.
    KxmpDrawing_API::IMpDeviceContext* context_;
};

// Adds nothing to Graphics_base but the name that drawing code uses.
class Graphics : public Graphics_base {
public:
    using Graphics_base::Graphics_base;
};

} // namespace KxmpDrawing
