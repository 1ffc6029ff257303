/*
 * Plain records and abstract classes let a drawing caller and a graphics back-end meet across a
 * binary boundary; no function here has a body. A caller creates objects through the factory or a
 * context, receives them through out parameters, and hands them back as arguments of later draw
 * calls. Shapes take a longer path: a geometry opens a sink, the sink takes figures and is closed,
 * and then the geometry can be drawn or hit-tested. The context carries state between calls,
 * namely the transform and the clips, so whoever changes it must put it back. Most methods return
 * an int32 result code and deliver their data through pointers.
 */
#pragma once
// The drawing contract between GUI modules (and the editor's views) and the
// graphics back-end.
//
//   IMpFactory(2)       device-independent resources: path geometries, text
//                       formats, images, stroke styles, font names
//   IMpDeviceContext    handed to OnRender: creates brushes, draws, clips,
//                       transforms; IMpBitmapRenderTarget draws into an image
//   IMpResource         base of everything a factory or context creates
//
// Slot order is a binary contract with modules in external bundles: never
// reorder, insert or remove a virtual function. Interfaces declare no virtual
// destructor (it would add slots). Every out parameter of a creation function
// receives an object holding one reference, owned by the caller. Text crosses
// as UTF-8 with an explicit length. Colours are linear light, 0 to 1.
// UI thread only.

#include "sdk/mp_api.h"

#include <cstddef>
#include <cstdint>

