#pragma once
// A GUI module for editor tests that records what its host does to it and behaves as its
// pins say. Module id "kxtest.probe"; GUI pins:
//   0 "In" float in          1 "Out" float out        2 "Label" text in ("probe")
//   3 "Colour" int in (0xRRGGBB filled over its rectangle; 0 draws nothing)
//   4 "Tip" text in (its tool tip)      5 "Echo" bool in (a value on In goes out on Out)
//   6 "Width", 7 "Height" float in (its measured size; 0: the available size)
//   8 "Capture" bool in (a press takes the capture)   9 "Press" int in (what a press answers)
//   10 "Param" float in, bound to module parameter 0 (field Value)
//   11 "Timer" int in (ms: runs a timer of the process's GUI timers, logging "tick")
//   12 "Edit" bool in (a press opens a text entry over the probe; its end logs "text R TEXT")
// Module id "kxtest.invisible": no graphics, one float input "In" (0).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/gui/KxmpDialogs.h"
#include "sdk/gui/MpGuiBase2.h"
#include "sdk/gui/TimerManager.h"

namespace kx::engine {
class CModuleFactory;
}

namespace kxtest {

class GuiProbe : public kxmp_gui::MpGuiGfxBase, private kx_sdk_timers::TimerClient {
public:
    GuiProbe();
    ~GuiProbe() override;

    // The probe whose host has this handle (the latest made), or null.
    static GuiProbe* find(int32_t handle);
    // Files both test modules with the registry.
    static void registerWith(kx::engine::CModuleFactory& registry);

    int32_t setHost(kxmp::IMpUnknown* host) override;
    int32_t initialize() override;
    int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override;
    int32_t notifyPin(int32_t pinId, int32_t voice) override;
    int32_t measure(KxmpDrawing_API::MP1_SIZE available, KxmpDrawing_API::MP1_SIZE* desired) override;
    int32_t arrange(KxmpDrawing_API::MP1_RECT rect) override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext* context) override;
    int32_t onPointerDown(int32_t flags, KxmpDrawing_API::MP1_POINT point) override;
    int32_t onPointerMove(int32_t flags, KxmpDrawing_API::MP1_POINT point) override;
    int32_t onPointerUp(int32_t flags, KxmpDrawing_API::MP1_POINT point) override;
    int32_t onMouseWheel(int32_t flags, int32_t delta, KxmpDrawing_API::MP1_POINT point) override;
    int32_t setHover(bool isOver) override;
    int32_t getToolTip(KxmpDrawing_API::MP1_POINT point, kxmp::IString* text) override;
    using MpGuiGfxBase::getToolTip;
    int32_t populateContextMenu(float x, float y, kxmp::IMpUnknown* sink) override;
    int32_t onContextMenu(int32_t selection) override;
    int32_t receiveMessageFromAudio(int32_t id, int32_t size, const void* data) override;

    // Sends a value out on a pin, as the module would.
    void transmit(int32_t pin, float value);
    // Count of log lines starting with the text.
    int count(const std::string& prefix) const;

    int32_t handle = 0;
    std::vector<std::string> log;
    MpGuiPin<float> in, out, width, height, param;
    StringGuiPin label, tip;
    MpGuiPin<int32_t> colour, press;
    MpGuiPin<bool> echo, capture, edit;
    MpGuiPin<int32_t> timer;
    KxmpGui::DialogWrapper<kxmp_gui::IMpPlatformText> textEntry;
    int contextChoice = -1;

private:
    void onIn();
    void onTimerPin();
    bool OnTimer() override;
};

} // namespace kxtest
