// Path geometries, sinks, arcs, hit tests, bounds, stroke styles and how
// caps and dashes come out in pixels.
#include "support/DrawingTestSupport.h"

#include "platform/drawing/PathGeometry.h"
#include "platform/drawing/StrokeStyle.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace KxmpDrawing_API;
using kxmp::MpPtr;
using kx::platform::cairo::PathElement;
using namespace kx_test;

namespace {

// Builds geometries through their sinks and checks the stored path elements, hit tests, bounds,
// dash patterns and drawn pixels against values worked out from the mathematics of the curves. The
// GeometryTest fixture supplies the factory and canvas, and its helpers lead from a new geometry
// through an open sink to the element list inside the implementation. Arc tests pass that list to
// expectOnEllipse, which samples the curves with cubicAt. The stroke style tests need no path:
// they create styles directly and look at the result code, the scaled pattern or the pixels of a
// drawn line.
struct Point {
    double x, y;
};

// Weighs the four control points with the Bernstein polynomials. At t = 0.5 the weights are 1/8,
// 3/8, 3/8 and 1/8, so y values 0, 10, 10, 0 give 3.75 + 3.75 = 7.5, the height the bounds test
// relies on.
Point cubicAt(Point p0, Point p1, Point p2, Point p3, double t)
{
    const double u = 1 - t;
    return {u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y};
}

Point toPoint(MP1_POINT p)
{
    return {p.x, p.y};
}

class GeometryTest : public ::testing::Test {
protected:
    Canvas canvas{100, 100};
    // Taken from canvas, so it has to be declared after it: members are initialised in declaration
    // order.
    IMpFactory* factory = &canvas.factory();

    MpPtr<IMpPathGeometry> newGeometry()
    {
        MpPtr<IMpPathGeometry> g;
        // EXPECT and not ASSERT, because an ASSERT macro returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(factory->CreatePathGeometry(g.put()), kxmp::MP_OK);
        return g;
    }
    // Open hands out the base sink interface, and the tests call methods through the second one,
    // so the sink is queried for it before it is returned.
    static MpPtr<IMpGeometrySink2> open(IMpPathGeometry* g)
    {
        MpPtr<IMpGeometrySink> sink;
        EXPECT_EQ(g->Open(sink.put()), kxmp::MP_OK);
        return MpPtr<IMpGeometrySink2>::query(sink, KX_IID_GEOMETRYSINK2_MPGUI);
    }
    // Reaches past the interface to the implementation object and returns a reference to its own
    // list. The reference shows later changes to the path and must not outlive the geometry.
    static const std::vector<PathElement>& elementsOf(IMpPathGeometry* g)
    {
        return kx::platform::cairo::ownObject<kx::platform::cairo::PathGeometry>(g)->elements();
    }
    // The arc's path after BeginFigure at `from`.
    std::vector<PathElement> arcPath(MP1_POINT from, MP1_ARC_SEGMENT arc)
    {
        auto g = newGeometry();
        auto sink = open(g.get());
        sink->BeginFigure(from, MP1_FIGURE_BEGIN::Hollow);
        sink->AddArc(&arc);
        sink->EndFigure(MP1_FIGURE_END::Open);
        // Returned by value: the local geometry is let go at the end of this function, and a
        // reference into it would dangle.
        return elementsOf(g.get());
    }
};

int curveCount(const std::vector<PathElement>& path)
{
    int n = 0;
    for (const auto& e : path)
        n += e.kind == PathElement::Kind::curve;
    return n;
}

// Every curve's ends and midpoint lie on the ellipse about (cx, cy) with radii
// rx, ry (axis-aligned): checked against the ellipse equation, not the code.
void expectOnEllipse(const std::vector<PathElement>& path, double cx, double cy, double rx, double ry)
{
    // The pen holds the end of the previous element, because a curve element stores its two
    // control points and its end but not its start.
    Point pen{0, 0};
    for (const PathElement& e : path) {
        if (e.kind == PathElement::Kind::move) {
            pen = toPoint(e.points[0]);
            continue;
        }
        ASSERT_EQ(e.kind, PathElement::Kind::curve);
        const Point p3 = toPoint(e.points[2]);
        // The ends alone would not show a wrong arm length, since they lie on the ellipse whatever
        // the control points are. The midpoint moves with the arms.
        for (double t : {0.0, 0.5, 1.0}) {
            const Point q = cubicAt(pen, toPoint(e.points[0]), toPoint(e.points[1]), p3, t);
            // Dividing by the radii turns the ellipse into the unit circle, so a point on it has
            // length 1 whatever the radii.
            const double dx = (q.x - cx) / rx, dy = (q.y - cy) / ry;
            // The tolerance is scaled the same way: a thousandth of a unit along the shorter
            // radius. Radii 10 and 5 give 0.001 / 5 = 0.0002.
            EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 1.0, 1e-3 / std::min(rx, ry)) << "t " << t;
        }
        pen = p3;
    }
}

} // namespace

