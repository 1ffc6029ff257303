/*
 * Records figures as a flat list of move, line, curve and close elements and replays them into
 * Cairo for drawing and hit tests. Open empties the list and hands out a sink, which writes
 * straight into the geometry's list while tracking the pen position and whether a figure is open.
 * Quadratic curves and arcs are turned into cubics on the way in, so the replay and the bounds
 * know only those four kinds. A generation number shared by geometry and sink makes an older
 * sink's calls fail once the geometry is opened again.
 */
#include "platform/drawing/PathGeometry.h"

#include "platform/drawing/StrokeStyle.h"

#include <algorithm>
#include <cmath>

namespace kx::platform::cairo {

using namespace KxmpDrawing_API;

namespace {

// The curve's extreme values along one axis on 0 < t < 1 (where its
// derivative is zero), added to lo and hi.
void curveExtremes(double p0, double p1, double p2, double p3, double& lo, double& hi)
{
    // B'(t) / 3 = a t^2 + b t + c
    const double a = -p0 + 3 * p1 - 3 * p2 + p3;
    // For control values 0, 1, 1, 0 this gives a = 0, b = -2, c = 1, so t = 0.5 and the extreme is
    // 0.75, well inside the control points' 1.
    const double b = 2 * (p0 - 2 * p1 + p2);
    const double c = p1 - p0;
    auto consider = [&](double t) {
        if (!(t > 0.0 && t < 1.0))
            return;
        const double u = 1.0 - t;
        const double v = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    // With a near zero the derivative is linear, and the quadratic formula below would divide by
    // almost nothing. If b vanishes too, the derivative is constant and the end points alone
    // decide the range.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12)
            consider(-c / b);
        return;
    }
    const double disc = b * b - 4 * a * c;
    // No real root means the curve runs one way along this axis, so its ends are already the
    // extremes.
    if (disc < 0.0)
        return;
    const double root = std::sqrt(disc);
    consider((-b + root) / (2 * a));
    consider((-b - root) / (2 * a));
}

} // namespace

PathGeometry::PathGeometry(FactoryLinkPtr factory) : factory_(std::move(factory)) {}

int32_t PathGeometry::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (answerOwnObject(this, this, iid, out))
        return kxmp::MP_OK;
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_PATHGEOMETRY_MPGUI);
}

int32_t PathGeometry::GetFactory(IMpFactory** factory)
{
    return answerFactory(factory_, factory);
}

// Starts the path afresh: the old elements go and the fill rule returns to winding. The generation
// must be raised before the sink is built, because the sink copies it as its own.
int32_t PathGeometry::Open(IMpGeometrySink** geometrySink)
{
    if (!geometrySink)
        return kxmp::MP_FAIL;
    elements_.clear();
    evenOdd_ = false;
    ++generation_;
    *geometrySink = new GeometrySink(*this);
    return kxmp::MP_OK;
}

