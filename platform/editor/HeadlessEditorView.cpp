/*
 * Runs an editor without a window, acting as its surface and drawing into a Cairo image in memory.
 * Redraw requests are merged into one rectangle until render() paints the whole view and clears
 * them; pixel() then reads the image that render() left, while writePng() renders afresh. Menus,
 * text entries and dialogs come from dialogs_, with menus wrapped so that they finish inside the
 * show call.
 */
#include "platform/editor/HeadlessEditorView.h"

#include <algorithm>

#include "platform/drawing/Bitmap.h"
#include "platform/drawing/CairoSupport.h"
#include "platform/drawing/GraphicsContext.h"
#include "sdk/MpRefCounted.h"

namespace kx::platform {

namespace {

// A scripted menu that completes inside ShowAsync, as a modal menu does: the context-menu
// sinks that pointer handlers make live only as long as the handler's call.
class ModalMenu final : public kxmp::MpRefCounted<kxmp_gui::IMpPlatformMenu> {
public:
    // Keeps a plain reference to the dialogs, which must therefore outlive the menu, and takes
    // over the caller's reference to the wrapped menu.
    ModalMenu(HeadlessDialogs& dialogs, kxmp::MpPtr<kxmp_gui::IMpPlatformMenu> menu)
        : dialogs_(dialogs), menu_(std::move(menu))
    {
    }
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp_gui::KX_IID_PLATFORM_MENU, kxmp::MP_IID_UNKNOWN);
    }
    int32_t AddItem(const char* text, int32_t id, int32_t flags) override { return menu_->AddItem(text, id, flags); }
    int32_t SetAlignment(int32_t alignment) override { return menu_->SetAlignment(alignment); }
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override
    {
        // The callback may run before this method returns, so a caller must have its state ready
        // before showing the menu.
        const int32_t result = menu_->ShowAsync(callback);
        dialogs_.deliverPending();
        return result;
    }
    int32_t GetSelectedId() override { return menu_->GetSelectedId(); }

private:
    HeadlessDialogs& dialogs_;
    kxmp::MpPtr<kxmp_gui::IMpPlatformMenu> menu_;
};

} // namespace

HeadlessEditorView::HeadlessEditorView(gui::IGuiHost2* controller, EditorView::Options options)
{
    // Overrides whatever the caller chose for this option.
    options.factory.pinnedFonts = true;
    // The editor may call back into this surface while it is being built, when editor_ is still
    // null; invalidate() allows for that.
    editor_ = std::make_unique<EditorView>(controller, static_cast<INativeSurface&>(*this), std::move(options));
}

HeadlessEditorView::~HeadlessEditorView()
{
    close();
    // Destroyed explicitly while the surface it refers to is still whole.
    editor_.reset();
    if (image_ != nullptr)
        cairo_surface_destroy(image_);
}

void HeadlessEditorView::close()
{
    // An open text entry belongs to a module that is about to go: it never completes.
    dialogs_.detachTextEntry();
    // The editor object stays after closing, so its width and height can still be read.
    if (editor_)
        editor_->close();
}

bool HeadlessEditorView::render()
{
    const int32_t width = editor_->width();
    const int32_t height = editor_->height();
    // A refused size leaves the previous image and the pending invalidation untouched.
    if (width <= 0 || height <= 0 || !cairo::isValidImageSize(width, height))
        return false;
    if (image_ == nullptr || cairo_image_surface_get_width(image_) != width ||
        cairo_image_surface_get_height(image_) != height) {
        if (image_ != nullptr)
            cairo_surface_destroy(image_);
        image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    const KxmpDrawing_API::MP1_RECT all{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
    {
        // The inner block ends the context before the surface is flushed.
        cairo::GraphicsContext context(editor_->frame().factory(), image_, all);
        editor_->draw(&context, all);
    }
    // Cairo requires a flush before the image memory is read directly, as pixel() does.
    cairo_surface_flush(image_);
    invalidated_ = false;
    invalidRect_ = {};
    return true;
}

cairo::Rgba8 HeadlessEditorView::pixel(int32_t x, int32_t y) const
{
    // Outside the image, or before the first render, the answer is transparent black.
    if (image_ == nullptr || x < 0 || y < 0 || x >= cairo_image_surface_get_width(image_) ||
        y >= cairo_image_surface_get_height(image_))
        return {0, 0, 0, 0};
    // The stride is in bytes and may exceed four times the width, so rows are stepped by it.
    const unsigned char* row = cairo_image_surface_get_data(image_) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image_);
    const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
    const uint32_t a = v >> 24;
    // ARGB32 stores colours multiplied by alpha; this divides it out, rounding to nearest. For
    // 0x80400000 alpha is 128 and red 64, so (64 * 255 + 64) / 128 = 128. Zero alpha is handled
    // apart to avoid dividing by zero.
    const auto straight = [a](uint32_t premultiplied) {
        return static_cast<uint8_t>(a == 0 ? 0 : (premultiplied * 255 + a / 2) / a);
    };
    return {straight((v >> 16) & 0xFF), straight((v >> 8) & 0xFF), straight(v & 0xFF), static_cast<uint8_t>(a)};
}

bool HeadlessEditorView::writePng(const std::string& path)
{
    return render() && cairo::writePng(image_, path);
}

void HeadlessEditorView::invalidate(const KxmpDrawing_API::MP1_RECT* rect)
{
    const KxmpDrawing_API::MP1_RECT all{0.0f, 0.0f, static_cast<float>(editor_ ? editor_->width() : 0),
                                        static_cast<float>(editor_ ? editor_->height() : 0)};
    const KxmpDrawing_API::MP1_RECT r = rect != nullptr ? *rect : all;
    // The first request replaces the cleared rectangle; merging with its zeros would stretch the
    // area to the origin.
    if (!invalidated_) {
        invalidRect_ = r;
        invalidated_ = true;
        return;
    }
    // Keeps the bounding box: {10, 10, 20, 20} and {50, 0, 60, 5} become {10, 0, 60, 20},
    // including the gap between them.
    invalidRect_ = {std::min(invalidRect_.left, r.left), std::min(invalidRect_.top, r.top),
                    std::max(invalidRect_.right, r.right), std::max(invalidRect_.bottom, r.bottom)};
}

int32_t HeadlessEditorView::createPlatformMenu(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformMenu** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    kxmp::MpPtr<kxmp_gui::IMpPlatformMenu> menu;
    const int32_t result = dialogs_.createPlatformMenu(rect, menu.put());
    // The pointer decides, not the result code: without a menu the code goes back to the caller
    // and *out stays null.
    if (!menu)
        return result;
    *out = new ModalMenu(dialogs_, std::move(menu));
    return kxmp::MP_OK;
}

int32_t HeadlessEditorView::createPlatformTextEdit(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformText** out)
{
    // Text entries and the dialogs below are handed out as dialogs_ makes them, without a wrapper.
    return dialogs_.createPlatformTextEdit(rect, out);
}

int32_t HeadlessEditorView::createFileDialog(int32_t type, kxmp_gui::IMpFileDialog** out)
{
    return dialogs_.createFileDialog(type, out);
}

int32_t HeadlessEditorView::createOkCancelDialog(int32_t type, kxmp_gui::IMpOkCancelDialog** out)
{
    return dialogs_.createOkCancelDialog(type, out);
}

} // namespace kx::platform
