// The device context on an image: transform, clip stack, Clear, bitmaps and
// the refusals that keep one bad call from disabling drawing.
#include "support/DrawingTestSupport.h"

#include "sdk/MpRefCounted.h"

#include <limits>

using namespace KxmpDrawing_API;
using kxmp::MpPtr;
using namespace kx_test;

namespace {

constexpr MP1_MATRIX_3X2 kIdentity{1, 0, 0, 1, 0, 0};

// The last two numbers of the matrix, _31 and _32, hold the offset; the first four are the scale
// and rotation part.
MP1_MATRIX_3X2 translation(float x, float y)
{
    return {1, 0, 0, 1, x, y};
}

// Compares exactly, without a tolerance. That suits these tests, whose coordinates are small whole
// numbers that a float holds exactly.
bool sameRect(const MP1_RECT& a, const MP1_RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

::testing::AssertionResult rectIs(const MP1_RECT& actual, const MP1_RECT& expected)
{
    if (sameRect(actual, expected))
        return ::testing::AssertionSuccess();
    // Puts both rectangles into the message, because a bare true or false would not show which
    // edge is off.
    return ::testing::AssertionFailure() << "{" << actual.left << "," << actual.top << "," << actual.right << ","
                                         << actual.bottom << "} expected {" << expected.left << "," << expected.top
                                         << "," << expected.right << "," << expected.bottom << "}";
}

// A solid brush of another back-end: it must draw nothing here.
class ForeignBrush final : public kxmp::MpRefCounted<IMpSolidColorBrush> {
public:
    // Answers to the solid brush's interface id, so the context cannot tell by asking for that
    // interface that the brush is not its own.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp::MP_IID_UNKNOWN, KX_IID_SOLIDCOLORBRUSH_MPGUI);
    }
    int32_t GetFactory(IMpFactory** f) override
    {
        *f = nullptr;
        return kxmp::MP_FAIL;
    }
    int32_t SetColor(const MP1_COLOR*) override { return kxmp::MP_OK; }
    // Reports a visible colour on purpose: if the context drew with what it gets here, the red
    // would show up in the ink check.
    MP1_COLOR GetColor() override { return kRed; }
};

} // namespace

// The second translation must stand alone. Had the two been combined, the square would start at
// (10, 10) and cover pixel (12, 12); with only the first one kept, it would cover (12, 2).
TEST(GraphicsContext, SetTransformReplacesRatherThanAccumulates)
{
    Canvas canvas(40, 40);
    auto g = canvas.graphics();
    auto red = g.CreateSolidColorBrush(kRed);
    g.SetTransform(translation(10, 0));
    g.SetTransform(translation(0, 10));
    g.FillRectangle({0, 0, 5, 5}, red);

    EXPECT_TRUE(pixelNear(canvas, 2, 12, kRedPixel));
    EXPECT_TRUE(pixelNear(canvas, 12, 2, kClearPixel));
    EXPECT_TRUE(pixelNear(canvas, 12, 12, kClearPixel));
    const MP1_MATRIX_3X2 now = g.GetTransform();
    EXPECT_EQ(now._31, 0.0f);
    EXPECT_EQ(now._32, 10.0f);
}

