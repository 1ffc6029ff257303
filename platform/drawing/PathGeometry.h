#pragma once
// Path geometries and their sinks.
//
// A PathGeometry keeps its figures as a list of elements (move, line, cubic
// curve, close) in float coordinates and a fill rule; the device context
// replays them into Cairo to draw, and the hit tests replay them into a
// scratch context. Open hands out a GeometrySink that appends to the list;
// each Open starts the geometry afresh, and a sink of an earlier Open then
// appends nothing. Quadratic curves and elliptical arcs become cubic curves
// as they are added.
// UI thread only.

#include "platform/drawing/CairoSupport.h"
#include "sdk/MpRefCounted.h"
#include "sdk/gui/mp_drawing_api.h"
#include "sdk/mp_ptr.h"

#include <cairo.h>

#include <vector>

namespace kx::platform::cairo {

struct PathElement {
    enum class Kind { move, line, curve, close };
    Kind kind;
    // move and line: points[0]; curve: control 1, control 2, end.
    KxmpDrawing_API::MP1_POINT points[3];
};

class PathGeometry final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpPathGeometry>, public OwnObject {
public:
    explicit PathGeometry(FactoryLinkPtr factory);

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t GetFactory(KxmpDrawing_API::IMpFactory** factory) override;

    int32_t Open(KxmpDrawing_API::IMpGeometrySink** geometrySink) override;
    // The point lies on the path stroked with that width, with the style's
    // start cap and join (butt and miter without one); dashes and the
    // transform are not applied.
    int32_t StrokeContainsPoint(KxmpDrawing_API::MP1_POINT point, float strokeWidth,
                                KxmpDrawing_API::IMpStrokeStyle* strokeStyle,
                                const KxmpDrawing_API::MP1_MATRIX_3X2* worldTransform, bool* contains) override;
    // By the path's fill rule; the transform is not applied.
    int32_t FillContainsPoint(KxmpDrawing_API::MP1_POINT point, const KxmpDrawing_API::MP1_MATRIX_3X2* worldTransform,
                              bool* contains) override;
    // The tight bounds of the path (all zero when empty) grown on every side
    // by ceil(strokeWidth / 2); style and transform are not applied.
    int32_t GetWidenedBounds(float strokeWidth, KxmpDrawing_API::IMpStrokeStyle* strokeStyle,
                             const KxmpDrawing_API::MP1_MATRIX_3X2* worldTransform,
                             KxmpDrawing_API::MP1_RECT* bounds) override;

    // Back-end side.
    const std::vector<PathElement>& elements() const { return elements_; }
    bool isEvenOdd() const { return evenOdd_; }
    // Appends the figures to cr's current path and sets its fill rule.
    void appendTo(cairo_t* cr) const;
    // The tight bounds of the path; false when it has no points.
    bool bounds(KxmpDrawing_API::MP1_RECT& out) const;

private:
    friend class GeometrySink;

    FactoryLinkPtr factory_;
    std::vector<PathElement> elements_;
    bool evenOdd_ = false;
    uint32_t generation_ = 0; // counts Open calls; a sink writes only while it matches
};

class GeometrySink final : public kxmp::MpRefCounted<KxmpDrawing_API::IMpGeometrySink2> {
public:
    explicit GeometrySink(PathGeometry& geometry);

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;

    // Every operation answers MP_FAIL and adds nothing when the geometry was
    // opened again since this sink was made, or an argument is not finite, or
    // an array is null with a count. A segment added before any BeginFigure
    // starts from the last point (0, 0 at first).
    int32_t BeginFigure(KxmpDrawing_API::MP1_POINT startPoint, KxmpDrawing_API::MP1_FIGURE_BEGIN figureBegin) override;
    int32_t AddLines(const KxmpDrawing_API::MP1_POINT* points, uint32_t pointsCount) override;
    int32_t AddBeziers(const KxmpDrawing_API::MP1_BEZIER_SEGMENT* beziers, uint32_t beziersCount) override;
    int32_t EndFigure(KxmpDrawing_API::MP1_FIGURE_END figureEnd) override;
    int32_t Close() override;
    int32_t AddLine(KxmpDrawing_API::MP1_POINT point) override;
    int32_t AddBezier(const KxmpDrawing_API::MP1_BEZIER_SEGMENT* bezier) override;
    int32_t AddQuadraticBezier(const KxmpDrawing_API::MP1_QUADRATIC_BEZIER_SEGMENT* bezier) override;
    int32_t AddQuadraticBeziers(const KxmpDrawing_API::MP1_QUADRATIC_BEZIER_SEGMENT* beziers,
                                uint32_t beziersCount) override;
    int32_t AddArc(const KxmpDrawing_API::MP1_ARC_SEGMENT* arc) override;
    // 0 or 0x7FFFFFFF even-odd, 1 non-zero winding; other values change nothing.
    int32_t SetFillMode(KxmpDrawing_API::MP1_FILL_MODE fillMode) override;

private:
    bool isCurrent() const;
    void ensureFigure();
    void appendLine(KxmpDrawing_API::MP1_POINT point);
    void appendCurve(KxmpDrawing_API::MP1_POINT c1, KxmpDrawing_API::MP1_POINT c2, KxmpDrawing_API::MP1_POINT end);

    kxmp::MpPtr<PathGeometry> geometry_; // a reference: the sink may outlive its creator's
    uint32_t generation_;
    KxmpDrawing_API::MP1_POINT lastPoint_{0.0f, 0.0f};
    KxmpDrawing_API::MP1_POINT figureStart_{0.0f, 0.0f};
    bool inFigure_ = false;
};

} // namespace kx::platform::cairo
