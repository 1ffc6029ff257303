// Random sequences of drawing calls with hostile arguments (NaN, infinities,
// huge and negative numbers, null pointers with counts, invalid UTF-8,
// stale sinks, objects released in any order) against the Cairo back-end.
// After each sequence the context must still draw: every clip popped and the
// transform reset, a known rectangle must come out exactly, and no context
// may have needed to recover from Cairo's error state.
#include "platform/drawing/GraphicsContext.h"
#include "platform/drawing/DrawingFactory.h"
#include "sdk/mp_ptr.h"
#include "support/font_library_leaks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace KxmpDrawing_API;
using kxmp::MpPtr;

namespace {

// Turns the raw input into typed arguments for the drawing calls. Running out of bytes is no
// error: byte() then gives 0, so a call begun near the end still gets complete arguments, such as
// 0.0f from number(), -8 from integer(), an empty string from text() and the identity from
// matrix().
class Input {
public:
    // Keeps only the pointer, so the buffer must outlive this object.
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    // At the end pos_ stays put, so the bounds check holds however often this is called.
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Puts four bytes together with the first as the highest, whatever the machine's byte order:
    // 01 02 03 04 gives 0x01020304.
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // One byte chooses the kind of number, and some kinds read more bytes for the value. Small
    // ordinary values are kept beside the extreme ones so that calls also get past argument
    // checks: case 4 spans -128 to 127, case 5 spans 0 to 63.75 and the default 0 to 31.875.
    float number()
    {
        switch (byte() % 16) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return 1.0f;
        case 3: return -1.0f;
        case 4: return static_cast<float>(static_cast<int>(byte()) - 128);
        case 5: return static_cast<float>(byte()) / 4.0f;
        case 6: return std::numeric_limits<float>::quiet_NaN();
        case 7: return std::numeric_limits<float>::infinity();
        case 8: return -std::numeric_limits<float>::infinity();
        case 9: return 1e30f;
        case 10: return -1e30f;
        case 11: return std::numeric_limits<float>::max();
        case 12: return std::numeric_limits<float>::denorm_min();
        case 13: return 1e-30f;
        case 14: {
            // Any bit pattern may become a float here, including NaNs with odd payloads and
            // subnormals. The memcpy reinterprets the bits without breaking the aliasing rules.
            const uint32_t bits = word();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        default: return static_cast<float>(byte()) / 8.0f;
        }
    }
    // An odd first byte takes a boundary value from the table, an even one a small number from -8
    // to 247. Bytes 1, 8 give entry 8, which is 0x7FFFFFFF; bytes 2, 8 give 0. Callers also cast
    // the result to enums, so those receive negative and very large values too.
    int32_t integer()
    {
        static const int32_t values[] = {-5, 0, 1, 2, 3, 5, 17, 64, 0x7FFFFFFF, -0x7FFFFFFF - 1, 32767, 32768, 40000};
        return byte() % 2 ? values[byte() % (sizeof values / sizeof values[0])] : static_cast<int32_t>(byte()) - 8;
    }
    // Members in a brace list are evaluated left to right, so x is read before y and the same
    // bytes give the same point.
    MP1_POINT point() { return {number(), number()}; }
    MP1_RECT rect() { return {number(), number(), number(), number()}; }
    MP1_COLOR color() { return {number(), number(), number(), number()}; }
    MP1_MATRIX_3X2 matrix()
    {
        // The linear part of this form can be inverted: its determinant is 1 + byte / 64, so at
        // least 1, because the second entry is 0. The translation still comes from number() and
        // may be NaN or infinite.
        if (byte() % 3 == 0) // mostly usable transforms, so drawing under them is reached
            return {1.0f + byte() / 64.0f, 0.0f, byte() % 2 ? 0.5f : 0.0f, 1.0f, number(), number()};
        return {number(), number(), number(), number(), number(), number()};
    }
    // Gives 0 to 23 raw bytes. They may hold zeros, so c_str() can appear shorter than size(), and
    // they need not be valid UTF-8.
    std::string text()
    {
        std::string s;
        const int n = byte() % 24;
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Picks an object made by an earlier call, or null when the pool is empty or the byte is a
// multiple of 8. With four objects, byte 9 gives index 1 and byte 16 gives null. The pointer is
// borrowed: the pool keeps the reference, so it must not be used after that entry is erased.
template <class T>
T* pick(Input& in, std::vector<MpPtr<T>>& pool)
{
    // Read before the pool is looked at, so an empty pool uses up the same one byte as a full one.
    const uint8_t b = in.byte();
    if (pool.empty() || b % 8 == 0)
        return nullptr;
    return pool[b % pool.size()].get();
}

// Holds what earlier calls created so that later calls can combine it. Each entry owns a
// reference. Members are destroyed in reverse order, so locks go first, then targets, sinks and
// geometries, and the solid brushes last.
struct Pools {
    std::vector<MpPtr<IMpSolidColorBrush>> solids;
    std::vector<MpPtr<IMpLinearGradientBrush>> linears;
    std::vector<MpPtr<IMpRadialGradientBrush>> radials;
    std::vector<MpPtr<IMpBitmapBrush>> bitmapBrushes;
    std::vector<MpPtr<IMpGradientStopCollection>> stops;
    std::vector<MpPtr<IMpStrokeStyle>> styles;
    std::vector<MpPtr<IMpTextFormat>> formats;
    std::vector<MpPtr<IMpBitmap>> bitmaps;
    std::vector<MpPtr<IMpPathGeometry>> geometries;
    std::vector<MpPtr<IMpGeometrySink>> sinks;
    std::vector<MpPtr<IMpBitmapRenderTarget>> targets;
    std::vector<MpPtr<IMpBitmapPixels>> locks;

    // Chooses a brush of some kind for a drawing call. Null comes from the fifth choice, from an
    // empty pool or from pick() itself, so drawing without a brush is a common case.
    const IMpBrush* brush(Input& in)
    {
        switch (in.byte() % 5) {
        case 0: return pick(in, solids);
        case 1: return pick(in, linears);
        case 2: return pick(in, radials);
        case 3: return pick(in, bitmapBrushes);
        default: return nullptr;
        }
    }
};

// Makes up to seven calls on a sink in whatever order the input gives: lines may come before any
// BeginFigure, and figures after Close. The sink itself must not be null, as it is called without
// a check.
void sinkCalls(Input& in, IMpGeometrySink* sink)
{
    // The fill mode is set through this second interface, so the pointer is tested before use
    // below.
    auto sink2 = MpPtr<IMpGeometrySink2>::query(sink, KX_IID_GEOMETRYSINK2_MPGUI);
    const int n = in.byte() % 8;
    for (int i = 0; i < n; ++i) {
        switch (in.byte() % 10) {
        case 0: sink->BeginFigure(in.point(), static_cast<MP1_FIGURE_BEGIN>(in.integer())); break;
        case 1: sink->AddLine(in.point()); break;
        case 2: {
            MP1_POINT points[3] = {in.point(), in.point(), in.point()};
            // The count is at most 3, the length of the array, so a valid pointer never comes with
            // too large a count. The null pointer does come with counts above 0.
            sink->AddLines(in.byte() % 4 ? points : nullptr, in.byte() % 4);
            break;
        }
        case 3: {
            const MP1_BEZIER_SEGMENT b{in.point(), in.point(), in.point()};
            sink->AddBezier(in.byte() % 8 ? &b : nullptr);
            break;
        }
        case 4: {
            MP1_BEZIER_SEGMENT b[2] = {{in.point(), in.point(), in.point()}, {in.point(), in.point(), in.point()}};
            // Here the count stops at 2 to match the two segments above; the quadratic case does
            // the same.
            sink->AddBeziers(in.byte() % 4 ? b : nullptr, in.byte() % 3);
            break;
        }
        case 5: {
            const MP1_QUADRATIC_BEZIER_SEGMENT q{in.point(), in.point()};
            sink->AddQuadraticBezier(&q);
            break;
        }
        case 6: {
            MP1_QUADRATIC_BEZIER_SEGMENT q[2] = {{in.point(), in.point()}, {in.point(), in.point()}};
            sink->AddQuadraticBeziers(in.byte() % 4 ? q : nullptr, in.byte() % 3);
            break;
        }
        case 7: {
            const MP1_ARC_SEGMENT arc{in.point(), {in.number(), in.number()}, in.number(),
                                      static_cast<MP1_SWEEP_DIRECTION>(in.integer()),
                                      static_cast<MP1_ARC_SIZE>(in.integer())};
            sink->AddArc(in.byte() % 8 ? &arc : nullptr);
            break;
        }
        case 8: sink->EndFigure(static_cast<MP1_FIGURE_END>(in.integer())); break;
        default:
            if (sink2)
                sink2->SetFillMode(static_cast<MP1_FILL_MODE>(in.integer()));
            // The loop may go on after this, so later calls can reach a sink that is already
            // closed.
            sink->Close();
            break;
        }
    }
}

// One call on dc (the canvas or an off-screen target) or the factory.
void oneCall(Input& in, IMpDeviceContext* dc, IMpFactory2* factory, Pools& p)
{
    // Values 0 to 30 have a case each and 31 falls to the default. The creating cases 0 to 8 store
    // a result only if the pointer was filled in, so a refused creation adds no empty entry to a
    // pool.
    switch (in.byte() % 32) {
    case 0: {
        const MP1_COLOR c = in.color();
        MpPtr<IMpSolidColorBrush> b;
        dc->CreateSolidColorBrush(in.byte() % 8 ? &c : nullptr, b.put());
        if (b)
            p.solids.push_back(b);
        break;
    }
    case 1: {
        std::vector<MP1_GRADIENT_STOP> stops(in.byte() % 5);
        for (auto& s : stops)
            s = {in.number(), in.color()};
        MpPtr<IMpGradientStopCollection> c;
        // Up to four stops. The count is passed even when the array is null, which gives the
        // null-with-a-count combination.
        dc->CreateGradientStopCollection(in.byte() % 6 ? stops.data() : nullptr, static_cast<uint32_t>(stops.size()),
                                         c.put());
        if (c)
            p.stops.push_back(c);
        break;
    }
    case 2: {
        const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES props{in.point(), in.point()};
        MpPtr<IMpLinearGradientBrush> b;
        // The stop collection may be null here, either by choice or because none has been made
        // yet.
        dc->CreateLinearGradientBrush(&props, nullptr, pick(in, p.stops), b.put());
        if (b)
            p.linears.push_back(b);
        break;
    }
    case 3: {
        const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES props{in.point(), in.point(), in.number(), in.number()};
        MpPtr<IMpRadialGradientBrush> b;
        dc->CreateRadialGradientBrush(&props, nullptr, pick(in, p.stops), b.put());
        if (b)
            p.radials.push_back(b);
        break;
    }
    case 4: {
        const MP1_BITMAP_BRUSH_PROPERTIES props{static_cast<MP1_EXTEND_MODE>(in.integer()),
                                                static_cast<MP1_EXTEND_MODE>(in.integer()),
                                                static_cast<MP1_BITMAP_INTERPOLATION_MODE>(in.integer())};
        const MP1_BRUSH_PROPERTIES brushProps{in.number(), in.matrix()};
        MpPtr<IMpBitmapBrush> b;
        dc->CreateBitmapBrush(pick(in, p.bitmaps), in.byte() % 4 ? &props : nullptr,
                              in.byte() % 4 ? &brushProps : nullptr, b.put());
        if (b)
            p.bitmapBrushes.push_back(b);
        break;
    }
    case 5: {
        const MP1_STROKE_STYLE_PROPERTIES props{
            static_cast<MP1_CAP_STYLE>(in.integer()), static_cast<MP1_CAP_STYLE>(in.integer()),
            static_cast<MP1_CAP_STYLE>(in.integer()), static_cast<MP1_LINE_JOIN>(in.integer()),
            in.number(),                              static_cast<MP1_DASH_STYLE>(in.byte() % 8),
            in.number(),                              in.integer()};
        std::vector<float> dashes(in.byte() % 5);
        for (float& d : dashes)
            d = in.byte() % 2 ? in.number() : in.byte() / 16.0f;
        MpPtr<IMpStrokeStyle> s;
        // A count beyond the array is the caller's overrun; null with any count and negative counts are fair.
        const bool withArray = in.byte() % 6 != 0;
        // With an array the count is its exact length or -1, never more: three dashes give 3 or
        // -1. Without one, any integer goes with the null pointer.
        const int32_t count = withArray ? (in.byte() % 6 ? static_cast<int32_t>(dashes.size()) : -1) : in.integer();
        factory->CreateStrokeStyle(in.byte() % 8 ? &props : nullptr, withArray ? dashes.data() : nullptr, count,
                                   s.put());
        if (s)
            p.styles.push_back(s);
        break;
    }
    case 6: {
        static const char* const families[] = {"Tahoma", "MS Serif", "Lucida Console", "nonexistent", "", nullptr};
        // Read even when a listed family is used, and kept in a variable so that the pointer from
        // c_str() stays valid through the call.
        std::string garbage = in.text();
        const char* family = in.byte() % 4 ? families[in.byte() % 6] : garbage.c_str();
        // Each new size loads fonts anew (milliseconds); most formats take a usual one.
        static const float usualSizes[] = {9.0f, 12.0f, 16.0f};
        const float size = in.byte() % 8 ? usualSizes[in.byte() % 3] : in.number();
        MpPtr<IMpTextFormat> f;
        // The remainder is taken before multiplying, so the weight stays between -1200 and 1200
        // and cannot overflow: 0x7FFFFFFF leaves 22 and gives 1100.
        factory->CreateTextFormat(family, nullptr, static_cast<MP1_FONT_WEIGHT>(in.integer() % 25 * 50),
                                  static_cast<MP1_FONT_STYLE>(in.integer()), static_cast<MP1_FONT_STRETCH>(in.integer()),
                                  size, nullptr, f.put());
        if (f)
            p.formats.push_back(f);
        break;
    }
    case 7: {
        // Sizes beyond the limits are refused at once; valid large ones are only slow to lock.
        auto side = [&] {
            const int32_t v = in.integer();
            // Folds only 65 to 32767 into 0 to 63: 200 becomes 8 and 32767 becomes 63. Negative
            // values, 32768, 40000 and 0x7FFFFFFF go through unchanged so that the refusal is
            // exercised.
            return v > 64 && v <= 32767 ? v % 64 : v;
        };
        const int32_t width = side(), height = side();
        MpPtr<IMpBitmap> b;
        factory->CreateImage(width, height, b.put());
        if (b)
            p.bitmaps.push_back(b);
        break;
    }
    case 8: {
        static const char* const uris[] = {"res://../x.png", "res:///etc/passwd", "/nonexistent/x.png", "", "/",
                                           "res://", nullptr};
        MpPtr<IMpBitmap> b;
        factory->LoadImageU(uris[in.byte() % 7], b.put());
        if (b)
            p.bitmaps.push_back(b);
        break;
    }
    case 9: {
        MpPtr<IMpPathGeometry> g;
        factory->CreatePathGeometry(g.put());
        MpPtr<IMpGeometrySink> sink;
        g->Open(sink.put());
        sinkCalls(in, sink.get());
        // The geometry is kept whether or not the input closed its sink, so later drawing and hit
        // tests also meet unfinished ones.
        p.geometries.push_back(g);
        if (in.byte() % 4 == 0)
            p.sinks.push_back(sink); // kept: later calls may be stale
        break;
    }
    case 10: dc->DrawLine(in.point(), in.point(), p.brush(in), in.number(), pick(in, p.styles)); break;
    case 11: {
        const MP1_RECT r = in.rect();
        dc->DrawRectangle(in.byte() % 8 ? &r : nullptr, p.brush(in), in.number(), pick(in, p.styles));
        break;
    }
    case 12: {
        const MP1_RECT r = in.rect();
        dc->FillRectangle(in.byte() % 8 ? &r : nullptr, p.brush(in));
        break;
    }
    case 13: {
        const MP1_ROUNDED_RECT r{in.rect(), in.number(), in.number()};
        if (in.byte() % 2)
            dc->DrawRoundedRectangle(&r, p.brush(in), in.number(), pick(in, p.styles));
        else
            dc->FillRoundedRectangle(in.byte() % 8 ? &r : nullptr, p.brush(in));
        break;
    }
    case 14: {
        const MP1_ELLIPSE e{in.point(), in.number(), in.number()};
        if (in.byte() % 2)
            dc->DrawEllipse(&e, p.brush(in), in.number(), pick(in, p.styles));
        else
            dc->FillEllipse(in.byte() % 8 ? &e : nullptr, p.brush(in));
        break;
    }
    case 15:
        if (in.byte() % 2)
            dc->DrawGeometry(pick(in, p.geometries), p.brush(in), in.number(), pick(in, p.styles));
        else
            dc->FillGeometry(pick(in, p.geometries), p.brush(in), p.brush(in));
        break;
    case 16: {
        const MP1_RECT d = in.rect(), s = in.rect();
        dc->DrawBitmap(pick(in, p.bitmaps), in.byte() % 4 ? &d : nullptr, in.number(), in.integer(),
                       in.byte() % 4 ? &s : nullptr);
        break;
    }
    case 17: {
        const std::string t = in.text();
        const MP1_RECT r = in.rect();
        // The explicit length counts any zero bytes inside the text, while -1 leaves the callee to
        // look for the end. At 32 in 256 draws or fewer the other pointers are null, and then the
        // length may still be positive.
        const int32_t length = in.byte() % 4 ? static_cast<int32_t>(t.size()) : -1; // t.c_str() ends in a zero
        dc->DrawTextU(in.byte() % 16 ? t.c_str() : nullptr, length, pick(in, p.formats), in.byte() % 8 ? &r : nullptr,
                      p.brush(in), in.integer());
        break;
    }
    case 18: {
        const MP1_MATRIX_3X2 m = in.matrix();
        dc->SetTransform(in.byte() % 16 ? &m : nullptr);
        break;
    }
    case 19: {
        const MP1_RECT r = in.rect();
        // Nothing pairs this with a pop. Clips may pile up over the sequence, and a pop may come
        // when none is set; those left on the canvas are removed before the final check.
        dc->PushAxisAlignedClip(in.byte() % 8 ? &r : nullptr);
        break;
    }
    case 20: dc->PopAxisAlignedClip(); break;
    case 21: {
        // Both are outputs only, so they start uninitialised and are not read afterwards.
        MP1_RECT r;
        MP1_MATRIX_3X2 m;
        dc->GetAxisAlignedClip(in.byte() % 8 ? &r : nullptr);
        dc->GetTransform(in.byte() % 8 ? &m : nullptr);
        break;
    }
    case 22: {
        const MP1_COLOR c = in.color();
        dc->Clear(in.byte() % 8 ? &c : nullptr);
        break;
    }
    case 23: {
        // The test below drops a size only if a side compares greater than 256. NaN compares false
        // and negative numbers are smaller, so {NaN, 10} and {-1, 10} still reach the call, while
        // 1e30 and positive infinity do not.
        const MP1_SIZE size{in.number(), in.number()};
        // Sizes drawn from the input are kept small: a valid huge target is only slow.
        if (size.width > 256.0f || size.height > 256.0f)
            break;
        MpPtr<IMpBitmapRenderTarget> t;
        dc->CreateCompatibleRenderTarget(in.byte() % 8 ? &size : nullptr, t.put());
        if (t)
            p.targets.push_back(t);
        break;
    }
    case 24: {
        if (auto* t = pick(in, p.targets)) {
            MpPtr<IMpBitmap> b;
            // The bitmap joins the pool with its own reference and can stay there after case 29
            // has dropped its target.
            t->GetBitmap(b.put());
            if (b)
                p.bitmaps.push_back(b);
        }
        break;
    }
    case 25: {
        if (auto* b = pick(in, p.bitmaps)) {
            MpPtr<IMpBitmapPixels> lock;
            b->lockPixels(lock.put(), in.integer());
            if (lock) {
                MP1_SIZE_U size{};
                b->GetSize(&size);
                // The first operand is widened to size_t so that the product is not computed in 32
                // bits. The loop then writes the smaller of this and 64 bytes: all 24 of a 3 by 2
                // bitmap, but only 64 of the 400 in a 10 by 10 one.
                const size_t bytes = size_t{size.width} * size.height * 4;
                for (size_t i = 0; i < bytes && i < 64; ++i)
                    lock->getAddress()[i] = in.byte();
                if (in.byte() % 2)
                    p.locks.push_back(lock); // released later, maybe after its bitmap
            }
        }
        break;
    }
    case 26: {
        // Each of the three brush kinds is picked on its own, so one call may change several of
        // them or none. They may already have been drawn with, so a later draw must take up the
        // new values.
        if (auto* b = pick(in, p.solids)) {
            const MP1_COLOR c = in.color();
            b->SetColor(in.byte() % 8 ? &c : nullptr);
        }
        if (auto* b = pick(in, p.linears)) {
            b->SetStartPoint(in.point());
            b->SetEndPoint(in.point());
        }
        if (auto* b = pick(in, p.radials)) {
            b->SetCenter(in.point());
            b->SetGradientOriginOffset(in.point());
            b->SetRadiusX(in.number());
            b->SetRadiusY(in.number());
        }
        break;
    }
    case 27: {
        if (auto* f = pick(in, p.formats)) {
            f->SetTextAlignment(static_cast<MP1_TEXT_ALIGNMENT>(in.integer()));
            f->SetParagraphAlignment(static_cast<MP1_PARAGRAPH_ALIGNMENT>(in.integer()));
            f->SetWordWrapping(static_cast<MP1_WORD_WRAPPING>(in.integer()));
            f->SetLineSpacing(in.byte() % 2 ? -512.0f : in.number(), in.number());
            const std::string t = in.text();
            MP1_SIZE size;
            f->GetTextExtentU(t.c_str(), static_cast<int32_t>(t.size()), in.byte() % 8 ? &size : nullptr);
            MP1_FONT_METRICS m;
            f->GetFontMetrics(in.byte() % 8 ? &m : nullptr);
        }
        break;
    }
    case 28: {
        if (auto* g = pick(in, p.geometries)) {
            // The results are not read, so hit and bounds need no starting value; only the calls
            // themselves matter.
            bool hit;
            MP1_RECT bounds;
            const MP1_MATRIX_3X2 m = in.matrix();
            g->StrokeContainsPoint(in.point(), in.number(), pick(in, p.styles), &m, in.byte() % 8 ? &hit : nullptr);
            g->FillContainsPoint(in.point(), nullptr, &hit);
            g->GetWidenedBounds(in.number(), nullptr, nullptr, in.byte() % 8 ? &bounds : nullptr);
        }
        break;
    }
    case 29: {
        // Release something early, whatever still holds it.
        switch (in.byte() % 6) {
        // Drops the pool's reference to the oldest entry, which moves the others down one index.
        // The empty check is required, because erasing begin() of an empty vector is undefined.
        // Brushes, stroke styles and sinks are not released here and stay until the pools are
        // destroyed.
        case 0: if (!p.bitmaps.empty()) p.bitmaps.erase(p.bitmaps.begin()); break;
        case 1: if (!p.geometries.empty()) p.geometries.erase(p.geometries.begin()); break;
        case 2: if (!p.stops.empty()) p.stops.erase(p.stops.begin()); break;
        case 3: if (!p.locks.empty()) p.locks.erase(p.locks.begin()); break;
        case 4: if (!p.targets.empty()) p.targets.erase(p.targets.begin()); break;
        default: if (!p.formats.empty()) p.formats.erase(p.formats.begin()); break;
        }
        break;
    }
    case 30:
        // These sinks were kept by case 9. They may have been closed since, and their geometry may
        // have left its pool.
        if (auto* s = pick(in, p.sinks))
            sinkCalls(in, s);
        break;
    default: {
        kxmp_sdk::MpString name;
        factory->GetFontFamilyName(in.integer(), in.byte() % 8 ? &name : nullptr);
        // The pair runs in the middle of a sequence, with whatever clips and transform are set at
        // that moment.
        dc->BeginDraw();
        dc->EndDraw();
        break;
    }
    }
}

// The cast is unchecked, so it is valid only for targets of this back-end. That holds for the
// pool, which is filled only by CreateCompatibleRenderTarget on the canvas or on another such
// target.
bool recovered(IMpBitmapRenderTarget* target)
{
    return static_cast<kx::platform::cairo::GraphicsContext*>(target)->errorRecoveries() != 0;
}

} // namespace

namespace {

// The shared factory and an input's own one get the same options, so the choice between them does
// not change the font setting.
kx::platform::cairo::DrawingFactory::Options pinned()
{
    kx::platform::cairo::DrawingFactory::Options options;
    options.pinnedFonts = true;
    return options;
}

// Fonts load once per factory (milliseconds), so most inputs share one.
kx::platform::cairo::DrawingFactory& sharedFactory()
{
    // Built on first use and kept until the program exits, so it carries over from one input to
    // the next.
    static kx::platform::cairo::DrawingFactory factory(pinned());
    return factory;
}

// Reads one pixel of a 32-bit image surface. The flush completes pending drawing before the memory
// is read. The stride is in bytes while x counts pixels, so the row is found on the byte pointer
// before the cast: with a stride of 128, pixel (8, 8) begins at byte 1056.
uint32_t pixelAt(cairo_surface_t* surface, int x, int y)
{
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x];
}

} // namespace

// Runs one sequence of calls and then checks the canvas. A broken expectation ends in abort(),
// which the fuzzer reports as a crash; returning 0 means the input passed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    // Now and then a factory of its own, which may go before its resources.
    std::unique_ptr<kx::platform::cairo::DrawingFactory> ownFactory;
    // An empty input reads 0 here and so gets its own factory, then makes no calls and goes
    // straight to the final check.
    if (in.byte() % 16 == 0)
        ownFactory = std::make_unique<kx::platform::cairo::DrawingFactory>(pinned());
    kx::platform::cairo::DrawingFactory& factory = ownFactory ? *ownFactory : sharedFactory();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 24);
    auto context = std::make_unique<kx::platform::cairo::GraphicsContext>(factory, surface, MP1_RECT{0, 0, 32, 24});
    // Borrowed from context, so it must not be used once that is reset below.
    IMpDeviceContext* dc = context.get();

    Pools pools;
    // The limit bounds the time one input can take. Emptiness is tested only between calls, so the
    // last one may finish on zero bytes.
    for (int calls = 0; calls < 48 && !in.empty(); ++calls) {
        // Now and then draw into an off-screen target instead.
        IMpDeviceContext* target = dc;
        // pick() can still return null, in which case the call goes to the canvas after all.
        if (in.byte() % 8 == 0)
            if (auto* t = pick(in, pools.targets))
                target = t;
        oneCall(in, target, &factory, pools);
    }

    // The context must still draw exactly.
    while (dc->PopAxisAlignedClip() == kxmp::MP_OK) {
    }
    // A leftover clip or transform could hide or move the test rectangle. The clips are popped
    // until a pop no longer reports success, which needs no count of the pushes, and the transform
    // is then replaced outright.
    const MP1_MATRIX_3X2 identity{1, 0, 0, 1, 0, 0};
    if (dc->SetTransform(&identity) != kxmp::MP_OK)
        std::abort();
    MpPtr<IMpSolidColorBrush> magenta;
    // Full alpha makes the fill cover whatever the sequence left on the canvas, so the expected
    // pixel does not depend on the input.
    const MP1_COLOR color{1, 0, 1, 1};
    dc->CreateSolidColorBrush(&color, magenta.put());
    const MP1_RECT known{4, 4, 12, 12};
    if (dc->FillRectangle(&known, magenta.get()) != kxmp::MP_OK)
        std::abort();
    // Pixel (8, 8) lies well inside the rectangle from 4 to 12, so edge smoothing cannot affect
    // it. The value reads as alpha FF, red FF, green 00, blue FF.
    if (pixelAt(surface, 8, 8) != 0xFFFF00FFu)
        std::abort();
    // Checked separately because the rectangle can come out right even after a recovery.
    if (context->errorRecoveries() != 0)
        std::abort();
    // Covers the targets still in the pool, each of which keeps its own recovery count.
    for (auto& t : pools.targets)
        if (recovered(t.get()))
            std::abort();

    // The context goes before this function gives up its reference to the surface, and the pools
    // still hold brushes, bitmaps and targets made through it. Their release therefore happens
    // after the context is gone.
    context.reset();
    cairo_surface_destroy(surface);
    // Does nothing when the shared factory was used, as ownFactory is then empty. Without this
    // reset the pools are destroyed first, being declared later, so both orders of release are
    // exercised.
    if (in.byte() % 2)
        ownFactory.reset(); // before the pools let go of its resources
    return 0;
}
