#pragma once
// Bases of the GUI part of a module.
//
//   MpGuiBase2                      IMpUserInterface2B + GuiPinOwner: host links,
//                                   pins, default answers (reference count left to
//                                   the concrete bases below)
//   kxmp_gui::MpGuiInvisibleBase    counted; for modules that do not draw
//   (KxGuiInvisibleBase)
//   kxmp_gui::MpGuiGfxBase          counted; adds IMpGraphics3 and the layout rectangle
//   MpGuiBase_base                  the older base over IMpUserInterface
//
// The host creates the module (count 1), calls setHost, then setPin + notifyPin
// for each pin, then initialize, and for drawing modules measure, arrange and
// OnRender. No exception leaves an interface call: failures answer a code.
// UI thread only.

#include "sdk/gui/Drawing.h"
#include "sdk/gui/MpGuiPin.h"
#include "sdk/gui/mp_gui_api.h"
#include "sdk/MpRefCounted.h"
#include "sdk/mp_ptr.h"

#include <cstdint>
#include <string>

// Helpers over the host's IMpUserInterfaceHost2; every call is safe without a host.
class UiHost {
public:
    explicit UiHost(kxmp::IMpUserInterfaceHost2* host = nullptr) : host_(host) {}

    // The host's answer as UTF-8, empty without a host or an answer.
    std::string RegisterResourceUri(const char* resourceName, const char* resourceType) const;
    std::string FindResourceU(const char* resourceName, const char* resourceType) const;
    // The opened file (one reference for the caller), or empty.
    kxmp::MpPtr<kxmp::IProtectedFile2> OpenUri(const char* uri) const;

    explicit operator bool() const { return host_ != nullptr; }

private:
    kxmp::IMpUserInterfaceHost2* host_;
};

class MpGuiBase2 : public kxmp::IMpUserInterface2B, public GuiPinOwner {
public:
    MpGuiBase2() = default;

    // IMpUnknown: the module part for MP_IID_GUI_PLUGIN2, MP_IID_GUI_PLUGIN2B and
    // MP_IID_UNKNOWN. addRef and release are the concrete bases'.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** returnInterface) override;

    // Asks for IMpUserInterfaceHost2 and IMpUserInterfaceHost; -2 without the first.
    int32_t setHost(kxmp::IMpUnknown* host) override;
    int32_t initialize() override { return kxmp::MP_OK; }
    // Stores the value in the pin (no callback); -1 for an unknown pin id.
    int32_t setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override;
    int32_t receiveMessageFromAudio(int32_t, int32_t, const void*) override { return kxmp::MP_FAIL; }
    int32_t populateContextMenu(float, float, kxmp::IMpUnknown*) override { return kxmp::MP_FAIL; }
    int32_t onContextMenu(int32_t) override { return kxmp::MP_FAIL; }
    int32_t getToolTip(float, float, kxmp::IMpUnknown*) override { return kxmp::MP_FAIL; }
    // Runs the pin's change callback; -1 for an unknown pin id.
    int32_t notifyPin(int32_t pinId, int32_t voice) override;

    ~MpGuiBase2() override = default;

    // Forwards to the host's pinTransmit; -1 without a host.
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice = 0) override;

    // Binds a pin to an id, optionally with a change handler of the module
    // (without argument, or taking the voice). A taken id keeps its first pin.
    void initializePin(int32_t pinId, MpGuiPinBase& pin) { bindPin(pinId, pin, nullptr); }
    template <class Module>
    void initializePin(int32_t pinId, MpGuiPinBase& pin, void (Module::*handler)())
    {
        bindPin(pinId, pin, std::make_unique<IGuiPinCallback<Module>>(static_cast<Module*>(this), handler));
    }
    template <class Module>
    void initializePin(int32_t pinId, MpGuiPinBase& pin, void (Module::*handler)(int32_t))
    {
        bindPin(pinId, pin, std::make_unique<IGuiPinCallbackIndexed<Module>>(static_cast<Module*>(this), handler));
    }

    UiHost getHost() const { return UiHost(host2_.get()); }
    kxmp::IMpUserInterfaceHost2* getHost2() const { return host2_.get(); }
    kxmp::IMpUserInterfaceHost* getLegacyHost() const { return host_.get(); }

protected:
    kxmp::MpPtr<kxmp::IMpUserInterfaceHost2> host2_;
    kxmp::MpPtr<kxmp::IMpUserInterfaceHost> host_;
};

