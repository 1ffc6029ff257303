/*
 * Draws the menu, text entry, tool tip and prompt in Overlay windows on the root window, and runs
 * an outside program for file choices. Menu::ShowAsync and runPrompt() grab input and loop on the
 * view's connection until there is an answer, handing foreign events to the view and painting its
 * damage in between. The text entry has no loop: the view passes it keys, and its completion comes
 * later from finish(). Menus, entries and dialogs reach the view through its liveness pointer,
 * null once it closes. Completion callbacks run last, when the widget's windows and grabs are
 * gone.
 */
#include "platform/editor/X11Widgets.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <pango/pangocairo.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/editor/X11EditorView.h"

namespace kx::platform::x11 {

namespace {

// X keysyms. They lie outside the ranges typedText() accepts, so one that a widget does not act on
// adds no text.
constexpr uint32_t kKeyReturn = 0xff0d;
constexpr uint32_t kKeyPadEnter = 0xff8d;
constexpr uint32_t kKeyEscape = 0xff1b;
constexpr uint32_t kKeyBackSpace = 0xff08;

constexpr double kMenuText = 13.0;
constexpr int32_t kMenuItemHeight = 22;
constexpr int32_t kMenuSeparatorHeight = 9;

std::string safeText(const char* text)
{
    // A std::string must not be built from a null pointer; null counts as empty text.
    return text != nullptr ? text : "";
}

// Pango expects valid UTF-8. Text that fails the check is copied with its bad bytes replaced by
// U+FFFD; the copy belongs to GLib's allocator, hence g_free.
std::string validUtf8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

// The caller owns the layout and releases it with g_object_unref. The size is absolute, in pixels
// rather than points, so it does not depend on the screen's resolution: 13 is passed as 13 * 1024
// Pango units.
PangoLayout* makeLayout(cairo_t* cr, const std::string& text, double size)
{
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string valid = validUtf8(text);
    pango_layout_set_text(layout, valid.c_str(), static_cast<int>(valid.size()));
    return layout;
}

// Hands text out through the caller's own string object, with its length in bytes. An object
// without the return-string interface gets MP_NOSUPPORT and stays untouched.
int32_t setReturnString(kxmp::IMpUnknown* returnString, const std::string& text)
{
    auto out = kxmp::MpPtr<kxmp::IString>::query(returnString, kxmp::MP_IID_RETURNSTRING);
    if (!out)
        return kxmp::MP_NOSUPPORT;
    return out->setData(text.data(), static_cast<int32_t>(text.size()));
}

// Column 1 of the key's symbols is the shifted one. Keys that have nothing there, as some special
// keys do, fall back to column 0, so they still work with Shift held.
uint32_t keysymOf(X11EditorView& view, const xcb_key_press_event_t* event)
{
    const bool shifted = (event->state & XCB_MOD_MASK_SHIFT) != 0;
    uint32_t sym = xcb_key_symbols_get_keysym(view.keySymbols(), event->detail, shifted ? 1 : 0);
    if (sym == 0 && shifted)
        sym = xcb_key_symbols_get_keysym(view.keySymbols(), event->detail, 0);
    return sym;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a whole character goes.
// For C3 A9 the walk passes A9, stops at C3 and erases both bytes.
void removeLastCharacter(std::string& text)
{
    if (text.empty())
        return;
    size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.erase(end);
}

// A widget's face: the whole window in one grey level, framed by a one-pixel line of another.
void paintFace(cairo_t* cr, double width, double height, double r, double g, double b, double frame)
{
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, frame, frame, frame);
    cairo_set_line_width(cr, 1);
    // A line one pixel wide is centred on its path, so the half-pixel offset makes it fill exactly
    // the outermost row of pixels instead of blurring over two.
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_stroke(cr);
}

// Both grabs and the focus, so the modal widget sees every press and key (there may be no
// window manager); sent together with the window's map.
bool grabInput(xcb_connection_t* c, xcb_window_t window)
{
    // Both requests go out before either reply is awaited, so the grabs cost one wait. Owner
    // events are off: while the grab holds, pointer events are reported against this one window,
    // which is why the modal loops find their level or button from root coordinates.
    const xcb_grab_pointer_cookie_t pointerCookie =
        xcb_grab_pointer(c, 0, window,
                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    const xcb_grab_keyboard_cookie_t keyboardCookie =
        xcb_grab_keyboard(c, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_grab_pointer_reply_t* pointer = xcb_grab_pointer_reply(c, pointerCookie, nullptr);
    const bool pointerOk = pointer != nullptr && pointer->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(pointer);
    // The reply is fetched just to be freed; the result returned speaks for the pointer grab
    // alone.
    std::free(xcb_grab_keyboard_reply(c, keyboardCookie, nullptr));
    return pointerOk;
}

void ungrabInput(xcb_connection_t* c)
{
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    // Sent at once, as otherwise the grabs would hold until something else flushed the connection.
    xcb_flush(c);
}

} // namespace

// ---- Overlay ----------------------------------------------------------------------------------

Overlay::Overlay(X11EditorView& view, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t eventMask)
    : connection_(view.connection()), window_(xcb_generate_id(view.connection())), x_(x), y_(y),
      width_(std::max(1, width)), height_(std::max(1, height))
{
    // The initialisers have raised both sides to at least 1, because X refuses a window with a
    // zero side.
    xcb_screen_t* screen = view.screen();
    // Kept on the screen.
    x_ = std::clamp(x_, 0, std::max(0, static_cast<int32_t>(screen->width_in_pixels) - width_));
    // A box too near an edge is pushed back rather than cut: on a screen 1920 wide, a box 300 wide
    // asked for at x = 1800 lands at 1620. One larger than the screen starts at 0.
    y_ = std::clamp(y_, 0, std::max(0, static_cast<int32_t>(screen->height_in_pixels) - height_));
    // In ascending order of the mask bits: no background, override-redirect on (the window manager
    // neither places nor frames the window), then the events. Expose is added for all overlays,
    // since they have to repaint themselves.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1, eventMask | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x_),
                      static_cast<int16_t>(y_), static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_visualtype_t* visual = nullptr;
    // The window is made with the root's visual, and Cairo has to be given the structure of that
    // same visual.
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
    surface_ = cairo_xcb_surface_create(connection_, window_, visual, width_, height_);
    // Not flushed: a modal widget's grabs go with the map, so no key slips past them.
    xcb_map_window(connection_, window_);
}

Overlay::~Overlay()
{
    // Finishing the surface lets go of the window before the window is destroyed. These calls use
    // the connection, so an overlay has to be gone before the view disconnects.
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
}

// Drawing goes to a group off screen until end() paints it in one step, so a half-drawn widget is
// not seen. Each begin() needs its end() with the same context.
cairo_t* Overlay::begin()
{
    cairo_t* cr = cairo_create(surface_);
    cairo_push_group(cr);
    return cr;
}

void Overlay::end(cairo_t* cr)
{
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo first hands over its requests, then xcb sends them. The flush also carries a map still
    // waiting from the constructor, so a modal widget must grab before it paints.
    cairo_surface_flush(surface_);
    xcb_flush(connection_);
}

// The point is the top left corner of the text, not its baseline.
void drawText(cairo_t* cr, const std::string& text, double x, double y, double size)
{
    PangoLayout* layout = makeLayout(cr, text, size);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Measures without a window: the layout needs some Cairo context, and a one-pixel image is enough
// to supply it. The font setup is the one drawText() uses, so measured and drawn text agree.
void textExtent(const std::string& text, double size, int32_t& width, int32_t& height)
{
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* layout = makeLayout(cr, text, size);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    width = w;
    height = h;
}

double textWidth(const std::string& text, double size)
{
    int32_t width = 0, height = 0;
    textExtent(text, size, width, height);
    return width;
}

// Turns a keysym into UTF-8, or into nothing for keys that type no character. Latin-1 keysyms
// equal their code points; others carry the code point below 0x01000000, so 0x010020AC gives
// U+20AC, the bytes E2 82 AC.
std::string typedText(uint32_t keysym)
{
    uint32_t code = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        code = keysym;
    else if ((keysym & 0xff000000) == 0x01000000)
        code = keysym & 0x00ffffff;
    // Also catches code 0, left by keysyms of neither form. Surrogates and values past 0x10FFFF
    // are no characters and would make invalid UTF-8.
    if (code < 0x20 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0x7f)
        return {};
    char buffer[8] = {};
    // The function writes no terminator, so the length it returns sets the string's size.
    const int n = g_unichar_to_utf8(code, buffer);
    return std::string(buffer, static_cast<size_t>(n));
}

// ---- ToolTipWindow ----------------------------------------------------------------------------

namespace {

constexpr double kToolTipText = 12.0;
constexpr int32_t kToolTipPadding = 4;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    // Without a reply the plain STRING type stands in, so the property can still be set.
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_STRING);
    std::free(reply);
    return atom;
}

} // namespace

ToolTipWindow::ToolTipWindow(X11EditorView& view, const std::string& text, int32_t rootX, int32_t rootY)
    : text_(validUtf8(text))
{
    // The box is the text plus padding on both sides, with a ceiling of 2000 pixels each way;
    // longer text is cut off by the window.
    int32_t width = 0, height = 0;
    textExtent(text_, kToolTipText, width, height);
    width = std::min(width + 2 * kToolTipPadding, 2000);
    height = std::min(height + 2 * kToolTipPadding, 2000);
    // Clear of the pointer, so the box never takes the pointer from the editor.
    int32_t y = rootY + 20;
    // No room below, so the box flips above the pointer. On a screen 1080 high with the pointer at
    // 1070 and a box 24 high, 1090 + 24 is too low, so y becomes 1042 and the box ends 4 pixels
    // above the pointer.
    if (y + height > view.screen()->height_in_pixels)
        y = rootY - height - 4;
    // No input events are asked for; Overlay adds Expose, on which the view calls paint() again.
    window_ = std::make_unique<Overlay>(view, rootX + 12, y, width, height, 0);
    xcb_connection_t* c = view.connection();
    // The text also becomes the window's name. The length is in bytes, matching the 8-bit format.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_->id(), XCB_ATOM_WM_NAME, internAtom(c, "UTF8_STRING"), 8,
                        static_cast<uint32_t>(text_.size()), text_.data());
    paint();
}

void ToolTipWindow::paint()
{
    window_->paint([&](cairo_t* cr) {
        paintFace(cr, window_->width(), window_->height(), 1.0, 1.0, 0.88, 0.45);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        drawText(cr, text_, kToolTipPadding, kToolTipPadding, kToolTipText);
    });
}

// ---- Menu -------------------------------------------------------------------------------------

Menu::Menu(X11EditorView* view, const KxmpDrawing_API::MP1_RECT& rect) : view_(view->liveness()), rect_(rect) {}

// The flags are left to the model; this class works from the entries it builds and looks the
// choice up there by tag.
int32_t Menu::AddItem(const char* text, int32_t id, int32_t flags)
{
    model_.AddItem(text, id, flags);
    return kxmp::MP_OK;
}

namespace {

bool isSeparator(const MenuModel::Entry& entry)
{
    return entry.kind == MenuModel::Entry::Kind::separator;
}

// Drawing, hit testing and submenu placement all take heights from here, so what is drawn and what
// is hit stay in step.
int32_t rowHeight(const MenuModel::Entry& entry)
{
    return isSeparator(entry) ? kMenuSeparatorHeight : kMenuItemHeight;
}

// The top of row `index` in a level's window (index = size: the bottom of the last row).
int32_t rowTop(const std::vector<MenuModel::Entry>& entries, int index)
{
    // Starts at 1 for the frame line. With an item, a separator and an item, row 2 begins at 1 +
    // 22 + 9 = 32.
    int32_t top = 1;
    for (int i = 0; i < index && i < static_cast<int>(entries.size()); ++i)
        top += rowHeight(entries[static_cast<size_t>(i)]);
    return top;
}

} // namespace

// Index -1 stands for no row, as hover and itemAt() use it, and yields null, which choosable()
// accepts.
const MenuModel::Entry* Menu::entryOf(const Level& level, int index)
{
    if (index < 0 || index >= static_cast<int>(level.entries->size()))
        return nullptr;
    return &(*level.entries)[static_cast<size_t>(index)];
}

bool Menu::choosable(const MenuModel::Entry* entry)
{
    // Separators, submenu titles and greyed items cannot be chosen; a click on one leaves the menu
    // open.
    return entry != nullptr && entry->kind == MenuModel::Entry::Kind::item && !entry->greyed;
}

// The level keeps a pointer to the entries, so the model must not change while the menu is up.
// `paint` is false for the root level, because painting flushes and would map the window before
// the grabs are requested.
void Menu::openLevel(const Entries& entries, int32_t x, int32_t y, bool paint)
{
    X11EditorView* view = *view_;
    double width = 100;
    // The 48 pixels hold the tick column, as text starts at 22, and the submenu arrow, drawn 16
    // from the right edge. Short menus are still 100 wide.
    for (const MenuModel::Entry& entry : entries)
        width = std::max(width, textWidth(entry.text, kMenuText) + 48);
    // The bottom of the last row plus one pixel of frame. An empty menu would come to 2, so 8 is
    // the least.
    const int32_t height = std::max(rowTop(entries, static_cast<int>(entries.size())) + 1, 8);
    Level level{&entries,
                std::make_unique<Overlay>(*view, x, y, static_cast<int32_t>(width), height,
                                          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                              XCB_EVENT_MASK_POINTER_MOTION),
                -1};
    // May move the levels in memory: references to a Level held by the caller are void after this.
    levels_.push_back(std::move(level));
    if (paint)
        paintLevel(levels_.back());
}

void Menu::paintLevel(Level& level)
{
    level.window->paint([&](cairo_t* cr) {
        const double w = level.window->width();
        paintFace(cr, w, level.window->height(), 0.96, 0.96, 0.96, 0.55);
        double top = 1;
        for (int i = 0; i < static_cast<int>(level.entries->size()); ++i) {
            const MenuModel::Entry& item = (*level.entries)[static_cast<size_t>(i)];
            const double rowTopY = top;
            top += rowHeight(item);
            if (isSeparator(item)) {
                cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
                cairo_rectangle(cr, 6, rowTopY + 4, w - 12, 1);
                cairo_fill(cr);
                continue;
            }
            // A greyed row can be the hovered one, but it is not highlighted.
            const bool hovered = i == level.hover && !item.greyed;
            if (hovered) {
                cairo_set_source_rgb(cr, 0.22, 0.42, 0.78);
                cairo_rectangle(cr, 1, rowTopY, w - 2, kMenuItemHeight);
                cairo_fill(cr);
            }
            if (item.greyed)
                cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
            else if (hovered)
                cairo_set_source_rgb(cr, 1, 1, 1);
            else
                cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            if (item.ticked)
                drawText(cr, "\u2713", 6, rowTopY + 3, kMenuText);
            drawText(cr, item.text, 22, rowTopY + 3, kMenuText);
            if (item.kind == MenuModel::Entry::Kind::submenu)
                drawText(cr, "\u25B8", w - 16, rowTopY + 3, kMenuText);
        }
    });
}

// Searches from the deepest level back, since a submenu overlaps its parent by two pixels and lies
// on top there.
int Menu::levelAt(int32_t rootX, int32_t rootY) const
{
    for (int l = static_cast<int>(levels_.size()) - 1; l >= 0; --l)
        if (levels_[static_cast<size_t>(l)].window->contains(rootX, rootY))
            return l;
    return -1;
}

// Walks the rows as paintLevel() does. A point 25 pixels down in a menu of plain items misses row
// 0 (1 to 22) and hits row 1 (23 to 44). Separators and the frame give -1.
int Menu::itemAt(const Level& level, int32_t rootY) const
{
    const int32_t y = rootY - level.window->y();
    int32_t top = 1;
    for (int i = 0; i < static_cast<int>(level.entries->size()); ++i) {
        const MenuModel::Entry& item = (*level.entries)[static_cast<size_t>(i)];
        const int32_t height = rowHeight(item);
        if (y >= top && y < top + height)
            return isSeparator(item) ? -1 : i;
        top += height;
    }
    return -1;
}

int32_t Menu::ShowAsync(kxmp_gui::ICompletionCallback* callback)
{
    X11EditorView* view = *view_;
    if (view == nullptr || view->connection() == nullptr)
        return kxmp::MP_OK; // no editor: dismissed
    // The completion may release the menu.
    kxmp::MpPtr<Menu> self(this);
    kxmp::MpPtr<kxmp_gui::ICompletionCallback> keep(callback);
    xcb_connection_t* c = view->connection();
    int32_t x = 0, y = 0;
    view->toRoot(static_cast<int32_t>(rect_.left), static_cast<int32_t>(rect_.top), x, y);
    // The order counts: the window's map is queued, the grab requests follow it, and the first
    // paint comes once input is held.
    openLevel(model_.root(), x, y, false);
    grabInput(c, levels_.front().window->id());
    paintLevel(levels_.front());

    const MenuModel::Entry* chosen = nullptr;
    // `pressed` and `moved` record that the user has acted inside the menu since it opened; a
    // release counts only after one of them.
    bool pressed = false, moved = false, done = false;
    while (!done) {
        // The loop is about to block, so damage from the last round is drawn now. This keeps the
        // editor current while the menu is up.
        view->paintDamage();
        xcb_generic_event_t* event = xcb_wait_for_event(c);
        if (event == nullptr)
            break; // the connection broke
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_MOTION_NOTIFY) {
            auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
            const int l = levelAt(e->root_x, e->root_y);
            // Motion outside the levels changes nothing, so an open submenu survives the pointer
            // straying off the menu.
            if (l >= 0) {
                moved = true;
                Level& level = levels_[static_cast<size_t>(l)];
                const int item = itemAt(level, e->root_y);
                // Acts when the row changes, not on each motion. Deeper levels belong to the old
                // row and are cut off; shrinking the vector leaves `level` valid for the painting
                // below.
                if (item != level.hover) {
                    level.hover = item;
                    levels_.resize(static_cast<size_t>(l) + 1);
                    paintLevel(level);
                    const MenuModel::Entry* it = entryOf(level, item);
                    // The submenu opens at the right edge, overlapping by two pixels, with its
                    // first row level with the parent's. The children live in the model, so they
                    // stay put when levels_ grows, but `level` is not to be used after the call.
                    if (it != nullptr && it->kind == MenuModel::Entry::Kind::submenu)
                        openLevel(it->children, level.window->x() + level.window->width() - 2,
                                  level.window->y() + rowTop(*level.entries, item) - 1);
                }
            }
        } else if (type == XCB_BUTTON_PRESS) {
            auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
            if (levelAt(e->root_x, e->root_y) < 0)
                done = true; // a press outside dismisses
            else
                pressed = true;
        } else if (type == XCB_BUTTON_RELEASE) {
            auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
            const int l = levelAt(e->root_x, e->root_y);
            // The release of the press that opened the menu chooses nothing.
            if (l >= 0 && (pressed || moved)) {
                const Level& level = levels_[static_cast<size_t>(l)];
                const MenuModel::Entry* item = entryOf(level, itemAt(level, e->root_y));
                if (choosable(item)) {
                    chosen = item;
                    done = true;
                }
            }
        } else if (type == XCB_KEY_PRESS) {
            const uint32_t sym = keysymOf(*view, reinterpret_cast<xcb_key_press_event_t*>(event));
            if (sym == kKeyEscape)
                done = true;
            else if (sym == kKeyReturn || sym == kKeyPadEnter) {
                // Return takes the hovered row of the deepest level. With nothing hovered there
                // the menu stays open.
                const MenuModel::Entry* item = entryOf(levels_.back(), levels_.back().hover);
                if (choosable(item)) {
                    chosen = item;
                    done = true;
                }
            }
        } else if (type == XCB_EXPOSE) {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
            // The menu's windows repaint on the last Expose of a run; an Expose for any other
            // window is the view's.
            bool mine = false;
            for (Level& level : levels_)
                if (level.window->id() == e->window) {
                    mine = true;
                    if (e->count == 0)
                        paintLevel(level);
                }
            if (!mine)
                view->handleBackground(event);
        } else if (type != XCB_KEY_RELEASE) {
            // Includes the view's wake-up message: unless it is handled, later invalidations would
            // post none.
            view->handleBackground(event);
        }
        std::free(event);
    }
    ungrabInput(c);
    // `chosen` points into the model, not into a level, so it is still valid after this.
    levels_.clear();
    xcb_flush(c);
    // Dismissed: nothing is reported. A choice names its item by its tag.
    if (chosen == nullptr || !model_.idForTag(chosen->tag, chosenId_))
        return kxmp::MP_OK;
    // The id has been stored by now for the callback to read, and with the grabs released the
    // callback may open another widget.
    if (callback != nullptr)
        callback->OnComplete(kxmp::MP_OK);
    return kxmp::MP_OK;
}

