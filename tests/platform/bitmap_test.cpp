// Bitmaps (loading, pixel locks) and the paint sources: bitmap brushes and
// gradients, checked in pixels.
#include "support/DrawingTestSupport.h"

#include "foundation/BundleInfo.h"
#include "foundation/support/path_temp_folder.h"

#include <cairo.h>

#include <limits>
#include <vector>

using namespace kx::foundation;

using namespace KxmpDrawing_API;
using kxmp::MpPtr;
using namespace kx_test;

namespace {

// PNG bytes of a width x height image made with Cairo: opaque red, or opaque
// grey without an alpha channel.
std::string pngBytes(int width, int height, bool withAlpha = true)
{
    cairo_surface_t* s = cairo_image_surface_create(withAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    if (withAlpha)
        cairo_set_source_rgba(cr, 1, 0, 0, 1);
    else
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo delivers the PNG in pieces, so the callback appends. It is passed as a plain C
    // function pointer and cannot capture, which is why the string travels through the closure
    // argument.
    std::string bytes;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

// Copies the pixels out under a read lock, so the result stays valid after the lock is released on
// return. It takes the rows as packed, 4 bytes a pixel with no padding, and needs a bitmap that
// can be locked.
std::vector<uint8_t> lockedBytes(IMpBitmap* bitmap)
{
    MpPtr<IMpBitmapPixels> pixels;
    EXPECT_EQ(bitmap->lockPixels(pixels.put(), MP1_BITMAP_LOCK_READ), kxmp::MP_OK);
    MP1_SIZE_U size{};
    bitmap->GetSize(&size);
    const uint8_t* p = pixels->getAddress();
    return std::vector<uint8_t>(p, p + size.width * size.height * 4);
}

// An empty vector is a valid argument: it passes a count of zero and still expects a collection
// back. Only a null array with a non-zero count is expected to fail, as the last test checks.
MpPtr<IMpGradientStopCollection> stopsOf(IMpDeviceContext* dc, const std::vector<MP1_GRADIENT_STOP>& stops)
{
    MpPtr<IMpGradientStopCollection> collection;
    EXPECT_EQ(dc->CreateGradientStopCollection(stops.data(), static_cast<uint32_t>(stops.size()), collection.put()),
              kxmp::MP_OK);
    return collection;
}

// The linear-light blend of red and blue at t, as sRGB bytes.
Rgba8 redToBlue(double t)
{
    // The weights are mixed first and encoded afterwards. At t = 0.5 red and blue both come out
    // near 188, where a blend of the encoded bytes would give about 128.
    return {static_cast<uint8_t>(srgbByte(1 - t)), 0, static_cast<uint8_t>(srgbByte(t)), 255};
}

} // namespace

// Checks the lock's byte layout and what each lock mode keeps or discards, once through the bytes
// and once through drawing.
TEST(PixelLock, BytesAreRgbaPremultipliedBothWays)
{
    Canvas canvas(2, 1);
    MpPtr<IMpBitmap> bitmap;
    ASSERT_EQ(canvas.factory().CreateImage(2, 1, bitmap.put()), kxmp::MP_OK);
    {
        // The extra block matters: changes are written back when the lock object is released, so
        // it must be gone before the bitmap is read or drawn.
        MpPtr<IMpBitmapPixels> pixels;
        ASSERT_EQ(bitmap->lockPixels(pixels.put(), MP1_BITMAP_LOCK_WRITE), kxmp::MP_OK);
        // Two pixels of 4 bytes each make a row of 8 bytes.
        EXPECT_EQ(pixels->getBytesPerRow(), 8);
        EXPECT_EQ(pixels->getPixelFormat(), 1);
        uint8_t* p = pixels->getAddress();
        EXPECT_EQ(p[3], 0); // a write-only buffer starts transparent
        // The second pixel is full blue at half alpha. Stored premultiplied, its blue byte is 128
        // instead of 255.
        const uint8_t written[8] = {255, 0, 0, 255, 0, 0, 128, 128};
        std::copy(written, written + 8, p);
    }
    EXPECT_EQ(lockedBytes(bitmap.get()), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 128, 128}));

    canvas.graphics().DrawBitmap(KxmpDrawing::Bitmap(bitmap), {0, 0, 2, 1}, {0, 0, 2, 1}, 1.0f, 0);
    EXPECT_TRUE(pixelNear(canvas, 0, 0, kRedPixel));
    // Reading back undoes the premultiplication, 128 / 128 giving 255 again. The tolerance of 3
    // allows for rounding in 8-bit storage.
    EXPECT_TRUE(pixelNear(canvas, 1, 0, {0, 0, 255, 128}, 3));

