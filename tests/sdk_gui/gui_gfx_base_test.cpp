// The drawing GUI module base: layout, interfaces, and drawing through the
// wrappers into a recording device context.
#include "sdk/gui/Drawing.h"
#include "sdk/gui/MpGuiBase2.h"

#include "support/FakeGuiHost.h"
#include "support/RecordingDrawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace KxmpDrawing_API;
using kx_test::DrawLog;
using kx_test::FakeGuiHost;
using kx_test::RecordingContext;

namespace {

// Draws a background, a bar and a stroked path.
class Meter : public kxmp_gui::MpGuiGfxBase {
public:
    // The answer hitTest gives. The pointer test sets it to 0 and to -1 to see whether the event
    // handlers pass it on.
    int32_t missValue = 0;

    // The calls here and their order are mirrored by the expected log in
    // RendersThroughTheDeviceContextInLinearLight, so change both together. Creating the brush and
    // the path and opening the sink leave no line in that log.
    int32_t OnRender(IMpDeviceContext* context) override
    {
        KxmpDrawing::Graphics g(context);
        // The color is converted from sRGB to linear light before it reaches the context: 211 /
        // 255 = 0.827451, and ((0.827451 + 0.055) / 1.055) ^ 2.4 = 0.651406.
        g.Clear(KxmpDrawing::colorFromSrgb(211, 211, 211));
        // Red is the high byte of the packed value: 0x1E, 0x90 and 0xFF become 0.012983, 0.278894
        // and 1. The value holds no alpha, and the brush comes out opaque.
        auto bar = g.CreateSolidColorBrush(KxmpDrawing::colorFromRgb(0x1E90FF));
        g.FillRectangle(getRect(), bar);
        auto path = g.GetFactory().CreatePathGeometry();
        auto sink = path.Open();
        // The enum values appear as numbers in the log: Hollow as 1 here, Open as 0 and Winding as
        // 1 below.
        sink.BeginFigure(0.0f, 10.0f, MP1_FIGURE_BEGIN::Hollow);
        sink.AddLine({5.0f, 0.0f});
        sink.AddBezier({{6, 1}, {7, 2}, {8, 3}});
        sink.EndFigure(MP1_FIGURE_END::Open);
        sink.SetFillMode(MP1_FILL_MODE::Winding);
        sink.Close();
        g.DrawGeometry(path, bar, 2.0f);
        return kxmp::MP_OK;
    }
    int32_t hitTest(MP1_POINT) override { return missValue; }
};

// Lets unique_ptr own a reference-counted object. A new object already carries one reference, so
// the deleter gives that one back instead of calling delete.
struct Releaser {
    template <class T>
    void operator()(T* p) const
    {
        p->release();
    }
};

} // namespace

TEST(GfxBase, MeasureAsksForAtLeastOneByOne)
{
    struct Row {
        const char* name;
        MP1_SIZE available;
        MP1_SIZE desired;
    };
    // Width and height are raised to 1 independently, so {0.5, 300} gives {1, 300}. NaN must also
    // end as 1, which a check written as "if below 1" would miss, because comparing with NaN is
    // false.
    const Row rows[] = {
        {"nothing available", {0, 0}, {1, 1}},
        {"room given", {50, 20}, {50, 20}},
        {"below one", {0.5f, 300}, {1, 300}},
        {"negative and NaN", {-10, NAN}, {1, 1}},
    };
    std::unique_ptr<Meter, Releaser> meter(new Meter);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at a size no row expects, so a measure that returns 0 without writing the result
        // fails.
        MP1_SIZE desired{-1, -1};
        EXPECT_EQ(meter->measure(row.available, &desired), 0);
        EXPECT_EQ(desired.width, row.desired.width);
        EXPECT_EQ(desired.height, row.desired.height);
    }
    EXPECT_EQ(meter->measure({1, 1}, nullptr), -1);
}

