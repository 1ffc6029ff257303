// A picture of the whole drawing contract (shapes, dashes, caps, paths,
// gradients, text, bitmaps, clips), compared with the reviewed reference
// image in data/. Set KX_UPDATE_REFERENCE_IMAGES=1 to write a new reference
// after a reviewed change; a mismatch leaves the picture drawn in the build
// folder for review.
#include "support/DrawingTestSupport.h"

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace KxmpDrawing_API;
using kxmp::MpPtr;
using namespace kx_test;

namespace {

// Paints one fixed picture and measures how far its pixels are from a stored PNG. drawDemo fills
// the canvas, loadArgb brings the file into the canvas's pixel layout, and compare reduces the two
// surfaces to a few figures that the test holds against limits. In update mode the test writes the
// file and skips before comparing. The two size constants set both the canvas and the area compare
// reads, so the loaded picture has to match them first.
constexpr int kWidth = 360;
constexpr int kHeight = 260;

MP1_COLOR srgb(uint32_t rgb, float alpha = 1.0f)
{
    return KxmpDrawing::colorFromRgb(rgb, alpha);
}

// Later calls paint over earlier ones, so their order is part of the picture along with
// coordinates and colours. A change to any of these needs a new reference file.
void drawDemo(Canvas& canvas)
{
    auto g = canvas.graphics();
    auto factory = g.GetFactory();
    g.Clear(srgb(0xF4F1EA));

    // Shapes, outlines and caps.
    auto ink = g.CreateSolidColorBrush(srgb(0x20242C));
    g.FillRoundedRectangle({{12, 12, 112, 72}, 10, 10}, g.CreateSolidColorBrush(srgb(0x3A7BD5)));
    g.DrawRoundedRectangle({{12, 12, 112, 72}, 10, 10}, ink, 2.0f);
    g.FillEllipse({{150, 42}, 28, 20}, g.CreateSolidColorBrush(srgb(0xE0533D, 0.8f)));
    // At width 2 the dash-dot pattern is 4 on, 4 off, 0 on, 4 off. The dots have no length and
    // become visible through the round caps.
    MP1_STROKE_STYLE_PROPERTIES dashed{MP1_CAP_STYLE::Round, MP1_CAP_STYLE::Round, MP1_CAP_STYLE::Round,
                                       MP1_LINE_JOIN::Round,  10.0f,                MP1_DASH_STYLE::DashDot,
                                       0.0f,                  0};
    auto dashStyle = factory.CreateStrokeStyle(dashed);
    g.DrawEllipse({{150, 42}, 28, 20}, ink, 2.0f, dashStyle);
    // A copy, so that the solid style keeps the same caps and joins and differs in the dash style
    // alone.
    MP1_STROKE_STYLE_PROPERTIES round = dashed;
    round.dashStyle = MP1_DASH_STYLE::Solid;
    auto roundCaps = factory.CreateStrokeStyle(round);
    g.DrawLine({195, 20}, {255, 64}, ink, 8.0f, roundCaps);
    g.DrawLine({205, 64}, {265, 20}, g.CreateSolidColorBrush(srgb(0x2E9E5B)), 8.0f);
    g.DrawRectangle({280, 16, 344, 68}, ink, 3.0f);

    // A path: a cable-like cubic, an arc and a quadratic curve.
    auto path = factory.CreatePathGeometry();
    {
        auto sink = path.Open();
        sink.BeginFigure(16, 174, MP1_FIGURE_BEGIN::Hollow);
        sink.AddBezier({{60, 114}, {90, 214}, {140, 134}});
        // The chord from x 140 to 180 is twice the radius of 20, so this is exactly a half circle.
        // It starts where the cubic ended, and the quadratic carries on from its end.
        sink.AddArc({{180, 134}, {20, 20}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Small});
        sink.AddQuadraticBezier({{200, 194}, {230, 144}});
        sink.EndFigure(MP1_FIGURE_END::Open);
        sink.Close();
    }
    g.DrawGeometry(path, g.CreateSolidColorBrush(srgb(0x8E44AD)), 5.0f, roundCaps);
    auto star = factory.CreatePathGeometry();
    {
        auto sink = star.Open();
        // The points visit every second corner of a five-pointed star, so the sides cross. The
        // middle is wound twice, and the alternate fill leaves it open.
        const MP1_POINT points[] = {{295, 150}, {262, 106}, {315, 125}, {262, 140}};
        sink.BeginFigure(295, 96);
        sink.AddLines(points, 4);
        sink.EndFigure(MP1_FIGURE_END::Closed);
        sink.SetFillMode(MP1_FILL_MODE::Alternate);
    }
    g.FillGeometry(star, g.CreateSolidColorBrush(srgb(0xF2B134)));

    // Gradients: linear under a clip, radial in a circle.
    auto stops = g.CreateGradientStopCollection({{0, srgb(0xFF0000)}, {0.5f, srgb(0xFFFFFF)}, {1, srgb(0x0000FF)}});
    auto linear = g.CreateLinearGradientBrush(stops, {12, 0}, {172, 0});
    g.PushAxisAlignedClip({12, 200, 172, 248}); // cuts the lower corners off
    g.FillRoundedRectangle({{12, 204, 172, 256}, 8, 8}, linear);
    // Must match the push above, or the clip would stay in force and cut away the shapes and text
    // drawn after it.
    g.PopAxisAlignedClip();
    auto radial = g.CreateRadialGradientBrush(
        g.CreateGradientStopCollection({{0, srgb(0xFFF6C8)}, {1, srgb(0x1B3A57)}}), {330, 226}, {-6, -6}, 26, 26);
    g.FillEllipse({{330, 226}, 26, 26}, radial);

    // A bitmap drawn off screen, then drawn scaled and used as a tiled brush.
    MP1_SIZE tileSize{8, 8};
    MpPtr<IMpBitmapRenderTarget> target;
    canvas.context()->CreateCompatibleRenderTarget(&tileSize, target.put());
    {
        KxmpDrawing::Graphics t(target.get());
        t.Clear(srgb(0xFFFFFF));
        // Two dark 4 by 4 squares on white make a checkerboard tile, in which a shifted, mirrored
        // or smoothed copy is easy to see.
        t.FillRectangle({0, 0, 4, 4}, t.CreateSolidColorBrush(srgb(0x444444)));
        t.FillRectangle({4, 4, 8, 8}, t.CreateSolidColorBrush(srgb(0x444444)));
    }
    KxmpDrawing::Bitmap tile;
    target->GetBitmap(tile.put());
    // Enlarges the 8 by 8 tile four times to 32 by 32. The brush below repeats it over an area 64
    // wide and 48 high.
    g.DrawBitmap(tile, {184, 204, 216, 236}, {0, 0, 8, 8}, 1.0f, 0);
    g.FillRectangle({224, 204, 288, 252}, g.CreateBitmapBrush(tile));

    // Text: families, weights, alignment, a gradient brush.
    auto title = factory.CreateTextFormat("Tahoma", 18.0f, MP1_FONT_WEIGHT::Bold);
    g.DrawTextU("Kestrix drawing", title, {12, 76, 200, 100}, ink);
    auto serif = factory.CreateTextFormat("Book Antiqua", 13.0f, MP1_FONT_WEIGHT::Normal, MP1_FONT_STYLE::Italic);
    serif.SetTextAlignment(MP1_TEXT_ALIGNMENT::Trailing);
    g.DrawTextU("serif, right aligned", serif, {200, 76, 348, 96}, ink);
    auto mono = factory.CreateTextFormat("Lucida Console", 11.0f);
    mono.SetTextAlignment(MP1_TEXT_ALIGNMENT::Center);
    mono.SetParagraphAlignment(MP1_PARAGRAPH_ALIGNMENT::Center);
    // The frame has the same rectangle as the text, so centring that goes wrong shows up against
    // its edges.
    g.DrawRectangle({236, 152, 348, 176}, ink, 1.0f);
    g.DrawTextU("mono 0.125 dB", mono, {236, 152, 348, 176}, ink);
    auto warm = g.CreateGradientStopCollection({{0, srgb(0xC0392B)}, {1, srgb(0x2C3E99)}});
    g.DrawTextU("gradient text", title, {12, 100, 200, 122}, g.CreateLinearGradientBrush(warm, {12, 0}, {140, 0}));
}

// Premultiplied ARGB words, channel by channel.
struct Difference {
    int largest = 0;
    long beyondSmall = 0; // channels off by more than 24
    double mean = 0.0;
};

// Both surfaces must be 32-bit images of at least kWidth by kHeight, because the loops do not look
// at the real size.
Difference compare(cairo_surface_t* a, cairo_surface_t* b)
{
    Difference d;
    // Cairo may still hold drawing back, and a flush is needed before the pixel memory is read
    // directly.
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    long total = 0;
    long channels = 0;
    for (int y = 0; y < kHeight; ++y) {
        // The stride counts bytes and can be larger than four times the width, so it is added
        // before the cast to words.
        const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a));
        const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b));
        for (int x = 0; x < kWidth; ++x)
            for (int shift = 0; shift < 32; shift += 8) {
                // The channels are turned into int before subtracting. As unsigned values, 10 - 12
                // would wrap round to a huge number instead of giving -2.
                const int diff = std::abs(int((ra[x] >> shift) & 0xFF) - int((rb[x] >> shift) & 0xFF));
                d.largest = std::max(d.largest, diff);
                d.beyondSmall += diff > 24;
                total += diff;
                ++channels;
            }
    }
    d.mean = double(total) / double(channels);
    return d;
}