// Pushes a clip under several transforms and checks it as stored, as read back, and as it limits
// what Clear paints.
TEST(GraphicsContext, ClipIsStoredInDeviceSpaceAndReadBackInLocalSpace)
{
    struct Row {
        const char* name;
        MP1_MATRIX_3X2 transform;
        MP1_RECT pushed;
        MP1_RECT device;
    };
    // In the mirrored row x becomes 40 - x, so 0 and 10 turn into 40 and 30 and have to be sorted.
    // In the rotated row x becomes 20 - y and y becomes x, so the 10 x 5 rectangle ends up as x 15
    // to 20 and y 0 to 10.
    const Row rows[] = {
        {"translated", translation(5, 5), {0, 0, 10, 10}, {5, 5, 15, 15}},
        {"scaled", {2, 0, 0, 2, 0, 0}, {1, 2, 5, 6}, {2, 4, 10, 12}},
        // A mirror swaps the corners; the stored clip is still left < right.
        {"mirrored", {-1, 0, 0, 1, 40, 0}, {0, 0, 10, 10}, {30, 0, 40, 10}},
        // The bounds of a rotated rectangle.
        {"rotated", {0, 1, -1, 0, 20, 0}, {0, 0, 10, 5}, {15, 0, 20, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(40, 40);
        auto g = canvas.graphics();
        g.SetTransform(row.transform);
        g.PushAxisAlignedClip(row.pushed);
        EXPECT_TRUE(rectIs(canvas.graphicsContext().deviceClip(), row.device));
        // _12 is non-zero only for the rotated row, whose local read-back is not compared.
        if (row.transform._12 == 0.0f) {
            EXPECT_TRUE(rectIs(g.GetAxisAlignedClip(), row.pushed));
        }
        // Clear is limited by the clip, so its paint shows where the edges really are. Right and
        // bottom are exclusive: the last red pixel is one before them.
        g.Clear(kRed);
        EXPECT_TRUE(pixelNear(canvas, int(row.device.left), int(row.device.top), kRedPixel));
        EXPECT_TRUE(pixelNear(canvas, int(row.device.right) - 1, int(row.device.bottom) - 1, kRedPixel));
        EXPECT_TRUE(pixelNear(canvas, int(row.device.right), int(row.device.bottom), kClearPixel));
        // Under the identity local and device space coincide, so the getter now returns the stored
        // rectangle itself.
        g.SetTransform(kIdentity);
        EXPECT_TRUE(rectIs(g.GetAxisAlignedClip(), row.device));
        EXPECT_EQ(canvas.errors(), 0);
    }
}

TEST(GraphicsContext, ClipOutsideTheCurrentOneIsEmptyAndClearPaintsNothing)
{
    Canvas canvas(40, 40);
    auto g = canvas.graphics();
    g.PushAxisAlignedClip({0, 0, 10, 10});
    g.PushAxisAlignedClip({20, 20, 30, 30});
    // Intersecting gives left 20 but right 10. The right and bottom edges are raised to 20, so the
    // empty clip has zero size instead of a negative one.
    EXPECT_TRUE(rectIs(g.GetAxisAlignedClip(), {20, 20, 20, 20}));
    g.Clear(kRed);
    EXPECT_TRUE(inkBounds(canvas, [](Rgba8 p) { return p.a != 0; }).empty);
}

// The clip stack has a base entry that pops cannot remove. Extra pops report a failure and leave
// the depth at 1.
TEST(GraphicsContext, UnbalancedPopsStopAtTheBaseEntry)
{
    Canvas canvas(20, 20);
    IMpDeviceContext* dc = canvas.context();
    const MP1_RECT small{0, 0, 5, 5};
    EXPECT_EQ(dc->PushAxisAlignedClip(&small), kxmp::MP_OK);
    EXPECT_EQ(dc->PopAxisAlignedClip(), kxmp::MP_OK);
    EXPECT_EQ(dc->PopAxisAlignedClip(), kxmp::MP_FAIL);
    EXPECT_EQ(dc->PopAxisAlignedClip(), kxmp::MP_FAIL);
    EXPECT_EQ(canvas.graphicsContext().clipDepth(), 1u);

    // A clip that cannot be read still takes a place, so its pop is balanced.
    const MP1_RECT unreadable{0, 0, std::numeric_limits<float>::quiet_NaN(), 5};
    EXPECT_EQ(dc->PushAxisAlignedClip(&unreadable), kxmp::MP_FAIL);
    EXPECT_EQ(dc->PushAxisAlignedClip(nullptr), kxmp::MP_FAIL);
    // Both refused pushes were counted on top of the base entry, 1 + 2 = 3. A caller that ignores
    // the result and pops twice therefore ends up where it started.
    EXPECT_EQ(canvas.graphicsContext().clipDepth(), 3u);
    EXPECT_EQ(dc->PopAxisAlignedClip(), kxmp::MP_OK);
    EXPECT_EQ(dc->PopAxisAlignedClip(), kxmp::MP_OK);

    // Painting both far corners proves that the base clip still spans the whole canvas after the
    // unreadable entries are gone.
    canvas.graphics().Clear(kRed);
    EXPECT_TRUE(pixelNear(canvas, 0, 0, kRedPixel));
    EXPECT_TRUE(pixelNear(canvas, 19, 19, kRedPixel));
    EXPECT_EQ(canvas.errors(), 0);
}

// Cairo keeps a context in an error state once it has been given a matrix it cannot invert, so
// such matrices must be turned away before they reach it.
TEST(GraphicsContext, UnusableTransformsAreRefusedAndThePreviousOneStays)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        MP1_MATRIX_3X2 m;
    };
    // The rank one row has no zero line but its determinant is 1 * 4 - 2 * 2 = 0. The vanishing
    // row can be inverted on paper, with a determinant of 1e-14, and is refused all the same, as
    // is the scale of 1e9.
    const Row rows[] = {
        {"zero", {0, 0, 0, 0, 0, 0}},
        {"rank one", {1, 2, 2, 4, 0, 0}},
        {"not a number", {1, 0, 0, nan, 0, 0}},
        {"infinite offset", {1, 0, 0, 1, inf, 0}},
        {"vanishing", {1e-7f, 0, 0, 1e-7f, 0, 0}},
        {"huge scale", {1e9f, 0, 0, 1, 0, 0}},
    };
    Canvas canvas(20, 20);
    IMpDeviceContext* dc = canvas.context();
    // Differs from the identity, so a refusal that reset the transform would be noticed as well as
    // one that let the new matrix in.
    const MP1_MATRIX_3X2 before = translation(3, 4);
    ASSERT_EQ(dc->SetTransform(&before), kxmp::MP_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dc->SetTransform(&row.m), kxmp::MP_FAIL);
        MP1_MATRIX_3X2 now{};
        dc->GetTransform(&now);
        EXPECT_EQ(now._31, 3.0f);
        EXPECT_EQ(now._32, 4.0f);
        EXPECT_EQ(now._11, 1.0f);
    }
    EXPECT_EQ(dc->SetTransform(nullptr), kxmp::MP_FAIL);

    auto g = canvas.graphics();
    // Drawing after all the refusals shows that the context still works and still uses the offset
    // (3, 4).
    g.FillRectangle({0, 0, 2, 2}, g.CreateSolidColorBrush(kRed));
    EXPECT_TRUE(pixelNear(canvas, 3, 4, kRedPixel));
    EXPECT_TRUE(pixelNear(canvas, 0, 0, kClearPixel));
    EXPECT_EQ(canvas.errors(), 0);
}

