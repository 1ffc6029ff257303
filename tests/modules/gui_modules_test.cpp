// The GUI parts of "KX CPU Meter" and the patch point modules, drawn against a recording device
// context: bar, text and colours of the meter, its redraw rate; the sockets' size, hit radius
// and hexagon angle. And the patch points' audio part: a plain copy that streams when its input
// does.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/CModuleFactory.h"
#include "engine/Module_Info.h"
#include "modules/CpuMeterGui.h"
#include "modules/KxBuiltInModules.h"
#include "modules/PatchPointsGui.h"
#include "os/ManualRunLoop.h"
#include "platform/drawing/ImageCanvas.h"
#include "sdk/gui/GammaLookupTables.h"
#include "sdk/mp_ptr.h"
#include "sdk_gui/support/FakeGuiHost.h"
#include "sdk_gui/support/RecordingDrawing.h"
#include "support/ModuleBench.h"

using namespace kx::engine;

using namespace kx::modules;

using namespace KxmpDrawing_API;
using kx_test::DrawLog;
using kx_test::FakeGuiHost;
using kx_test::RecordingContext;

namespace {

// A GUI part built through the registry, as the module view builds it.
template <class Gui>
kxmp::MpPtr<Gui> buildGui(const wchar_t* id)
{
    initialiseBuiltInModules();
    Module_Info* info = CModuleFactory::Instance().GetById(id);
    // An unknown id ends as an empty pointer, which the tests catch with ASSERT_TRUE before using
    // the part.
    if (!info)
        return {};
    kxmp::IMpUnknown* object = info->Build(2, false);
    kxmp::MpPtr<Gui> gui;
    if (object) {
        // The static_cast is unchecked and relies on Build handing out this interface; the
        // dynamic_cast then yields null if the part is not a Gui. The smart pointer has to hold
        // the object before the reference from Build is released on the next line.
        gui = kxmp::MpPtr<Gui>(dynamic_cast<Gui*>(static_cast<kxmp::IMpUserInterface2B*>(object)));
        object->release();
    }
    return gui;
}

std::string colour(uint8_t r, uint8_t g, uint8_t b)
{
    // Drawing logs are compared as text, so numbers must be written as the log writes them: %g
    // gives up to six significant digits and no trailing zeros. colour(255, 0, 0) becomes
    // "(1,0,0,1)", linear values with the alpha fixed at 1.
    auto num = [](float v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        return std::string(text);
    };
    return "(" + num(kx_sdk::srgbByteToLinear(r)) + "," + num(kx_sdk::srgbByteToLinear(g)) + "," +
           num(kx_sdk::srgbByteToLinear(b)) + ",1)";
}


DrawLog render(kxmp_gui::MpGuiGfxBase& gui, FakeGuiHost& host, MP1_RECT rect)
{
    DrawLog log;
    auto* context = new RecordingContext(log, true);
    IMpFactory* factory = nullptr;
    context->GetFactory(&factory);
    // Set before setHost and arrange, so the factory is in place for whatever the part does in
    // those calls as well as in OnRender.
    host.drawingFactory = factory;
    gui.setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&host));
    gui.arrange(rect);
    EXPECT_EQ(gui.OnRender(context), kxmp::MP_OK);
    context->release();
    // The host outlives this call but the context does not, so the host must not keep a factory
    // obtained from it.
    host.drawingFactory = nullptr;
    return log;
}

TEST(CpuMeter, AFreshMeterDrawsAnEmptyGreenBarAndTheNumber)
{
    FakeGuiHost host;  // outlives the module, as a module view does
    auto meter = buildGui<CpuMeterGui>(L"KX CPU Meter");
    ASSERT_TRUE(meter);
    const DrawLog log = render(*meter, host, {0, 0, 30, 100});
    // At level 0 the bar is still drawn, with its top equal to its bottom (100). The log is
    // compared whole, so an extra call or another order fails too.
    EXPECT_EQ(log, (DrawLog{"CreateTextFormat(Arial,400,0,5,12)", "FillRectangle(0,100,30,100) " + colour(0, 128, 0),
                            "DrawTextU(0.0) 10,80,10010,10080 " + colour(0, 0, 0) + " o0"}));
    EXPECT_EQ(meter->level(), 0.0f);
}