namespace KxmpDrawing_API {

// --- Records -----------------------------------------------------------------

struct MP1_POINT {
    float x;
    float y;
};

struct MP1_SIZE {
    float width;
    float height;
};

// Whole-number extent, filled by IMpBitmap::GetSize; GetSizeF returns the float form, MP1_SIZE.
struct MP1_SIZE_U {
    uint32_t width;
    uint32_t height;
};

// Holds edges, not an origin and a size: {10, 20, 110, 70} is 100 wide and 50 high.
struct MP1_RECT {
    float left;
    float top;
    float right;
    float bottom;
};

// One pair of radii serves all four corners.
struct MP1_ROUNDED_RECT {
    MP1_RECT rect;
    float radiusX;
    float radiusY;
};

// Radii, not diameters: centre (50, 40) with radii 30 and 20 spans x 20 to 80 and y 20 to 60.
struct MP1_ELLIPSE {
    MP1_POINT point; // centre
    float radiusX;
    float radiusY;
};

struct MP1_COLOR {
    float r;
    float g;
    float b;
    float a;
};

// Row-vector affine transform: x' = x*_11 + y*_21 + _31, y' = x*_12 + y*_22 + _32.
struct MP1_MATRIX_3X2 {
    // The identity is {1, 0, 0, 1, 0, 0}; an all-zero matrix sends every point to (0, 0). With _11
    // = 2, _22 = 3, _31 = 10, _32 = 5 and the rest 0, the point (4, 1) becomes (4*2 + 10, 1*3 + 5)
    // = (18, 8). Since points are row vectors, applying A and then B is the product A*B, in that
    // order.
    float _11;
    float _12;
    float _21;
    float _22;
    float _31;
    float _32;
};

struct MP1_GRADIENT_STOP {
    float position;
    MP1_COLOR color;
};

struct MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES {
    MP1_POINT startPoint;
    MP1_POINT endPoint;
};

struct MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES {
    MP1_POINT center;
    MP1_POINT gradientOriginOffset;
    float radiusX;
    float radiusY;
};

// The start is not stored: the curve leaves from the end of the previous segment, or from the
// BeginFigure point. point1 and point2 are control points and point3 is the end.
struct MP1_BEZIER_SEGMENT {
    MP1_POINT point1;
    MP1_POINT point2;
    MP1_POINT point3;
};

// point1 is the single control point and point2 the end. The equal cubic has its control points
// two thirds of the way from each end towards point1: from (0, 0) with point1 (3, 3) and point2
// (6, 0) they are (2, 2) and (4, 2).
struct MP1_QUADRATIC_BEZIER_SEGMENT {
    MP1_POINT point1;
    MP1_POINT point2;
};

enum class MP1_SWEEP_DIRECTION : int32_t { CounterClockwise = 0, Clockwise = 1 };
enum class MP1_ARC_SIZE : int32_t { Small = 0, Large = 1 };

// Two end points and a pair of radii usually leave four possible arcs: two ellipses fit, and each
// offers a short and a long way round. sweepDirection and arcSize together pick one. From (0, 0)
// to (10, 0) with both radii 10, the centres lie at x = 5 and about 8.66 to either side of the
// line.
struct MP1_ARC_SEGMENT {
    MP1_POINT point; // end point
    MP1_SIZE size;   // radii
    float rotationAngle; // degrees
    MP1_SWEEP_DIRECTION sweepDirection;
    MP1_ARC_SIZE arcSize;
};

enum class MP1_CAP_STYLE : int32_t { Flat = 0, Square = 1, Round = 2, Triangle = 3 };
enum class MP1_LINE_JOIN : int32_t { Miter = 0, Bevel = 1, Round = 2, MiterOrBevel = 3 };
enum class MP1_DASH_STYLE : int32_t { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Custom = 5 };

// The dash lengths are not in here: they go to CreateStrokeStyle as a separate array with a count.
// That keeps the record free of pointers, so its size does not depend on the pointer width.
// transformType must stay even though it is not used, because it brings the size to the 32 bytes
// asserted below.
struct MP1_STROKE_STYLE_PROPERTIES {
    MP1_CAP_STYLE startCap;
    MP1_CAP_STYLE endCap;
    MP1_CAP_STYLE dashCap;
    MP1_LINE_JOIN lineJoin;
    float miterLimit;
    MP1_DASH_STYLE dashStyle;
    float dashOffset;
    int32_t transformType; // kept by the back-end, not used
};

// Ascent and descent are both magnitudes, so the line height is their sum, not their difference:
// 12 and 4 give 16, and lineGap comes on top of that.
struct MP1_FONT_METRICS {
    float ascent;  // positive
    float descent; // positive
    float lineGap;
    float capHeight;
    float xHeight;
    float underlinePosition;
    float underlineThickness;
    float strikethroughPosition;
    float strikethroughThickness;
};

// A zero-filled record is not neutral, as it means opacity 0 and a transform that collapses
// everything to a point. Neutral is opacity 1 with the identity matrix.
struct MP1_BRUSH_PROPERTIES {
    float opacity;
    MP1_MATRIX_3X2 transform;
};

// Decides what is read beyond the bitmap's edge. In a bitmap 10 pixels wide, column 12 reads
// column 9 with Clamp, 2 with Wrap and 7 with Mirror.
enum class MP1_EXTEND_MODE : int32_t { Clamp = 0, Wrap = 1, Mirror = 2 };
// DrawBitmap takes its mode as a plain int32_t, and a scoped enum does not convert by itself, so
// callers must cast there.
enum class MP1_BITMAP_INTERPOLATION_MODE : int32_t { NearestNeighbor = 0, Linear = 1 };

struct MP1_BITMAP_BRUSH_PROPERTIES {
    MP1_EXTEND_MODE extendModeX;
    MP1_EXTEND_MODE extendModeY;
    MP1_BITMAP_INTERPOLATION_MODE interpolationMode;
};

// The layouts are fixed by the contract.
static_assert(sizeof(MP1_POINT) == 8 && sizeof(MP1_SIZE) == 8 && sizeof(MP1_SIZE_U) == 8);
static_assert(sizeof(MP1_RECT) == 16 && sizeof(MP1_COLOR) == 16);
// The size alone would miss a reordering: with radiusX moved ahead of rect the record is still 24
// bytes, so the offset is checked too.
static_assert(sizeof(MP1_ROUNDED_RECT) == 24 && offsetof(MP1_ROUNDED_RECT, radiusX) == 16);
static_assert(sizeof(MP1_ELLIPSE) == 16 && offsetof(MP1_ELLIPSE, radiusX) == 8);
static_assert(sizeof(MP1_MATRIX_3X2) == 24 && offsetof(MP1_MATRIX_3X2, _31) == 16);
static_assert(sizeof(MP1_GRADIENT_STOP) == 20 && offsetof(MP1_GRADIENT_STOP, color) == 4);
static_assert(sizeof(MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES) == 16);
static_assert(sizeof(MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES) == 24 &&
              offsetof(MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES, radiusX) == 16);
static_assert(sizeof(MP1_BEZIER_SEGMENT) == 24 && sizeof(MP1_QUADRATIC_BEZIER_SEGMENT) == 16);
// Two 8-byte members, one float and two int32 enums: 8 + 8 + 4 + 4 + 4 = 28, with no padding.
static_assert(sizeof(MP1_ARC_SEGMENT) == 28 && offsetof(MP1_ARC_SEGMENT, rotationAngle) == 16 &&
              offsetof(MP1_ARC_SEGMENT, sweepDirection) == 20 && offsetof(MP1_ARC_SEGMENT, arcSize) == 24);
static_assert(sizeof(MP1_STROKE_STYLE_PROPERTIES) == 32 && offsetof(MP1_STROKE_STYLE_PROPERTIES, miterLimit) == 16 &&
              offsetof(MP1_STROKE_STYLE_PROPERTIES, dashOffset) == 24);
static_assert(sizeof(MP1_FONT_METRICS) == 36);
static_assert(sizeof(MP1_BRUSH_PROPERTIES) == 28 && offsetof(MP1_BRUSH_PROPERTIES, transform) == 4);
static_assert(sizeof(MP1_BITMAP_BRUSH_PROPERTIES) == 12);

// --- Enumerations (passed as int32) ------------------------------------------

enum class MP1_FONT_WEIGHT : int32_t {
    Thin = 100,
    ExtraLight = 200,
    Light = 300,
    // The weights are not evenly spaced, so weight / 100 is no usable index: 350 and 300 both give
    // 3.
    SemiLight = 350,
    Normal = 400,
    Medium = 500,
    SemiBold = 600,
    Bold = 700,
    ExtraBold = 800,
    Black = 900,
    ExtraBlack = 950,
};
enum class MP1_FONT_STYLE : int32_t { Normal = 0, Oblique = 1, Italic = 2 };
enum class MP1_FONT_STRETCH : int32_t {
    // A zero-initialised stretch is Undefined, not Normal, which is 5; weight has no name for 0 at
    // all.
    Undefined = 0,
    UltraCondensed = 1,
    ExtraCondensed = 2,
    Condensed = 3,
    SemiCondensed = 4,
    Normal = 5,
    SemiExpanded = 6,
    Expanded = 7,
    ExtraExpanded = 8,
    UltraExpanded = 9,
};
enum class MP1_FIGURE_BEGIN : int32_t { Filled = 0, Hollow = 1 };
enum class MP1_FIGURE_END : int32_t { Open = 0, Closed = 1 };
// Matters where figures overlap. For a square inside another, both drawn in the same direction, a
// ray from the centre crosses two edges: Alternate sees an even count and leaves a hole, Winding
// sums to 2, which is not zero, and fills it.
enum class MP1_FILL_MODE : int32_t { Alternate = 0, Winding = 1 };
// Center is 2 and comes after Trailing, so the values do not run from left to right; the paragraph
// alignment below has the same order.
enum class MP1_TEXT_ALIGNMENT : int32_t { Leading = 0, Trailing = 1, Center = 2 };
enum class MP1_PARAGRAPH_ALIGNMENT : int32_t { Near = 0, Far = 1, Center = 2 };
enum class MP1_WORD_WRAPPING : int32_t { Wrap = 0, NoWrap = 1 };

// DrawTextU options.
inline constexpr int32_t MP1_DRAW_TEXT_OPTIONS_CLIP = 2;
// IMpBitmap::lockPixels flags.
inline constexpr int32_t MP1_BITMAP_LOCK_READ = 1;
// The lock flags are separate bits, so reading and writing together is 1 | 2 = 3.
inline constexpr int32_t MP1_BITMAP_LOCK_WRITE = 2;

// --- Interface ids -------------------------------------------------------------

inline constexpr kxmp::MpGuid KX_IID_DEVICECONTEXT_MPGUI = {0xA1D9751D, 0x0C43, 0x4F57, {0x89, 0x58, 0xE0, 0xBC, 0xE3, 0x59, 0xB2, 0xFD}};
// An id must keep its exact value, because a module in an external bundle is built with its own
// copy of it.
inline constexpr kxmp::MpGuid KX_IID_BITMAP_RENDERTARGET_MPGUI = {0x242DC082, 0x399A, 0x4CAF, {0x87, 0x82, 0x87, 0x81, 0x34, 0x50, 0x2F, 0x99}};
inline constexpr kxmp::MpGuid KX_IID_BITMAP_MPGUI = {0xEDF250B7, 0x29FE, 0x4FEC, {0x8C, 0x6A, 0xFB, 0xCB, 0x1F, 0x0A, 0x30, 0x1A}};
inline constexpr kxmp::MpGuid KX_IID_BITMAP_PIXELS_MPGUI = {0xCCE4F628, 0x289E, 0x4EAB, {0x98, 0x37, 0x17, 0x55, 0xD9, 0xE5, 0xF7, 0x93}};
inline constexpr kxmp::MpGuid KX_IID_BITMAPBRUSH_MPGUI = {0x10E6068D, 0x75D7, 0x4C36, {0x89, 0xAD, 0x1C, 0x88, 0x78, 0xE7, 0x09, 0x88}};
inline constexpr kxmp::MpGuid KX_IID_GRADIENTSTOPCOLLECTION_MPGUI = {0xAEE31225, 0xBFF4, 0x42DE, {0xB8, 0xCA, 0x23, 0x3C, 0x5A, 0x34, 0x41, 0xCB}};
inline constexpr kxmp::MpGuid KX_IID_STROKESTYLE_MPGUI = {0x27D19BF3, 0x9DB2, 0x49CC, {0xA8, 0xEE, 0x28, 0xE0, 0x71, 0x6E, 0xA8, 0xB6}};
inline constexpr kxmp::MpGuid KX_IID_TEXTFORMAT_MPGUI = {0xED903255, 0x3FE0, 0x4CE4, {0x8C, 0xD1, 0x97, 0xD7, 0x2D, 0x51, 0xB7, 0xCB}};
inline constexpr kxmp::MpGuid KX_IID_SOLIDCOLORBRUSH_MPGUI = {0xBB3FD251, 0x47A0, 0x4273, {0x90, 0xAB, 0xA5, 0xCD, 0xC8, 0x8F, 0x57, 0xB9}};
inline constexpr kxmp::MpGuid KX_IID_LINEARGRADIENTBRUSH_MPGUI = {0x986C3B9A, 0x9D0A, 0x4BF5, {0xB7, 0x21, 0x0B, 0x96, 0x11, 0xB2, 0x79, 0x8D}};
inline constexpr kxmp::MpGuid KX_IID_RADIALGRADIENTBRUSH_MPGUI = {0xA3436B5B, 0xC3F7, 0x4A27, {0x9B, 0xD9, 0x71, 0x0D, 0x65, 0x3E, 0xE5, 0x60}};
inline constexpr kxmp::MpGuid KX_IID_PATHGEOMETRY_MPGUI = {0x89C6E868, 0xB8A5, 0x49BF, {0xB7, 0x71, 0x02, 0xFB, 0x1E, 0xEF, 0x38, 0xAD}};
// The factory answers both ids with the same object; so does the geometry sink.
inline constexpr kxmp::MpGuid KX_IID_FACTORY_MPGUI = {0x481D4609, 0xE28B, 0x4698, {0xBB, 0x2D, 0x64, 0x80, 0x47, 0x5B, 0x8F, 0x31}};
// IMpFactory2 derives from IMpFactory and adds its slot at the end, which is why one object can
// serve both ids. A further extension needs the same pattern: a new derived interface with a new
// id.
inline constexpr kxmp::MpGuid KX_IID_FACTORY2_MPGUI = {0x61568E7F, 0x5256, 0x49C6, {0x95, 0xE6, 0x10, 0x32, 0x7E, 0xB3, 0x3E, 0xC4}};
inline constexpr kxmp::MpGuid KX_IID_GEOMETRYSINK_MPGUI = {0x10385F43, 0x03C3, 0x436B, {0xB6, 0xB0, 0x74, 0xA4, 0xEC, 0x61, 0x7A, 0x22}};
inline constexpr kxmp::MpGuid KX_IID_GEOMETRYSINK2_MPGUI = {0xA935E374, 0x8F14, 0x4824, {0xA5, 0xCB, 0x58, 0x28, 0x7E, 0x99, 0x41, 0x93}};

// --- Interfaces ----------------------------------------------------------------

class IMpFactory;
// The forward declarations break a cycle: IMpResource hands out an IMpFactory, while the factory's
// methods return classes derived from IMpResource.
class IMpBitmap;
class IMpBitmapPixels;
class IMpBitmapBrush;
class IMpSolidColorBrush;
class IMpLinearGradientBrush;
class IMpRadialGradientBrush;
class IMpGradientStopCollection;
class IMpBitmapRenderTarget;
class IMpPathGeometry;
class IMpGeometrySink;
class IMpStrokeStyle;
class IMpTextFormat;

class IMpResource : public kxmp::IMpUnknown {
public:
    // The factory that made this resource, not addRef'd.
    virtual int32_t GetFactory(IMpFactory** factory) = 0;
protected:
    // Being protected, the destructor makes deleting through an interface pointer a compile error,
    // so an object's lifetime runs through its reference count alone. The interfaces below do the
    // same.
    ~IMpResource() = default;
};

// Adds no slots. It gives the four brush kinds a common type, so each draw call needs only one
// brush parameter.
class IMpBrush : public IMpResource {
protected:
    ~IMpBrush() = default;
};

class IMpBitmapPixels : public kxmp::IMpUnknown {
public:
    virtual uint8_t* getAddress() const = 0;
    // Step from row to row by this value, not by width times pixel size, since rows may be padded.
    // With 64 bytes per row, row 2 starts at getAddress() + 128.
    virtual int32_t getBytesPerRow() const = 0;
    virtual int32_t getPixelFormat() const = 0;
protected:
    ~IMpBitmapPixels() = default;
};

class IMpBitmap : public IMpResource {
public:
    virtual MP1_SIZE GetSizeF() = 0;
    virtual int32_t lockPixelsOld(IMpBitmapPixels** pixels, bool alphaPremultiplied) = 0;
    // Removing this would move GetSize and lockPixels up by one slot, and a module built earlier
    // would then call the wrong function.
    virtual int32_t unusedBitmapSlot() = 0; // kept for the slot order; no effect
    virtual int32_t GetSize(MP1_SIZE_U* size) = 0;
    virtual int32_t lockPixels(IMpBitmapPixels** pixels, int32_t flags) = 0;
protected:
    ~IMpBitmap() = default;
};

class IMpBitmapBrush : public IMpBrush {
public:
    // The modes start from the properties given to CreateBitmapBrush and can be changed
    // afterwards, separately for each axis, so a brush can repeat across and clamp down.
    virtual int32_t SetExtendModeX(MP1_EXTEND_MODE extendModeX) = 0;
    virtual int32_t SetExtendModeY(MP1_EXTEND_MODE extendModeY) = 0;
    virtual int32_t SetInterpolationMode(MP1_BITMAP_INTERPOLATION_MODE mode) = 0;
protected:
    ~IMpBitmapBrush() = default;
};

class IMpSolidColorBrush : public IMpBrush {
public:
    // Recolours an existing brush, so one brush can serve several draws in turn.
    virtual int32_t SetColor(const MP1_COLOR* color) = 0;
    virtual MP1_COLOR GetColor() = 0;
protected:
    ~IMpSolidColorBrush() = default;
};

// Has no methods of its own: stops cannot be read back or edited through it. Different stops need
// a new collection, and new brushes made from that.
class IMpGradientStopCollection : public IMpResource {
protected:
    ~IMpGradientStopCollection() = default;
};

class IMpLinearGradientBrush : public IMpBrush {
public:
    // Only the geometry of the gradient can be moved after creation; the stops are those of the
    // collection the brush was created with.
    virtual int32_t SetStartPoint(MP1_POINT startPoint) = 0;
    virtual int32_t SetEndPoint(MP1_POINT endPoint) = 0;
protected:
    ~IMpLinearGradientBrush() = default;
};

class IMpRadialGradientBrush : public IMpBrush {
public:
    virtual int32_t SetCenter(MP1_POINT center) = 0;
    virtual int32_t SetGradientOriginOffset(MP1_POINT gradientOriginOffset) = 0;
    virtual int32_t SetRadiusX(float radiusX) = 0;
    virtual int32_t SetRadiusY(float radiusY) = 0;
protected:
    ~IMpRadialGradientBrush() = default;
};

// Only getters, so a style cannot be altered through this interface; a different width goes to the
// draw call, but a different cap or dash needs a new style.
class IMpStrokeStyle : public IMpResource {
public:
    virtual MP1_CAP_STYLE GetStartCap() const = 0;
    virtual MP1_CAP_STYLE GetEndCap() const = 0;
    virtual MP1_CAP_STYLE GetDashCap() const = 0;
    virtual float GetMiterLimit() const = 0;
    virtual MP1_LINE_JOIN GetLineJoin() const = 0;
    virtual float GetDashOffset() const = 0;
    virtual MP1_DASH_STYLE GetDashStyle() const = 0;
    virtual uint32_t GetDashesCount() const = 0;
    // Call GetDashesCount first to size the buffer, then pass that count here.
    virtual int32_t GetDashes(float* dashes, uint32_t dashesCount) const = 0;
protected:
    ~IMpStrokeStyle() = default;
};

// Calls come in a fixed order: BeginFigure, any number of Add calls, EndFigure, repeated for each
// figure, and one Close at the end. Each added segment starts where the one before it ended.
class IMpSimplifiedGeometrySink : public kxmp::IMpUnknown {
public:
    virtual int32_t BeginFigure(MP1_POINT startPoint, MP1_FIGURE_BEGIN figureBegin) = 0;
    // The start point is not repeated in the array. A square begun at (0, 0) needs just (10, 0),
    // (10, 10) and (0, 10); EndFigure with Closed supplies the fourth edge.
    virtual int32_t AddLines(const MP1_POINT* points, uint32_t pointsCount) = 0;
    virtual int32_t AddBeziers(const MP1_BEZIER_SEGMENT* beziers, uint32_t beziersCount) = 0;
    virtual int32_t EndFigure(MP1_FIGURE_END figureEnd) = 0;
    // Ends the whole geometry, not a figure; joining a figure's last point to its first is the
    // work of EndFigure(Closed).
    virtual int32_t Close() = 0;
protected:
    ~IMpSimplifiedGeometrySink() = default;
};

class IMpGeometrySink : public IMpSimplifiedGeometrySink {
public:
    virtual int32_t AddLine(MP1_POINT point) = 0;
    virtual int32_t AddBezier(const MP1_BEZIER_SEGMENT* bezier) = 0;
    virtual int32_t AddQuadraticBezier(const MP1_QUADRATIC_BEZIER_SEGMENT* bezier) = 0;
    virtual int32_t AddQuadraticBeziers(const MP1_QUADRATIC_BEZIER_SEGMENT* beziers, uint32_t beziersCount) = 0;
    virtual int32_t AddArc(const MP1_ARC_SEGMENT* arc) = 0;
protected:
    ~IMpGeometrySink() = default;
};

class IMpGeometrySink2 : public IMpGeometrySink {
public:
    // IMpPathGeometry::Open returns the older sink type, so a caller must query that sink for
    // KX_IID_GEOMETRYSINK2_MPGUI to reach this method.
    virtual int32_t SetFillMode(MP1_FILL_MODE fillMode) = 0;
protected:
    ~IMpGeometrySink2() = default;
};

class IMpPathGeometry : public IMpResource {
public:
    // The path is written through the returned sink and is ready for drawing or testing only once
    // that sink has been closed.
    virtual int32_t Open(IMpGeometrySink** geometrySink) = 0;
    // The answer is in contains; the return value tells only whether the test ran. Pass the width
    // and style used for drawing, or the test will not match the visible line: a width of 10
    // reaches 5 to each side of the path.
    virtual int32_t StrokeContainsPoint(MP1_POINT point, float strokeWidth, IMpStrokeStyle* strokeStyle,
                                        const MP1_MATRIX_3X2* worldTransform, bool* contains) = 0;
    virtual int32_t FillContainsPoint(MP1_POINT point, const MP1_MATRIX_3X2* worldTransform, bool* contains) = 0;
    // Bounds of the stroked outline, not of the bare path. A line from (0, 0) to (100, 0) with
    // width 10, flat caps and no transform gives {0, -5, 100, 5}; square caps widen it to {-5, -5,
    // 105, 5}.
    virtual int32_t GetWidenedBounds(float strokeWidth, IMpStrokeStyle* strokeStyle,
                                     const MP1_MATRIX_3X2* worldTransform, MP1_RECT* bounds) = 0;
protected:
    ~IMpPathGeometry() = default;
};

// Derives straight from IMpUnknown, so it has no GetFactory slot, unlike geometries, images and
// stroke styles.
class IMpTextFormat : public kxmp::IMpUnknown {
public:
    // Alignment and wrapping belong to the format, not to the draw call, so a change affects later
    // text drawn with the same format by other code too.
    virtual int32_t SetTextAlignment(MP1_TEXT_ALIGNMENT textAlignment) = 0;
    virtual int32_t SetParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT paragraphAlignment) = 0;
    virtual int32_t SetWordWrapping(MP1_WORD_WRAPPING wordWrapping) = 0;
    // Takes no layout width, so the result is not the size of text wrapped into a DrawTextU
    // rectangle.
    virtual int32_t GetTextExtentU(const char* utf8String, int32_t stringLength, MP1_SIZE* size) = 0;
    virtual int32_t GetFontMetrics(MP1_FONT_METRICS* metrics) = 0;
    virtual int32_t SetLineSpacing(float lineSpacing, float baseline) = 0;
protected:
    ~IMpTextFormat() = default;
};