// ---- TextEntry --------------------------------------------------------------------------------

TextEntry::TextEntry(X11EditorView* view, const KxmpDrawing_API::MP1_RECT& rect) : view_(view->liveness()), rect_(rect) {}

TextEntry::~TextEntry()
{
    // The view holds a bare pointer to the open entry, so it has to be told before the entry is
    // gone. A closed view reads as null here.
    if (X11EditorView* view = *view_)
        view->textEntryGone(this);
    window_.reset();
}

// An open entry shows the new text at once. The text to which Escape returns stays the one from
// when the entry was shown.
int32_t TextEntry::SetText(const char* text)
{
    text_ = safeText(text);
    if (window_)
        paint();
    return kxmp::MP_OK;
}

int32_t TextEntry::GetText(kxmp::IMpUnknown* returnString)
{
    return setReturnString(returnString, text_);
}

int32_t TextEntry::SetAlignment(int32_t alignment)
{
    // The low two bits place the text as paint() reads them: 1 right, 2 centred, otherwise left.
    // Values from 17 up also turn on several lines: 18 gives 18 & 3 = 2, centred and multi-line.
    alignment_ = alignment & 3;
    multiLine_ = alignment >= 17;
    return kxmp::MP_OK;
}

int32_t TextEntry::SetTextSize(float size)
{
    // Sizes out of range, NaN included, keep the previous size.
    if (size > 0.0f && size < 1000.0f)
        textSize_ = size;
    return kxmp::MP_OK;
}