TEST(GfxBase, ArrangeRedrawsOnlyWhenTheRectangleChanges)
{
    FakeGuiHost host;
    std::unique_ptr<Meter, Releaser> meter(new Meter);
    ASSERT_EQ(meter->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&host)), 0);
    // The first call replaces the initial rectangle and invalidates, the repeat changes nothing,
    // and the move of the bottom edge from 10 to 12 invalidates again. Three calls therefore leave
    // two "all" entries.
    EXPECT_EQ(meter->arrange({0, 0, 40, 10}), 0);
    EXPECT_EQ(meter->arrange({0, 0, 40, 10}), 0);
    EXPECT_EQ(meter->arrange({0, 0, 40, 12}), 0);
    EXPECT_EQ(host.invalidated, (std::vector<std::string>{"all", "all"}));
    EXPECT_EQ(meter->getRect().bottom, 12.0f);

    // Without a graphics host arrange still stores the rectangle.
    FakeGuiHost plainHost;
    // This host does not hand out the graphics interface. setHost still succeeds and getGuiHost
    // stays null, so arrange has to cope with having nobody to invalidate.
    plainHost.answersGraphicsHost = false;
    std::unique_ptr<Meter, Releaser> other(new Meter);
    EXPECT_EQ(other->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&plainHost)), 0);
    EXPECT_EQ(other->getGuiHost(), nullptr);
    EXPECT_EQ(other->arrange({1, 2, 3, 4}), 0);
    EXPECT_EQ(other->getRect().left, 1.0f);
}

TEST(GfxBase, EachIdGivesItsPartAndBothPartsShareOneCount)
{
    auto* meter = new Meter;
    auto* graphics = static_cast<kxmp_gui_api::IMpGraphics3*>(meter);
    auto* module = static_cast<kxmp::IMpUserInterface2B*>(meter);
    // The two parts must lie at different addresses, or the comparisons below could not tell a
    // right cast from a wrong one.
    ASSERT_NE(static_cast<void*>(graphics), static_cast<void*>(module));

    struct Row {
        const char* name;
        kxmp::MpGuid iid;
        void* part;
    };
    const Row rows[] = {
        {"unknown", kxmp::MP_IID_UNKNOWN, module},
        {"gui plugin 2", kxmp::MP_IID_GUI_PLUGIN2, module},
        {"gui plugin 2B", kxmp::MP_IID_GUI_PLUGIN2B, module},
        {"graphics", kxmp_gui_api::KX_IID_GRAPHICS_MPGUI, graphics},
        {"graphics 2", kxmp_gui_api::KX_IID_GRAPHICS_MPGUI2, graphics},
        {"graphics 3", kxmp_gui_api::KX_IID_GRAPHICS_MPGUI3, graphics},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Asking through either part must give the same pointer. In particular the unknown id
        // leads to the module part even when the graphics part is asked, which keeps one identity
        // for the object.
        for (kxmp::IMpUnknown* asker : {static_cast<kxmp::IMpUnknown*>(graphics), static_cast<kxmp::IMpUnknown*>(module)}) {
            void* out = nullptr;
            ASSERT_EQ(asker->queryInterface(row.iid, &out), 0);
            EXPECT_EQ(out, row.part);
            // Gives back the reference the successful query added. The counts at the end of the
            // test rely on being back at one.
            asker->release();
        }
    }
    // Starts non-null so that the clearing of the result on a refused id can be seen.
    void* out = meter;
    EXPECT_EQ(graphics->queryInterface(kxmp::MP_IID_GUI_PLUGIN, &out), -2);
    EXPECT_EQ(out, nullptr);
    // The count goes from 1 to 2 through one part, back to 1 through the other and then to 0, so
    // meter must not be used after the last line.
    EXPECT_EQ(graphics->addRef(), 2);
    EXPECT_EQ(module->release(), 1);
    EXPECT_EQ(graphics->release(), 0);
}

TEST(GfxBase, PointerEventsFollowTheHitTestAndOtherDefaultsDecline)
{
    std::unique_ptr<Meter, Releaser> meter(new Meter);
    auto* graphics = static_cast<kxmp_gui_api::IMpGraphics3*>(meter.get());
    // Two different values show that the handlers forward the hit test and do not return a
    // constant.
    for (int32_t hit : {0, -1}) {
        meter->missValue = hit;
        EXPECT_EQ(graphics->onPointerDown(0x10, {1, 1}), hit);
        EXPECT_EQ(graphics->onPointerMove(0, {1, 1}), hit);
        EXPECT_EQ(graphics->onPointerUp(0x10, {1, 1}), hit);
        EXPECT_EQ(graphics->hitTest2(0, {1, 1}), hit);
    }
    kxmp_sdk::MpString tip;
    EXPECT_EQ(graphics->getToolTip({0, 0}, &tip), -1);
    EXPECT_EQ(graphics->onMouseWheel(0, 120, {0, 0}), -1);
    EXPECT_EQ(graphics->setHover(true), -1);
}

