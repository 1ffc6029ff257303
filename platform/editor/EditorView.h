#pragma once
// The editor's content without the window: what a native view (headless now, an X11 window
// later) wraps.
//
//   native view ──INativeSurface──> redraw requests, menus, text entry, dialogs, tool tips
//   EditorView: reads the editor size from "gui.kx.json", makes the presenter and the root
//       view (8000 x 8000) and hosts the root view in its DrawingFrame; turns pointer events
//       into the root view's calls with the pointer flags below; counts down and fetches
//       tool tips on a 100 ms timer
//   DrawingFrame: the root view's graphics host (drawing factory, invalidation, capture flag,
//       native widgets through the surface); its IMpUserInterfaceHost2 part answers -1
//
// Pointer flags (what the views test): press 0x1, first button 0x10, second button 0x20,
// shift 0x10000, command 0x20000, option 0x40000; 0x4, 0x400 and 0x2000 are always set.
// Left press 0x2415, right press and release 0x2425, left release, move and drag 0x2414.
//
// The GUI modules of the view tree run their timers on the editor's timer manager (the view
// tree is built under its TimerManagerScope); close() releases the view tree and stops the
// tool-tip timer, and is idempotent.
//
// UI thread only (or under the controller's lock where its timers run on a thread). Editors of
// different instances may run on different threads at once: nothing here is shared between
// editors but what is safe from any thread (gui/ and platform/drawing/ say what).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/drawing/DrawingFactory.h"
#include "sdk/gui/DialogSource.h"
#include "sdk/gui/MpGuiBase2.h"
#include "sdk/gui/TimerManager.h"
#include "sdk/gui/mp_gui_api.h"

namespace kx::gui {
class IGuiHost2;
}
namespace kx::engine {
class CModuleFactory;
}

namespace kx::gui {
class ContainerView;
class JsonDocPresenter;
} // namespace kx::gui

namespace kx::platform {

// The part of the editor that differs between a window and no window: redraw requests, tool
// tips, and the menus, text entries and dialogs (IDialogSource) of the frame.
class INativeSurface : public kxmp_gui::IDialogSource {
public:
    virtual ~INativeSurface() = default;
    // null: the whole view.
    virtual void invalidate(const KxmpDrawing_API::MP1_RECT* rect) = 0;
    // Empty text: no tool tip.
    virtual void setToolTip(const std::string& text) = 0;
    // A press is about to reach the panel: an open text entry commits first.
    virtual void commitTextEntry() {}
};

namespace pointerflag {
inline constexpr int32_t kLeftDown = 0x2415;
inline constexpr int32_t kRightDown = 0x2425;
inline constexpr int32_t kRightUp = 0x2425;
inline constexpr int32_t kLeftUp = 0x2414;
inline constexpr int32_t kMove = 0x2414;
// Modifier bits added to the base values.
inline constexpr int32_t kShift = 0x10000;
inline constexpr int32_t kCommand = 0x20000;
inline constexpr int32_t kOption = 0x40000;
} // namespace pointerflag

class DrawingFrame final : public kxmp_gui::GraphicsHostDialogs, public kxmp::IMpUserInterfaceHost2 {
public:
    DrawingFrame(INativeSurface& surface, const cairo::DrawingFactory::Options& factoryOptions);
    ~DrawingFrame();
    DrawingFrame(const DrawingFrame&) = delete;
    DrawingFrame& operator=(const DrawingFrame&) = delete;

    // Owned by its editor view: addRef and release count nothing.
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // IMpGraphicsHost; the dialogs come from the surface.
    // The frame's factory, no reference added.
    int32_t GetDrawingFactory(KxmpDrawing_API::IMpFactory** out) override;
    int32_t invalidateRect(const KxmpDrawing_API::MP1_RECT* rect) override;
    int32_t invalidateMeasure() override { return kxmp::MP_OK; }
    int32_t setCapture() override;
    int32_t getCapture(int32_t& captured) override;
    int32_t releaseCapture() override;