// The PNG as premultiplied ARGB32 (an opaque file loads without alpha), or null.
cairo_surface_t* loadArgb(const std::string& path)
{
    cairo_surface_t* loaded = cairo_image_surface_create_from_png(path.c_str());
    // Cairo reports a failed load through the status of the surface it returns, not through a null
    // pointer, and that surface still has to be destroyed.
    if (cairo_surface_status(loaded) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(loaded);
        return nullptr;
    }
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(loaded),
                                                       cairo_image_surface_get_height(loaded));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, loaded, 0, 0);
    // The source operator replaces the pixels, alpha included, instead of blending them with what
    // is there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(loaded);
    // The caller owns this surface and has to destroy it.
    return argb;
}

} // namespace

TEST(ReferenceImage, DemoPictureMatchesTheReviewedReference)
{
    Canvas canvas(kWidth, kHeight);
    drawDemo(canvas);
    EXPECT_EQ(canvas.errors(), 0);

    const std::string reference = std::string(KX_TEST_DATA_DIR) + "/demo_reference.png";
    // Only the value 1 switches to writing; an unset variable or another value compares as usual.
    // The skip keeps a run that compared nothing from being counted as a pass.
    if (const char* update = std::getenv("KX_UPDATE_REFERENCE_IMAGES"); update && std::string(update) == "1") {
        ASSERT_TRUE(canvas.writePng(reference));
        GTEST_SKIP() << "wrote " << reference;
    }

    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> expected(loadArgb(reference),
                                                                                      &cairo_surface_destroy);
    // Stops here on null, since the size checks below need a surface. They in turn must come
    // before compare.
    ASSERT_NE(expected, nullptr) << "missing or unreadable " << reference;
    ASSERT_EQ(cairo_image_surface_get_width(expected.get()), kWidth);
    ASSERT_EQ(cairo_image_surface_get_height(expected.get()), kHeight);
    const Difference d = compare(canvas.surface(), expected.get());

    // Small differences of edge smoothing are allowed; a moved or missing
    // shape is not.
    const bool same = d.mean <= 0.25 && d.beyondSmall <= 40;
    if (!same) {
        const std::string actual = std::string(KX_TEST_BINARY_DIR) + "/demo_actual.png";
        canvas.writePng(actual);
        ADD_FAILURE() << "mean difference " << d.mean << ", " << d.beyondSmall << " channels off by more than 24, largest "
                      << d.largest << "; the picture drawn is " << actual;
    }
}
