/*
 * Draws one parameter as a vertical fader or a knob, and turns drags and wheel steps into changes
 * of its normalised value. Incoming values, apart from the grab, lead to a redraw, and OnRender
 * builds the whole picture again from the pins. Edits go the other way: the pointer and wheel
 * handlers call setNormalized between sendGrab(true) and sendGrab(false), so each edit made here
 * lies inside a grab. The drag fields carry a gesture from onPointerDown through onPointerMove to
 * onPointerUp.
 */
#include "modules/PanelSliderGui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/CModuleFactory.h"
#include "modules/ModuleRegistration.h"
#include "sdk/gui/Drawing.h"
#include "sdk/mp_registration.h"

namespace kx::modules {
using namespace engine;
using namespace KxmpDrawing;
using KxmpDrawing_API::MP1_POINT;
using KxmpDrawing_API::MP1_RECT;

namespace {

constexpr uint32_t kFace = 0x3A3D42;    // the control's background
constexpr uint32_t kEdge = 0x23252A;
constexpr uint32_t kTrack = 0x17181B;  // the fader's track, the knob's scale
constexpr uint32_t kKnob = 0x2C2F34;
constexpr uint32_t kAccent = 0xF28C28;  // the value
constexpr uint32_t kText = 0xE8E8E8;
constexpr float kPi = 3.14159265358979f;
// The knob's scale: from 7:30 clockwise round to 4:30, 270 degrees.
constexpr float kKnobStart = 0.75f * kPi;
constexpr float kKnobSweep = 1.5f * kPi;
// Segments for the full sweep, so one segment spans at most 270 / 48 = 5.625 degrees.
constexpr int kArcSteps = 48;

// Approximates an arc by straight segments in a hollow, open figure, which is meant to be stroked.
// The segment count shrinks with the sweep: half the scale takes 24, a hundredth of it ceil(0.48)
// = 1.
PathGeometry arc(const Factory& factory, MP1_POINT centre, float radius, float from, float sweep)
{
    PathGeometry path = factory.CreatePathGeometry();
    GeometrySink sink = path.Open();
    const int steps = std::max(1, static_cast<int>(std::ceil(kArcSteps * sweep / kKnobSweep)));
    sink.BeginFigure({centre.x + radius * std::cos(from), centre.y + radius * std::sin(from)},
                     KxmpDrawing_API::MP1_FIGURE_BEGIN::Hollow);
    for (int i = 1; i <= steps; ++i) {
        const float a = from + sweep * static_cast<float>(i) / static_cast<float>(steps);
        sink.AddLine({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    sink.EndFigure(KxmpDrawing_API::MP1_FIGURE_END::Open);
    sink.Close();
    return path;
}

} // namespace

// The ids must match the GUI pins in kXml. Pin 3 has no redraw handler because the grab state is
// not drawn.
PanelSliderGui::PanelSliderGui()
{
    initializePin(0, normalized_, &PanelSliderGui::redraw);
    initializePin(1, value_, &PanelSliderGui::redraw);
    initializePin(2, name_, &PanelSliderGui::redraw);
    initializePin(3, grab_);
    initializePin(4, title_, &PanelSliderGui::redraw);
    initializePin(5, style_, &PanelSliderGui::redraw);
}

// Values for other voices are dropped but still answered with MP_OK, so the caller sees no error.
int32_t PanelSliderGui::setPin(int32_t pinId, int32_t voice, int32_t size, const void* data)
{
    return voice == 0 ? MpGuiGfxBase::setPin(pinId, voice, size, data) : kxmp::MP_OK;
}

int32_t PanelSliderGui::notifyPin(int32_t pinId, int32_t voice)
{
    return voice == 0 ? MpGuiGfxBase::notifyPin(pinId, voice) : kxmp::MP_OK;
}

int32_t PanelSliderGui::measure(KxmpDrawing_API::MP1_SIZE available, KxmpDrawing_API::MP1_SIZE* desired)
{
    // Whatever the layout gives, but room for the title, the control and the readout.
    const int32_t result = MpGuiGfxBase::measure(available, desired);
    if (result == kxmp::MP_OK) {
        // The least height is 18 + 18 + 20 = 56 points, which leaves a fader 12 points of track.
        desired->width = std::max(desired->width, 30.0f);
        desired->height = std::max(desired->height, kHeaderHeight + kFooterHeight + 20.0f);
    }
    return result;
}

std::string PanelSliderGui::title() const
{
    const std::string own = title_.toUtf8();
    return own.empty() ? name_.toUtf8() : own;
}

std::string PanelSliderGui::readout() const
{
    // "%.2f" of a very large float can need more than 40 characters; snprintf then cuts the text
    // to 31 and still terminates it.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value_.getValue()));
    return text;
}

float PanelSliderGui::travel() const
{
    if (style_ == 1)
        return kKnobTravel;
    // Equals the track length drawn by OnRender: a height of 100 gives 100 - 18 - 18 - 8 = 56, so
    // the thumb keeps pace with the pointer. The floor of 1 keeps the division in onPointerMove
    // from meeting zero or a negative length.
    return std::max(1.0f, rect_.bottom - rect_.top - kHeaderHeight - kFooterHeight - 8.0f);
}

int32_t PanelSliderGui::OnRender(KxmpDrawing_API::IMpDeviceContext* context)
{
    auto dc = kxmp::MpPtr<KxmpDrawing_API::IMpDeviceContext>::query(context, KxmpDrawing_API::KX_IID_DEVICECONTEXT_MPGUI);
    if (!dc)
        return kxmp::MP_FAIL;
    Graphics g(dc.get());
    const Factory factory = drawingFactory(g);

    const float width = rect_.right - rect_.left;
    const float height = rect_.bottom - rect_.top;
    // The pin can be set from outside, so the value is limited here as well as in setNormalized.
    const float n = std::clamp(normalized_.getValue(), 0.0f, 1.0f);

    auto brush = g.CreateSolidColorBrush(colorFromRgb(kFace));
    g.FillRoundedRectangle({{0.5f, 0.5f, width - 0.5f, height - 0.5f}, 4.0f, 4.0f}, brush);
    brush.SetColor(colorFromRgb(kEdge));
    g.DrawRoundedRectangle({{0.5f, 0.5f, width - 0.5f, height - 0.5f}, 4.0f, 4.0f}, brush);

    TextFormat text = factory.CreateTextFormat("sans-serif", 11.0f);
    text.SetTextAlignment(KxmpDrawing_API::MP1_TEXT_ALIGNMENT::Center);
    text.SetParagraphAlignment(KxmpDrawing_API::MP1_PARAGRAPH_ALIGNMENT::Center);
    text.SetWordWrapping(KxmpDrawing_API::MP1_WORD_WRAPPING::NoWrap);
    brush.SetColor(colorFromRgb(kText));
    g.DrawTextU(title(), text, {2.0f, 2.0f, width - 2.0f, kHeaderHeight}, brush, KxmpDrawing_API::MP1_DRAW_TEXT_OPTIONS_CLIP);
    g.DrawTextU(readout(), text, {2.0f, height - kFooterHeight, width - 2.0f, height - 2.0f}, brush,
                KxmpDrawing_API::MP1_DRAW_TEXT_OPTIONS_CLIP);

    // The 4 points left at each end of the track hold half of the 8-point thumb, which would
    // otherwise run into the title or the readout at 0 and 1.
    const float top = kHeaderHeight + 4.0f;
    const float bottom = height - kFooterHeight - 4.0f;
    if (style_ == 1) {
        const MP1_POINT centre{width * 0.5f, (top + bottom) * 0.5f};
        // A control 60 wide and 100 high gives min(48, 56) / 2 - 3 = 21.
        const float radius = std::max(4.0f, std::min(width - 12.0f, bottom - top) * 0.5f - 3.0f);
        brush.SetColor(colorFromRgb(kKnob));
        g.FillEllipse({centre, radius, radius}, brush);
        brush.SetColor(colorFromRgb(kTrack));
        g.DrawGeometry(arc(factory, centre, radius - 3.0f, kKnobStart, kKnobSweep), brush, 4.0f);
        brush.SetColor(colorFromRgb(kAccent));
        // At zero there is no value arc to draw; the pointer line below still shows the position.
        if (n > 0.0f)
            g.DrawGeometry(arc(factory, centre, radius - 3.0f, kKnobStart, kKnobSweep * n), brush, 4.0f);
        // At n = 0.5 the angle is 135 + 135 = 270 degrees, straight up.
        const float a = kKnobStart + kKnobSweep * n;
        g.DrawLine(centre, {centre.x + (radius - 6.0f) * std::cos(a), centre.y + (radius - 6.0f) * std::sin(a)}, brush, 2.0f);
    } else {
        const float x = width * 0.5f;
        // y is measured up from the bottom: with the track from 22 to 78, n = 0.25 gives 78 - 14 =
        // 64.
        const float y = bottom - (bottom - top) * n;
        brush.SetColor(colorFromRgb(kTrack));
        g.FillRectangle({x - 3.0f, top, x + 3.0f, bottom}, brush);
        brush.SetColor(colorFromRgb(kAccent));
        g.FillRectangle({x - 3.0f, y, x + 3.0f, bottom}, brush);
        const float half = std::min(12.0f, width * 0.5f - 3.0f);
        g.FillRoundedRectangle({{x - half, y - 4.0f, x + half, y + 4.0f}, 2.0f, 2.0f}, brush);
    }
    return kxmp::MP_OK;
}

// Works in the control's own coordinates, as OnRender does. The right and bottom edges are
// outside.
int32_t PanelSliderGui::hitTest(KxmpDrawing_API::MP1_POINT point)
{
    return point.x >= 0.0f && point.y >= 0.0f && point.x < rect_.right - rect_.left && point.y < rect_.bottom - rect_.top
               ? kxmp::MP_OK
               : kxmp::MP_FAIL;
}

int32_t PanelSliderGui::onPointerDown(int32_t flags, KxmpDrawing_API::MP1_POINT point)
{
    if (hitTest(point) != kxmp::MP_OK)
        return kxmp::MP_FAIL;
    if ((flags & kxmp_gui_api::kPointerFirstButton) == 0)
        return kxmp::MP_OK; // a hit, left to the context menu
    dragging_ = true;
    dragStartY_ = point.y;
    // The start point and value stay fixed for the whole drag, so each move is computed from them
    // and rounding does not build up.
    dragStartValue_ = normalized_.getValue();
    if (graphicsHost_)
        graphicsHost_->setCapture();
    sendGrab(true);
    return 1;
}

int32_t PanelSliderGui::onPointerMove(int32_t, KxmpDrawing_API::MP1_POINT point)
{
    if (!dragging_)
        return kxmp::MP_OK;
    setNormalized(dragStartValue_ + (dragStartY_ - point.y) / travel());
    return kxmp::MP_OK;
}

int32_t PanelSliderGui::onPointerUp(int32_t, KxmpDrawing_API::MP1_POINT)
{
    if (!dragging_)
        return kxmp::MP_OK;
    dragging_ = false;
    if (graphicsHost_)
        graphicsHost_->releaseCapture();
    // Sent last, after the final move's value, so that value still falls inside the grab.
    sendGrab(false);
    return kxmp::MP_OK;
}

int32_t PanelSliderGui::onMouseWheel(int32_t, int32_t delta, KxmpDrawing_API::MP1_POINT)
{
    // A wheel step during a drag would end the drag's grab early, and the next move would
    // overwrite its value.
    if (dragging_)
        return kxmp::MP_OK;
    sendGrab(true);
    // A delta of 120 adds 0.01, and -60 takes off 0.005.
    setNormalized(normalized_.getValue() + kWheelStep * static_cast<float>(delta) / 120.0f);
    sendGrab(false);
    return kxmp::MP_OK;
}

int32_t PanelSliderGui::getToolTip(KxmpDrawing_API::MP1_POINT, kxmp::IString* text)
{
    if (text == nullptr)
        return kxmp::MP_FAIL;
    const std::string tip = title() + ": " + readout();
    text->setData(tip.data(), static_cast<int32_t>(tip.size()));
    return kxmp::MP_OK;
}

void PanelSliderGui::sendGrab(bool grabbed)
{
    // Sent even when the pin already shows it: a value from the DSP shows a grab of its own
    // for a moment, and the host's edit bracket follows the hand.
    pinTransmit(3, sizeof grabbed, &grabbed, 0);
}

void PanelSliderGui::setNormalized(float value)
{
    // std::clamp would let a NaN through to the pin. Infinities are dropped too, not moved to an
    // end.
    if (!std::isfinite(value))
        return;
    normalized_ = std::clamp(value, 0.0f, 1.0f);
    redraw();
}

namespace {
// Used by both registerWith and the static registration below. Title and Style are tied to no
// parameter.
constexpr const char* kXml = R"(<?xml version="1.0"?>
<PluginList>
  <Plugin id="KX Panel Slider" name="Panel Slider" category="Controls">
    <Parameters>
      <Parameter id="0" datatype="float" name="Value"/>
    </Parameters>
    <GUI graphicsApi="KxmpGui">
      <Pin id="0" name="Normalized" datatype="float" parameterId="0" parameterField="Normalized"/>
      <Pin id="1" name="Value" datatype="float" parameterId="0"/>
      <Pin id="2" name="Name" datatype="string" parameterId="0" parameterField="ShortName"/>
      <Pin id="3" name="Grab" datatype="bool" parameterId="0" parameterField="Grab"/>
      <Pin id="4" name="Title" datatype="string"/>
      <Pin id="5" name="Style" datatype="int" default="0"/>
    </GUI>
  </Plugin>
</PluginList>)";

} // namespace

void PanelSliderGui::registerWith(CModuleFactory& registry)
{
    registry.RegisterPluginWithXml(kxmp::kSideGui2, kXml, &kxmp::makeSdkObject<PanelSliderGui>);
}

namespace {
const bool registered = RegisterPluginWithXml(kxmp::kSideGui2, kXml, &kxmp::makeSdkObject<PanelSliderGui>) == kxmp::MP_OK;
} // namespace

KX_MODULE_LINK_KEEPER(PanelSliderGui)

} // namespace kx::modules