namespace kxmp_gui {

// GUI module without graphics.
class MpGuiInvisibleBase : public kxmp::MpRefCounted<MpGuiBase2> {};

// GUI module that draws through the drawing interface.
class MpGuiGfxBase : public kxmp::MpRefCounted<MpGuiBase2>, public kxmp_gui_api::IMpGraphics3 {
public:
    MpGuiGfxBase() = default;

    // The module part for the GUI plug-in ids and IMpUnknown, the graphics part
    // for the three graphics ids.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** returnInterface) override;
    // One count for both parts.
    int32_t addRef() override { return MpRefCounted::addRef(); }
    int32_t release() override { return MpRefCounted::release(); }

    // Also keeps the graphics host; the result is MpGuiBase2's.
    int32_t setHost(kxmp::IMpUnknown* host) override;
    using MpGuiBase2::getToolTip;

    // IMpGraphics3
    int32_t measure(KxmpDrawing_API::MP1_SIZE availableSize, KxmpDrawing_API::MP1_SIZE* returnDesiredSize) override;
    int32_t arrange(KxmpDrawing_API::MP1_RECT finalRect) override;
    int32_t OnRender(KxmpDrawing_API::IMpDeviceContext*) override { return kxmp::MP_OK; }
    int32_t onPointerDown(int32_t, KxmpDrawing_API::MP1_POINT point) override { return hitTest(point); }
    int32_t onPointerMove(int32_t, KxmpDrawing_API::MP1_POINT point) override { return hitTest(point); }
    int32_t onPointerUp(int32_t, KxmpDrawing_API::MP1_POINT point) override { return hitTest(point); }
    int32_t hitTest(KxmpDrawing_API::MP1_POINT) override { return kxmp::MP_OK; }
    int32_t getToolTip(KxmpDrawing_API::MP1_POINT, kxmp::IString*) override { return kxmp::MP_FAIL; }
    int32_t hitTest2(int32_t, KxmpDrawing_API::MP1_POINT point) override { return hitTest(point); }
    int32_t onMouseWheel(int32_t, int32_t, KxmpDrawing_API::MP1_POINT) override { return kxmp::MP_FAIL; }
    int32_t setHover(bool) override { return kxmp::MP_FAIL; }

    // The layout rectangle given by the last arrange.
    const KxmpDrawing_API::MP1_RECT& getRect() const { return rect_; }
    kxmp_gui::IMpGraphicsHost* getGuiHost() const { return graphicsHost_.get(); }
    // The host's drawing factory, or the drawing context's when the host offers none.
    KxmpDrawing::Factory drawingFactory(const KxmpDrawing::Graphics_base& g) const;
    // Redraws the whole module; nothing without a graphics host.
    void invalidateRect();

protected:
    kxmp::MpPtr<kxmp_gui::IMpGraphicsHost> graphicsHost_;
    KxmpDrawing_API::MP1_RECT rect_{};
};

} // namespace kxmp_gui

using KxGuiInvisibleBase = kxmp_gui::MpGuiInvisibleBase;

// The older base over IMpUserInterface. No module of this system derives from
// it; a host without IMpUserInterfaceHost gets -2 from setHost.
class MpGuiBase_base : public kxmp::MpRefCounted<kxmp::IMpUserInterface>,
                       public IoldSchoolInitialisation,
                       public kxmp::IMpLegacyInitialization,
                       public GuiPinOwner {
public:
    int32_t queryInterface(const kxmp::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return MpRefCounted::addRef(); }
    int32_t release() override { return MpRefCounted::release(); }

    int32_t setHost(kxmp::IMpUnknown* host) override;
    int32_t initialize() override { return kxmp::MP_OK; }
    int32_t setPin(int32_t pinId, int32_t voice, int32_t size, void* data) override;
    int32_t notifyPin(int32_t pinId, int32_t voice) override;
    int32_t receiveMessageFromAudio(int32_t, int32_t, void*) override { return kxmp::MP_OK; }
    int32_t onCreateContextMenu() override { return kxmp::MP_FAIL; }
    int32_t onContextMenu(int32_t) override { return kxmp::MP_FAIL; }

    ~MpGuiBase_base() override = default;
    int32_t pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice = 0) override;

    void initializePin(int32_t pinId, MpGuiPinBase& pin);

protected:
    kxmp::MpPtr<kxmp::IMpUserInterfaceHost> host_;
    kxmp::MpPtr<kxmp::IMpUserInterfaceHost2> host2_;
};