class IMpDeviceContext : public IMpResource {
public:
    virtual int32_t CreateBitmapBrush(const IMpBitmap* bitmap, const MP1_BITMAP_BRUSH_PROPERTIES* bitmapBrushProperties,
                                      const MP1_BRUSH_PROPERTIES* brushProperties, IMpBitmapBrush** bitmapBrush) = 0;
    virtual int32_t CreateSolidColorBrush(const MP1_COLOR* color, IMpSolidColorBrush** solidColorBrush) = 0;
    virtual int32_t CreateGradientStopCollection(const MP1_GRADIENT_STOP* gradientStops, uint32_t gradientStopsCount,
                                                 IMpGradientStopCollection** gradientStopCollection) = 0;
    // The stop collection has to exist first, so the order is CreateGradientStopCollection and
    // then the brush; the radial form below works the same way.
    virtual int32_t CreateLinearGradientBrush(const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES* linearGradientBrushProperties,
                                              const MP1_BRUSH_PROPERTIES* brushProperties,
                                              const IMpGradientStopCollection* gradientStopCollection,
                                              IMpLinearGradientBrush** linearGradientBrush) = 0;
    virtual int32_t CreateRadialGradientBrush(const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES* radialGradientBrushProperties,
                                              const MP1_BRUSH_PROPERTIES* brushProperties,
                                              const IMpGradientStopCollection* gradientStopCollection,
                                              IMpRadialGradientBrush** radialGradientBrush) = 0;