    // IMpUserInterfaceHost2: the frame has no module handle, pins or resources.
    int32_t pinTransmit(int32_t, int32_t, const void*, int32_t) override { return kxmp::MP_FAIL; }
    int32_t createPinIterator(kxmp::IMpPinIterator**) override { return kxmp::MP_FAIL; }
    int32_t getHandle(int32_t&) override { return kxmp::MP_FAIL; }
    int32_t sendMessageToAudio(int32_t, int32_t, const void*) override { return kxmp::MP_FAIL; }
    int32_t ClearResourceUris() override { return kxmp::MP_FAIL; }
    int32_t RegisterResourceUri(const char*, const char*, kxmp::IString*) override { return kxmp::MP_FAIL; }
    int32_t OpenUri(const char*, kxmp::IProtectedFile2**) override { return kxmp::MP_FAIL; }
    int32_t FindResourceU(const char*, const char*, kxmp::IString*) override { return kxmp::MP_FAIL; }
    int32_t LoadPresetFile_DEPRECATED(const char*) override { return kxmp::MP_FAIL; }

    // The root view's graphics part (one reference), released by close or destruction.
    void setClient(kxmp_gui_api::IMpGraphics3* client);
    kxmp_gui_api::IMpGraphics3* client() const { return client_.get(); }
    void releaseClient() { client_.reset(); }
    cairo::DrawingFactory& factory() { return factory_; }
    bool hasCapture() const { return capture_ != 0; }

private:
    kxmp_gui::IDialogSource& dialogSource() override { return surface_; }

    kxmp::MpPtr<kxmp_gui_api::IMpGraphics3> client_;
    int32_t capture_ = 0;
    cairo::DrawingFactory factory_;
    INativeSurface& surface_;
};

class EditorView : private kx_sdk_timers::TimerClient {
public:
    static constexpr float kRootViewSize = 8000.0f;
    static constexpr int32_t kToolTipTimerMs = 100;
    // Ticks after a mouse activity that hid a tool tip before the next one is fetched.
    static constexpr int32_t kToolTipDelayTicks = 2;

    struct Options {
        // Where module types are found (the process's registry when null).
        engine::CModuleFactory* registry = nullptr;
        // The layout text; the bundle's "gui.kx.json" when empty.
        std::function<std::string()> layout;
        // The editor's timers: the tool-tip countdown and the GUI modules' timers. Null:
        // the process-wide manager.
        kx_sdk_timers::TimerManager* timers = nullptr;
        cairo::DrawingFactory::Options factory;
        // The root view's type: 128 the panel (the plug-in's editor), 256 the structure view
        // (tests, kestrix-host).
        int32_t viewType = 128;
    };

    // Reads the size, makes presenter and root view, builds the view tree.
    EditorView(gui::IGuiHost2* controller, INativeSurface& surface, Options options);
    ~EditorView() override;
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    // Releases the view tree and stops the timers; idempotent.
    void close();
    bool isOpen() const { return frame_.client() != nullptr; }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    DrawingFrame& frame() { return frame_; }
    // The root view while open (tests).
    gui::ContainerView* rootView() const { return rootView_; }

    // Draws the dirty rectangle through the context (made on the frame's factory).
    void draw(KxmpDrawing_API::IMpDeviceContext* context, const KxmpDrawing_API::MP1_RECT& dirty);

    // Pointer events in view coordinates; modifiers are pointerflag::kShift etc.
    void mouseDown(KxmpDrawing_API::MP1_POINT point, int32_t modifiers);
    void mouseUp(KxmpDrawing_API::MP1_POINT point, int32_t modifiers);
    void rightMouseDown(KxmpDrawing_API::MP1_POINT point, int32_t modifiers);
    void rightMouseUp(KxmpDrawing_API::MP1_POINT point, int32_t modifiers);
    void mouseDragged(KxmpDrawing_API::MP1_POINT point, int32_t modifiers);
    void mouseMoved(KxmpDrawing_API::MP1_POINT point, int32_t modifiers);
    void mouseWheel(KxmpDrawing_API::MP1_POINT point, int32_t delta, int32_t modifiers);
    void mouseExited();

    // The tool-tip tick (the timer calls it; tests may too).
    bool OnTimer() override;
    const std::string& toolTip() const { return toolTip_; }
    // Where the pointer last moved, in view coordinates.
    KxmpDrawing_API::MP1_POINT mousePosition() const { return mousePos_; }

private:
    void onMouseActivity();

    DrawingFrame frame_;
    INativeSurface& surface_;
    gui::ContainerView* rootView_ = nullptr; // owned through frame_'s client reference
    int32_t width_ = 0;
    int32_t height_ = 0;
    KxmpDrawing_API::MP1_POINT mousePos_{0.0f, 0.0f};
    int32_t toolTipTimer_ = 0;
    bool toolTipShown_ = false;
    std::string toolTip_;
};

} // namespace kx::platform
