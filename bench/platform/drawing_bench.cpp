// The drawing back-end's cost per editor frame and for the calls a view
// makes most: a panel of knobs with labels over a gradient, text layout, and
// the first text format on a factory (font loading).
#include "platform/drawing/ImageCanvas.h"
#include "sdk/gui/Drawing.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace KxmpDrawing_API;

namespace {

kx::platform::cairo::DrawingFactory::Options pinned()
{
    kx::platform::cairo::DrawingFactory::Options options;
    options.pinnedFonts = true;
    return options;
}

// 48 knobs (a filled circle, a value arc, a label) on a 600 x 400 panel with
// a gradient background: about what a synthesizer panel redraws in full.
void BM_PanelFrame(benchmark::State& state)
{
    kx::platform::cairo::ImageCanvas canvas(600, 400, pinned());
    KxmpDrawing::Graphics g(canvas.context());
    auto factory = g.GetFactory();
    auto background = g.CreateLinearGradientBrush(
        g.CreateGradientStopCollection({{0, KxmpDrawing::colorFromRgb(0x30343C)}, {1, KxmpDrawing::colorFromRgb(0x101214)}}),
        {0, 0}, {0, 400});
    auto knobFill = g.CreateSolidColorBrush(KxmpDrawing::colorFromRgb(0x5A6270));
    auto valueInk = g.CreateSolidColorBrush(KxmpDrawing::colorFromRgb(0xF2B134));
    auto labelInk = g.CreateSolidColorBrush(KxmpDrawing::colorFromRgb(0xE0E0E0));
    auto label = factory.CreateTextFormat("Tahoma", 11.0f);
    label.SetTextAlignment(MP1_TEXT_ALIGNMENT::Center);
    std::vector<KxmpDrawing::PathGeometry> arcs;
    for (int i = 0; i < 48; ++i) {
        const float cx = 50.0f + (i % 8) * 70.0f, cy = 50.0f + (i / 8) * 60.0f;
        auto arc = factory.CreatePathGeometry();
        auto sink = arc.Open();
        sink.BeginFigure(cx - 14, cy + 14, MP1_FIGURE_BEGIN::Hollow);
        sink.AddArc({{cx + 14, cy + 14}, {20, 20}, 0, MP1_SWEEP_DIRECTION::Clockwise, MP1_ARC_SIZE::Large});
        sink.EndFigure(MP1_FIGURE_END::Open);
        sink.Close();
        arcs.push_back(arc);
    }
    for (auto _ : state) {
        g.FillRectangle({0, 0, 600, 400}, background);
        for (int i = 0; i < 48; ++i) {
            const float cx = 50.0f + (i % 8) * 70.0f, cy = 50.0f + (i / 8) * 60.0f;
            g.FillEllipse({{cx, cy}, 16, 16}, knobFill);
            g.DrawGeometry(arcs[static_cast<size_t>(i)], valueInk, 3.0f);
            g.DrawTextU("Cutoff " + std::to_string(i), label, {cx - 30, cy + 20, cx + 30, cy + 34}, labelInk);
        }
        canvas.graphicsContext().EndDraw();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PanelFrame)->Unit(benchmark::kMillisecond);

void BM_TextLabel(benchmark::State& state)
{
    kx::platform::cairo::ImageCanvas canvas(200, 40, pinned());
    KxmpDrawing::Graphics g(canvas.context());
    auto label = g.GetFactory().CreateTextFormat("Tahoma", 12.0f);
    auto ink = g.CreateSolidColorBrush({1, 1, 1, 1});
    for (auto _ : state)
        g.DrawTextU("Resonance 0.707", label, {0, 0, 200, 40}, ink);
}
BENCHMARK(BM_TextLabel)->Unit(benchmark::kMicrosecond);

void BM_TextExtent(benchmark::State& state)
{
    kx::platform::cairo::DrawingFactory factory(pinned());
    IMpTextFormat* raw = nullptr;
    factory.CreateTextFormat("Tahoma", nullptr, MP1_FONT_WEIGHT::Normal, MP1_FONT_STYLE::Normal,
                             MP1_FONT_STRETCH::Normal, 12.0f, nullptr, &raw);
    MP1_SIZE size{};
    for (auto _ : state) {
        raw->GetTextExtentU("Resonance 0.707", 15, &size);
        benchmark::DoNotOptimize(size);
    }
    raw->release();
}
BENCHMARK(BM_TextExtent)->Unit(benchmark::kMicrosecond);

// The first format of a factory loads fonts; later ones share them.
void BM_FirstTextFormatOfAFactory(benchmark::State& state)
{
    for (auto _ : state) {
        kx::platform::cairo::DrawingFactory factory(pinned());
        IMpTextFormat* format = nullptr;
        factory.CreateTextFormat("Tahoma", nullptr, MP1_FONT_WEIGHT::Normal, MP1_FONT_STYLE::Normal,
                                 MP1_FONT_STRETCH::Normal, 12.0f, nullptr, &format);
        format->release();
    }
}
BENCHMARK(BM_FirstTextFormatOfAFactory)->Unit(benchmark::kMillisecond);

void BM_LinearGradientFill(benchmark::State& state)
{
    kx::platform::cairo::ImageCanvas canvas(256, 256, pinned());
    KxmpDrawing::Graphics g(canvas.context());
    auto stops = g.CreateGradientStopCollection({{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}});
    for (auto _ : state) {
        // A new brush each time: building the linear-light stops is part of the cost.
        auto brush = g.CreateLinearGradientBrush(stops, {0, 0}, {256, 0});
        g.FillRectangle({0, 0, 256, 256}, brush);
    }
}
BENCHMARK(BM_LinearGradientFill)->Unit(benchmark::kMicrosecond);

} // namespace