TEST_F(GeometryTest, HalfCircleArcsInEitherSweep)
{
    // A chord of 10 with radius 5 puts the centre at (5, 0), so the arc is 180 degrees and splits
    // into three curves of 60 degrees each.
    const auto ccw = arcPath({0, 0}, {{10, 0}, {5, 5}, 0, MP1_SWEEP_DIRECTION::CounterClockwise, MP1_ARC_SIZE::Small});
    ASSERT_EQ(curveCount(ccw), 3);
    expectOnEllipse(ccw, 5, 0, 5, 5);
    // Index 0 is the move, so the first curve is element 1. Its first arm is 4/3 * tan(60 / 4
    // degrees) * 5 = 1.7863 long and points straight along y, the tangent at the start. The curve
    // ends at 60 degrees round: x = 5 - 5 * cos 60 = 2.5 and y = 5 * sin 60 = 4.3301.
    EXPECT_NEAR(ccw[1].points[0].x, 0.0, 1e-3);
    EXPECT_NEAR(ccw[1].points[0].y, 1.7863, 1e-3);
    EXPECT_NEAR(ccw[1].points[2].x, 2.5, 1e-3);
    EXPECT_NEAR(ccw[1].points[2].y, 4.3301, 1e-3);
    EXPECT_NEAR(ccw[2].points[2].x, 7.5, 1e-3);
    EXPECT_NEAR(ccw[2].points[2].y, 4.3301, 1e-3);
    EXPECT_NEAR(ccw[3].points[2].x, 10.0, 1e-3);
    EXPECT_NEAR(ccw[3].points[2].y, 0.0, 1e-3);

    const auto cw = arcPath({0, 0}, {{10, 0}, {5, 5}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small});
    ASSERT_EQ(cw.size(), ccw.size());
    // The other sweep is the mirror image in the x axis: the same x values and negated y values.
    // The move at index 0 is skipped because it uses just one of its points.
    for (size_t i = 1; i < cw.size(); ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(cw[i].points[j].x, ccw[i].points[j].x, 1e-3);
            EXPECT_NEAR(cw[i].points[j].y, -ccw[i].points[j].y, 1e-3);
        }

    // Radii too small to reach are scaled up: the same half circle.
    const auto scaled = arcPath({0, 0}, {{10, 0}, {2, 2}, 0, MP1_SWEEP_DIRECTION::CounterClockwise, MP1_ARC_SIZE::Small});
    // Half the chord is 5 and the radius 2, so the radii have to grow by 5 / 2 = 2.5, which gives
    // the radius of 5 used above.
    ASSERT_EQ(scaled.size(), ccw.size());
    for (size_t i = 1; i < ccw.size(); ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(scaled[i].points[j].x, ccw[i].points[j].x, 1e-3);
            EXPECT_NEAR(scaled[i].points[j].y, ccw[i].points[j].y, 1e-3);
        }
}