TEST(CpuMeter, AnOverloadDrawsAFullRedBarAndIsStoredAsFull)
{
    FakeGuiHost host;  // outlives the module, as a module view does
    auto meter = buildGui<CpuMeterGui>(L"KX CPU Meter");
    ASSERT_TRUE(meter);
    meter->setLevel(1.5f);
    const DrawLog log = render(*meter, host, {0, 0, 30, 100});
    // Stops the test before log[1] is read from a log that is too short.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "FillRectangle(0,0,30,100) " + colour(255, 0, 0));
    // Drawing changes the stored level: the 1.5 set above has become 1 after the pass, so the
    // order of render and level() matters here.
    EXPECT_EQ(meter->level(), 1.0f);
    // 0.5 decays by 0.011 per pass: a bar 48.9 high, green.
    meter->setLevel(0.5f);
    // The top edge is 100 - 48.9 = 51.1. The bar is entry 1 again because this second pass also
    // logs one call ahead of it.
    EXPECT_EQ(render(*meter, host, {0, 0, 30, 100})[1], "FillRectangle(0,51.1,30,100) " + colour(0, 128, 0));
}

TEST(CpuMeter, RedrawsFiftyTimesASecond)
{
    kx::os::ManualRunLoop loop;
    auto& timers = kx_sdk_timers::TimerManager::Instance();
    // Has to come before the meter is built, so that its timer runs on this loop and moves only
    // with advance().
    timers.setRunLoop(&loop);
    {
        // The inner block destroys the meter, then the host, while the loop still exists, so the
        // timer count can be checked afterwards.
        FakeGuiHost host;
        auto meter = buildGui<CpuMeterGui>(L"KX CPU Meter");
        ASSERT_TRUE(meter);
        meter->setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&host));
        loop.advance(1000);
        // 50 redraws in 1000 ms is one every 20 ms.
        EXPECT_EQ(host.invalidated.size(), 50u);
        EXPECT_EQ(host.invalidated.front(), "all");
    }
    // Destroyed: its timer is gone.
    EXPECT_EQ(loop.timerCount(), 0u);
    // The timer manager is a singleton and outlives this test; without the reset it would keep a
    // pointer to the local loop.
    timers.setRunLoop(nullptr);
}

// ---------------------------------------------------------------------------------------

// The angle of the hexagon's first corner (from straight down, towards +x) in a drawing log.
double hexagonAngle(const DrawLog& log)
{
    for (const std::string& line : log) {
        float x = 0, y = 0;
        // The swapped atan2 arguments measure from +y, which is down on screen. The centre (10,10)
        // fits only a 20 by 20 rectangle. A first corner at (10,19) gives atan2(0, 9) = 0.
        if (std::sscanf(line.c_str(), "sink.BeginFigure(%f,%f", &x, &y) == 2)
            return std::atan2(x - 10.0, y - 10.0);
    }
    // A log without a hexagon fails the caller's EXPECT_NEAR, since no comparison with NaN holds.
    return NAN;
}