// Clear does not replace the pixels; a half-transparent colour is laid over them.
TEST(GraphicsContext, ClearBlendsOverWhatIsThere)
{
    Canvas canvas(4, 4);
    canvas.fill(kWhitePixel);
    auto g = canvas.graphics();
    // Half-opaque black leaves half of 255, which is 127.5 and rounds to 128. A blend in linear
    // light, as the gradients use, would give about 188.
    g.Clear({0, 0, 0, 0.5f});
    // Half of white in the surface's sRGB values.
    EXPECT_TRUE(pixelNear(canvas, 1, 1, {128, 128, 128, 255}, 1));

    // On a transparent canvas there is nothing to mix with, so the colour keeps its full red and
    // only the alpha is half.
    Canvas empty(4, 4);
    empty.graphics().Clear({1, 0, 0, 0.5f});
    // Straight colour read back from 8-bit premultiplied storage: +-3.
    EXPECT_TRUE(pixelNear(empty, 1, 1, {255, 0, 0, 128}, 3));
}

// A brush the context cannot use counts as nothing to draw, not as an error, so these calls return
// success and leave the canvas empty.
TEST(GraphicsContext, NullAndForeignBrushesDrawNothingAndSucceed)
{
    Canvas canvas(10, 10);
    IMpDeviceContext* dc = canvas.context();
    const MP1_RECT all{0, 0, 10, 10};
    auto foreign = MpPtr<IMpSolidColorBrush>::attach(new ForeignBrush);
    EXPECT_EQ(dc->FillRectangle(&all, nullptr), kxmp::MP_OK);
    EXPECT_EQ(dc->FillRectangle(&all, foreign.get()), kxmp::MP_OK);
    EXPECT_EQ(dc->DrawRectangle(&all, foreign.get(), 2.0f, nullptr), kxmp::MP_OK);
    EXPECT_TRUE(inkBounds(canvas, [](Rgba8 p) { return p.a != 0; }).empty);
}