    // A read lock changes nothing; read and write keeps what was there.
    {
        MpPtr<IMpBitmapPixels> pixels;
        bitmap->lockPixels(pixels.put(), MP1_BITMAP_LOCK_READ);
        // This write goes to the lock's buffer and is thrown away on release, so the first byte
        // must still be 255 afterwards.
        pixels->getAddress()[0] = 7;
    }
    EXPECT_EQ(lockedBytes(bitmap.get())[0], 255);
    {
        MpPtr<IMpBitmapPixels> pixels;
        bitmap->lockPixels(pixels.put(), MP1_BITMAP_LOCK_READ | MP1_BITMAP_LOCK_WRITE);
        // Byte 6 is the blue of the second pixel (4 + 2). Finding 128 shows that adding the read
        // flag fills the buffer with the old contents instead of zeros.
        EXPECT_EQ(pixels->getAddress()[6], 128);
        pixels->getAddress()[1] = 255; // green over alpha 255 is fine
        // A premultiplied channel cannot exceed its alpha, so 200 comes back as 128.
        pixels->getAddress()[4] = 200; // red over alpha 128 is clamped
    }
    EXPECT_EQ(lockedBytes(bitmap.get()), (std::vector<uint8_t>{255, 255, 0, 255, 128, 0, 128, 128}));
}

// A lock must keep its bitmap alive by itself, and an image without pixels must refuse to be
// locked.
TEST(PixelLock, HoldsItsBitmapAndNeedsAnImage)
{
    Canvas canvas(4, 4);
    MpPtr<IMpBitmapPixels> pixels;
    {
        MpPtr<IMpBitmap> bitmap;
        canvas.factory().CreateImage(3, 3, bitmap.put());
        ASSERT_EQ(bitmap->lockPixels(pixels.put(), MP1_BITMAP_LOCK_WRITE), kxmp::MP_OK);
    } // the caller's reference to the bitmap is gone
    // The image is 3 x 3 pixels of 4 bytes, 36 bytes in all.
    std::fill(pixels->getAddress(), pixels->getAddress() + 36, uint8_t{255});
    pixels = nullptr; // the write-back goes into a live bitmap (ASan would tell)

    // A 0 x 0 image can be created, but there is nothing to lock: both lock calls fail, the out
    // pointer stays null, and drawing the image leaves the canvas untouched.
    MpPtr<IMpBitmap> empty;
    ASSERT_EQ(canvas.factory().CreateImage(0, 0, empty.put()), kxmp::MP_OK);
    MpPtr<IMpBitmapPixels> none;
    EXPECT_EQ(empty->lockPixels(none.put(), MP1_BITMAP_LOCK_READ), kxmp::MP_FAIL);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(empty->lockPixelsOld(none.put(), true), kxmp::MP_FAIL);
    canvas.graphics().DrawBitmap(KxmpDrawing::Bitmap(empty), {0, 0, 4, 4}, {0, 0, 1, 1});
    EXPECT_EQ(canvas.pixel(1, 1).a, 0);
}