TEST(PatchPointGui, DrawsTheSocketWithAHexagonTurnedByTheHandle)
{
    for (const wchar_t* id : {L"KX Patch Point in", L"KX Patch Point out"}) {
        SCOPED_TRACE(testing::Message() << id);
        FakeGuiHost host;
        auto socket = buildGui<PatchPointsGui>(id);
        ASSERT_TRUE(socket);
        host.handle = 0;
        const DrawLog log = render(*socket, host, {0, 0, 20, 20});
        // Order is part of the check, as later shapes cover earlier ones. The corners lie 9 from
        // the centre, 60 degrees apart: the second is at 10 + 9 sin 60 = 17.7942 and 10 + 9 cos 60
        // = 14.5.
        const DrawLog expected = {
            "FillEllipse(10,10,9,9) " + colour(255, 255, 255),
            "FillEllipse(10,10,5,5) " + colour(0, 0, 0),
            "DrawEllipse(10,10,9.5,9.5) " + colour(128, 128, 128) + " w1",
            "sink.BeginFigure(10,19,0)",
            "sink.AddLine(17.7942,14.5)",
            "sink.AddLine(17.7942,5.5)",
            "sink.AddLine(10,1)",
            "sink.AddLine(2.20577,5.5)",
            "sink.AddLine(2.20577,14.5)",
            "sink.EndFigure(1)",
            "sink.Close",
            "DrawGeometry(geometry) " + colour(100, 100, 100) + " w1",
        };
        EXPECT_EQ(log, expected);

        // Handle 5236 turns it by 0.5236 rad (30 degrees) against handle 0.
        host.handle = 5236;
        // The tolerance leaves room for the coordinates having been rounded to six digits in the
        // log.
        EXPECT_NEAR(hexagonAngle(render(*socket, host, {0, 0, 20, 20})) - hexagonAngle(log), 0.5236, 1e-5);
    }
}

TEST(PatchPointGui, Measures20By20AndHitsWithinRadius9)
{
    auto socket = buildGui<PatchPointsGui>(L"KX Patch Point out");
    ASSERT_TRUE(socket);
    MP1_SIZE desired{};
    // Offering 100 by 100 shows that the socket keeps its size and does not grow into the space
    // available.
    EXPECT_EQ(socket->measure({100, 100}, &desired), kxmp::MP_OK);
    EXPECT_EQ(desired.width, 20.0f);
    EXPECT_EQ(desired.height, 20.0f);
    struct Row {
        MP1_POINT p;
        // 0 is a hit, -1 a miss.
        int32_t result;
    };
    // The edge itself counts as a hit. On the diagonal, 16.36 gives 2 * 6.36² = 80.9, inside 9² =
    // 81, while 16.37 gives 81.2, outside. A NaN coordinate must miss, so the order of the
    // comparison in hitTest matters.
    for (const Row& row : {Row{{10, 19}, 0}, Row{{10, 19.1f}, -1}, Row{{10, 10}, 0}, Row{{1, 10}, 0}, Row{{0.9f, 10}, -1},
                           Row{{16.36f, 16.36f}, 0}, Row{{16.37f, 16.37f}, -1}, Row{{NAN, 10}, -1}})
        EXPECT_EQ(socket->hitTest(row.p), row.result) << row.p.x << "," << row.p.y;
}

// The same parts drawn by the Cairo back-end, read back as pixels.
kx::platform::cairo::Rgba8 pixelOnCairo(kxmp_gui::MpGuiGfxBase& gui, FakeGuiHost& host, MP1_RECT rect, int32_t x, int32_t y)
{
    kx::platform::cairo::ImageCanvas canvas(static_cast<int32_t>(rect.right - rect.left), static_cast<int32_t>(rect.bottom - rect.top));
    // A background unlike the colours the tests expect from the parts, so that an untouched pixel
    // can be told from a drawn one.
    canvas.fill({10, 20, 30, 255});
    host.drawingFactory = &canvas.factory();
    gui.setHost(static_cast<kxmp::IMpUserInterfaceHost2*>(&host));
    gui.arrange(rect);
    EXPECT_EQ(gui.OnRender(canvas.context()), kxmp::MP_OK);
    host.drawingFactory = nullptr;
    return canvas.pixel(x, y);
}