// Bad widths and coordinates are reported as failures, unlike a missing brush, and must not leave
// partial ink behind.
TEST(GraphicsContext, NegativeOrUnreadableStrokeWidthsAreRefused)
{
    Canvas canvas(10, 10);
    IMpDeviceContext* dc = canvas.context();
    auto red = canvas.graphics().CreateSolidColorBrush(kRed);
    const MP1_RECT box{2, 2, 8, 8};
    EXPECT_EQ(dc->DrawLine({0, 5}, {10, 5}, red.get(), -1.0f, nullptr), kxmp::MP_FAIL);
    EXPECT_EQ(dc->DrawRectangle(&box, red.get(), std::numeric_limits<float>::quiet_NaN(), nullptr), kxmp::MP_FAIL);
    EXPECT_EQ(dc->DrawLine({0, 5}, {std::numeric_limits<float>::infinity(), 5}, red.get(), 1.0f, nullptr),
              kxmp::MP_FAIL);
    EXPECT_TRUE(inkBounds(canvas, [](Rgba8 p) { return p.a != 0; }).empty);
    // A line of width 1 centred on y = 5.5 covers exactly 5 to 6, so pixel row 5 is solid red
    // without edge smoothing. It also proves that drawing still works after the refusals.
    EXPECT_EQ(dc->DrawLine({0, 5.5f}, {10, 5.5f}, red.get(), 1.0f, nullptr), kxmp::MP_OK);
    EXPECT_TRUE(pixelNear(canvas, 4, 5, kRedPixel));
    EXPECT_EQ(canvas.errors(), 0);
}

// Source rectangles count from the top of the image. If they counted from the bottom, the two
// colours would change places.
TEST(GraphicsContext, DrawBitmapTakesItsSourceFromTheImageTop)
{
    Canvas canvas(8, 8);
    auto g = canvas.graphics();
    // A 4 x 4 image, red above blue, drawn through an off-screen target.
    MpPtr<IMpBitmapRenderTarget> target;
    const MP1_SIZE size{4, 4};
    ASSERT_EQ(canvas.context()->CreateCompatibleRenderTarget(&size, target.put()), kxmp::MP_OK);
    {
        KxmpDrawing::Graphics t(target.get());
        t.FillRectangle({0, 0, 4, 2}, t.CreateSolidColorBrush(kRed));
        t.FillRectangle({0, 2, 4, 4}, t.CreateSolidColorBrush(kBlue));
    }
    KxmpDrawing::Bitmap image;
    ASSERT_EQ(target->GetBitmap(image.put()), kxmp::MP_OK);
    EXPECT_EQ(image.GetSize().width, 4u);

    // Each half of the image, 4 x 2, is drawn twice as large onto 8 x 4 pixels. Rows 3 and 4 meet
    // at the seam, so checking them also shows that neither half picks up colour from the other.
    g.DrawBitmap(image, {0, 0, 8, 4}, {0, 0, 4, 2}, 1.0f, 0);
    g.DrawBitmap(image, {0, 4, 8, 8}, {0, 2, 4, 4}, 1.0f, 0);
    for (int x : {0, 7}) {
        EXPECT_TRUE(pixelNear(canvas, x, 0, kRedPixel));
        EXPECT_TRUE(pixelNear(canvas, x, 3, kRedPixel));
        EXPECT_TRUE(pixelNear(canvas, x, 4, kBluePixel));
        EXPECT_TRUE(pixelNear(canvas, x, 7, kBluePixel));
    }
    EXPECT_EQ(canvas.errors(), 0);
}

// Two limits act together, one on the length of a side and one on the number of pixels, and each
// is tested on both sides of its boundary.
TEST(GraphicsContext, ImageSizesBeyondTheLimitsAreRefused)
{
    Canvas canvas(4, 4);
    IMpFactory* factory = &canvas.factory();
    struct Row {
        int32_t width, height;
        bool made;
    };
    // A side may be 32767 long but not 32768. An area of 8192 x 8192 = 67108864 pixels passes,
    // while one more row is refused although both sides are well within the limit. Zero by zero is
    // allowed.
    const Row images[] = {{-1, 10, false},   {10, -1, false},   {32768, 1, false}, {32767, 1, true},
                          {8192, 8193, false}, {8192, 8192, true}, {0, 0, true}};
    for (const Row& row : images) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        MpPtr<IMpBitmap> bitmap;
        EXPECT_EQ(factory->CreateImage(row.width, row.height, bitmap.put()), row.made ? kxmp::MP_OK : kxmp::MP_FAIL);
        EXPECT_EQ(bitmap != nullptr, row.made);
    }

    struct SizeRow {
        MP1_SIZE size;
        bool made;
    };
    // Target sizes are floats, so NaN has to be caught too. 2.2 x 3.7 becomes 3 x 4, because
    // rounding down would cut off part of the requested area.
    const SizeRow targets[] = {{{-1, 5}, false},
                               {{std::numeric_limits<float>::quiet_NaN(), 5}, false},
                               {{40000, 1}, false},
                               {{2.2f, 3.7f}, true}};
    for (const SizeRow& row : targets) {
        MpPtr<IMpBitmapRenderTarget> target;
        EXPECT_EQ(canvas.context()->CreateCompatibleRenderTarget(&row.size, target.put()),
                  row.made ? kxmp::MP_OK : kxmp::MP_FAIL);
        if (!target)
            continue;
        KxmpDrawing::Bitmap bitmap;
        target->GetBitmap(bitmap.put());
        EXPECT_EQ(bitmap.GetSize().width, 3u); // rounded up
        EXPECT_EQ(bitmap.GetSize().height, 4u);
    }
}