// Unlike the menu and dialogs this returns with the entry still open. The callback is kept and
// runs from finish(), by Return, Escape, a commit by the view, or another entry being shown.
int32_t TextEntry::ShowAsync(kxmp_gui::ICompletionCallback* callback)
{
    X11EditorView* view = *view_;
    if (view == nullptr || view->connection() == nullptr)
        return kxmp::MP_FAIL;
    // Comes first, so an entry that was open has completed before this one appears.
    view->textEntryShown(this);
    callback_ = kxmp::MpPtr<kxmp_gui::ICompletionCallback>(callback);
    // What Escape brings back.
    shownText_ = text_;
    int32_t x = 0, y = 0;
    view->toRoot(static_cast<int32_t>(rect_.left), static_cast<int32_t>(rect_.top), x, y);
    // Keeps a thin or reversed rectangle usable: a width of 3, or a negative one, becomes 8.
    const auto width = static_cast<int32_t>(std::clamp(rect_.right - rect_.left, 8.0f, 4000.0f));
    const auto height = static_cast<int32_t>(std::clamp(rect_.bottom - rect_.top, 8.0f, 4000.0f));
    window_ = std::make_unique<Overlay>(*view, x, y, width, height, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS);
    // The window manager gives an override-redirect window no focus, so the entry takes it itself.
    // The map was queued earlier by Overlay; X accepts focus just for a viewable window.
    xcb_set_input_focus(view->connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window_->id(), XCB_CURRENT_TIME);
    xcb_flush(view->connection());
    paint();
    return kxmp::MP_OK;
}

