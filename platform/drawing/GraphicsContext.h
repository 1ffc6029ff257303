#pragma once
// The device context on a Cairo surface, and the off-screen target.
//
// A GraphicsContext draws into a surface it is given (an image here, the
// editor window's back buffer later) through a Cairo context of its own. It
// keeps a clip stack in device coordinates (the surface's pixels, before any
// transform of this context) whose first entry is the whole drawing area, and
// the transform it applies. SetTransform replaces the transform; a clip is
// the axis-aligned bounds of the rectangle under the transform in force when
// it is pushed, intersected with the clip below it; GetAxisAlignedClip maps
// the top entry back into the current user space.
//
// Every draw and fill takes only brushes, geometries, bitmaps and text
// formats of this back-end; null or foreign ones draw nothing (the call still
// succeeds). Arguments that are not finite, negative stroke widths and
// singular transforms are refused with MP_FAIL and change nothing; a pop
// below the first entry is ignored (MP_FAIL).
//
// The class also implements the render-target interface so the off-screen
// target can share its table; a window context answers only the
// device-context id and its GetBitmap fails.
// UI thread only.

#include "platform/drawing/CairoSupport.h"
#include "sdk/gui/mp_drawing_api.h"

#include <cairo.h>

#include <vector>

namespace kx::platform::cairo {

class DrawingFactory;

class GraphicsContext : public KxmpDrawing_API::IMpBitmapRenderTarget {
public:
    // Draws into target (referenced while the context lives), clipped to
    // deviceClip. Resources it creates name factory as theirs.
    GraphicsContext(DrawingFactory& factory, cairo_surface_t* target, const KxmpDrawing_API::MP1_RECT& deviceClip);
    GraphicsContext(const FactoryLinkPtr& factory, cairo_surface_t* target,
                    const KxmpDrawing_API::MP1_RECT& deviceClip);
    virtual ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    // Lives on the stack of a drawing pass: addRef and release count nothing.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;

    int32_t CreateBitmapBrush(const KxmpDrawing_API::IMpBitmap* bitmap,
                              const KxmpDrawing_API::MP1_BITMAP_BRUSH_PROPERTIES* bitmapBrushProperties,
                              const KxmpDrawing_API::MP1_BRUSH_PROPERTIES* brushProperties,
                              KxmpDrawing_API::IMpBitmapBrush** bitmapBrush) override;
    int32_t CreateSolidColorBrush(const KxmpDrawing_API::MP1_COLOR* color,
                                  KxmpDrawing_API::IMpSolidColorBrush** solidColorBrush) override;
    int32_t CreateGradientStopCollection(const KxmpDrawing_API::MP1_GRADIENT_STOP* gradientStops,
                                         uint32_t gradientStopsCount,
                                         KxmpDrawing_API::IMpGradientStopCollection** gradientStopCollection) override;
    int32_t CreateLinearGradientBrush(
        const KxmpDrawing_API::MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES* linearGradientBrushProperties,
        const KxmpDrawing_API::MP1_BRUSH_PROPERTIES* brushProperties,
        const KxmpDrawing_API::IMpGradientStopCollection* gradientStopCollection,
        KxmpDrawing_API::IMpLinearGradientBrush** linearGradientBrush) override;
    int32_t CreateRadialGradientBrush(
        const KxmpDrawing_API::MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES* radialGradientBrushProperties,
        const KxmpDrawing_API::MP1_BRUSH_PROPERTIES* brushProperties,
        const KxmpDrawing_API::IMpGradientStopCollection* gradientStopCollection,
        KxmpDrawing_API::IMpRadialGradientBrush** radialGradientBrush) override;

