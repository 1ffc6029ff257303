#pragma once
// The editor as an X11 child window of the host's window ("X11EmbedWindowID"), through xcb
// and Cairo's xcb surface.
//
//   X11EditorView: its own connection to the display named by DISPLAY; a child window of
//       the host's window id at the editor's size; the panel is drawn into an image (the
//       back buffer) and the damaged part copied to the window, on Expose and after
//       invalidation (which wakes the connection with a message to our own window, so a
//       change from a timer is drawn too). Pointer events become the editor's calls with
//       the modifier bits of x11Modifiers(). The connection's descriptor is watched through
//       the FdWatcher given (the host's run loop, or a thread of our own); processEvents()
//       runs what arrived.
//   Tool tips: when the editor's countdown fetches a text while the pointer is over the
//       window, it shows in a box of our own beside the pointer (x11::ToolTipWindow); the
//       next pointer activity, a press, a key, leaving the window and closing hide it.
//   Menus, the text entry and the OK/Cancel dialog are override-redirect windows drawn by
//       us (X11Widgets); menus and dialogs are modal: ShowAsync runs a nested event loop on
//       the connection and completes before it returns. File dialogs run a chooser program
//       (X11Widgets.h says which) or fall back to a drawn prompt.
//
// Fonts are the pinned set, as headless, so the window shows what the headless view draws.
// UI thread only (the watcher's callbacks run there, or under the controller's lock).
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "os/FdWatcher.h"
#include "platform/editor/NativeEditorView.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_device cairo_device_t;
typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace kx::platform {

namespace x11 {
class TextEntry;
class ToolTipWindow;
} // namespace x11

// The pointer-flag modifier bits for an X11 key and button state: Shift or Caps Lock give
// shift, Control gives command, Alt (Mod1) gives option.
int32_t x11Modifiers(uint16_t state);

class X11EditorView final : public NativeEditorView, private INativeSurface {
public:
    // Null, with the reason in `error`, when the display cannot be reached, the parent is no
    // window, or the descriptor cannot be watched.
    static std::unique_ptr<X11EditorView> create(uint32_t parentWindow, gui::IGuiHost2* controller,
                                                 EditorView::Options options, os::FdWatcher* watcher,
                                                 std::string& error);
    ~X11EditorView() override;
    X11EditorView(const X11EditorView&) = delete;
    X11EditorView& operator=(const X11EditorView&) = delete;

    EditorView& editor() override { return *editor_; }
    // Detaches an open text entry, stops watching, destroys the windows, finishes Cairo's
    // device of the connection, disconnects; idempotent.
    void close() override;

    uint32_t window() const { return window_; }
    // Handles every event queued on the connection, then draws what is damaged.
    void processEvents();

    // ---- for the widgets ----
    xcb_connection_t* connection() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_key_symbols_t* keySymbols() const { return keys_; }
    // An event that belongs to no widget while a modal widget runs: Expose and wake-ups are
    // handled (the panel stays drawn); input to the panel is dropped.
    void handleBackground(xcb_generic_event_t* event);
    // Draws the damaged part now (modal loops call it between events).
    void paintDamage();
    // The point (x, y) of the view on the root window.
    bool toRoot(int32_t x, int32_t y, int32_t& rootX, int32_t& rootY) const;
    void textEntryShown(x11::TextEntry* entry);
    void textEntryGone(x11::TextEntry* entry);
    // The entry's editing ended (Return, Escape): it completes.
    void commitTextEntryFor(x11::TextEntry* entry);
    x11::TextEntry* currentTextEntry() const { return textEntry_; }
    // The tool tip on screen, or null.
    const x11::ToolTipWindow* toolTipWindow() const { return toolTipWindow_.get(); }
    // Points at the view until it closes, then at null.
    const std::shared_ptr<X11EditorView*>& liveness() const { return liveness_; }

private:
    X11EditorView() = default;
    void handle(xcb_generic_event_t* event, bool modal);
    void damage(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // INativeSurface
    void invalidate(const KxmpDrawing_API::MP1_RECT* rect) override;
    int32_t createPlatformMenu(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformMenu** out) override;
    int32_t createPlatformTextEdit(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformText** out) override;
    int32_t createFileDialog(int32_t type, kxmp_gui::IMpFileDialog** out) override;
    int32_t createOkCancelDialog(int32_t type, kxmp_gui::IMpOkCancelDialog** out) override;
    void setToolTip(const std::string& text) override;
    void hideToolTip();
    void commitTextEntry() override;

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_key_symbols_t* keys_ = nullptr;
    uint32_t window_ = 0;
    xcb_atom_t wakeAtom_ = 0;
    bool wakePosted_ = false;
    cairo_surface_t* windowSurface_ = nullptr;
    cairo_surface_t* backBuffer_ = nullptr;
    cairo_device_t* device_ = nullptr;
    os::FdWatcher* watcher_ = nullptr;
    int fd_ = -1;
    bool damaged_ = false;
    int32_t damage_[4] = {0, 0, 0, 0};
    x11::TextEntry* textEntry_ = nullptr;
    std::string toolTip_;
    // The pointer has moved in the window since it last left (tool tips show only then).
    bool pointerInside_ = false;
    std::unique_ptr<x11::ToolTipWindow> toolTipWindow_;
    std::shared_ptr<X11EditorView*> liveness_;
    std::unique_ptr<EditorView> editor_;
};

} // namespace kx::platform