// Tells the view which events to pass to handle(). Keys are not among them: the view sends those
// to key() directly, whichever window they came to.
bool TextEntry::owns(const xcb_generic_event_t* event) const
{
    if (!window_)
        return false;
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_EXPOSE)
        return reinterpret_cast<const xcb_expose_event_t*>(event)->window == window_->id();
    // Press, release and motion events have the same layout up to the window field, so one cast
    // serves all three.
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY)
        return reinterpret_cast<const xcb_button_press_event_t*>(event)->event == window_->id();
    return false;
}

void TextEntry::handle(xcb_generic_event_t* event)
{
    // Clicks in the entry are taken and do nothing, so they do not reach the panel.
    if ((event->response_type & 0x7F) == XCB_EXPOSE)
        paint();
}

// Edits at the end of the text, as there is no movable caret. Committing runs the completion
// callback, which may release this entry, so both commits return at once and touch no member
// afterwards.
void TextEntry::key(const xcb_key_press_event_t* event)
{
    X11EditorView* view = *view_;
    if (view == nullptr || !window_)
        return;
    const uint32_t sym = keysymOf(*view, event);
    if (sym == kKeyReturn || sym == kKeyPadEnter) {
        if (!multiLine_)
            return view->commitTextEntryFor(this);
        text_ += '\n';
    } else if (sym == kKeyEscape) {
        // Escape completes like Return, so the callback still runs and reads the text as it was
        // when shown.
        text_ = shownText_;
        return view->commitTextEntryFor(this);
    } else if (sym == kKeyBackSpace) {
        removeLastCharacter(text_);
    } else if ((event->state & XCB_MOD_MASK_CONTROL) == 0) {
        text_ += typedText(sym);
    }
    paint();
}

