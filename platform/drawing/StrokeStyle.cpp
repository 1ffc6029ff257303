/*
 * Validates and stores stroke properties, and translates a style into Cairo's stroke parameters.
 * create checks its input before the object is made and copies the dashes, so the caller's array
 * may go away. setStroke reads a style through its getters, has dashPattern scale the dashes and
 * weighs them against the length of the current path, so the path must already be on the context
 * when it is called.
 */
#include "platform/drawing/StrokeStyle.h"

#include <algorithm>
#include <cmath>

namespace kx::platform::generic_graphics {

using namespace KxmpDrawing_API;

int32_t StrokeStyle::create(cairo::FactoryLinkPtr factory, const MP1_STROKE_STYLE_PROPERTIES* properties,
                            const float* dashes, int32_t dashesCount, IMpStrokeStyle** out)
{
    if (!out)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (!properties || !std::isfinite(properties->miterLimit) || !std::isfinite(properties->dashOffset))
        return kxmp::MP_FAIL;
    if (dashesCount < 0 || dashesCount > kMaxDashes || (dashesCount > 0 && !dashes))
        return kxmp::MP_FAIL;

    // A null array gets here only with a count of zero, which gives an empty range.
    std::vector<float> copied(dashes, dashes + dashesCount);
    // Summed in double: 1024 dashes near the float maximum would overflow a float.
    double sum = 0.0;
    for (float d : copied) {
        if (!std::isfinite(d) || d < 0.0f)
            return kxmp::MP_FAIL;
        sum += d;
    }
    // A custom style without dashes passes; dashPattern later gives no pattern for it, so it
    // strokes solid.
    if (properties->dashStyle == MP1_DASH_STYLE::Custom && !copied.empty() && !(sum > 0.0))
        return kxmp::MP_FAIL;

    *out = new StrokeStyle(std::move(factory), *properties, std::move(copied));
    return kxmp::MP_OK;
}

StrokeStyle::StrokeStyle(cairo::FactoryLinkPtr factory, const MP1_STROKE_STYLE_PROPERTIES& properties,
                         std::vector<float> dashes)
    : factory_(std::move(factory)), properties_(properties), dashes_(std::move(dashes))
{
}

int32_t StrokeStyle::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_STROKESTYLE_MPGUI);
}

int32_t StrokeStyle::GetFactory(IMpFactory** factory)
{
    return cairo::answerFactory(factory_, factory);
}

int32_t StrokeStyle::GetDashes(float* dashes, uint32_t dashesCount) const
{
    // The count must match exactly, so a caller asks GetDashesCount first; a style without dashes
    // answers MP_FAIL.
    if (!dashes || dashesCount == 0 || dashesCount != dashes_.size())
        return kxmp::MP_FAIL;
    std::copy(dashes_.begin(), dashes_.end(), dashes);
    return kxmp::MP_OK;
}

} // namespace kx::platform::generic_graphics