void PathGeometry::appendTo(cairo_t* cr) const
{
    for (const PathElement& e : elements_) {
        switch (e.kind) {
        case PathElement::Kind::move:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            break;
        case PathElement::Kind::line:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            break;
        case PathElement::Kind::curve:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            break;
        case PathElement::Kind::close:
            cairo_close_path(cr);
            break;
        }
    }
    // The fill rule belongs to the shape, so it is set along with the path; fills and
    // cairo_in_fill on this context then follow it.
    cairo_set_fill_rule(cr, evenOdd_ ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

// Gives the tight box of the path, using the curves' true extremes instead of their control
// points. An empty path returns false and a zero rectangle; a lone move counts as a point.
bool PathGeometry::bounds(MP1_RECT& out) const
{
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    MP1_POINT pen{0.0f, 0.0f};
    auto add = [&](MP1_POINT p) {
        if (!any) {
            left = right = p.x;
            top = bottom = p.y;
            any = true;
        }
        left = std::min(left, double(p.x));
        right = std::max(right, double(p.x));
        top = std::min(top, double(p.y));
        bottom = std::max(bottom, double(p.y));
    };
    for (const PathElement& e : elements_) {
        switch (e.kind) {
        case PathElement::Kind::move:
        case PathElement::Kind::line:
            add(e.points[0]);
            pen = e.points[0];
            break;
        case PathElement::Kind::curve:
            // The pen goes in before the extremes are sought, so that left, right, top and bottom
            // hold real values for curveExtremes to widen even when nothing was added before.
            add(pen);
            add(e.points[2]);
            curveExtremes(pen.x, e.points[0].x, e.points[1].x, e.points[2].x, left, right);
            curveExtremes(pen.y, e.points[0].y, e.points[1].y, e.points[2].y, top, bottom);
            pen = e.points[2];
            break;
        // Closing returns to a start point that its move already added. The pen can stay put,
        // since the sink writes a new move before whatever follows a close.
        case PathElement::Kind::close:
            break;
        }
    }
    out = {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
    return any;
}

// Replays the path into a scratch Cairo context and asks Cairo whether the point lies in the
// stroke. The answer is set to false before the arguments are checked, so a refused call still
// leaves a defined value. Without a style, butt caps and mitre joins apply.
int32_t PathGeometry::StrokeContainsPoint(MP1_POINT point, float strokeWidth, IMpStrokeStyle* strokeStyle,
                                          const MP1_MATRIX_3X2*, bool* contains)
{
    if (!contains)
        return kxmp::MP_FAIL;
    *contains = false;
    if (!isFinite(point) || !std::isfinite(strokeWidth) || strokeWidth < 0.0f)
        return kxmp::MP_FAIL;
    ScratchContext scratch;
    cairo_t* cr = scratch.get();
    appendTo(cr);
    cairo_set_line_width(cr, strokeWidth);
    cairo_set_line_cap(cr, strokeStyle ? lineCapFor(strokeStyle->GetStartCap()) : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, strokeStyle ? lineJoinFor(strokeStyle->GetLineJoin()) : CAIRO_LINE_JOIN_MITER);
    *contains = cairo_in_stroke(cr, point.x, point.y) != 0;
    return kxmp::MP_OK;
}

int32_t PathGeometry::FillContainsPoint(MP1_POINT point, const MP1_MATRIX_3X2*, bool* contains)
{
    if (!contains)
        return kxmp::MP_FAIL;
    *contains = false;
    if (!isFinite(point))
        return kxmp::MP_FAIL;
    ScratchContext scratch;
    // Brings the geometry's fill rule with it, which decides whether a point in a hole or an
    // overlap counts as inside.
    appendTo(scratch.get());
    *contains = cairo_in_fill(scratch.get(), point.x, point.y) != 0;
    return kxmp::MP_OK;
}

// Grows the path's bounds by half the stroke width, rounded up to a whole unit: width 3 gives a
// margin of 2, so 0 to 10 becomes -2 to 12. An empty path leaves the box at zero, and the result
// is just that margin around the origin.
int32_t PathGeometry::GetWidenedBounds(float strokeWidth, IMpStrokeStyle*, const MP1_MATRIX_3X2*, MP1_RECT* result)
{
    if (!result)
        return kxmp::MP_FAIL;
    *result = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!std::isfinite(strokeWidth) || strokeWidth < 0.0f)
        return kxmp::MP_FAIL;
    MP1_RECT b{0.0f, 0.0f, 0.0f, 0.0f};
    bounds(b);
    const float e = std::ceil(strokeWidth / 2.0f);
    *result = {b.left - e, b.top - e, b.right + e, b.bottom + e};
    return kxmp::MP_OK;
}

GeometrySink::GeometrySink(PathGeometry& geometry)
    : geometry_(&geometry), generation_(geometry.generation_)
{
}

int32_t GeometrySink::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_GEOMETRYSINK_MPGUI, KX_IID_GEOMETRYSINK2_MPGUI);
}

// Open raises the geometry's number, so a sink from an earlier Open no longer matches and cannot
// mix its segments into the new path.
bool GeometrySink::isCurrent() const
{
    return geometry_->generation_ == generation_;
}

// Lets segments arrive without BeginFigure, for instance after EndFigure: a move to the last point
// is written first, so the segment starts there. The appenders must call this before they update
// lastPoint_, or the figure would start at the segment's end.
void GeometrySink::ensureFigure()
{
    if (inFigure_)
        return;
    geometry_->elements_.push_back({PathElement::Kind::move, {lastPoint_}});
    figureStart_ = lastPoint_;
    inFigure_ = true;
}

void GeometrySink::appendLine(MP1_POINT point)
{
    ensureFigure();
    geometry_->elements_.push_back({PathElement::Kind::line, {point}});
    lastPoint_ = point;
}

