#pragma once
// The X11 editor's native widgets, drawn by us in override-redirect windows on the editor's
// connection (X11EditorView):
//
//   Menu: a pop-up menu with submenus, ticks, greyed items and separators (its structure is
//       a MenuModel, as the headless menu's); ShowAsync grabs
//       pointer and keyboard and runs a nested event loop until an item is chosen (completion
//       0, GetSelectedId the item's id) or the menu is dismissed (a press outside, Escape:
//       no completion).
//   TextEntry: a one-line (or multi-line) field over the view; returns from ShowAsync at once
//       and completes with 0 when editing ends (Return, Escape restoring the shown text, a
//       press in the editor, or a second entry shown). Closing the editor detaches it
//       without completing.
//   OkCancelDialog: a modal message box with "OK" (0, Return) and "Cancel" (-3, Escape).
//   ToolTipWindow: the tool tip's box near the pointer (X11EditorView shows and hides it).
//   FileDialog: runs a chooser program through posix_spawn with an argument vector (no
//       shell): the program named by $KESTRIX_FILE_CHOOSER, else zenity when it is on PATH.
//       It is given zenity's arguments and answers the chosen path on its standard output
//       (exit status 0); anything else is a cancel (-1). Without a chooser, a drawn prompt
//       asks for the path. The editor is redrawn while the chooser runs.
//
// Widgets hold the view through a liveness handle: once the editor has closed they do
// nothing (a dialog that is shown completes as cancelled, a menu is dismissed).
// UI thread only.
#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/MenuModel.h"
#include "sdk/MpRefCounted.h"
#include "sdk/mp_ptr.h"
#include "sdk/gui/mp_gui_api.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace kx::platform {
class X11EditorView;
}

namespace kx::platform::x11 {

using ViewHandle = std::shared_ptr<X11EditorView*>;

// An override-redirect window at root coordinates, drawn double-buffered.
class Overlay {
public:
    Overlay(X11EditorView& view, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t eventMask);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;
    xcb_window_t id() const { return window_; }
    int32_t x() const { return x_; }
    int32_t y() const { return y_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool contains(int32_t rootX, int32_t rootY) const
    {
        return rootX >= x_ && rootY >= y_ && rootX < x_ + width_ && rootY < y_ + height_;
    }
    template <class Draw>
    void paint(Draw draw)
    {
        cairo_t* cr = begin();
        draw(cr);
        end(cr);
    }

private:
    cairo_t* begin();
    void end(cairo_t* cr);
    xcb_connection_t* connection_;
    xcb_window_t window_;
    cairo_surface_t* surface_ = nullptr;
    int32_t x_, y_, width_, height_;
};

// Text in the widgets' face (DejaVu Sans) at `size` pixels; the top left at (x, y).
void drawText(cairo_t* cr, const std::string& text, double x, double y, double size);
double textWidth(const std::string& text, double size);
// The pixel size of the text's lines in that face.
void textExtent(const std::string& text, double size, int32_t& width, int32_t& height);
// The UTF-8 text a key press types ("" for none).
std::string typedText(uint32_t keysym);

// A tool tip: the text in a small box beside the pointer, in a window that takes no input.
// The window's name (WM_NAME, UTF-8) is the text, for tools that read the screen.
class ToolTipWindow {
public:
    // The pointer at (rootX, rootY); the box goes below and right of it, above it near the
    // bottom of the screen.
    ToolTipWindow(X11EditorView& view, const std::string& text, int32_t rootX, int32_t rootY);
    xcb_window_t id() const { return window_->id(); }
    const std::string& text() const { return text_; }
    void paint();

private:
    std::string text_;
    std::unique_ptr<Overlay> window_;
};

class Menu final : public kxmp::MpRefCounted<kxmp_gui::IMpPlatformMenu> {
public:
    Menu(X11EditorView* view, const KxmpDrawing_API::MP1_RECT& rect);
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp_gui::KX_IID_PLATFORM_MENU, kxmp::MP_IID_UNKNOWN);
    }
    int32_t AddItem(const char* text, int32_t id, int32_t flags) override;
    int32_t SetAlignment(int32_t) override { return kxmp::MP_OK; }
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override;
    int32_t GetSelectedId() override { return chosenId_; }

private:
    using Entries = std::vector<MenuModel::Entry>;
    struct Level {
        const Entries* entries;
        std::unique_ptr<Overlay> window;
        int hover = -1; // index into *entries
    };
    void openLevel(const Entries& entries, int32_t x, int32_t y, bool paint = true);
    void paintLevel(Level& level);
    int levelAt(int32_t rootX, int32_t rootY) const;
    // The entry under the point in that level, -1 for none or a separator.
    int itemAt(const Level& level, int32_t rootY) const;
    static const MenuModel::Entry* entryOf(const Level& level, int index);
    static bool choosable(const MenuModel::Entry* entry);

