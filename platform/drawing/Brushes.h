#pragma once
// Brushes and gradient stop collections.
//
// Every brush sets itself as the Cairo source of the next fill, stroke or
// text (CairoBrushBase::setSource), so any brush paints any shape, outline
// or text. Colours arrive in linear light and are converted to the sRGB that
// the surfaces hold; gradients get extra stops between neighbours so they
// blend in linear light, as the contract's colours mean.
//
//   solid     one colour
//   bitmap    the image tiled, its top-left corner at the brush transform's
//             translation in device pixels (not moved by the context's
//             transform); extend modes and opacity are not applied
//   linear    position 0 at the start point, 1 at the end point, the end
//             colours extended beyond
//   radial    position 0 at centre + origin offset, 1 on the circle of
//             radiusX about the centre; radiusY is kept but not used
//
// UI thread only.

#include "platform/drawing/CairoSupport.h"
#include "sdk/MpRefCounted.h"
#include "sdk/gui/mp_drawing_api.h"

#include <cairo.h>

#include <vector>

namespace kx::platform::cairo {

class CairoBrushBase : public OwnObject {
public:
    // Makes the brush cr's source (patterns keyed to cr's current transform).
    // False when it would paint nothing; the caller then draws nothing.
    virtual bool setSource(cairo_t* cr) = 0;
};

class GradientStopCollection final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpGradientStopCollection>,
                                     public OwnObject {
public:
    GradientStopCollection(FactoryLinkPtr factory, std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP> stops);
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;
    const std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP>& stops() const { return stops_; }

private:
    FactoryLinkPtr factory_;
    std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP> stops_;
};

// Adds the stops to a Cairo gradient so that it blends in linear light:
// stops sorted by position (stable; NaN positions dropped), the range 0..1
// cut out of the piecewise-linear colour function (end colours extended), and
// between neighbours that differ, extra stops at even steps whose colours are
// mixed in linear light and converted to sRGB. No stops: a transparent pattern.
void addLinearLightStops(cairo_pattern_t* pattern, const std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP>& stops);

// The stops of a gradient brush and the Cairo pattern made of them, built
// on first use and again after the brush's geometry changes.
class GradientPattern {
public:
    explicit GradientPattern(std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP> stops) : stops_(std::move(stops)) {}
    ~GradientPattern();
    GradientPattern(const GradientPattern&) = delete;
    GradientPattern& operator=(const GradientPattern&) = delete;

    void invalidate();
    // Sets the pattern as cr's source, first making it with create (a Cairo
    // gradient of the brush's geometry) when there is none. False when
    // Cairo refused the pattern.
    template <class Create>
    bool setSource(cairo_t* cr, Create create)
    {
        if (!pattern_) {
            pattern_ = create();
            cairo_pattern_set_extend(pattern_, CAIRO_EXTEND_PAD);
            addLinearLightStops(pattern_, stops_);
        }
        if (cairo_pattern_status(pattern_) != CAIRO_STATUS_SUCCESS)
            return false;
        cairo_set_source(cr, pattern_);
        return true;
    }

private:
    std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP> stops_;
    cairo_pattern_t* pattern_ = nullptr;
};

class SolidColorBrush final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpSolidColorBrush>, public CairoBrushBase {
public:
    SolidColorBrush(FactoryLinkPtr factory, const KxmpDrawing_API::MP1_COLOR& color);
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;
    int32_t SetColor(const KxmpDrawing_API::MP1_COLOR* color) override;
    KxmpDrawing_API::MP1_COLOR GetColor() override { return color_; }
    bool setSource(cairo_t* cr) override;

private:
    FactoryLinkPtr factory_;
    KxmpDrawing_API::MP1_COLOR color_;
};

class BitmapBrush final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpBitmapBrush>, public CairoBrushBase {
public:
    // Holds its own reference to the image.
    BitmapBrush(FactoryLinkPtr factory, cairo_surface_t* image,
                const KxmpDrawing_API::MP1_BITMAP_BRUSH_PROPERTIES& properties, float translateX, float translateY);
    ~BitmapBrush() override;
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;
    // Accepted and not applied (the image always tiles).
    int32_t SetExtendModeX(KxmpDrawing_API::MP1_EXTEND_MODE) override { return kxmp::MP_OK; }
    int32_t SetExtendModeY(KxmpDrawing_API::MP1_EXTEND_MODE) override { return kxmp::MP_OK; }
    int32_t SetInterpolationMode(KxmpDrawing_API::MP1_BITMAP_INTERPOLATION_MODE) override { return kxmp::MP_OK; }
    bool setSource(cairo_t* cr) override;

private:
    FactoryLinkPtr factory_;
    cairo_surface_t* image_;
    KxmpDrawing_API::MP1_BITMAP_BRUSH_PROPERTIES properties_;
    float translateX_;
    float translateY_;
};

class LinearGradientBrush final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpLinearGradientBrush>,
                                  public CairoBrushBase {
public:
    LinearGradientBrush(FactoryLinkPtr factory, std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP> stops,
                        KxmpDrawing_API::MP1_POINT start, KxmpDrawing_API::MP1_POINT end);
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;
    // A point that is not finite is refused (MP_FAIL) and changes nothing.
    int32_t SetStartPoint(KxmpDrawing_API::MP1_POINT startPoint) override;
    int32_t SetEndPoint(KxmpDrawing_API::MP1_POINT endPoint) override;
    bool setSource(cairo_t* cr) override;

private:
    FactoryLinkPtr factory_;
    GradientPattern gradient_;
    KxmpDrawing_API::MP1_POINT start_;
    KxmpDrawing_API::MP1_POINT end_;
};

class RadialGradientBrush final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpRadialGradientBrush>,
                                  public CairoBrushBase {
public:
    RadialGradientBrush(FactoryLinkPtr factory, std::vector<KxmpDrawing_API::MP1_GRADIENT_STOP> stops,
                        const KxmpDrawing_API::MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES& properties);
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;
    // Values that are not finite are refused (MP_FAIL) and change nothing.
    int32_t SetCenter(KxmpDrawing_API::MP1_POINT center) override;
    int32_t SetGradientOriginOffset(KxmpDrawing_API::MP1_POINT gradientOriginOffset) override;
    int32_t SetRadiusX(float radiusX) override;
    int32_t SetRadiusY(float radiusY) override;
    bool setSource(cairo_t* cr) override;

private:
    FactoryLinkPtr factory_;
    GradientPattern gradient_;
    KxmpDrawing_API::MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES properties_;
};

} // namespace kx::platform::cairo