void TextEntry::paint()
{
    if (!window_)
        return;
    window_->paint([&](cairo_t* cr) {
        const double w = window_->width(), h = window_->height();
        paintFace(cr, w, h, 1, 1, 1, 0.45);
        // The text's width places both the text and the caret. In a box 100 wide, a text of 40
        // starts at 3, at 30 when centred and at 57 on the right.
        const double tw = textWidth(text_, textSize_);
        double x = 3;
        if (alignment_ == 2)
            x = (w - tw) / 2;
        else if (alignment_ == 1)
            x = w - tw - 3;
        cairo_set_source_rgb(cr, 0, 0, 0);
        // One line is centred by its height, taken as 1.25 times the size: in a box 24 high, size
        // 12 gives (24 - 15) / 2 = 4.5. Several lines start at the top.
        const double top = multiLine_ ? 2 : std::max(1.0, (h - textSize_ * 1.25) / 2);
        drawText(cr, text_, x, top, textSize_);
        cairo_rectangle(cr, x + tw + 1, top + 1, 1, textSize_ * 1.15);
        cairo_fill(cr);
    });
}

// Closes the window, then reports. The extra reference keeps the entry alive through the callback,
// and moving the callback out first means that a second finish() reports nothing.
void TextEntry::finish()
{
    window_.reset();
    kxmp::MpPtr<TextEntry> self(this);
    kxmp::MpPtr<kxmp_gui::ICompletionCallback> callback = std::move(callback_);
    if (callback)
        callback->OnComplete(kxmp::MP_OK);
}

