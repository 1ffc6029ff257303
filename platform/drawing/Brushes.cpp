/*
 * Turns brush settings into Cairo sources that a caller installs just before drawing. Gradient
 * brushes keep their stops in a GradientPattern, which builds its Cairo pattern at the first
 * setSource and reuses it until a setter invalidates it; the stops themselves pass through
 * addLinearLightStops, which places extra ones by recursive halving. The bitmap brush builds a new
 * pattern on each call, because its mapping depends on the context's transform at that moment. A
 * solid brush has nothing to cache and passes its colour straight on.
 */
#include "platform/drawing/Brushes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kx::platform::cairo {

using namespace KxmpDrawing_API;

namespace {

// Extra stops go where blending the sRGB values of their neighbours would be
// off the linear-light blend by more than half an 8-bit level: dense near
// dark ends, where the sRGB curve is steep, sparse elsewhere.
constexpr double kStopTolerance = 0.5 / 255.0;
// Twelve halvings allow at most 4095 extra stops in a segment, the closest ones 1/4096 of its
// length apart.
constexpr int kMaxRefinements = 12; // halvings of one segment
// Shared by the segments of a gradient, and just above what one segment can use. Segment end stops
// are not counted against it.
constexpr int kMaxExtraStops = 4096; // per gradient

MP1_COLOR mix(const MP1_COLOR& a, const MP1_COLOR& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

struct SurfaceColour {
    double r, g, b, a;
};

// Alpha is coverage rather than light, so it is clamped but does not go through the colour curve.
SurfaceColour toSurface(const MP1_COLOR& c)
{
    return {linearToSurface(c.r), linearToSurface(c.g), linearToSurface(c.b), clampUnit(c.a)};
}

void addStop(cairo_pattern_t* pattern, double offset, const SurfaceColour& c)
{
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, c.a);
}

// Compares the true colour halfway with the average Cairo would show there, and splits the segment
// if they differ visibly. From black to white the true middle is about 0.735 in sRGB against an
// average of 0.5, so a stop is added and both halves are tested in turn.
template <class ColourAt>
void refine(cairo_pattern_t* pattern, const ColourAt& colourAt, double lo, double hi, const SurfaceColour& atLo,
            const SurfaceColour& atHi, int depth, int& budget)
{
    if (depth == 0 || budget <= 0)
        return;
    const double mid = 0.5 * (lo + hi);
    const SurfaceColour atMid = toSurface(colourAt(mid));
    const double error = std::max({std::fabs(atMid.r - 0.5 * (atLo.r + atHi.r)), std::fabs(atMid.g - 0.5 * (atLo.g + atHi.g)),
                                   std::fabs(atMid.b - 0.5 * (atLo.b + atHi.b)), std::fabs(atMid.a - 0.5 * (atLo.a + atHi.a))});
    // Written as a negation so that a NaN error ends the recursion too.
    if (!(error > kStopTolerance))
        return;
    // The budget is passed by reference, so what the left half spends is gone for the right half.
    // When it runs out, the remaining parts stay as plain Cairo blends.
    --budget;
    refine(pattern, colourAt, lo, mid, atLo, atMid, depth - 1, budget);
    // Added between the two recursive calls so that stops come out in rising order of offset.
    addStop(pattern, mid, atMid);
    refine(pattern, colourAt, mid, hi, atMid, atHi, depth - 1, budget);
}

// A gradient setter: stores a finite value and drops the pattern built from
// the old one.
template <class T>
int32_t updateGradient(T& field, const T& value, GradientPattern& gradient)
{
    // A refused value leaves both the field and the cached pattern as they were. After a store the
    // pattern has to go, or setSource would keep painting the old geometry.
    if (!isFinite(value))
        return kxmp::MP_FAIL;
    field = value;
    gradient.invalidate();
    return kxmp::MP_OK;
}

} // namespace