void GeometrySink::appendCurve(MP1_POINT c1, MP1_POINT c2, MP1_POINT end)
{
    ensureFigure();
    geometry_->elements_.push_back({PathElement::Kind::curve, {c1, c2, end}});
    lastPoint_ = end;
}

// Ends no earlier figure: if one is still open it simply stays unclosed, and the new move starts
// another.
int32_t GeometrySink::BeginFigure(MP1_POINT startPoint, MP1_FIGURE_BEGIN)
{
    if (!isCurrent() || !isFinite(startPoint))
        return kxmp::MP_FAIL;
    geometry_->elements_.push_back({PathElement::Kind::move, {startPoint}});
    lastPoint_ = figureStart_ = startPoint;
    inFigure_ = true;
    return kxmp::MP_OK;
}

// Checks the whole array before appending, so a bad point in the middle leaves the path untouched.
// A count of zero succeeds even with a null pointer.
int32_t GeometrySink::AddLines(const MP1_POINT* points, uint32_t pointsCount)
{
    if (!isCurrent() || (pointsCount > 0 && !points))
        return kxmp::MP_FAIL;
    for (uint32_t i = 0; i < pointsCount; ++i)
        if (!isFinite(points[i]))
            return kxmp::MP_FAIL;
    for (uint32_t i = 0; i < pointsCount; ++i)
        appendLine(points[i]);
    return kxmp::MP_OK;
}

int32_t GeometrySink::AddBeziers(const MP1_BEZIER_SEGMENT* beziers, uint32_t beziersCount)
{
    if (!isCurrent() || (beziersCount > 0 && !beziers))
        return kxmp::MP_FAIL;
    for (uint32_t i = 0; i < beziersCount; ++i)
        if (!isFinite(beziers[i].point1) || !isFinite(beziers[i].point2) || !isFinite(beziers[i].point3))
            return kxmp::MP_FAIL;
    for (uint32_t i = 0; i < beziersCount; ++i)
        appendCurve(beziers[i].point1, beziers[i].point2, beziers[i].point3);
    return kxmp::MP_OK;
}

int32_t GeometrySink::EndFigure(MP1_FIGURE_END figureEnd)
{
    if (!isCurrent())
        return kxmp::MP_FAIL;
    // Without an open figure there is nothing to close, and no element is written. Any other end
    // value leaves the figure open, with the pen at its last point.
    if (figureEnd == MP1_FIGURE_END::Closed && inFigure_) {
        geometry_->elements_.push_back({PathElement::Kind::close, {}});
        // A closed figure leaves the pen at its start, as Cairo does.
        lastPoint_ = figureStart_;
    }
    inFigure_ = false;
    return kxmp::MP_OK;
}

// Needs no work, because the elements are already in the geometry. The sink keeps working until
// the next Open.
int32_t GeometrySink::Close()
{
    return kxmp::MP_OK;
}

int32_t GeometrySink::AddLine(MP1_POINT point)
{
    return AddLines(&point, 1);
}

int32_t GeometrySink::AddBezier(const MP1_BEZIER_SEGMENT* bezier)
{
    if (!bezier)
        return kxmp::MP_FAIL;
    return AddBeziers(bezier, 1);
}

int32_t GeometrySink::AddQuadraticBezier(const MP1_QUADRATIC_BEZIER_SEGMENT* bezier)
{
    if (!bezier)
        return kxmp::MP_FAIL;
    return AddQuadraticBeziers(bezier, 1);
}

int32_t GeometrySink::AddQuadraticBeziers(const MP1_QUADRATIC_BEZIER_SEGMENT* beziers, uint32_t beziersCount)
{
    if (!isCurrent() || (beziersCount > 0 && !beziers))
        return kxmp::MP_FAIL;
    for (uint32_t i = 0; i < beziersCount; ++i)
        if (!isFinite(beziers[i].point1) || !isFinite(beziers[i].point2))
            return kxmp::MP_FAIL;
    // The control arms of the equivalent cubic are 2/3 of the quadratic's,
    // written as the float constant 0.66666 that layouts' curves are drawn with.
    constexpr float k = 0.66666f;
    for (uint32_t i = 0; i < beziersCount; ++i) {
        // Each segment starts where the previous one ended, so this is read inside the loop, after
        // appendCurve has moved the pen. From (0, 0) with control point (3, 3) and end (6, 0), the
        // cubic's control points come out near (2, 2) and (4, 2).
        const MP1_POINT p0 = lastPoint_;
        const MP1_POINT q = beziers[i].point1;
        const MP1_POINT end = beziers[i].point2;
        const MP1_POINT c1{p0.x + k * (q.x - p0.x), p0.y + k * (q.y - p0.y)};
        const MP1_POINT c2{end.x + k * (q.x - end.x), end.y + k * (q.y - end.y)};
        // The control points depend on the running pen, so this check cannot precede the loop;
        // segments appended before it stay in the path.
        if (!isFinite(c1) || !isFinite(c2))
            return kxmp::MP_FAIL; // float32 overflow of huge coordinates
        appendCurve(c1, c2, end);
    }
    return kxmp::MP_OK;
}