// For a view that is closing: the entry loses its window and callback without completing. A null
// liveness pointer of its own keeps later calls, the destructor's included, away from the view.
void TextEntry::detach()
{
    window_.reset();
    callback_ = {};
    view_ = std::make_shared<X11EditorView*>(nullptr);
}

// ---- OK/Cancel --------------------------------------------------------------------------------

OkCancelDialog::OkCancelDialog(X11EditorView* view) : view_(view->liveness()) {}

int32_t OkCancelDialog::SetTitle(const char* text)
{
    title_ = safeText(text);
    return kxmp::MP_OK;
}

int32_t OkCancelDialog::SetText(const char* text)
{
    text_ = safeText(text);
    return kxmp::MP_OK;
}

int32_t OkCancelDialog::ShowAsync(kxmp_gui::ICompletionCallback* callback)
{
    // Held because the callback may release the dialog while this method is still running.
    kxmp::MpPtr<OkCancelDialog> self(this);
    kxmp::MpPtr<kxmp_gui::ICompletionCallback> keep(callback);
    X11EditorView* view = *view_;
    std::string unused;
    // With the view closed nothing is shown, and the callback gets MP_CANCEL, as if the user had
    // declined.
    const bool ok = view != nullptr && view->connection() != nullptr && runPrompt(*view, title_, text_, false, unused);
    if (callback != nullptr)
        callback->OnComplete(ok ? kxmp::MP_OK : kxmp::MP_CANCEL);
    return kxmp::MP_OK;
}

// ---- the prompt -------------------------------------------------------------------------------

