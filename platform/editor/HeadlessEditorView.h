#pragma once
// The editor without a window: draws into an image of the editor's size, takes pointer events
// from the caller, and answers menus and dialogs from a script (HeadlessDialogs). Menus
// complete before ShowAsync returns, as a modal platform menu does.
//
//   HeadlessEditorView view(controller, options);
//   view.editor().mouseDown({120, 80}, 0); ... view.editor().mouseUp({120, 60}, 0);
//   view.render(); view.pixel(10, 10); view.writePng("panel.png");
//
// Fonts are always the pinned set, so pictures are the same on every machine.
// UI thread only.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/HeadlessDialogs.h"
#include "platform/drawing/ImageCanvas.h"
#include "platform/editor/NativeEditorView.h"

namespace kx::platform {

class HeadlessEditorView final : public NativeEditorView, private INativeSurface {
public:
    HeadlessEditorView(gui::IGuiHost2* controller, EditorView::Options options);
    ~HeadlessEditorView() override;
    HeadlessEditorView(const HeadlessEditorView&) = delete;
    HeadlessEditorView& operator=(const HeadlessEditorView&) = delete;

    EditorView& editor() override { return *editor_; }
    void close() override;

    // Draws the whole editor; false for an editor of no size.
    bool render();
    // The pixel of the last render, sRGB with straight alpha (zero outside).
    cairo::Rgba8 pixel(int32_t x, int32_t y) const;
    // Renders, then writes the picture; false when there is nothing to write or it fails.
    bool writePng(const std::string& path);

    HeadlessDialogs& dialogs() { return dialogs_; }
    // The union of what was invalidated since the last render (whole: the full view).
    bool isInvalidated() const { return invalidated_; }
    KxmpDrawing_API::MP1_RECT invalidatedRect() const { return invalidRect_; }
    const std::string& shownToolTip() const { return toolTip_; }

private:
    void invalidate(const KxmpDrawing_API::MP1_RECT* rect) override;
    int32_t createPlatformMenu(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformMenu** out) override;
    int32_t createPlatformTextEdit(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformText** out) override;
    int32_t createFileDialog(int32_t type, kxmp_gui::IMpFileDialog** out) override;
    int32_t createOkCancelDialog(int32_t type, kxmp_gui::IMpOkCancelDialog** out) override;
    void setToolTip(const std::string& text) override { toolTip_ = text; }
    void commitTextEntry() override { dialogs_.commitTextEntry(); }

    HeadlessDialogs dialogs_;
    bool invalidated_ = false;
    KxmpDrawing_API::MP1_RECT invalidRect_{};
    std::string toolTip_;
    cairo_surface_t* image_ = nullptr;
    std::unique_ptr<EditorView> editor_; // last: goes first
};

} // namespace kx::platform
