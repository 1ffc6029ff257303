/*
 * Turns drawing calls into text lines in one log owned by the test. The context creates the
 * factory, the factory creates geometries and text formats, and a geometry opens sinks; the log
 * reference is passed down to those that write, so lines from different objects stand in call
 * order. Brushes don't log: their colour is read when a draw call uses them. Factory pointers are
 * handed out and stored without a count, so the context has to outlive use of them. The exact text
 * is what tests compare, so a change of format changes their expectations.
 */
#include "support/RecordingDrawing.h"

#include <cstdio>

using namespace KxmpDrawing_API;

namespace kx_test {

// The counter is a local static, so it is ready before its first use from any other source file. A
// new context raises it by two, for itself and its factory. It is a plain int, so fake objects
// must be made and destroyed on one thread.
int& liveFakeObjects()
{
    static int count = 0;
    return count;
}

namespace {

// %g keeps six significant digits and drops trailing zeros, so 1.0f becomes "1", 0.5f stays "0.5"
// and 1234567 becomes "1.23457e+06". Values that differ only beyond the sixth digit look the same
// in the log.
std::string num(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// Leaves out the parentheses so that callers can join points into one list, as in
// "DrawLine(0,0,10,5)".
std::string point(MP1_POINT p) { return num(p.x) + "," + num(p.y); }

// Holds a colour and paints nothing. SetColor writes no log line; its effect appears in the next
// draw call that uses the brush.
class RecordingBrush final : public FakeCounted<IMpSolidColorBrush> {
public:
    RecordingBrush(IMpFactory* factory, MP1_COLOR color)
        : FakeCounted({KX_IID_SOLIDCOLORBRUSH_MPGUI}), factory_(factory), color_(color) {}
    int32_t GetFactory(IMpFactory** factory) override
    {
        *factory = factory_;
        return kxmp::MP_OK;
    }
    int32_t SetColor(const MP1_COLOR* color) override
    {
        color_ = *color;
        return kxmp::MP_OK;
    }
    MP1_COLOR GetColor() override { return color_; }

private:
    // Borrowed: the brush takes no reference, and GetFactory passes the pointer on without adding
    // one.
    IMpFactory* factory_;
    MP1_COLOR color_;
};

// Logs each call under the prefix "sink.", which keeps path building apart from the context's own
// lines. Enum arguments are logged as their numbers.
class RecordingSink final : public FakeCounted<IMpGeometrySink2> {
public:
    explicit RecordingSink(DrawLog& log) : FakeCounted({KX_IID_GEOMETRYSINK_MPGUI, KX_IID_GEOMETRYSINK2_MPGUI}), log_(log) {}
    int32_t BeginFigure(MP1_POINT start, MP1_FIGURE_BEGIN begin) override
    {
        return add("BeginFigure(" + point(start) + "," + std::to_string(static_cast<int>(begin)) + ")");
    }
    // Records how many points came, not which, so a test that needs the coordinates has to go
    // through AddLine.
    int32_t AddLines(const MP1_POINT*, uint32_t count) override { return add("AddLines(" + std::to_string(count) + ")"); }
    int32_t AddBeziers(const MP1_BEZIER_SEGMENT*, uint32_t count) override
    {
        return add("AddBeziers(" + std::to_string(count) + ")");
    }
    int32_t EndFigure(MP1_FIGURE_END end) override { return add("EndFigure(" + std::to_string(static_cast<int>(end)) + ")"); }
    int32_t Close() override { return add("Close"); }
    int32_t AddLine(MP1_POINT p) override { return add("AddLine(" + point(p) + ")"); }
    int32_t AddBezier(const MP1_BEZIER_SEGMENT* b) override
    {
        // Three points give six numbers: the two control points, then the end point.
        return add("AddBezier(" + point(b->point1) + "," + point(b->point2) + "," + point(b->point3) + ")");
    }
    int32_t AddQuadraticBezier(const MP1_QUADRATIC_BEZIER_SEGMENT*) override { return add("AddQuadraticBezier"); }
    int32_t AddQuadraticBeziers(const MP1_QUADRATIC_BEZIER_SEGMENT*, uint32_t) override { return add("AddQuadraticBeziers"); }
    int32_t AddArc(const MP1_ARC_SEGMENT*) override { return add("AddArc"); }
    int32_t SetFillMode(MP1_FILL_MODE mode) override { return add("SetFillMode(" + std::to_string(static_cast<int>(mode)) + ")"); }

private:
    // Shared tail of the sink's operations: writes the line and supplies the success code they
    // return.
    int32_t add(std::string line)
    {
        log_.push_back("sink." + std::move(line));
        return kxmp::MP_OK;
    }
    // The test's log, which must outlive the sink.
    DrawLog& log_;
};

// Accepts each setting without a log line and refuses both measuring calls, so callers get no text
// extents or font metrics from it.
class RecordingTextFormat final : public FakeCounted<IMpTextFormat> {
public:
    RecordingTextFormat() : FakeCounted({KX_IID_TEXTFORMAT_MPGUI}) {}
    int32_t SetTextAlignment(MP1_TEXT_ALIGNMENT) override { return kxmp::MP_OK; }
    int32_t SetParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT) override { return kxmp::MP_OK; }
    int32_t SetWordWrapping(MP1_WORD_WRAPPING) override { return kxmp::MP_OK; }
    int32_t GetTextExtentU(const char*, int32_t, MP1_SIZE*) override { return kxmp::MP_FAIL; }
    int32_t GetFontMetrics(MP1_FONT_METRICS*) override { return kxmp::MP_FAIL; }
    int32_t SetLineSpacing(float, float) override { return kxmp::MP_OK; }
};

// Keeps no shape. What goes into its sinks reaches the log alone, and the answers to hit and
// bounds queries don't depend on it.
class RecordingGeometry final : public FakeCounted<IMpPathGeometry> {
public:
    RecordingGeometry(IMpFactory* factory, DrawLog& log) : FakeCounted({KX_IID_PATHGEOMETRY_MPGUI}), factory_(factory), log_(log) {}
    int32_t GetFactory(IMpFactory** factory) override
    {
        *factory = factory_;
        return kxmp::MP_OK;
    }
    // Each call makes a new sink, which the caller has to release. Opening isn't logged; the first
    // trace is the sink's own first line.
    int32_t Open(IMpGeometrySink** sink) override
    {
        *sink = new RecordingSink(log_);
        return kxmp::MP_OK;
    }
    // The fake's stroke is the half plane x >= 0.
    int32_t StrokeContainsPoint(MP1_POINT p, float width, IMpStrokeStyle*, const MP1_MATRIX_3X2*, bool* contains) override
    {
        // The width is logged but doesn't affect the answer: (0,5) is a hit and (-1,5) is a miss
        // at any width.
        log_.push_back("StrokeContainsPoint(" + point(p) + "," + num(width) + ")");
        *contains = p.x >= 0.0f;
        return kxmp::MP_OK;
    }
    int32_t FillContainsPoint(MP1_POINT, const MP1_MATRIX_3X2*, bool*) override { return kxmp::MP_FAIL; }
    // A square around the origin made from the width alone: width 3 gives (-3,-3,3,3). This lets a
    // test see that the width got through.
    int32_t GetWidenedBounds(float width, IMpStrokeStyle*, const MP1_MATRIX_3X2*, MP1_RECT* bounds) override
    {
        *bounds = {-width, -width, width, width};
        return kxmp::MP_OK;
    }

private:
    IMpFactory* factory_;
    DrawLog& log_;
};

} // namespace

// Stands outside the unnamed namespace because the header declares this name in kx_test for the
// context's member; inside, it would be a different class.
class RecordingFactory final : public FakeCounted<IMpFactory2> {
public:
    RecordingFactory(DrawLog& log, bool makesTextFormats)
        : FakeCounted({KX_IID_FACTORY_MPGUI, KX_IID_FACTORY2_MPGUI}), log_(log), makesTextFormats_(makesTextFormats) {}
    // Succeeds without a log line. The geometry gets this factory as a borrowed pointer.
    int32_t CreatePathGeometry(IMpPathGeometry** geometry) override
    {
        *geometry = new RecordingGeometry(this, log_);
        return kxmp::MP_OK;
    }
    int32_t CreateTextFormat(const char* family, void*, MP1_FONT_WEIGHT weight, MP1_FONT_STYLE style,
                             MP1_FONT_STRETCH stretch, float size, void*, IMpTextFormat** format) override
    {
        // With the switch off the request still leaves a line, but without its arguments, and the
        // caller's pointer isn't written.
        if (!makesTextFormats_)
            return unsupported("CreateTextFormat");
        // A null family is allowed and logged as "null". With weight 400, style 0, stretch 5 and
        // size 12.5 the line is "CreateTextFormat(null,400,0,5,12.5)".
        log_.push_back("CreateTextFormat(" + std::string(family ? family : "null") + "," +
                       std::to_string(static_cast<int>(weight)) + "," + std::to_string(static_cast<int>(style)) + "," +
                       std::to_string(static_cast<int>(stretch)) + "," + num(size) + ")");
        *format = new RecordingTextFormat;
        return kxmp::MP_OK;
    }
    int32_t CreateImage(int32_t, int32_t, IMpBitmap**) override { return unsupported("CreateImage"); }
    int32_t LoadImageU(const char*, IMpBitmap**) override { return unsupported("LoadImageU"); }
    int32_t CreateStrokeStyle(const MP1_STROKE_STYLE_PROPERTIES*, float*, int32_t, IMpStrokeStyle**) override
    {
        return unsupported("CreateStrokeStyle");
    }
    int32_t GetFontFamilyName(int32_t index, kxmp::IString* name) override
    {
        // There is one font, at index 0, so a caller listing families until failure stops at index
        // 1.
        if (index != 0)
            return kxmp::MP_FAIL;
        // The length is the 11 characters of the name, without the terminator.
        name->setData("DejaVu Sans", 11);
        return kxmp::MP_OK;
    }

private:
    // Logs a refused creation, such as "unsupported CreateImage", so that an unexpected request
    // shows up in the comparison instead of passing silently.
    int32_t unsupported(const char* what)
    {
        log_.push_back(std::string("unsupported ") + what);
        return kxmp::MP_FAIL;
    }
    DrawLog& log_;
    bool makesTextFormats_;
};

// Reads the colour at the time of the call, so one brush recoloured between two draws gives two
// different texts. The downcast isn't checked: a brush of any other kind must not be passed to
// this back-end. The const_cast is needed because GetColor isn't const.
std::string describeBrush(const IMpBrush* brush)
{
    if (brush == nullptr)
        return "null";
    // The recording context only makes solid brushes.
    auto* solid = static_cast<IMpSolidColorBrush*>(const_cast<IMpBrush*>(brush));
    const MP1_COLOR c = solid->GetColor();
    return "(" + num(c.r) + "," + num(c.g) + "," + num(c.b) + "," + num(c.a) + ")";
}

// Gives left, top, right, bottom without parentheses, so callers add their own where they want
// them. A null rectangle gives "null".
std::string describeRect(const MP1_RECT* r)
{
    return r ? num(r->left) + "," + num(r->top) + "," + num(r->right) + "," + num(r->bottom) : "null";
}

// The factory writes to the same log, which keeps its lines in order with the context's.
RecordingContext::RecordingContext(DrawLog& log, bool makesTextFormats)
    : FakeCounted({KX_IID_DEVICECONTEXT_MPGUI}), log_(log), factory_(new RecordingFactory(log, makesTextFormats)) {}

// Releases rather than deletes, so a factory on which someone else holds a counted reference lives
// on.
RecordingContext::~RecordingContext() { factory_->release(); }

// No reference is added, so the caller must not release the pointer it gets.
int32_t RecordingContext::GetFactory(IMpFactory** factory)
{
    *factory = factory_;
    return kxmp::MP_OK;
}

// Like the other refused creations below, logs the name and leaves the output pointer alone.
int32_t RecordingContext::CreateBitmapBrush(const IMpBitmap*, const MP1_BITMAP_BRUSH_PROPERTIES*,
                                            const MP1_BRUSH_PROPERTIES*, IMpBitmapBrush**)
{
    log_.push_back("unsupported CreateBitmapBrush");
    return kxmp::MP_FAIL;
}

// Copies the colour, so the caller's value may go away, and writes no log line. The log thus shows
// a brush only where it is used.
int32_t RecordingContext::CreateSolidColorBrush(const MP1_COLOR* color, IMpSolidColorBrush** brush)
{
    *brush = new RecordingBrush(factory_, *color);
    return kxmp::MP_OK;
}

int32_t RecordingContext::CreateGradientStopCollection(const MP1_GRADIENT_STOP*, uint32_t, IMpGradientStopCollection**)
{
    log_.push_back("unsupported CreateGradientStopCollection");
    return kxmp::MP_FAIL;
}

int32_t RecordingContext::CreateLinearGradientBrush(const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES*,
                                                    const MP1_BRUSH_PROPERTIES*, const IMpGradientStopCollection*,
                                                    IMpLinearGradientBrush**)
{
    log_.push_back("unsupported CreateLinearGradientBrush");
    return kxmp::MP_FAIL;
}

int32_t RecordingContext::CreateRadialGradientBrush(const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES*,
                                                    const MP1_BRUSH_PROPERTIES*, const IMpGradientStopCollection*,
                                                    IMpRadialGradientBrush**)
{
    log_.push_back("unsupported CreateRadialGradientBrush");
    return kxmp::MP_FAIL;
}

int32_t RecordingContext::DrawLine(MP1_POINT a, MP1_POINT b, const IMpBrush* brush, float width, const IMpStrokeStyle*)
{
    // A red line of width 2 reads "DrawLine(0,0,10,5) (1,0,0,1) w2". The stroke style is left out
    // here and in the other stroke calls.
    log_.push_back("DrawLine(" + point(a) + "," + point(b) + ") " + describeBrush(brush) + " w" + num(width));
    return kxmp::MP_OK;
}

int32_t RecordingContext::DrawRectangle(const MP1_RECT* r, const IMpBrush* brush, float width, const IMpStrokeStyle*)
{
    log_.push_back("DrawRectangle(" + describeRect(r) + ") " + describeBrush(brush) + " w" + num(width));
    return kxmp::MP_OK;
}

int32_t RecordingContext::FillRectangle(const MP1_RECT* r, const IMpBrush* brush)
{
    log_.push_back("FillRectangle(" + describeRect(r) + ") " + describeBrush(brush));
    return kxmp::MP_OK;
}

int32_t RecordingContext::DrawRoundedRectangle(const MP1_ROUNDED_RECT*, const IMpBrush*, float, const IMpStrokeStyle*)
{
    // Only the name is logged, so rectangle, radii and brush can't be checked through this line;
    // the same goes for the fill below.
    log_.push_back("DrawRoundedRectangle");
    return kxmp::MP_OK;
}

int32_t RecordingContext::FillRoundedRectangle(const MP1_ROUNDED_RECT*, const IMpBrush*)
{
    log_.push_back("FillRoundedRectangle");
    return kxmp::MP_OK;
}

int32_t RecordingContext::DrawEllipse(const MP1_ELLIPSE* e, const IMpBrush* brush, float width, const IMpStrokeStyle*)
{
    log_.push_back("DrawEllipse(" + point(e->point) + "," + num(e->radiusX) + "," + num(e->radiusY) + ") " +
                   describeBrush(brush) + " w" + num(width));
    return kxmp::MP_OK;
}

int32_t RecordingContext::FillEllipse(const MP1_ELLIPSE* e, const IMpBrush* brush)
{
    log_.push_back("FillEllipse(" + point(e->point) + "," + num(e->radiusX) + "," + num(e->radiusY) + ") " +
                   describeBrush(brush));
    return kxmp::MP_OK;
}

int32_t RecordingContext::DrawGeometry(const IMpPathGeometry* g, const IMpBrush* brush, float width, const IMpStrokeStyle*)
{
    // Tells only whether a geometry was given. Its outline is in the earlier "sink." lines.
    log_.push_back(std::string("DrawGeometry(") + (g ? "geometry" : "null") + ") " + describeBrush(brush) + " w" +
                   num(width));
    return kxmp::MP_OK;
}

int32_t RecordingContext::FillGeometry(const IMpPathGeometry*, const IMpBrush*, const IMpBrush*)
{
    log_.push_back("FillGeometry");
    return kxmp::MP_OK;
}

int32_t RecordingContext::DrawBitmap(const IMpBitmap*, const MP1_RECT*, float, int32_t, const MP1_RECT*)
{
    log_.push_back("DrawBitmap");
    return kxmp::MP_OK;
}

int32_t RecordingContext::DrawTextU(const char* utf8, int32_t length, const IMpTextFormat*, const MP1_RECT* r,
                                    const IMpBrush* brush, int32_t options)
{
    // Takes exactly length bytes and doesn't look for a terminator: "Gain" with length 2 logs
    // "Ga". The length must not be negative, as the conversion to size_t would make it huge.
    log_.push_back("DrawTextU(" + std::string(utf8, static_cast<std::size_t>(length)) + ") " + describeRect(r) + " " +
                   describeBrush(brush) + " o" + std::to_string(options));
    return kxmp::MP_OK;
}

int32_t RecordingContext::SetTransform(const MP1_MATRIX_3X2* t)
{
    // The whole matrix is kept for GetTransform, but the log shows only the translation, so a
    // change of scale or rotation alone has to be checked by reading the transform back.
    transform_ = *t;
    log_.push_back("SetTransform(" + num(t->_31) + "," + num(t->_32) + ")");
    return kxmp::MP_OK;
}

int32_t RecordingContext::GetTransform(MP1_MATRIX_3X2* t)
{
    *t = transform_;
    return kxmp::MP_OK;
}

int32_t RecordingContext::PushAxisAlignedClip(const MP1_RECT* clip)
{
    // Stored as given, not intersected with the clip around it: pushing (0,0,10,10) and then
    // (5,5,20,20) makes the current clip (5,5,20,20).
    clips_.push_back(*clip);
    log_.push_back("PushAxisAlignedClip(" + describeRect(clip) + ")");
    return kxmp::MP_OK;
}

int32_t RecordingContext::PopAxisAlignedClip()
{
    // A pop without a push changes nothing but is still logged, so unbalanced calls can be seen in
    // the log.
    if (!clips_.empty())
        clips_.pop_back();
    log_.push_back("PopAxisAlignedClip");
    return kxmp::MP_OK;
}

// With no clip pushed, answers a rectangle reaching a million units each way, which takes the
// place of "unbounded" for callers that compute with the clip. Neither this nor GetTransform is
// logged.
int32_t RecordingContext::GetAxisAlignedClip(MP1_RECT* clip)
{
    *clip = clips_.empty() ? MP1_RECT{-1e6f, -1e6f, 1e6f, 1e6f} : clips_.back();
    return kxmp::MP_OK;
}

int32_t RecordingContext::Clear(const MP1_COLOR* c)
{
    log_.push_back("Clear(" + num(c->r) + "," + num(c->g) + "," + num(c->b) + "," + num(c->a) + ")");
    return kxmp::MP_OK;
}

int32_t RecordingContext::BeginDraw()
{
    log_.push_back("BeginDraw");
    return kxmp::MP_OK;
}

int32_t RecordingContext::EndDraw()
{
    log_.push_back("EndDraw");
    return kxmp::MP_OK;
}

int32_t RecordingContext::CreateCompatibleRenderTarget(const MP1_SIZE*, IMpBitmapRenderTarget**)
{
    log_.push_back("unsupported CreateCompatibleRenderTarget");
    return kxmp::MP_FAIL;
}

} // namespace kx_test
