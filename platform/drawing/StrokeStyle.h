#pragma once
// Stroke styles and how a stroke is set up on Cairo.
//
// A StrokeStyle is immutable and reference-counted; brushes and geometries
// read it through the contract's getters at every stroke, so a style of
// another origin works too. setStroke turns width and style into Cairo's
// line width, cap, join, miter limit and dash pattern.
// UI thread only.

#include "platform/drawing/CairoSupport.h"
#include "sdk/MpRefCounted.h"
#include "sdk/gui/mp_drawing_api.h"

#include <cairo.h>

#include <vector>

namespace kx::platform::generic_graphics {

class StrokeStyle final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpStrokeStyle> {
public:
    // No real pattern has more; a longer array is refused.
    static constexpr int32_t kMaxDashes = 1024;

    // A new style with one reference in *out. Refused (MP_FAIL, *out null):
    // no properties, a non-finite miter limit or dash offset, a negative
    // count, a null array with a count, a dash that is negative or not
    // finite, more than kMaxDashes, or a custom pattern whose dashes are all
    // zero (it cannot be drawn).
    static int32_t create(cairo::FactoryLinkPtr factory,
                          const KxmpDrawing_API::MP1_STROKE_STYLE_PROPERTIES* properties, const float* dashes,
                          int32_t dashesCount, KxmpDrawing_API::IMpStrokeStyle** out);

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;

    KxmpDrawing_API::MP1_CAP_STYLE GetStartCap() const override { return properties_.startCap; }
    KxmpDrawing_API::MP1_CAP_STYLE GetEndCap() const override { return properties_.endCap; }
    KxmpDrawing_API::MP1_CAP_STYLE GetDashCap() const override { return properties_.dashCap; }
    float GetMiterLimit() const override { return properties_.miterLimit; }
    KxmpDrawing_API::MP1_LINE_JOIN GetLineJoin() const override { return properties_.lineJoin; }
    float GetDashOffset() const override { return properties_.dashOffset; }
    KxmpDrawing_API::MP1_DASH_STYLE GetDashStyle() const override { return properties_.dashStyle; }
    uint32_t GetDashesCount() const override { return static_cast<uint32_t>(dashes_.size()); }
    // Copies only when dashesCount equals the stored count and is not zero.
    int32_t GetDashes(float* dashes, uint32_t dashesCount) const override;

private:
    StrokeStyle(cairo::FactoryLinkPtr factory, const KxmpDrawing_API::MP1_STROKE_STYLE_PROPERTIES& properties,
                std::vector<float> dashes);

    cairo::FactoryLinkPtr factory_;
    KxmpDrawing_API::MP1_STROKE_STYLE_PROPERTIES properties_;
    std::vector<float> dashes_;
};

} // namespace kx::platform::generic_graphics

namespace kx::platform::cairo {

// Flat gives butt, square square, round and triangle round; anything else butt.
cairo_line_cap_t lineCapFor(KxmpDrawing_API::MP1_CAP_STYLE cap);
// Bevel and round as named; miter, miter-or-bevel and anything else miter.
cairo_line_join_t lineJoinFor(KxmpDrawing_API::MP1_LINE_JOIN join);

// The dash lengths of a style at a stroke width w: solid none; dot 0, 2w;
// dash-dot 2w, 2w, 0, 2w; dash-dot-dot 2w, 2w, 0, 2w, 0, 2w; custom each dash
// times w; dash and any other value 2w, 2w. Empty for a null or solid style
// and for lengths that cannot form a pattern (all zero, negative, not finite).
std::vector<double> dashPattern(const KxmpDrawing_API::IMpStrokeStyle* style, float strokeWidth);

// Sets Cairo's stroke parameters for the current path: width (capped at
// kMaxDeviceStrokeWidth device pixels), the style's start cap for both ends,
// its join and miter limit, and its dash pattern with the style's offset
// unscaled (a pattern of more than kMaxDashPieces pieces over the path is
// drawn solid). Without a style: butt caps, miter joins, solid. False, and
// nothing set, for a negative or non-finite width.
bool setStroke(cairo_t* cr, float strokeWidth, const KxmpDrawing_API::IMpStrokeStyle* style);

} // namespace kx::platform::cairo