TEST(LoadImage, ResourcesStayInsideTheResourcesFolder)
{
    TempFolder tmp;
    // The bundle is found from the path of a binary in this folder; Resources is its sibling under
    // Contents.
    tmp.makeFolder("Synth.vst3/Contents/x86_64-linux");
    tmp.write("Synth.vst3/Contents/Resources/knob.png", pngBytes(200, 100));
    tmp.write("Synth.vst3/Contents/Resources/grey.png", pngBytes(3, 2, false));
    tmp.write("Synth.vst3/Contents/Resources/text.png", "not an image");
    // A PNG signature and header chunk take 33 bytes, so 60 bytes hold a believable header and
    // size but not the complete image.
    tmp.write("Synth.vst3/Contents/Resources/cut.png", pngBytes(20, 20).substr(0, 60));
    std::string huge = pngBytes(1, 1);
    // A PNG stores width and height as big-endian numbers at offsets 16 and 20. Setting their top
    // bytes turns each 1 into 0x7F000001, which is 2130706433.
    huge[16] = huge[20] = 0x7F; // a header that claims more than 2 billion pixels a side
    tmp.write("Synth.vst3/Contents/Resources/huge.png", huge);
    const std::string outside = tmp.write("Synth.vst3/Contents/outside.png", pngBytes(4, 4));
    BundleInfo bundle(tmp / "Synth.vst3/Contents/x86_64-linux/Synth.so");

    Canvas canvas(4, 4);
    kx::platform::cairo::DrawingFactory::Options options = Canvas::pinned();
    // The factory is handed a pointer, so bundle is declared first and outlives it.
    options.bundle = &bundle;
    kx::platform::cairo::DrawingFactory factory(options);

    struct Row {
        std::string uri;
        uint32_t width; // 0: refused
        uint32_t height;
    };
    // The file outside Resources is tried three ways. Its plain path loads; climbing up with ..
    // and putting its absolute path after the scheme are both refused. The remaining refusals
    // cover a missing file, bad image data and a folder.
    const Row rows[] = {
        {"res://knob.png", 200, 100},
        {"res://grey.png", 3, 2},
        {outside, 4, 4},
        {"res://../outside.png", 0, 0},
        {"res://" + outside, 0, 0},
        {"res://missing.png", 0, 0},
        {tmp / "x/res://knob.png", 0, 0}, // a file path that merely contains the scheme
        {"res://text.png", 0, 0},
        {"res://cut.png", 0, 0},
        {"res://huge.png", 0, 0},
        {tmp.path(), 0, 0}, // a folder
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        MpPtr<IMpBitmap> bitmap;
        EXPECT_EQ(factory.LoadImageU(row.uri.c_str(), bitmap.put()), row.width ? kxmp::MP_OK : kxmp::MP_FAIL);
        // The pointer must agree with the result code: null after a refusal, set after a success.
        ASSERT_EQ(bitmap != nullptr, row.width != 0);
        if (!bitmap)
            continue;
        MP1_SIZE_U size{};
        bitmap->GetSize(&size);
        EXPECT_EQ(size.width, row.width);
        EXPECT_EQ(size.height, row.height);
        EXPECT_EQ(bitmap->GetSizeF().width, static_cast<float>(row.width));
    }
    MpPtr<IMpBitmap> none;
    EXPECT_EQ(factory.LoadImageU(nullptr, none.put()), kxmp::MP_FAIL);

    // An image without alpha reads back opaque.
    MpPtr<IMpBitmap> grey;
    factory.LoadImageU("res://grey.png", grey.put());
    const auto bytes = lockedBytes(grey.get());
    EXPECT_EQ(bytes[3], 255);
    // The grey was painted at 0.5, which is 127.5 of 255, so either neighbouring byte is accepted.
    EXPECT_NEAR(bytes[0], 128, 1);
}