bool runPrompt(X11EditorView& view, const std::string& title, const std::string& message, bool withField,
               std::string& field)
{
    // True for OK or Return, false for Cancel, Escape or a lost connection. `field` is edited in
    // place even when the prompt is cancelled, so the caller has to discard it then.
    xcb_connection_t* c = view.connection();
    const int32_t width = 420;
    const int32_t height = withField ? 150 : 120;
    int32_t x = 0, y = 0;
    // Centred over the editor: 800 wide gives x = (800 - 420) / 2 = 190. A smaller editor gives a
    // negative offset, which is fine, as Overlay keeps the box on the screen.
    view.toRoot((view.editor().width() - width) / 2, (view.editor().height() - height) / 2, x, y);
    Overlay box(view, x, y, width, height,
                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS);
    struct Button {
        const char* text;
        int32_t left, top, right, bottom;
        bool contains(int32_t px, int32_t py) const { return px >= left && px < right && py >= top && py < bottom; }
    };
    // With a width of 420, OK spans 320 to 408 and Cancel 224 to 312, right edges excluded, which
    // leaves a gap of 8.
    const Button ok{"OK", width - 100, height - 38, width - 12, height - 12};
    const Button cancel{"Cancel", width - 196, height - 38, width - 108, height - 12};
    const auto paint = [&] {
        box.paint([&](cairo_t* cr) {
            paintFace(cr, width, height, 0.94, 0.94, 0.94, 0.4);
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            drawText(cr, title, 14, 10, 14);
            drawText(cr, message, 14, 34, 12);
            if (withField) {
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_rectangle(cr, 14, 60, width - 28, 24);
                cairo_fill(cr);
                cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
                cairo_rectangle(cr, 14.5, 60.5, width - 29, 23);
                cairo_stroke(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
                // The end of a long path stays in view.
                const double tw = textWidth(field, 12);
                // Short text starts at 18. Text 500 wide starts at 420 - 32 - 500 = -112, so it
                // ends at 388, inside the field, and its beginning runs off the left edge.
                drawText(cr, field, std::min(18.0, width - 32 - tw), 65, 12);
            }
            for (const Button* b : {&cancel, &ok}) {
                cairo_set_source_rgb(cr, b == &ok ? 0.22 : 0.85, b == &ok ? 0.42 : 0.85, b == &ok ? 0.78 : 0.85);
                cairo_rectangle(cr, b->left, b->top, b->right - b->left, b->bottom - b->top);
                cairo_fill(cr);
                if (b == &ok)
                    cairo_set_source_rgb(cr, 1, 1, 1);
                else
                    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
                drawText(cr, b->text, (b->left + b->right - textWidth(b->text, 12)) / 2, b->top + 6, 12);
            }
        });
    };
    // Grabs before the first paint, whose flush would otherwise map the box without them.
    grabInput(c, box.id());
    paint();
    // -1 while open, then 0 for cancelled or 1 for accepted.
    int result = -1;
    while (result < 0) {
        view.paintDamage();
        xcb_generic_event_t* event = xcb_wait_for_event(c);
        if (event == nullptr) {
            // After an error the wait would return null each time, so the loop has to end here; it
            // counts as cancelled.
            result = 0;
            break;
        }
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_BUTTON_RELEASE) {
            auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
            // Root coordinates less the box's corner, as the box may have been shifted to stay on
            // the screen. The release decides, wherever the press was.
            const int32_t px = e->root_x - box.x(), py = e->root_y - box.y();
            if (ok.contains(px, py))
                result = 1;
            else if (cancel.contains(px, py))
                result = 0;
        } else if (type == XCB_KEY_PRESS) {
            auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
            const uint32_t sym = keysymOf(view, e);
            if (sym == kKeyReturn || sym == kKeyPadEnter)
                result = 1;
            else if (sym == kKeyEscape)
                result = 0;
            else if (withField) {
                if (sym == kKeyBackSpace)
                    removeLastCharacter(field);
                else if ((e->state & XCB_MOD_MASK_CONTROL) == 0)
                    field += typedText(sym);
                paint();
            }
        } else if (type == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t*>(event)->window == box.id()) {
            // Drawn anew from `field`, so what was typed so far is kept.
            paint();
        } else if (type != XCB_BUTTON_PRESS && type != XCB_KEY_RELEASE && type != XCB_MOTION_NOTIFY) {
            // Presses, key releases and motion are dropped here, and a release outside both
            // buttons does nothing, so the panel gets no input while the box is up.
            view.handleBackground(event);
        }
        std::free(event);
    }
    // The box itself goes when the function returns, so a caller's callback runs with the screen
    // clear.
    ungrabInput(c);
    return result == 1;
}

// ---- FileDialog -------------------------------------------------------------------------------

FileDialog::FileDialog(X11EditorView* view, int32_t type)
    : view_(view->liveness()), open_(type == kxmp_gui::MP_FILE_DIALOG_TYPE_OPEN)
{
}

int32_t FileDialog::AddExtension(const char* extension, const char* description)
{
    std::string ext = safeText(extension);
    std::string text = safeText(description);
    // A missing description is made from the extension: "wav" becomes "wav Files", and "*" becomes
    // "All Files".
    if (text.empty())
        text = (ext == "*" ? std::string("All") : ext) + " Files";
    extensions_.emplace_back(std::move(ext), std::move(text));
    return kxmp::MP_OK;
}

int32_t FileDialog::SetInitialFilename(const char* text)
{
    name_ = safeText(text);
    return kxmp::MP_OK;
}

int32_t FileDialog::setInitialDirectory(const char* text)
{
    folder_ = safeText(text);
    return kxmp::MP_OK;
}

// Empty until ShowAsync() has ended with a file, and emptied again when the next one starts.
int32_t FileDialog::GetSelectedFilename(kxmp::IMpUnknown* returnString)
{
    return setReturnString(returnString, selected_);
}