TEST_F(GeometryTest, EllipticalArcSegmentsAndDegenerateArcs)
{
    // Radii (10, 5) over a chord of 10: 60 degrees of the ellipse about (5, 4.3301).
    const auto ellipse = arcPath({0, 0}, {{10, 0}, {10, 5}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small});
    // The curve counts expected in these two tests are one more than the whole quarter turns in
    // the arc: 60 degrees gives 0 + 1 = 1, 90 gives 2, 180 gives 3 and 359 gives 4.
    EXPECT_EQ(curveCount(ellipse), 1);
    expectOnEllipse(ellipse, 5, 4.3301, 10, 5);

    // The chord from (0, 0) to (5, 5) is 5 * sqrt(2) long, which spans exactly 90 degrees of a
    // circle of radius 5.
    const auto quarter = arcPath({0, 0}, {{5, 5}, {5, 5}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small});
    EXPECT_EQ(curveCount(quarter), 2);
    // 359 degrees of the circle of radius 5 about (5, 0): from 180 degrees
    // the long way round (decreasing angles) to 181.
    const double a = 181.0 / 180.0 * M_PI;
    // Comes to about (0.0008, -0.0873), so the two ends nearly touch. The same ends with a small
    // arc size would describe an arc of one degree.
    const MP1_POINT nearStart{static_cast<float>(5 + 5 * std::cos(a)), static_cast<float>(5 * std::sin(a))};
    const auto large =
        arcPath({0, 0}, {nearStart, {5, 5}, 0, MP1_SWEEP_DIRECTION::CounterClockwise, MP1_ARC_SIZE::Large});
    EXPECT_EQ(curveCount(large), 4);
    expectOnEllipse(large, 5, 0, 5, 5);

    struct Row {
        const char* name;
        MP1_ARC_SEGMENT arc;
    };
    // Arcs that have no usable ellipse become a straight line to their end point. The 3e38 radii
    // are finite floats, but their squares are too large for one.
    const Row lines[] = {
        {"zero radius", {{10, 0}, {0, 5}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small}},
        {"to the current point", {{0, 0}, {5, 5}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small}},
        {"radii beyond float", {{10, 0}, {3e38f, 3e38f}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small}},
    };
    for (const Row& row : lines) {
        SCOPED_TRACE(row.name);
        const auto path = arcPath({0, 0}, row.arc);
        // The move and one line. An arc that ends where it starts still leaves a line of no length
        // instead of dropping the segment.
        ASSERT_EQ(path.size(), 2u);
        EXPECT_EQ(path[1].kind, PathElement::Kind::line);
        EXPECT_EQ(path[1].points[0].x, row.arc.point.x);
    }

    // Far out, with radii and a rotation beyond any drawing, the centre cannot be worked out
    // in float (it came out as no number): a line too.
    const MP1_POINT far{0x1.4484cp-100f, 0x1.93e594p+99f};
    const auto lost = arcPath(far, {{25.0f, far.y}, {27.25f, -0x1.bdbdbcp+62f}, -0x1.bdbdbcp+62f,
                                    MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small});
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[1].kind, PathElement::Kind::line);
    // Compared exactly, because the end point is passed through and not calculated.
    EXPECT_EQ(lost[1].points[0].x, 25.0f);
}

TEST_F(GeometryTest, QuadraticCurvesBecomeCubicsWithTwoThirdArms)
{
    auto g = newGeometry();
    auto sink = open(g.get());
    sink->BeginFigure({0, 0}, MP1_FIGURE_BEGIN::Hollow);
    const MP1_QUADRATIC_BEZIER_SEGMENT q{{10, 10}, {20, 0}};
    sink->AddQuadraticBezier(&q);
    // Neither EndFigure nor Close has been called: the geometry's list grows as segments are
    // added.
    const auto& path = elementsOf(g.get());
    ASSERT_EQ(path.size(), 2u);
    // Each control point lies two thirds of the way from an end to the quadratic's control point.
    // From (0, 0) towards (10, 10) that is 20/3 in both directions; from (20, 0) it is x = 20 -
    // 20/3 = 40/3 and y = 20/3.
    EXPECT_NEAR(path[1].points[0].x, 20.0 / 3, 1e-3);
    EXPECT_NEAR(path[1].points[0].y, 20.0 / 3, 1e-3);
    EXPECT_NEAR(path[1].points[1].x, 40.0 / 3, 1e-3);
    EXPECT_NEAR(path[1].points[1].y, 20.0 / 3, 1e-3);
}