TEST(GfxBase, RendersThroughTheDeviceContextInLinearLight)
{
    // Declared before the context that writes into it, so it is destroyed after it.
    DrawLog log;
    std::unique_ptr<IMpDeviceContext, Releaser> context(new RecordingContext(log));
    {
        std::unique_ptr<Meter, Releaser> meter(new Meter);
        meter->arrange({1, 2, 31, 12});
        auto* graphics = static_cast<kxmp_gui_api::IMpGraphics3*>(meter.get());
        ASSERT_EQ(graphics->OnRender(context.get()), 0);
    }
    // sRGB 211 is 0.651406 in linear light; 0x1E90FF is (0.012983, 0.278894, 1).
    const DrawLog expected = {
        "Clear(0.651406,0.651406,0.651406,1)",
        "FillRectangle(1,2,31,12) (0.012983,0.278894,1,1)",
        "sink.BeginFigure(0,10,1)",
        "sink.AddLine(5,0)",
        "sink.AddBezier(6,1,7,2,8,3)",
        "sink.EndFigure(0)",
        "sink.SetFillMode(1)",
        "sink.Close",
        "DrawGeometry(geometry) (0.012983,0.278894,1,1) w2",
    };
    EXPECT_EQ(log, expected);
    // Released by hand, because the count of live fakes has to be taken while the test is still
    // running.
    context.reset();
    EXPECT_EQ(kx_test::liveFakeObjects(), 0); // brushes, geometry, sink and factory all released
}

TEST(DrawingWrappers, QueriesAndEmptyWrappersAreSafe)
{
    DrawLog log;
    std::unique_ptr<IMpDeviceContext, Releaser> context(new RecordingContext(log));
    KxmpDrawing::Graphics g(context.get());
    auto factory = g.GetFactory();
    EXPECT_EQ(factory.GetFontFamilyName(0), "DejaVu Sans");
    // An index past the last family gives an empty name, not a failure.
    EXPECT_EQ(factory.GetFontFamilyName(1), "");
    EXPECT_TRUE(factory.CreateTextFormat("DejaVu Sans", 12).isNull());

    auto path = factory.CreatePathGeometry();
    EXPECT_TRUE(path.StrokeContainsPoint({1, 0}, 3));
    EXPECT_FALSE(path.StrokeContainsPoint({-1, 0}, 3));
    EXPECT_FALSE(path.FillContainsPoint({1, 0})); // the fake fails: reported as outside
    const MP1_RECT bounds = path.GetWidenedBounds(2);
    EXPECT_EQ(bounds.right, 2.0f);

    g.PushAxisAlignedClip({0, 0, 5, 5});
    EXPECT_EQ(g.GetAxisAlignedClip().right, 5.0f);
    g.PopAxisAlignedClip();
    g.SetTransform({1, 0, 0, 1, 3, 4});
    EXPECT_EQ(g.GetTransform()._32, 4.0f);

    // Empty wrappers reach the context as null and never crash.
    KxmpDrawing::SolidColorBrush none;
    // Both the text format and the brush are empty here. The log shows the brush as null and the
    // clip option as o2.
    g.DrawTextU("hi", KxmpDrawing::TextFormat{}, {0, 0, 10, 10}, none, MP1_DRAW_TEXT_OPTIONS_CLIP);
    EXPECT_EQ(log.back(), "DrawTextU(hi) 0,0,10,10 null o2");
    // Over a null context drawing does nothing, and the getters answer with an empty wrapper.
    KxmpDrawing::Graphics detached(nullptr);
    detached.FillRectangle({0, 0, 1, 1}, none);
    EXPECT_TRUE(detached.GetFactory().isNull());
    EXPECT_EQ(none.GetColor().a, 0.0f);
}