TEST(GuiModulesOnCairo, MeterBarAndSocketReachThePixels)
{
    using Px = kx::platform::cairo::Rgba8;
    FakeGuiHost host;
    auto meter = buildGui<CpuMeterGui>(L"KX CPU Meter");
    ASSERT_TRUE(meter);
    meter->setLevel(1.5f);
    // x = 5 stays left of the number, whose text starts at x = 10.
    EXPECT_EQ(pixelOnCairo(*meter, host, {0, 0, 30, 100}, 5, 20), (Px{255, 0, 0, 255})) << "an overload fills the bar red";
    meter->setLevel(0.5f);
    // Decayed to 0.489: green from y 51.1 down, the background above.
    EXPECT_EQ(pixelOnCairo(*meter, host, {0, 0, 30, 100}, 5, 90), (Px{0, 128, 0, 255}));
    // Each call draws again, so the level has decayed once more to 0.478 and the bar starts at
    // 52.2, still well below y = 20.
    EXPECT_EQ(pixelOnCairo(*meter, host, {0, 0, 30, 100}, 5, 20), (Px{10, 20, 30, 255}));

    auto socket = buildGui<PatchPointsGui>(L"KX Patch Point in");
    ASSERT_TRUE(socket);
    // Fixes the hexagon's angle: at handle 0 its right side is a vertical line at x = 17.79, one
    // wide, which leaves the ring pixel at x = 16 pure white.
    host.handle = 0;
    EXPECT_EQ(pixelOnCairo(*socket, host, {0, 0, 20, 20}, 10, 10), (Px{0, 0, 0, 255})) << "the hole";
    EXPECT_EQ(pixelOnCairo(*socket, host, {0, 0, 20, 20}, 16, 10), (Px{255, 255, 255, 255})) << "the ring";
    EXPECT_EQ(pixelOnCairo(*socket, host, {0, 0, 20, 20}, 0, 0), (Px{10, 20, 30, 255})) << "outside the socket";
}

TEST(PatchPointModules, DescribeOnePatchPointEach)
{
    // Needed before GetById here, as this test does not go through buildGui.
    initialiseBuiltInModules();
    struct Row {
        const wchar_t* id;
        int32_t pinId;
    };
    for (const Row& row : {Row{L"KX Patch Point in", 0}, Row{L"KX Patch Point out", 1}}) {
        Module_Info* info = CModuleFactory::Instance().GetById(row.id);
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(info->patchPoints().size(), 1u);
        const PatchPoint& point = info->patchPoints()[0];
        EXPECT_EQ(point.pinId, row.pinId);
        // The centre and radius match the black hole that the GUI part draws, which is smaller
        // than the area of radius 9 that hitTest accepts.
        EXPECT_EQ(point.centerX, 10);
        EXPECT_EQ(point.centerY, 10);
        EXPECT_EQ(point.radius, 5);
    }
}

TEST(PatchPointModules, CopyTheirInputAndStreamWhenItDoes)
{
    for (const wchar_t* id : {L"KX Patch Point in", L"KX Patch Point out"}) {
        SCOPED_TRACE(testing::Message() << id);
        kxtest::ModuleBench bench(id);
        bench.setAudio(L"Input", 0.25f, 0);
        // The three calls make one timeline: 0.25 up to sample 99, a changing signal from 100 to
        // 299, then -0.5. The function receives the absolute time, so sample 113 is 113 % 13 = 9,
        // or 0.09.
        bench.streamAudio(L"Input", [](int64_t t) { return static_cast<float>(t % 13) * 0.01f; }, 100);
        bench.setAudio(L"Input", -0.5f, 300);
        bench.run(512, 37);
        const auto& out = bench.output(L"Output");
        for (int64_t t = 0; t < 364; ++t)  // up to a block after the input went static
            ASSERT_EQ(out[static_cast<size_t>(t)], t < 100 ? 0.25f : t < 300 ? static_cast<float>(t % 13) * 0.01f : -0.5f) << t;
        const auto states = bench.states(L"Output");
        // Entry 0 belongs to the start and is not checked. Further entries are allowed, but the
        // two changes must carry the exact sample times of the input's changes.
        ASSERT_GE(states.size(), 3u);
        EXPECT_EQ(states[1], (kxtest::StateSent{100, STATE_STREAMING}));
        EXPECT_EQ(states[2], (kxtest::StateSent{300, STATE_ONE_CHANGE}));
    }
}

} // namespace