namespace kx::platform::cairo {

using namespace KxmpDrawing_API;

cairo_line_cap_t lineCapFor(MP1_CAP_STYLE cap)
{
    switch (cap) {
    case MP1_CAP_STYLE::Square:
        return CAIRO_LINE_CAP_SQUARE;
    case MP1_CAP_STYLE::Round:
    // Cairo has no triangular cap.
    case MP1_CAP_STYLE::Triangle:
        return CAIRO_LINE_CAP_ROUND;
    default:
        return CAIRO_LINE_CAP_BUTT;
    }
}

cairo_line_join_t lineJoinFor(MP1_LINE_JOIN join)
{
    switch (join) {
    case MP1_LINE_JOIN::Bevel:
        return CAIRO_LINE_JOIN_BEVEL;
    case MP1_LINE_JOIN::Round:
        return CAIRO_LINE_JOIN_ROUND;
    default:
        return CAIRO_LINE_JOIN_MITER;
    }
}

std::vector<double> dashPattern(const IMpStrokeStyle* style, float strokeWidth)
{
    if (!style)
        return {};
    const double w = strokeWidth;
    std::vector<double> pattern;
    switch (style->GetDashStyle()) {
    case MP1_DASH_STYLE::Solid:
        return {};
    case MP1_DASH_STYLE::Dot:
        // A dash of length zero shows nothing but its caps: with round caps and w = 3, dots 3 wide
        // repeat every 6 units.
        pattern = {0.0, 2 * w};
        break;
    case MP1_DASH_STYLE::DashDot:
        pattern = {2 * w, 2 * w, 0.0, 2 * w};
        break;
    case MP1_DASH_STYLE::DashDotDot:
        pattern = {2 * w, 2 * w, 0.0, 2 * w, 0.0, 2 * w};
        break;
    case MP1_DASH_STYLE::Custom: {
        // Read through the contract: the style may come from elsewhere.
        const uint32_t count = style->GetDashesCount();
        if (count == 0 || count > generic_graphics::StrokeStyle::kMaxDashes)
            return {};
        std::vector<float> dashes(count);
        if (style->GetDashes(dashes.data(), count) != kxmp::MP_OK)
            return {};
        for (float d : dashes)
            pattern.push_back(d * w);
        break;
    }
    default:
        pattern = {2 * w, 2 * w};
        break;
    }
    // Checked after scaling, since the width matters as well: at width 0 the sum is 0 and the
    // stroke is solid. Cairo would put the context into an error state for a negative or all-zero
    // pattern.
    double sum = 0.0;
    for (double d : pattern) {
        if (!std::isfinite(d) || d < 0.0)
            return {};
        sum += d;
    }
    if (!(sum > 0.0) || !std::isfinite(sum))
        return {};
    return pattern;
}

namespace {

// An upper bound of the current path's length in user space: the control
// polygon of a curve is never shorter than the curve.
double pathLengthBound(cairo_t* cr)
{
    // Cairo hands back a path object even on failure, with the error in its status, so it is
    // destroyed in either case.
    cairo_path_t* path = cairo_copy_path(cr);
    double length = 0.0;
    double x = 0.0, y = 0.0, startX = 0.0, startY = 0.0;
    auto step = [&](double nx, double ny) {
        length += std::hypot(nx - x, ny - y);
        x = nx;
        y = ny;
    };
    if (path->status == CAIRO_STATUS_SUCCESS) {
        // A header's length counts itself and the points after it, so this step lands on the next
        // header.
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            const cairo_path_data_t* d = &path->data[i];
            switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
                x = startX = d[1].point.x;
                y = startY = d[1].point.y;
                break;
            case CAIRO_PATH_LINE_TO:
                step(d[1].point.x, d[1].point.y);
                break;
            case CAIRO_PATH_CURVE_TO:
                step(d[1].point.x, d[1].point.y);
                step(d[2].point.x, d[2].point.y);
                step(d[3].point.x, d[3].point.y);
                break;
            // Closing draws a line back to the start of the subpath, which counts towards the
            // length.
            case CAIRO_PATH_CLOSE_PATH:
                step(startX, startY);
                break;
            }
        }
    }
    cairo_path_destroy(path);
    return length;
}

} // namespace

bool setStroke(cairo_t* cr, float strokeWidth, const IMpStrokeStyle* style)
{
    if (!std::isfinite(strokeWidth) || strokeWidth < 0.0f)
        return false;

    double width = strokeWidth;
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    double smallest = 0.0, largest = 0.0;
    matrixStretch(ctm, smallest, largest);
    // The cap is in device pixels, the width in user units: with a largest stretch of 2, the width
    // is held to half the cap. A stretch of 0 never enters the branch, so nothing is divided by
    // zero.
    if (width * largest > kMaxDeviceStrokeWidth)
        width = kMaxDeviceStrokeWidth / largest;
    cairo_set_line_width(cr, width);

    cairo_set_line_cap(cr, style ? lineCapFor(style->GetStartCap()) : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, style ? lineJoinFor(style->GetLineJoin()) : CAIRO_LINE_JOIN_MITER);
    const float miter = style ? style->GetMiterLimit() : 10.0f;
    // Cairo compares this limit with the ratio of miter length to line width, which is at least 1.
    cairo_set_miter_limit(cr, std::isfinite(miter) ? std::max(1.0f, miter) : 10.0f);

    // Scaled by the capped width, so dashes keep their proportion to the line actually drawn.
    const std::vector<double> dashes = dashPattern(style, static_cast<float>(width));
    const float offset = style ? style->GetDashOffset() : 0.0f;
    bool dashed = !dashes.empty() && std::isfinite(offset);
    if (dashed) {
        double period = 0.0;
        for (double d : dashes)
            period += d;
        // Estimates the dashes and gaps along the path: a length of 1000 with the pattern 2, 2 has
        // period 4 and gives 1000 / 4 * 2 = 500 pieces. Beyond the limit the stroke goes solid,
        // which bounds the work for long paths with tiny dashes.
        const double pieces = pathLengthBound(cr) / period * static_cast<double>(dashes.size());
        dashed = pieces <= kMaxDashPieces;
    }
    // The dash setting stays on the context between strokes, so a solid stroke has to clear it
    // explicitly.
    if (dashed)
        cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), offset);
    else
        cairo_set_dash(cr, nullptr, 0, 0.0);
    return true;
}

} // namespace kx::platform::cairo
