#pragma once
// The seam between the plug-in's editor view and the platform: a native editor view is made
// for a platform type that the host names in IPlugView::attached.
//
//   "KestrixHeadless"    HeadlessEditorView: renders to an image, takes injected pointer
//                        events, scripted dialogs (tests, kestrix-host editor)
//   "X11EmbedWindowID"   X11EditorView: a child window of the host's window (the parent is
//                        the window id); needs a display and a watcher for its events
//
// A new platform adds a class deriving NativeEditorView (it owns an EditorView and
// implements INativeSurface) and a line in createNativeView / isNativeViewTypeSupported.
//
// UI thread only.
#include <memory>
#include <string>

#include "os/FdWatcher.h"

#include "platform/editor/EditorView.h"

namespace kx::platform {

inline constexpr const char* kHeadlessPlatformType = "KestrixHeadless";
inline constexpr const char* kX11PlatformType = "X11EmbedWindowID";

class NativeEditorView {
public:
    virtual ~NativeEditorView() = default;
    virtual EditorView& editor() = 0;
    // Releases the view tree and timers; idempotent. The destructor closes too.
    virtual void close() = 0;
};

struct NativeViewContext {
    // The host's parent (for X11 the window id); the headless view takes none.
    void* parent = nullptr;
    gui::IGuiHost2* controller = nullptr;
    EditorView::Options options;
    // Runs the window's events on the UI thread (X11); not owned, outlives the view.
    os::FdWatcher* watcher = nullptr;
    // Why no view was made.
    std::string* error = nullptr;
};

bool isNativeViewTypeSupported(const char* platformType);
// Null for a type that is not supported.
std::unique_ptr<NativeEditorView> createNativeView(const char* platformType, NativeViewContext context);

} // namespace kx::platform