    virtual int32_t DrawLine(MP1_POINT point0, MP1_POINT point1, const IMpBrush* brush, float strokeWidth,
                          const IMpStrokeStyle* strokeStyle) = 0;
    // The stroke is centred on the edge: a rectangle {10, 10, 20, 20} with width 2 covers 9 to 21
    // on the outside. Under an identity transform with pixel units, a width of 1 fills whole
    // pixels when the edges lie at halves, such as 10.5.
    virtual int32_t DrawRectangle(const MP1_RECT* rect, const IMpBrush* brush, float strokeWidth,
                               const IMpStrokeStyle* strokeStyle) = 0;
    virtual int32_t FillRectangle(const MP1_RECT* rect, const IMpBrush* brush) = 0;
    virtual int32_t DrawRoundedRectangle(const MP1_ROUNDED_RECT* roundedRect, const IMpBrush* brush, float strokeWidth,
                                      const IMpStrokeStyle* strokeStyle) = 0;
    virtual int32_t FillRoundedRectangle(const MP1_ROUNDED_RECT* roundedRect, const IMpBrush* brush) = 0;
    virtual int32_t DrawEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush, float strokeWidth,
                             const IMpStrokeStyle* strokeStyle) = 0;
    virtual int32_t FillEllipse(const MP1_ELLIPSE* ellipse, const IMpBrush* brush) = 0;
    virtual int32_t DrawGeometry(const IMpPathGeometry* geometry, const IMpBrush* brush, float strokeWidth,
                              const IMpStrokeStyle* strokeStyle) = 0;
    virtual int32_t FillGeometry(const IMpPathGeometry* geometry, const IMpBrush* brush, const IMpBrush* opacityBrush) = 0;
    // The scale follows from the two rectangles: a source 50 wide drawn into a destination 100
    // wide is doubled. sourceRectangle is in the bitmap's own coordinates.
    virtual int32_t DrawBitmap(const IMpBitmap* bitmap, const MP1_RECT* destinationRectangle, float opacity,
                            int32_t interpolationMode, const MP1_RECT* sourceRectangle) = 0;
    virtual int32_t DrawTextU(const char* utf8String, int32_t stringLength, const IMpTextFormat* textFormat,
                           const MP1_RECT* layoutRect, const IMpBrush* brush, int32_t options) = 0;

    // The matrix stays in force for later calls. Code that draws nested content should read the
    // current one with GetTransform, set its own combined with it, and restore the saved one
    // afterwards.
    virtual int32_t SetTransform(const MP1_MATRIX_3X2* transform) = 0;
    virtual int32_t GetTransform(MP1_MATRIX_3X2* transform) = 0;
    // Every push needs its own PopAxisAlignedClip, on early returns as well; a missing pop leaves
    // later drawing clipped to this rectangle.
    virtual int32_t PushAxisAlignedClip(const MP1_RECT* clipRect) = 0;
    virtual int32_t PopAxisAlignedClip() = 0;
    virtual int32_t GetAxisAlignedClip(MP1_RECT* returnClipRect) = 0;
    virtual int32_t Clear(const MP1_COLOR* clearColor) = 0;
    virtual int32_t BeginDraw() = 0;
    virtual int32_t EndDraw() = 0;
    // Used for drawing off screen: create the target, call BeginDraw on it, draw, call EndDraw,
    // then fetch the result with GetBitmap.
    virtual int32_t CreateCompatibleRenderTarget(const MP1_SIZE* desiredSize, IMpBitmapRenderTarget** bitmapRenderTarget) = 0;