void addLinearLightStops(cairo_pattern_t* pattern, const std::vector<MP1_GRADIENT_STOP>& input)
{
    std::vector<MP1_GRADIENT_STOP> stops;
    // NaN would break the ordering that the sort relies on, and infinite positions are kept for
    // the extensions made below.
    for (const MP1_GRADIENT_STOP& s : input)
        if (std::isfinite(s.position))
            stops.push_back(s);
    // The loop below takes the first and last stop, so there must be at least one.
    if (stops.empty())
        return;
    // Stability matters for stops at equal positions: their input order decides which colour lies
    // on which side of a hard edge.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const MP1_GRADIENT_STOP& a, const MP1_GRADIENT_STOP& b) { return a.position < b.position; });

    // Segments of the list extended by its end colours to either side, each
    // cut to 0..1. A zero-length segment inside is a hard edge: its two
    // colours arrive as the ends of its neighbours.
    int budget = kMaxExtraStops;
    constexpr float inf = std::numeric_limits<float>::infinity();
    // n stops give n + 1 segments. Stops at 0.25 and 0.75 give 0..0.25 in the first colour, the
    // blend 0.25..0.75, and 0.75..1 in the last colour.
    for (size_t i = 0; i <= stops.size(); ++i) {
        const MP1_GRADIENT_STOP a = i == 0 ? MP1_GRADIENT_STOP{-inf, stops.front().color} : stops[i - 1];
        const MP1_GRADIENT_STOP b = i == stops.size() ? MP1_GRADIENT_STOP{inf, stops.back().color} : stops[i];
        const double lo = std::max(0.0, double(a.position));
        const double hi = std::min(1.0, double(b.position));
        // Skips segments wholly outside 0..1 and those of no length, such as both extensions when
        // the stops already sit at 0 and 1.
        if (!(hi > lo))
            continue;
        // Measured on the uncut segment, so that a cut one still gets the right colours: between
        // stops at -1 and 1, offset 0 is mixed half and half.
        const double span = double(b.position) - double(a.position);
        auto colourAt = [&](double t) {
            if (!std::isfinite(span) || !(span > 0.0))
                return a.color; // an extension: one colour throughout
            return mix(a.color, b.color, static_cast<float>((t - a.position) / span));
        };
        const SurfaceColour first = toSurface(colourAt(lo));
        const SurfaceColour last = toSurface(colourAt(hi));
        // Neighbouring segments both add a stop at their shared offset. Cairo keeps equal offsets
        // in the order added, so with red and blue both at 0.5 the left side ends in red and the
        // right side starts in blue.
        addStop(pattern, lo, first);
        refine(pattern, colourAt, lo, hi, first, last, kMaxRefinements, budget);
        addStop(pattern, hi, last);
    }
}

GradientPattern::~GradientPattern()
{
    invalidate();
}

// Releases only this object's reference; a context that still has the pattern as its source holds
// its own. The null left behind makes the next setSource rebuild.
void GradientPattern::invalidate()
{
    if (pattern_)
        cairo_pattern_destroy(std::exchange(pattern_, nullptr));
}

GradientStopCollection::GradientStopCollection(FactoryLinkPtr factory, std::vector<MP1_GRADIENT_STOP> stops)
    : factory_(std::move(factory)), stops_(std::move(stops))
{
}

int32_t GradientStopCollection::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_GRADIENTSTOPCOLLECTION_MPGUI);
}

int32_t GradientStopCollection::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

// --- Solid ---------------------------------------------------------------------

SolidColorBrush::SolidColorBrush(FactoryLinkPtr factory, const MP1_COLOR& color)
    : factory_(std::move(factory)), color_(color)
{
}

int32_t SolidColorBrush::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_SOLIDCOLORBRUSH_MPGUI);
}

int32_t SolidColorBrush::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

int32_t SolidColorBrush::SetColor(const MP1_COLOR* color)
{
    if (!color)
        return kxmp::MP_FAIL;
    // Takes effect at the next setSource; a source already set on a context is not changed.
    color_ = *color;
    return kxmp::MP_OK;
}

bool SolidColorBrush::setSource(cairo_t* cr)
{
    setSourceLinear(cr, color_);
    return true;
}

// --- Bitmap --------------------------------------------------------------------

BitmapBrush::BitmapBrush(FactoryLinkPtr factory, cairo_surface_t* image, const MP1_BITMAP_BRUSH_PROPERTIES& properties,
                         float translateX, float translateY)
    : factory_(std::move(factory)), image_(cairo_surface_reference(image)), properties_(properties),
      translateX_(translateX), translateY_(translateY)
{
}

// Balances the reference taken in the constructor.
BitmapBrush::~BitmapBrush()
{
    cairo_surface_destroy(image_);
}

int32_t BitmapBrush::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_BITMAPBRUSH_MPGUI);
}

int32_t BitmapBrush::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