namespace {

// The signed angle from u to v: acos of the normalised dot product, negative
// when the cross product is.
float angleBetween(float ux, float uy, float vx, float vy)
{
    const float lengths = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
    // A zero-length vector has no direction; a cosine of 1 makes its angle 0 and avoids the
    // division.
    float cosine = lengths > 0.0f ? (ux * vx + uy * vy) / lengths : 1.0f;
    // Rounding can carry the quotient just past 1, where acos would return NaN.
    cosine = std::clamp(cosine, -1.0f, 1.0f);
    const float angle = std::acos(cosine);
    return (ux * vy - uy * vx) < 0.0f ? -angle : angle;
}

} // namespace

// Endpoint to centre parameterisation of an elliptical arc (with radii scaled
// up when they cannot reach), then cubic segments of less than a quarter turn
// each. float32 throughout.
int32_t GeometrySink::AddArc(const MP1_ARC_SEGMENT* arc)
{
    if (!isCurrent() || !arc || !isFinite(arc->point) || !isFinite(arc->size.width) ||
        !isFinite(arc->size.height) || !isFinite(arc->rotationAngle))
        return kxmp::MP_FAIL;

    const MP1_POINT p1 = lastPoint_;
    const MP1_POINT p2 = arc->point;
    const float chord = std::hypot(p2.x - p1.x, p2.y - p1.y);
    // The negated comparison also catches a NaN chord. Coinciding ends leave the ellipse
    // undetermined, and a radius near zero would be divided by below.
    if (!(chord >= 1e-6f) || std::fabs(arc->size.width) < 1e-6f || std::fabs(arc->size.height) < 1e-6f) {
        appendLine(p2);
        return kxmp::MP_OK;
    }

    float rx = std::fabs(arc->size.width);
    float ry = std::fabs(arc->size.height);
    const float phi = arc->rotationAngle / 180.0f * 3.1415927f;
    const float sinPhi = std::sin(phi);
    const float cosPhi = std::cos(phi);

    // Half the chord, turned into the ellipse's own axes, so that the centre can be found as if
    // the ellipse were not rotated.
    const float dx = (p1.x - p2.x) / 2.0f;
    const float dy = (p1.y - p2.y) / 2.0f;
    const float x1p = cosPhi * dx + sinPhi * dy;
    const float y1p = -sinPhi * dx + cosPhi * dy;

    // Above 1 the ellipse is too small to span both ends. Two radii of 5 and a chord of 20 give
    // 100 / 25 = 4, so both are doubled to 10, which just reaches.
    const float lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1.0f) {
        const float scale = std::sqrt(lambda);
        rx *= scale;
        ry *= scale;
    }

    const float rx2 = rx * rx;
    const float ry2 = ry * ry;
    const float num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
    const float den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    // After scaling, num should be zero but may round below it; the clamp keeps the square root
    // real and puts the centre at the chord's middle.
    float coef = den > 0.0f ? std::sqrt(std::max(num, 0.0f) / den) : 0.0f;
    // Two ellipses pass through both ends, and the sign picks one. From (0, 0) to (6, 0) with
    // radii 5, coef is 4/3 and the centre (3, 4); when the two flags have equal values it is (3,
    // -4).
    if (static_cast<int32_t>(arc->arcSize) == static_cast<int32_t>(arc->sweepDirection))
        coef = -coef;
    const float cxp = coef * rx * y1p / ry;
    const float cyp = -coef * ry * x1p / rx;
    const float cx = cosPhi * cxp - sinPhi * cyp + (p1.x + p2.x) / 2.0f;
    const float cy = sinPhi * cxp + cosPhi * cyp + (p1.y + p2.y) / 2.0f;

    // Directions from the centre to the start and end, scaled by the radii so that the ellipse
    // becomes a unit circle and the angles are its parameters.
    const float ux = (x1p - cxp) / rx;
    const float uy = (y1p - cyp) / ry;
    const float vx = (-x1p - cxp) / rx;
    const float vy = (-y1p - cyp) / ry;
    const float theta1 = angleBetween(1.0f, 0.0f, ux, uy);
    float delta = angleBetween(ux, uy, vx, vy);
    // Far out, or with radii or a rotation beyond any drawing, float runs out on the way to
    // the centre: a straight line, as for the other arcs that cannot be drawn.
    if (!std::isfinite(delta) || !std::isfinite(theta1) || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(rx) || !std::isfinite(ry)) {
        appendLine(p2);
        return kxmp::MP_OK;
    }
    // angleBetween returns the shorter way round, so a full turn is added or taken away when its
    // sign is against the sweep: 1.287 becomes about -4.996 for a counter-clockwise arc.
    if (arc->sweepDirection == MP1_SWEEP_DIRECTION::CounterClockwise) {
        if (delta > 0.0f)
            delta -= 6.2831855f;
    } else if (delta < 0.0f) {
        delta += 6.2831855f;
    }

    // Less than a full turn, so at most 4 segments (5 for rounding at 2 pi).
    const int segments = std::clamp(static_cast<int>(std::fabs(delta) / 1.5707964f + 1.0f), 1, 5);
    // A sweep of 2 radians gives int(1.27 + 1) = 2 segments of 1 radian each.
    const float step = delta / static_cast<float>(segments);
    // The arm length, as a share of the derivative, that fits a cubic to an arc of this step;
    // about 0.34 for 1 radian. A zero step yields 0 / 0, which the next check turns into a line.
    float k = 4.0f / 3.0f * (1.0f - std::cos(step / 2.0f)) / std::sin(step / 2.0f);
    if (!std::isfinite(k)) {
        appendLine(p2);
        return kxmp::MP_OK;
    }
    // The derivative points towards growing angles, so k must be negative for a negative sweep to
    // make the arms follow the direction of travel.
    k = std::copysign(std::fabs(k), delta);

    auto pointAt = [&](float theta) {
        const float c = std::cos(theta), s = std::sin(theta);
        return MP1_POINT{cx + rx * c * cosPhi - ry * s * sinPhi, cy + rx * c * sinPhi + ry * s * cosPhi};
    };
    auto derivativeAt = [&](float theta) {
        const float c = std::cos(theta), s = std::sin(theta);
        return MP1_POINT{-rx * s * cosPhi - ry * c * sinPhi, -rx * s * sinPhi + ry * c * cosPhi};
    };
    // Pieces are collected first, so an overflow in a later one can still replace the whole arc by
    // a line. The size matches the upper limit of segments.
    MP1_BEZIER_SEGMENT pieces[5];
    for (int i = 1; i <= segments; ++i) {
        const float ta = theta1 + static_cast<float>(i - 1) * step;
        const float tb = theta1 + static_cast<float>(i) * step;
        const MP1_POINT a = pointAt(ta), da = derivativeAt(ta);
        const MP1_POINT b = pointAt(tb), db = derivativeAt(tb);
        pieces[i - 1] = {{a.x + k * da.x, a.y + k * da.y}, {b.x - k * db.x, b.y - k * db.y}, b};
        if (!isFinite(pieces[i - 1].point1) || !isFinite(pieces[i - 1].point2) || !isFinite(b)) {
            // Radii or coordinates so large that float32 overflows.
            appendLine(p2);
            return kxmp::MP_OK;
        }
    }
    // The pen ends at the last computed point, which matches p2 up to rounding.
    for (int i = 0; i < segments; ++i)
        appendCurve(pieces[i].point1, pieces[i].point2, pieces[i].point3);
    return kxmp::MP_OK;
}

// Applies to the whole geometry, not just the current figure, so the last accepted value wins.
// Values not handled here leave the rule as it was, and the call still succeeds.
int32_t GeometrySink::SetFillMode(MP1_FILL_MODE fillMode)
{
    if (!isCurrent())
        return kxmp::MP_FAIL;
    const auto mode = static_cast<int32_t>(fillMode);
    if (mode == 0 || mode == 0x7FFFFFFF)
        geometry_->evenOdd_ = true;
    else if (mode == 1)
        geometry_->evenOdd_ = false;
    return kxmp::MP_OK;
}

} // namespace kx::platform::cairo