    int32_t DrawLine(KxmpDrawing_API::MP1_POINT point0, KxmpDrawing_API::MP1_POINT point1,
                     const KxmpDrawing_API::IMpBrush* brush, float strokeWidth,
                     const KxmpDrawing_API::IMpStrokeStyle* strokeStyle) override;
    int32_t DrawRectangle(const KxmpDrawing_API::MP1_RECT* rect, const KxmpDrawing_API::IMpBrush* brush,
                          float strokeWidth, const KxmpDrawing_API::IMpStrokeStyle* strokeStyle) override;
    int32_t FillRectangle(const KxmpDrawing_API::MP1_RECT* rect, const KxmpDrawing_API::IMpBrush* brush) override;
    int32_t DrawRoundedRectangle(const KxmpDrawing_API::MP1_ROUNDED_RECT* roundedRect,
                                 const KxmpDrawing_API::IMpBrush* brush, float strokeWidth,
                                 const KxmpDrawing_API::IMpStrokeStyle* strokeStyle) override;
    int32_t FillRoundedRectangle(const KxmpDrawing_API::MP1_ROUNDED_RECT* roundedRect,
                                 const KxmpDrawing_API::IMpBrush* brush) override;
    int32_t DrawEllipse(const KxmpDrawing_API::MP1_ELLIPSE* ellipse, const KxmpDrawing_API::IMpBrush* brush,
                        float strokeWidth, const KxmpDrawing_API::IMpStrokeStyle* strokeStyle) override;
    int32_t FillEllipse(const KxmpDrawing_API::MP1_ELLIPSE* ellipse, const KxmpDrawing_API::IMpBrush* brush) override;
    int32_t DrawGeometry(const KxmpDrawing_API::IMpPathGeometry* geometry, const KxmpDrawing_API::IMpBrush* brush,
                         float strokeWidth, const KxmpDrawing_API::IMpStrokeStyle* strokeStyle) override;
    // The opacity brush is ignored.
    int32_t FillGeometry(const KxmpDrawing_API::IMpPathGeometry* geometry, const KxmpDrawing_API::IMpBrush* brush,
                         const KxmpDrawing_API::IMpBrush* opacityBrush) override;
    // The source rectangle is in image pixels from the top-left corner (the
    // whole image when null; the image's size at the origin for a null
    // destination); interpolation 0 is nearest-neighbour, any other bilinear.
    int32_t DrawBitmap(const KxmpDrawing_API::IMpBitmap* bitmap, const KxmpDrawing_API::MP1_RECT* destinationRectangle,
                       float opacity, int32_t interpolationMode,
                       const KxmpDrawing_API::MP1_RECT* sourceRectangle) override;
    int32_t DrawTextU(const char* utf8String, int32_t stringLength, const KxmpDrawing_API::IMpTextFormat* textFormat,
                      const KxmpDrawing_API::MP1_RECT* layoutRect, const KxmpDrawing_API::IMpBrush* brush,
                      int32_t options) override;

    int32_t SetTransform(const KxmpDrawing_API::MP1_MATRIX_3X2* transform) override;
    int32_t GetTransform(KxmpDrawing_API::MP1_MATRIX_3X2* transform) override;
    int32_t PushAxisAlignedClip(const KxmpDrawing_API::MP1_RECT* clipRect) override;
    int32_t PopAxisAlignedClip() override;
    int32_t GetAxisAlignedClip(KxmpDrawing_API::MP1_RECT* returnClipRect) override;
    // Paints the colour over the current clip, blending (source over).
    int32_t Clear(const KxmpDrawing_API::MP1_COLOR* clearColor) override;
    int32_t BeginDraw() override { return kxmp::MP_OK; }
    // Flushes the drawing to the surface.
    int32_t EndDraw() override;
    // A new off-screen target of that size (rounded up) over this factory.
    int32_t CreateCompatibleRenderTarget(const KxmpDrawing_API::MP1_SIZE* desiredSize,
                                         KxmpDrawing_API::IMpBitmapRenderTarget** bitmapRenderTarget) override;
    // Only off-screen targets have a bitmap.
    int32_t GetBitmap(KxmpDrawing_API::IMpBitmap** returnBitmap) override;

    // Back-end side.
    const FactoryLinkPtr& factoryLink() const { return factory_; }
    cairo_surface_t* surface() const { return surface_; }
    cairo_t* cairoContext() const { return cr_; }
    // The clip stack's top, in device pixels.
    KxmpDrawing_API::MP1_RECT deviceClip() const { return clips_.back(); }
    size_t clipDepth() const { return clips_.size(); }
    // How often Cairo was found in its error state and a fresh Cairo context
    // was started; stays 0 unless an argument check is missing.
    int errorRecoveries() const { return errorRecoveries_; }

private:
    template <class Build>
    int32_t fillPath(const KxmpDrawing_API::IMpBrush* brush, Build build);
    template <class Build>
    int32_t strokePath(const KxmpDrawing_API::IMpBrush* brush, float strokeWidth,
                       const KxmpDrawing_API::IMpStrokeStyle* style, Build build);
    void applyClip();
    void checkCairo();

    FactoryLinkPtr factory_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    std::vector<KxmpDrawing_API::MP1_RECT> clips_;
    KxmpDrawing_API::MP1_MATRIX_3X2 transform_{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    int errorRecoveries_ = 0;
};

// The off-screen target: a context on an image of its own, reference-counted.
class bitmapRenderTarget final : public GraphicsContext {
public:
    // One reference for the caller, or MP_FAIL (null) for a size that is not
    // finite, negative, or beyond isValidImageSize once rounded up.
    static int32_t create(const FactoryLinkPtr& factory, const KxmpDrawing_API::MP1_SIZE& size,
                          KxmpDrawing_API::IMpBitmapRenderTarget** out);

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override;
    // A new bitmap sharing the target's image: later drawing shows in it.
    int32_t GetBitmap(KxmpDrawing_API::IMpBitmap** returnBitmap) override;

private:
    bitmapRenderTarget(const FactoryLinkPtr& factory, cairo_surface_t* image, int32_t width, int32_t height);
    int32_t refCount_ = 1;
};

} // namespace kx::platform::cairo
