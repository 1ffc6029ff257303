#pragma once
// "KX Panel Slider": a GUI-only panel control for one parameter, drawn as a vertical fader or
// a knob, with its title above and its value below. Its module handle is that of the module
// whose parameter 0 it shows (the editor binds its parameter pins through the patch
// automator), so the panel entry of a DSP "Slider" with handle 60 is a "KX Panel Slider" with
// handle 60.
//
// A drag with the first button grabs the parameter (the host sees one edit bracket), moves
// the normalised value by the vertical distance (the fader's track length, or 150 points for
// a knob, is the whole range), and lets go on release. The wheel moves it a hundredth per
// notch, each notch an edit of its own. Values from elsewhere move the control.
//
// GUI pins: 0 "Normalized" (parameter 0, field Normalized), 1 "Value" (field Value, shown as
// the readout), 2 "Name" (field ShortName), 3 "Grab" (field Grab), 4 "Title" (text; when set it
// replaces the parameter's name), 5 "Style" (0 fader, 1 knob).
//
// UI thread only.
#include <cstdint>
#include <string>

#include "sdk/gui/MpGuiBase2.h"

namespace kx::engine {
class CModuleFactory;
}

namespace kx::modules {

class PanelSliderGui : public kxmp_gui::MpGuiGfxBase {
public:
    static constexpr float kKnobTravel = 150.0f;     // points of drag for the whole range
    static constexpr float kWheelStep = 0.01f;       // per notch of 120
    static constexpr float kHeaderHeight = 18.0f;    // title row
    static constexpr float kFooterHeight = 18.0f;    // readout row

    PanelSliderGui();

    // Files the module with a registry of one's own (the process's gets it by static
    // registration).
    static void registerWith(engine::CModuleFactory& registry);

    // A control of one value: only voice 0 of a parameter is shown. The controller hands the
    // editor every voice it keeps, and a parameter given by "val" keeps a zero second voice
    // that would otherwise overwrite the first.
    int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override;
    int32_t notifyPin(int32_t pinId, int32_t voice) override;
    int32_t measure(KxmpDrawing_API::MP1_SIZE available, KxmpDrawing_API::MP1_SIZE* desired) override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* context) override;
    int32_t onPointerDown(int32_t flags, KxmpDrawing_API::MP1_POINT point) override;
    int32_t onPointerMove(int32_t flags, KxmpDrawing_API::MP1_POINT point) override;
    int32_t onPointerUp(int32_t flags, KxmpDrawing_API::MP1_POINT point) override;
    int32_t onMouseWheel(int32_t flags, int32_t delta, KxmpDrawing_API::MP1_POINT point) override;
    int32_t hitTest(KxmpDrawing_API::MP1_POINT point) override;
    int32_t getToolTip(KxmpDrawing_API::MP1_POINT point, kxmp::IString* text) override;
    using MpGuiGfxBase::getToolTip;

    float normalized() const { return normalized_.getValue(); }
    bool isDragging() const { return dragging_; }

private:
    // The text shown above the control: "Title", else the parameter's name.
    std::string title() const;
    std::string readout() const;
    // Points of vertical drag that move the value over its whole range.
    float travel() const;
    void setNormalized(float value);
    void sendGrab(bool grabbed);
    void redraw() { invalidateRect(); }

    MpGuiPin<float> normalized_;
    MpGuiPin<float> value_;
    StringGuiPin name_;
    MpGuiPin<bool> grab_;
    StringGuiPin title_;
    MpGuiPin<int32_t> style_;

    bool dragging_ = false;
    float dragStartY_ = 0.0f;
    float dragStartValue_ = 0.0f;
};

} // namespace kx::modules
