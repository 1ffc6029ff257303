/*
 * Draws a level bar and a number, paced by a timer. create() starts the timer, each tick only
 * invalidates the rectangle, and the drawing happens when OnRender is called. level_ is both the
 * input from setLevel and the decay state, so it changes with every completed pass, whatever
 * caused that pass.
 */
#include "modules/CpuMeterGui.h"

#include <algorithm>
#include <cstdio>

#include "modules/ModuleRegistration.h"
#include "sdk/gui/Drawing.h"
#include "sdk/mp_registration.h"

namespace kx::modules {

using namespace KxmpDrawing;

kxmp::IMpUnknown* CpuMeterGui::create()
{
    auto* meter = new CpuMeterGui;
    meter->StartTimer(kRedrawPeriodMs);
    return static_cast<kxmp::IMpUserInterface2B*>(meter);
}

bool CpuMeterGui::OnTimer()
{
    invalidateRect();
    return true;
}

int32_t CpuMeterGui::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    auto dc = kxmp::MpPtr<KxmpDrawing_API::IMpDeviceContext>::query(context, KxmpDrawing_API::KX_IID_DEVICECONTEXT_MPGUI);
    // Returning here leaves level_ undecayed.
    if (!dc)
        return kxmp::MP_FAIL;
    Graphics g(dc.get());

    const Factory factory = drawingFactory(g);
    const TextFormat format = factory.CreateTextFormat("Arial", 12.0f);

    const float width = rect_.right - rect_.left;
    const float height = rect_.bottom - rect_.top;
    auto brush = g.CreateSolidColorBrush(colorFromSrgb(0, 128, 0));
    // The cap of 2 comes before the decay and the floor of 0 after it. A level of 1.5 becomes
    // 1.489, draws red and is stored as 1; the next pass gives 0.989, green again.
    level_ = std::max(0.0f, std::min(2.0f, level_) - 0.001f - 0.01f);
    if (level_ > 1.0f) {
        level_ = 1.0f;
        brush.SetColor(colorFromSrgb(255, 0, 0));
    }
    // Y grows downwards: level 0.25 in a height of 100 fills from 75 to 100.
    g.FillRectangle({0.0f, (1.0f - level_) * height, width, height}, brush);

    brush.SetColor(colorFromSrgb(0, 0, 0));
    char text[16];
    std::snprintf(text, sizeof text, "%0.1f", 0.0);
    // A box far larger than the text, so it never wraps.
    g.DrawTextU(text, format, {10.0f, height - 20.0f, 10010.0f, height + 9980.0f}, brush, 0);
    return kxmp::MP_OK;
}

namespace {
constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX CPU Meter" name="CPU Meter" category="Diagnostic">
    <GUI graphicsApi="KxmpGui"/>
  </Plugin>
</PluginList>)";

const bool registered = RegisterPluginWithXml(kxmp::kSideGui2, kXml, &CpuMeterGui::create) == kxmp::MP_OK;
} // namespace

KX_MODULE_LINK_KEEPER(CpuMeterGui)

} // namespace kx::modules