    ViewHandle view_;
    KxmpDrawing_API::MP1_RECT rect_;
    MenuModel model_;
    std::vector<Level> levels_;
    int32_t chosenId_ = -1;
};

class TextEntry final : public kxmp::MpRefCounted<kxmp_gui::IMpPlatformText> {
public:
    TextEntry(X11EditorView* view, const KxmpDrawing_API::MP1_RECT& rect);
    ~TextEntry() override;
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp_gui::KX_IID_PLATFORM_TEXT, kxmp::MP_IID_UNKNOWN);
    }
    int32_t SetText(const char* text) override;
    int32_t GetText(kxmp::IMpUnknown* returnString) override;
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override;
    int32_t SetAlignment(int32_t alignment) override;
    int32_t SetTextSize(float size) override;

    // From the view.
    bool owns(const xcb_generic_event_t* event) const;
    void handle(xcb_generic_event_t* event);
    void key(const xcb_key_press_event_t* event);
    // Editing ended: the window goes, the completion runs with 0.
    void finish();
    // The editor closes: the window goes, no completion.
    void detach();
    bool isShown() const { return window_ != nullptr; }

private:
    void paint();

    ViewHandle view_;
    KxmpDrawing_API::MP1_RECT rect_;
    std::string text_;
    std::string shownText_;
    float textSize_ = 12.0f;
    int32_t alignment_ = 0;
    bool multiLine_ = false;
    kxmp::MpPtr<kxmp_gui::ICompletionCallback> callback_;
    std::unique_ptr<Overlay> window_;
};

class OkCancelDialog final : public kxmp::MpRefCounted<kxmp_gui::IMpOkCancelDialog> {
public:
    explicit OkCancelDialog(X11EditorView* view);
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp_gui::KX_IID_OK_CANCEL_DIALOG, kxmp::MP_IID_UNKNOWN);
    }
    int32_t SetTitle(const char* text) override;
    int32_t SetText(const char* text) override;
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override;

private:
    ViewHandle view_;
    std::string title_;
    std::string text_;
};

class FileDialog final : public kxmp::MpRefCounted<kxmp_gui::IMpFileDialog> {
public:
    FileDialog(X11EditorView* view, int32_t type);
    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override
    {
        return answerQuery(iid, out, kxmp_gui::KX_IID_FILE_DIALOG, kxmp::MP_IID_UNKNOWN);
    }
    int32_t AddExtension(const char* extension, const char* description) override;
    int32_t SetInitialFilename(const char* text) override;
    int32_t setInitialDirectory(const char* text) override;
    int32_t ShowAsync(kxmp_gui::ICompletionCallback* callback) override;
    int32_t GetSelectedFilename(kxmp::IMpUnknown* returnString) override;

    // The chooser's argument vector after the program (tests).
    std::vector<std::string> chooserArguments() const;

private:
    ViewHandle view_;
    bool open_;
    std::string name_;
    std::string folder_;
    std::string selected_;
    std::vector<std::pair<std::string, std::string>> extensions_;
};

// A modal box over the editor: a title, a message, optionally an editable field, and the
// buttons "OK" and "Cancel". True for OK; `field` holds what was typed.
bool runPrompt(X11EditorView& view, const std::string& title, const std::string& message, bool withField,
               std::string& field);

// The chooser program: $KESTRIX_FILE_CHOOSER, else zenity on PATH, else "".
std::string findFileChooser();

} // namespace kx::platform::x11