// A brush may be kept after its factory is gone; asking it for the factory must then fail instead
// of returning a stale pointer.
TEST(GraphicsContext, ResourcesOutlivingTheirFactoryNoLongerNameIt)
{
    MpPtr<IMpSolidColorBrush> brush;
    {
        Canvas canvas(4, 4);
        // The brush gets a pointer declared outside the block, so that it survives when the canvas
        // and its factory are destroyed at the closing brace.
        brush = MpPtr<IMpSolidColorBrush>(canvas.graphics().CreateSolidColorBrush(kRed).get());
        IMpFactory* factory = nullptr;
        EXPECT_EQ(brush->GetFactory(&factory), kxmp::MP_OK);
        EXPECT_EQ(factory, &canvas.factory());
    }
    // Starts as a non-null dummy, so the null expected below must have been written by the failing
    // call.
    IMpFactory* factory = reinterpret_cast<IMpFactory*>(1);
    EXPECT_EQ(brush->GetFactory(&factory), kxmp::MP_FAIL);
    EXPECT_EQ(factory, nullptr);
}

// Checks which interfaces an object admits to: known ids give back the object, and others give no
// pointer.
TEST(GraphicsContext, ObjectsAnswerTheirInterfaceIds)
{
    Canvas canvas(4, 4);
    IMpFactory2* factory = &canvas.factory();
    // The ids of the base interface, the factory and its extension all lead to one and the same
    // address.
    for (const kxmp::MpGuid& id : {kxmp::MP_IID_UNKNOWN, KX_IID_FACTORY_MPGUI, KX_IID_FACTORY2_MPGUI}) {
        void* out = nullptr;
        EXPECT_EQ(factory->queryInterface(id, &out), kxmp::MP_OK);
        EXPECT_EQ(out, static_cast<void*>(factory));
    }
    // The dummy value shows that a refused query clears the out pointer and does not just leave it
    // alone.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->queryInterface(KX_IID_DEVICECONTEXT_MPGUI, &out), kxmp::MP_NOSUPPORT);
    EXPECT_EQ(out, nullptr);

    // The window-style context is no render target; an off-screen one is both.
    IMpDeviceContext* dc = canvas.context();
    EXPECT_EQ(MpPtr<IMpDeviceContext>::query(dc, KX_IID_DEVICECONTEXT_MPGUI).get(), dc);
    EXPECT_EQ(MpPtr<IMpBitmapRenderTarget>::query(dc, KX_IID_BITMAP_RENDERTARGET_MPGUI), nullptr);
    KxmpDrawing::Bitmap none;
    // The context's class has GetBitmap even though the query above denies the interface, so the
    // call itself must fail as well.
    EXPECT_EQ(static_cast<IMpBitmapRenderTarget*>(canvas.context())->GetBitmap(none.put()), kxmp::MP_FAIL);
    MpPtr<IMpBitmapRenderTarget> target;
    const MP1_SIZE size{2, 2};
    ASSERT_EQ(dc->CreateCompatibleRenderTarget(&size, target.put()), kxmp::MP_OK);
    EXPECT_EQ(MpPtr<IMpBitmapRenderTarget>::query(target, KX_IID_BITMAP_RENDERTARGET_MPGUI).get(), target.get());
    IMpFactory* owner = nullptr;
    EXPECT_EQ(target->GetFactory(&owner), kxmp::MP_OK);
    EXPECT_EQ(owner, factory);
}