bool BitmapBrush::setSource(cairo_t* cr)
{
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image_);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    // Any mode other than NearestNeighbor is drawn with bilinear filtering.
    cairo_pattern_set_filter(pattern, properties_.interpolationMode == MP1_BITMAP_INTERPOLATION_MODE::NearestNeighbor
                                          ? CAIRO_FILTER_NEAREST
                                          : CAIRO_FILTER_BILINEAR);
    // User space to pattern space: through the current transform to device
    // pixels, then less the brush's translation, so the tiles stay put in
    // the device whatever transform the drawing uses.
    cairo_matrix_t toDevice, shift, toPattern;
    cairo_get_matrix(cr, &toDevice);
    cairo_matrix_init_translate(&shift, -translateX_, -translateY_);
    // cairo_matrix_multiply applies its first matrix first, so the shift is in device pixels. With
    // a context scale of 2 and a translation of 10, user x 20 becomes 40, then image x 30; in the
    // opposite order the scale would also act on the translation.
    cairo_matrix_multiply(&toPattern, &toDevice, &shift);
    cairo_pattern_set_matrix(pattern, &toPattern);
    const bool ok = cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
    if (ok)
        cairo_set_source(cr, pattern);
    // cairo_set_source took its own reference, so this drops only the local one, on success and
    // failure alike.
    cairo_pattern_destroy(pattern);
    return ok;
}

// --- Linear gradient -------------------------------------------------------------

LinearGradientBrush::LinearGradientBrush(FactoryLinkPtr factory, std::vector<MP1_GRADIENT_STOP> stops,
                                         MP1_POINT start, MP1_POINT end)
    : factory_(std::move(factory)), gradient_(std::move(stops)), start_(start), end_(end)
{
}

int32_t LinearGradientBrush::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_LINEARGRADIENTBRUSH_MPGUI);
}

int32_t LinearGradientBrush::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

int32_t LinearGradientBrush::SetStartPoint(MP1_POINT startPoint)
{
    return updateGradient(start_, startPoint, gradient_);
}

int32_t LinearGradientBrush::SetEndPoint(MP1_POINT endPoint)
{
    return updateGradient(end_, endPoint, gradient_);
}

bool LinearGradientBrush::setSource(cairo_t* cr)
{
    // The lambda runs only when no pattern is cached, and then reads the current points. They are
    // in user space, so the cached pattern can serve under different transforms.
    return gradient_.setSource(cr, [&] { return cairo_pattern_create_linear(start_.x, start_.y, end_.x, end_.y); });
}

// --- Radial gradient -------------------------------------------------------------

RadialGradientBrush::RadialGradientBrush(FactoryLinkPtr factory, std::vector<MP1_GRADIENT_STOP> stops,
                                         const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES& properties)
    : factory_(std::move(factory)), gradient_(std::move(stops)), properties_(properties)
{
}

int32_t RadialGradientBrush::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_RADIALGRADIENTBRUSH_MPGUI);
}

int32_t RadialGradientBrush::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

int32_t RadialGradientBrush::SetCenter(MP1_POINT center)
{
    return updateGradient(properties_.center, center, gradient_);
}

int32_t RadialGradientBrush::SetGradientOriginOffset(MP1_POINT gradientOriginOffset)
{
    return updateGradient(properties_.gradientOriginOffset, gradientOriginOffset, gradient_);
}

int32_t RadialGradientBrush::SetRadiusX(float radiusX)
{
    return updateGradient(properties_.radiusX, radiusX, gradient_);
}

// Leaves the cached pattern alone, because setSource does not read radiusY. If it ever does, this
// setter must invalidate like the others.
int32_t RadialGradientBrush::SetRadiusY(float radiusY)
{
    if (!isFinite(radiusY))
        return kxmp::MP_FAIL;
    properties_.radiusY = radiusY;
    return kxmp::MP_OK;
}

// Runs from a circle of radius zero at the shifted origin to the outer circle. Centre (50, 50),
// offset (10, 0) and radiusX 40 start at (60, 50) and end on the circle of radius 40 about (50,
// 50). SetRadiusX accepts negative values, so the magnitude is used.
bool RadialGradientBrush::setSource(cairo_t* cr)
{
    return gradient_.setSource(cr, [&] {
        const MP1_POINT c = properties_.center;
        const MP1_POINT o = properties_.gradientOriginOffset;
        return cairo_pattern_create_radial(double(c.x) + o.x, double(c.y) + o.y, 0.0, c.x, c.y,
                                           std::fabs(properties_.radiusX));
    });
}

} // namespace kx::platform::cairo