// Each element reaches the program as one argument without a shell, so spaces in paths and
// descriptions need no quoting.
std::vector<std::string> FileDialog::chooserArguments() const
{
    std::vector<std::string> args{"--file-selection"};
    if (open_) {
        args.push_back("--title=Open file");
    } else {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
        args.push_back("--title=Save file");
    }
    // The slash matters: folder "/tmp" and name "a.wav" give "/tmp/a.wav". A folder alone keeps
    // its final slash.
    std::string start = folder_;
    if (!start.empty() && start.back() != '/')
        start += '/';
    args.push_back("--filename=" + start + name_);
    bool all = false;
    // Extension "wav" described as "Wave" gives "Wave | *.wav". The catch-all is held back and
    // added once at the end, wherever the caller listed it.
    for (const auto& [ext, text] : extensions_) {
        if (ext == "*")
            all = true;
        else
            args.push_back("--file-filter=" + text + " | *." + ext);
    }
    if (all)
        args.push_back("--file-filter=All Files | *");
    return args;
}

std::string findFileChooser()
{
    // A chooser named in the environment wins and is used as it stands, without a check here. It
    // has to be a path, because posix_spawn does not search PATH.
    if (const char* named = std::getenv("KESTRIX_FILE_CHOOSER"); named != nullptr && named[0] != 0)
        return named;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The last folder has no colon after it, so its end is the string's: in "/usr/bin:/bin" the
    // pieces are 0 to 8 and 9 to 13, then start is 14 and the loop stops.
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        // Empty and relative entries are skipped, so the search does not depend on the current
        // directory.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/zenity";
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

namespace {

// The path with symbolic links resolved; a file that does not exist yet keeps its name
// inside its resolved folder.
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr)
        return buffer;
    // A bare name or a file directly under the root has no folder to resolve and is returned as
    // given.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return path;
    // If /link leads to /data, a new file "/link/new.wav" becomes "/data/new.wav".
    if (::realpath(path.substr(0, slash).c_str(), buffer) != nullptr)
        return std::string(buffer) + path.substr(slash);
    return path;
}

// Runs the chooser; false when it could not be started. `answer` is its first line of output
// when it ended with status 0, else empty. The editor keeps drawing meanwhile.
bool runChooser(X11EditorView& view, const std::string& program, const std::vector<std::string>& arguments,
                std::string& answer)
{
    // Both ends close on exec, so the child keeps just the copy made on its standard output, and
    // the pipe ends when that copy closes.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    // These point into argStrings, which must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The child has its own copy of the write end by now. Ours has to be closed too, or the read
    // below would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return false;
    }
    std::string output;
    xcb_connection_t* c = view.connection();
    const int xfd = xcb_get_file_descriptor(c);
    for (;;) {
        // Waits on the pipe and the X socket together, without a time limit, so the editor is
        // redrawn while the chooser is open.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {xfd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            // Taken as background events: the panel gets no input while the chooser runs, which
            // makes it modal for the editor.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                view.handleBackground(event);
                std::free(event);
            }
            view.paintDamage();
        }
        // A closed pipe may show as a hang-up without readable data; the read then returns 0 and
        // ends the loop.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Past 64 KiB the output is still read but no longer kept, so the chooser cannot stall
            // on a full pipe.
            if (output.size() < 65536)
                output.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    int status = 0;
    // Collects the child so that no zombie stays behind, and tries again when a signal interrupts
    // the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    answer.clear();
    // Without a newline the whole output is the answer. Any other exit, such as a cancelled
    // choice, leaves it empty.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        answer = output.substr(0, output.find('\n'));
    return true;
}

} // namespace

int32_t FileDialog::ShowAsync(kxmp_gui::ICompletionCallback* callback)
{
    kxmp::MpPtr<FileDialog> self(this);
    kxmp::MpPtr<kxmp_gui::ICompletionCallback> keep(callback);
    selected_.clear();
    X11EditorView* view = *view_;
    std::string answer;
    if (view != nullptr && view->connection() != nullptr) {
        const std::string chooser = findFileChooser();
        // The drawn prompt steps in when no chooser is found or it does not start. A chooser that
        // ran and was cancelled counts as the answer, so the user is not asked twice.
        if (chooser.empty() || !runChooser(*view, chooser, chooserArguments(), answer)) {
            std::string field = folder_;
            if (!field.empty() && field.back() != '/')
                field += '/';
            field += name_;
            // The prompt edits the field even when it is cancelled, so the text has to be dropped.
            if (!runPrompt(*view, open_ ? "Open file" : "Save file", "The file's path:", true, field))
                field.clear();
            answer = field;
        }
    }
    // A path ending in a slash names a folder, not a file, and counts as no choice.
    if (!answer.empty() && answer.back() != '/')
        selected_ = resolved(answer);
    // The callback runs in each case: MP_OK with a file selected, MP_FAIL for a cancelled dialog
    // or a closed view.
    if (callback != nullptr)
        callback->OnComplete(selected_.empty() ? kxmp::MP_FAIL : kxmp::MP_OK);
    return kxmp::MP_OK;
}

} // namespace kx::platform::x11