// The tile pattern is anchored by the brush's own translation; moving the context moves the filled
// shape but not the pattern inside it.
TEST(BitmapBrush, TilesStartAtTheBrushTranslationInDevicePixels)
{
    Canvas canvas(20, 20);
    IMpDeviceContext* dc = canvas.context();
    // A 4 x 4 tile, red in its top-left pixel and blue elsewhere.
    MpPtr<IMpBitmap> tile;
    canvas.factory().CreateImage(4, 4, tile.put());
    {
        MpPtr<IMpBitmapPixels> pixels;
        tile->lockPixels(pixels.put(), MP1_BITMAP_LOCK_WRITE);
        uint8_t* p = pixels->getAddress();
        // Pixels run row by row from the top left, so i = 0 is the one red pixel. The green bytes
        // are not written, because a write-only buffer starts at zero.
        for (int i = 0; i < 16; ++i) {
            p[4 * i + 0] = i == 0 ? 255 : 0;
            p[4 * i + 2] = i == 0 ? 0 : 255;
            p[4 * i + 3] = 255;
        }
    }
    // Nearest neighbour keeps tile edges hard, so a pattern that is one pixel off shows a wrong
    // colour rather than a slight blend.
    const MP1_BITMAP_BRUSH_PROPERTIES nearest{MP1_EXTEND_MODE::Wrap, MP1_EXTEND_MODE::Wrap,
                                              MP1_BITMAP_INTERPOLATION_MODE::NearestNeighbor};
    struct Row {
        const char* name;
        MP1_POINT brushOffset;
        MP1_MATRIX_3X2 transform;
        MP1_POINT firstRed;
    };
    // The tiles repeat every 4 pixels, so an offset of (5, 3) puts the first red pixel at (5 mod
    // 4, 3 mod 4) = (1, 3). If the context's (2, 2) counted too, the third row would start at (3,
    // 1).
    const Row rows[] = {
        {"no transform: the image top at the top", {0, 0}, {1, 0, 0, 1, 0, 0}, {0, 0}},
        {"brush translation", {5, 3}, {1, 0, 0, 1, 0, 0}, {1, 3}},
        {"context transform does not move the tiles", {5, 3}, {1, 0, 0, 1, 2, 2}, {1, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MP1_BRUSH_PROPERTIES props{1.0f, {1, 0, 0, 1, row.brushOffset.x, row.brushOffset.y}};
        MpPtr<IMpBitmapBrush> brush;
        ASSERT_EQ(dc->CreateBitmapBrush(tile.get(), &nearest, &props, brush.put()), kxmp::MP_OK);
        dc->SetTransform(&row.transform);
        // Large enough to cover the 20 x 20 canvas even when shifted by (2, 2), so each row paints
        // over the previous one completely.
        const MP1_RECT everything{-10, -10, 30, 30};
        dc->FillRectangle(&everything, brush.get());
        const int x0 = static_cast<int>(row.firstRed.x), y0 = static_cast<int>(row.firstRed.y);
        // The steps are multiples of the tile size. Checking the right and lower neighbours for
        // blue proves that the red spot is a single pixel.
        for (int dy : {0, 4, 8})
            for (int dx : {0, 4, 12}) {
                EXPECT_TRUE(pixelNear(canvas, x0 + dx, y0 + dy, kRedPixel)) << dx << "," << dy;
                EXPECT_TRUE(pixelNear(canvas, x0 + dx + 1, y0 + dy, kBluePixel));
                EXPECT_TRUE(pixelNear(canvas, x0 + dx, y0 + dy + 1, kBluePixel));
            }
    }
    EXPECT_EQ(canvas.errors(), 0);
}

// Covers both the blend itself and odd stop lists: unsorted, coinciding, out of range, single,
// unreadable and empty.
TEST(Gradient, LinearGradientsBlendInLinearLight)
{
    const MP1_COLOR red = kRed, blue = kBlue;
    struct Row {
        const char* name;
        std::vector<MP1_GRADIENT_STOP> stops;
        std::vector<std::pair<int, Rgba8>> expected; // pixel x and colour (t = (x + 0.5) / 100)
    };
    // With stops at -1 and 2 the blend spans 3 units, so pixel 0 at t = 0.005 lies (0.005 + 1) / 3
    // = 0.335 of the way along. At the hard edge, pixel 49 has its centre at 0.495 and stays red,
    // while pixel 50 at 0.505 is blue. With no stops the brush is still created but paints
    // nothing.
    const Row rows[] = {
        {"red to blue", {{0, red}, {1, blue}},
         {{0, redToBlue(0.005)}, {25, redToBlue(0.255)}, {50, redToBlue(0.505)}, {75, redToBlue(0.755)},
          {99, redToBlue(0.995)}}},
        {"stops given out of order", {{1, blue}, {0, red}}, {{50, redToBlue(0.505)}}},
        {"hard edge", {{0.5f, red}, {0.5f, blue}}, {{10, kRedPixel}, {49, kRedPixel}, {50, kBluePixel}, {90, kBluePixel}}},
        {"stops beyond the ends", {{-1, red}, {2, blue}}, {{0, redToBlue((0.005 + 1) / 3)}, {50, redToBlue(1.505 / 3)}}},
        {"one stop", {{0.3f, red}}, {{0, kRedPixel}, {99, kRedPixel}}},
        {"a stop without a place is dropped",
         {{0, red}, {std::numeric_limits<float>::quiet_NaN(), red}, {1, blue}},
         {{50, redToBlue(0.505)}}},
        {"no stops", {}, {{50, kClearPixel}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new canvas per row is needed because the row without stops expects clear pixels, which
        // an earlier fill would have covered.
        Canvas canvas(100, 2);
        IMpDeviceContext* dc = canvas.context();
        auto stops = stopsOf(dc, row.stops);
        const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES line{{0, 0}, {100, 0}};
        MpPtr<IMpLinearGradientBrush> brush;
        ASSERT_EQ(dc->CreateLinearGradientBrush(&line, nullptr, stops.get(), brush.put()), kxmp::MP_OK);
        const MP1_RECT all{0, 0, 100, 2};
        dc->FillRectangle(&all, brush.get());
        for (const auto& [x, colour] : row.expected)
            EXPECT_TRUE(pixelNear(canvas, x, 0, colour, 2));
    }
}

TEST(Gradient, EndColoursExtendAndRadialGradientsIgnoreRadiusY)
{
    Canvas canvas(100, 100);
    IMpDeviceContext* dc = canvas.context();
    auto stops = stopsOf(dc, {{0, kRed}, {1, kBlue}});
    const MP1_RECT all{0, 0, 100, 100};

    // The line runs from x = 20 to x = 80, so pixel 5 lies before its start and pixel 95 past its
    // end; each takes the nearest stop's colour.
    const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES line{{20, 0}, {80, 0}};
    MpPtr<IMpLinearGradientBrush> linear;
    dc->CreateLinearGradientBrush(&line, nullptr, stops.get(), linear.put());
    dc->FillRectangle(&all, linear.get());
    EXPECT_TRUE(pixelNear(canvas, 5, 50, kRedPixel));
    EXPECT_TRUE(pixelNear(canvas, 95, 50, kBluePixel));

    // The radii are 40 across and 10 down. Both gradients are opaque and fill the whole canvas, so
    // nothing of the linear one is left to disturb the checks.
    const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES circle{{50, 50}, {0, 0}, 40, 10};
    MpPtr<IMpRadialGradientBrush> radial;
    ASSERT_EQ(dc->CreateRadialGradientBrush(&circle, nullptr, stops.get(), radial.put()), kxmp::MP_OK);
    dc->FillRectangle(&all, radial.get());
    // Distances are measured from the pixel's centre at (50.5, 50.5), which is about 0.71 from the
    // gradient's centre, hence t = 0.018 and not zero.
    EXPECT_TRUE(pixelNear(canvas, 50, 50, redToBlue(std::hypot(0.5, 0.5) / 40), 2));
    // Half way out, across and down alike: a circle of radius 40.
    EXPECT_TRUE(pixelNear(canvas, 70, 50, redToBlue(std::hypot(20.5, 0.5) / 40), 2));
    // The distance of 20.5 gives t = 0.51 with radius 40. If the vertical radius of 10 were used,
    // this pixel would lie beyond the end and be plain blue.
    EXPECT_TRUE(pixelNear(canvas, 50, 70, redToBlue(std::hypot(0.5, 20.5) / 40), 2));
    EXPECT_TRUE(pixelNear(canvas, 95, 50, kBluePixel));
    EXPECT_EQ(canvas.errors(), 0);
}

// Each refused call has one bad argument among good ones, so a failure points at the check for
// that argument.
TEST(Gradient, MissingOrUnreadableArgumentsAreRefused)
{
    Canvas canvas(4, 4);
    IMpDeviceContext* dc = canvas.context();
    MpPtr<IMpGradientStopCollection> stops;
    // The count says two stops but the array is null; the call must fail before reading it.
    EXPECT_EQ(dc->CreateGradientStopCollection(nullptr, 2, stops.put()), kxmp::MP_FAIL);
    EXPECT_EQ(stops, nullptr);
    stops = stopsOf(dc, {{0, kRed}, {1, kBlue}});

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const MP1_LINEAR_GRADIENT_BRUSH_PROPERTIES bad{{0, nan}, {1, 1}}, good{{0, 0}, {1, 1}};
    MpPtr<IMpLinearGradientBrush> linear;
    EXPECT_EQ(dc->CreateLinearGradientBrush(&bad, nullptr, stops.get(), linear.put()), kxmp::MP_FAIL);
    EXPECT_EQ(dc->CreateLinearGradientBrush(&good, nullptr, nullptr, linear.put()), kxmp::MP_FAIL);
    EXPECT_EQ(dc->CreateLinearGradientBrush(nullptr, nullptr, stops.get(), linear.put()), kxmp::MP_FAIL);
    // The same arguments with nothing wrong succeed, which shows that the refusals above came from
    // the bad argument alone.
    ASSERT_EQ(dc->CreateLinearGradientBrush(&good, nullptr, stops.get(), linear.put()), kxmp::MP_OK);
    // The setter applies the same check as creation, so a valid brush cannot be given an
    // unreadable point later.
    EXPECT_EQ(linear->SetEndPoint({nan, 0}), kxmp::MP_FAIL);

    const MP1_RADIAL_GRADIENT_BRUSH_PROPERTIES radialBad{{0, 0}, {0, 0}, nan, 1};
    MpPtr<IMpRadialGradientBrush> radial;
    EXPECT_EQ(dc->CreateRadialGradientBrush(&radialBad, nullptr, stops.get(), radial.put()), kxmp::MP_FAIL);

    MpPtr<IMpBitmapBrush> bitmapBrush;
    EXPECT_EQ(dc->CreateBitmapBrush(nullptr, nullptr, nullptr, bitmapBrush.put()), kxmp::MP_FAIL);
    MpPtr<IMpSolidColorBrush> solid;
    EXPECT_EQ(dc->CreateSolidColorBrush(nullptr, solid.put()), kxmp::MP_FAIL);
}