TEST_F(GeometryTest, FillModeDecidesNestedFigures)
{
    struct Row {
        // A plain integer, so that the rows can hold values outside the enum.
        int32_t mode;
        bool centreInside;
    };
    // Two nested squares drawn the same way round: the centre is inside under
    // non-zero winding and outside under even-odd. Unknown values keep the default.
    const Row rows[] = {{0, false}, {0x7FFFFFFF, false}, {1, true}, {2, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        auto g = newGeometry();
        auto sink = open(g.get());
        sink->SetFillMode(static_cast<MP1_FILL_MODE>(row.mode));
        // The squares span 10 to 90 and 30 to 70. Three corners are enough for each, as
        // BeginFigure gives the first one and the closed end draws the last side.
        for (float r : {40.0f, 20.0f}) {
            const MP1_POINT square[] = {{50 + r, 50 - r}, {50 + r, 50 + r}, {50 - r, 50 + r}};
            sink->BeginFigure({50 - r, 50 - r}, MP1_FIGURE_BEGIN::Filled);
            sink->AddLines(square, 3);
            sink->EndFigure(MP1_FIGURE_END::Closed);
        }
        bool inside = false;
        EXPECT_EQ(g->FillContainsPoint({50, 50}, nullptr, &inside), kxmp::MP_OK);
        EXPECT_EQ(inside, row.centreInside);
        // (15, 50) is in the outer square but not the inner one. It is wound once, which counts as
        // inside under both rules.
        g->FillContainsPoint({15, 50}, nullptr, &inside);
        EXPECT_TRUE(inside);
    }
}

TEST_F(GeometryTest, WidenedBoundsAreTheTightBoundsGrownByHalfTheWidthRoundedUp)
{
    auto box = newGeometry();
    {
        auto sink = open(box.get());
        const MP1_POINT corners[] = {{10, 0}, {10, 10}, {0, 10}};
        sink->BeginFigure({0, 0}, MP1_FIGURE_BEGIN::Filled);
        sink->AddLines(corners, 3);
        sink->EndFigure(MP1_FIGURE_END::Closed);
    }
    MP1_RECT r{};
    // Half of 3 is 1.5, which rounds up to 2, so the box from 0 to 10 becomes -2 to 12.
    EXPECT_EQ(box->GetWidenedBounds(3.0f, nullptr, nullptr, &r), kxmp::MP_OK);
    EXPECT_EQ(r.left, -2.0f);
    EXPECT_EQ(r.top, -2.0f);
    EXPECT_EQ(r.right, 12.0f);
    EXPECT_EQ(r.bottom, 12.0f);
    // A negative width is refused, not treated as zero.
    EXPECT_EQ(box->GetWidenedBounds(-1.0f, nullptr, nullptr, &r), kxmp::MP_FAIL);

    // A curve's bounds follow the curve, not its control points: B(0.5).y = 7.5.
    auto arch = newGeometry();
    {
        auto sink = open(arch.get());
        sink->BeginFigure({0, 0}, MP1_FIGURE_BEGIN::Hollow);
        const MP1_BEZIER_SEGMENT c{{0, 10}, {10, 10}, {10, 0}};
        // The figure is left open without EndFigure, and its curve still counts towards the
        // bounds.
        sink->AddBezier(&c);
    }
    arch->GetWidenedBounds(2.0f, nullptr, nullptr, &r);
    // Width 2 adds 1 on each side: 7.5 + 1 = 8.5 at the bottom and 10 + 1 = 11 on the right.
    // Bounds of the control points would have reached 11 at the bottom.
    EXPECT_NEAR(r.bottom, 8.5, 1e-3);
    EXPECT_NEAR(r.right, 11.0, 1e-3);

    auto empty = newGeometry();
    // An empty geometry is measured as the single point (0, 0), so width 4 gives -2 to 2 and not
    // an error.
    empty->GetWidenedBounds(4.0f, nullptr, nullptr, &r);
    EXPECT_EQ(r.left, -2.0f);
    EXPECT_EQ(r.bottom, 2.0f);
}

TEST_F(GeometryTest, StrokeHitTestOfACableFindsHalfTheWidthAndNoMore)
{
    const Point p0{10, 10}, p1{60, 10}, p2{40, 90}, p3{90, 90};
    auto cable = newGeometry();
    {
        auto sink = open(cable.get());
        sink->BeginFigure({10, 10}, MP1_FIGURE_BEGIN::Hollow);
        const MP1_BEZIER_SEGMENT c{{60, 10}, {40, 90}, {90, 90}};
        sink->AddBezier(&c);
        sink->EndFigure(MP1_FIGURE_END::Open);
    }
    canvas.fill(kWhitePixel);
    auto g = canvas.graphics();
    g.DrawGeometry(KxmpDrawing::PathGeometry(cable), g.CreateSolidColorBrush(kBlack), 8.0f);

    for (double t : {0.2, 0.35, 0.5, 0.65, 0.8}) {
        SCOPED_TRACE(t);
        // The unit normal from the derivative of the curve.
        const Point a = cubicAt(p0, p1, p2, p3, t - 1e-4), b = cubicAt(p0, p1, p2, p3, t + 1e-4);
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const Point n{-(b.y - a.y) / len, (b.x - a.x) / len};
        const Point on = cubicAt(p0, p1, p2, p3, t);
        for (double side : {-1.0, 1.0}) {
            bool hit = false;
            // Half of the width 8 is 4. The test points lie 0.4 inside and 0.4 outside that edge,
            // which leaves room for flattening the curve but not for a wrong width.
            const MP1_POINT near{float(on.x + side * 3.6 * n.x), float(on.y + side * 3.6 * n.y)};
            const MP1_POINT far{float(on.x + side * 4.4 * n.x), float(on.y + side * 4.4 * n.y)};
            EXPECT_EQ(cable->StrokeContainsPoint(near, 8.0f, nullptr, nullptr, &hit), kxmp::MP_OK);
            EXPECT_TRUE(hit);
            // hit is still true from the near point, so this call has to write false for the check
            // to pass.
            cable->StrokeContainsPoint(far, 8.0f, nullptr, nullptr, &hit);
            EXPECT_FALSE(hit);
            // The drawn stroke agrees.
            EXPECT_LT(canvas.pixel(int(on.x + side * 2 * n.x), int(on.y + side * 2 * n.y)).g, 40);
            EXPECT_EQ(canvas.pixel(int(std::lround(on.x + side * 7 * n.x)), int(std::lround(on.y + side * 7 * n.y))).g,
                      255);
        }
    }
    // Starts as true to show that a refused call also sets the answer to false.
    bool hit = true;
    EXPECT_EQ(cable->StrokeContainsPoint({50, 50}, -2.0f, nullptr, nullptr, &hit), kxmp::MP_FAIL);
    EXPECT_FALSE(hit);
}

TEST_F(GeometryTest, SinksRefuseStaleUseBadNumbersAndNullArrays)
{
    auto g = newGeometry();
    auto first = open(g.get());
    first->BeginFigure({1, 1}, MP1_FIGURE_BEGIN::Filled);
    auto second = open(g.get()); // starts the geometry afresh
    // Opening again makes the earlier sink stale: it can add nothing more, and the figure it had
    // begun is gone.
    EXPECT_EQ(first->AddLine({5, 5}), kxmp::MP_FAIL);
    EXPECT_TRUE(elementsOf(g.get()).empty());

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(second->BeginFigure({nan, 0}, MP1_FIGURE_BEGIN::Filled), kxmp::MP_FAIL);
    EXPECT_EQ(second->AddLines(nullptr, 3), kxmp::MP_FAIL);
    EXPECT_EQ(second->AddBeziers(nullptr, 1), kxmp::MP_FAIL);
    EXPECT_EQ(second->AddQuadraticBeziers(nullptr, 2), kxmp::MP_FAIL);
    EXPECT_EQ(second->AddArc(nullptr), kxmp::MP_FAIL);
    // The first point is good and the second is not. The check below shows that the array is
    // refused as a whole and the good point is not kept.
    const MP1_POINT mixed[] = {{1, 1}, {nan, 2}};
    EXPECT_EQ(second->AddLines(mixed, 2), kxmp::MP_FAIL);
    EXPECT_TRUE(elementsOf(g.get()).empty());
    // A null array is an error only together with a count; zero lines from null are accepted.
    EXPECT_EQ(second->AddLines(nullptr, 0), kxmp::MP_OK);

    // A segment before any figure starts from the last point.
    EXPECT_EQ(second->AddLine({4, 0}), kxmp::MP_OK);
    // A move is put in ahead of the line, so the path begins with a move even without BeginFigure.
    ASSERT_EQ(elementsOf(g.get()).size(), 2u);
    EXPECT_EQ(elementsOf(g.get())[0].kind, PathElement::Kind::move);

    // The sink keeps the geometry alive after its creator lets go.
    g = nullptr;
    EXPECT_EQ(second->AddLine({8, 0}), kxmp::MP_OK);
}

TEST(StrokeStyle, RefusesPropertiesAndDashesThatCannotBeDrawn)
{
    Canvas canvas(4, 4);
    IMpFactory* factory = &canvas.factory();
    const MP1_STROKE_STYLE_PROPERTIES plain{MP1_CAP_STYLE::Flat,  MP1_CAP_STYLE::Flat, MP1_CAP_STYLE::Flat,
                                            MP1_LINE_JOIN::Miter, 10.0f,               MP1_DASH_STYLE::Custom,
                                            0.0f,                 0};
    // Copies plain and alters the copy, so a row differs from the accepted style just in what its
    // name says.
    auto with = [&](auto change) {
        MP1_STROKE_STYLE_PROPERTIES p = plain;
        change(p);
        return p;
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> good{2, 1}, zeros{0, 0}, negative{2, -1}, unreadable{2, nan}, many(2000, 1.0f);
    struct Row {
        const char* name;
        MP1_STROKE_STYLE_PROPERTIES props;
        // Kept apart from the count so that a row can pair a null array or a good one with a count
        // that does not fit it.
        std::vector<float>* dashes;
        int32_t count;
        bool made;
    };
    const Row rows[] = {
        {"custom", plain, &good, 2, true},
        {"custom without dashes is solid", plain, nullptr, 0, true},
        {"all-zero custom", plain, &zeros, 2, false},
        {"negative dash", plain, &negative, 2, false},
        {"dash not a number", plain, &unreadable, 2, false},
        {"null array with a count", plain, nullptr, 2, false},
        {"negative count", plain, &good, -1, false},
        {"too many dashes", plain, &many, 2000, false},
        {"miter not a number", with([](auto& p) { p.miterLimit = nan; }), nullptr, 0, false},
        {"offset not a number", with([](auto& p) { p.dashOffset = nan; }), nullptr, 0, false},
        {"zeros unused by a dot style", with([](auto& p) { p.dashStyle = MP1_DASH_STYLE::Dot; }), &zeros, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MpPtr<IMpStrokeStyle> style;
        const int32_t result = factory->CreateStrokeStyle(&row.props, row.dashes ? row.dashes->data() : nullptr,
                                                          row.count, style.put());
        EXPECT_EQ(result, row.made ? kxmp::MP_OK : kxmp::MP_FAIL);
        // A refused style must also leave the pointer null, not just return a failure.
        EXPECT_EQ(style != nullptr, row.made);
    }
    MpPtr<IMpStrokeStyle> none;
    EXPECT_EQ(factory->CreateStrokeStyle(nullptr, nullptr, 0, none.put()), kxmp::MP_FAIL);

    MpPtr<IMpStrokeStyle> style;
    factory->CreateStrokeStyle(&plain, good.data(), 2, style.put());
    // The -1 values are markers. Asking for 3 dashes when the style has 2 fails and must leave the
    // array untouched; asking for 2 copies them.
    float out[3] = {-1, -1, -1};
    EXPECT_EQ(style->GetDashes(out, 3), kxmp::MP_FAIL);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(style->GetDashes(out, 2), kxmp::MP_OK);
    EXPECT_EQ(out[1], 1.0f);
}

TEST(StrokeStyle, DashPatternsScaleWithTheStrokeWidth)
{
    Canvas canvas(4, 4);
    struct Row {
        MP1_DASH_STYLE style;
        float width;
        std::vector<double> pattern;
    };
    // The expected lengths are multiples of the stroke width. Dash-dot is 2, 2, 0, 2 times the
    // width, so 1.5 gives 3, 3, 0, 3, and the custom pair 2, 0.5 at width 3 gives 6, 1.5. The
    // unknown style 9 gets the pattern of Dash.
    const Row rows[] = {
        {MP1_DASH_STYLE::Solid, 2.0f, {}},
        {MP1_DASH_STYLE::Dash, 2.0f, {4, 4}},
        {static_cast<MP1_DASH_STYLE>(9), 1.0f, {2, 2}},
        {MP1_DASH_STYLE::Dot, 2.0f, {0, 4}},
        {MP1_DASH_STYLE::DashDot, 1.5f, {3, 3, 0, 3}},
        {MP1_DASH_STYLE::DashDotDot, 1.0f, {2, 2, 0, 2, 0, 2}},
        {MP1_DASH_STYLE::Custom, 3.0f, {6, 1.5}},
        {MP1_DASH_STYLE::Dash, 0.0f, {}}, // nothing to draw a pattern with
    };
    const float custom[] = {2.0f, 0.5f};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.style));
        MP1_STROKE_STYLE_PROPERTIES p{MP1_CAP_STYLE::Flat, MP1_CAP_STYLE::Flat, MP1_CAP_STYLE::Flat,
                                      MP1_LINE_JOIN::Miter, 10.0f, row.style, 0.0f, 0};
        MpPtr<IMpStrokeStyle> style;
        // The custom array goes to each style in turn, which also shows that the others ignore it:
        // Dash at width 2 stays 4, 4.
        ASSERT_EQ(canvas.factory().CreateStrokeStyle(&p, const_cast<float*>(custom), 2, style.put()), kxmp::MP_OK);
        EXPECT_EQ(kx::platform::cairo::dashPattern(style.get(), row.width), row.pattern);
    }
}