protected:
    ~IMpDeviceContext() = default;
};

// Being a device context itself, it can be passed to the same drawing code as the screen's
// context. GetBitmap sits right after the inherited slots, so a function added to IMpDeviceContext
// would shift it.
class IMpBitmapRenderTarget : public IMpDeviceContext {
public:
    virtual int32_t GetBitmap(IMpBitmap** returnBitmap) = 0;
protected:
    ~IMpBitmapRenderTarget() = default;
};

class IMpFactory : public kxmp::IMpUnknown {
public:
    // The new geometry is empty until figures are written through the sink from its Open.
    virtual int32_t CreatePathGeometry(IMpPathGeometry** pathGeometry) = 0;
    // fontCollection and localeName are ignored.
    virtual int32_t CreateTextFormat(const char* fontFamilyName, void* fontCollection, MP1_FONT_WEIGHT fontWeight,
                                     MP1_FONT_STYLE fontStyle, MP1_FONT_STRETCH fontStretch, float fontSize,
                                     void* localeName, IMpTextFormat** textFormat) = 0;
    virtual int32_t CreateImage(int32_t width, int32_t height, IMpBitmap** returnDiBitmap) = 0;
    // uri: a file path or "res://" + a bundle resource name.
    virtual int32_t LoadImageU(const char* uri, IMpBitmap** returnDiBitmap) = 0;
    // dashes holds dashesCount lengths and accompanies the properties record, which has no room
    // for them.
    virtual int32_t CreateStrokeStyle(const MP1_STROKE_STYLE_PROPERTIES* strokeStyleProperties, float* dashes,
                                      int32_t dashesCount, IMpStrokeStyle** strokeStyle) = 0;
protected:
    ~IMpFactory() = default;
};

// There is no method for the number of fonts, so a caller goes through the indexes until
// GetFontFamilyName fails. Each name arrives through the caller's own IString, not as a new
// object.
class IMpFactory2 : public IMpFactory {
public:
    // MP_FAIL past the last family.
    virtual int32_t GetFontFamilyName(int32_t fontIndex, kxmp::IString* returnString) = 0;
protected:
    ~IMpFactory2() = default;
};

} // namespace KxmpDrawing_API