TEST(StrokeStyle, CapsAndDashesInPixels)
{
    struct Row {
        const char* name;
        MP1_CAP_STYLE cap;
        MP1_DASH_STYLE dash;
        std::vector<int> paintedX; // on the line's centre row
        std::vector<int> clearX;
    };
    // A horizontal line from x 10 to x 30, width 6.
    const Row rows[] = {
        {"flat", MP1_CAP_STYLE::Flat, MP1_DASH_STYLE::Solid, {10, 29}, {9, 30}},
        {"square", MP1_CAP_STYLE::Square, MP1_DASH_STYLE::Solid, {7, 32}, {6, 33}},
        {"round", MP1_CAP_STYLE::Round, MP1_DASH_STYLE::Solid, {7, 32}, {6, 33}},
        {"triangle draws round", MP1_CAP_STYLE::Triangle, MP1_DASH_STYLE::Solid, {7, 32}, {6, 33}},
        // Dashes 12 on, 12 off from x 10.
        {"dashed", MP1_CAP_STYLE::Flat, MP1_DASH_STYLE::Dash, {10, 21}, {22, 29}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(40, 20);
        canvas.fill(kWhitePixel);
        MP1_STROKE_STYLE_PROPERTIES p{row.cap, row.cap, row.cap, MP1_LINE_JOIN::Miter, 10.0f, row.dash, 0.0f, 0};
        MpPtr<IMpStrokeStyle> style;
        ASSERT_EQ(canvas.factory().CreateStrokeStyle(&p, nullptr, 0, style.put()), kxmp::MP_OK);
        auto g = canvas.graphics();
        g.DrawLine({10, 10}, {30, 10}, g.CreateSolidColorBrush(kBlack), 6.0f, KxmpDrawing::StrokeStyle(style));
        // A cap's edge pixel is not quite covered.
        for (int x : row.paintedX)
            EXPECT_TRUE(pixelNear(canvas, x, 10, {0, 0, 0, 255}, 40)) << x;
        for (int x : row.clearX)
            EXPECT_TRUE(pixelNear(canvas, x, 10, kWhitePixel)) << x;
        if (row.cap == MP1_CAP_STYLE::Round) { // the corner of a square cap stays clear
            // Pixel (32, 12) starts 2 right of and 2 below the line's end. Its nearest corner is
            // 2.83 away, just inside the round cap's radius of 3, so a slight tint is allowed. A
            // square cap would fill it.
            EXPECT_TRUE(pixelNear(canvas, 32, 12, kWhitePixel, 60));
        }
        EXPECT_EQ(canvas.errors(), 0);
    }
}
