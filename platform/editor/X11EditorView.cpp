/*
 * Hosts the editor in an X11 child window and moves events and pictures between the two. create()
 * connects, builds the editor, the window and its surfaces, and registers the socket; from then on
 * processEvents() drains the queue through handle() and paints. Exposes and invalidations meet in
 * one damage rectangle, which paintDamage() redraws into the back buffer and copies to the window.
 * Modal widgets run their own loops on the same connection and pass foreign events to
 * handleBackground(). close() undoes create() in an order set by what depends on the connection.
 */
#include "platform/editor/X11EditorView.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/drawing/CairoSupport.h"
#include "platform/drawing/GraphicsContext.h"
#include "platform/editor/X11Widgets.h"

namespace kx::platform {

namespace {

constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK;
constexpr int32_t kWheelNotch = 120;

// Cairo needs the visual's structure, while the window attributes give just its id, so the id is
// looked up across the depths the screen allows. Null when none of them lists it.
xcb_visualtype_t* findVisual(xcb_screen_t* screen, xcb_visualid_t id)
{
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == id)
                return v.data;
    return nullptr;
}

} // namespace

// The bits add up: a state of 5 (Shift 1, Control 4) gives kShift | kCommand. Button bits in the
// same word are ignored here; handle() reads them itself to tell a drag from a move.
int32_t x11Modifiers(uint16_t state)
{
    int32_t bits = 0;
    if ((state & kShiftMask) != 0)
        bits |= pointerflag::kShift;
    if ((state & XCB_MOD_MASK_CONTROL) != 0)
        bits |= pointerflag::kCommand;
    if ((state & XCB_MOD_MASK_1) != 0)
        bits |= pointerflag::kOption;
    return bits;
}

// A failed step just returns null: the unique_ptr destroys the half-built view, and close()
// releases what had been made by then.
std::unique_ptr<X11EditorView> X11EditorView::create(uint32_t parentWindow, gui::IGuiHost2* controller,
                                                     EditorView::Options options, os::FdWatcher* watcher,
                                                     std::string& error)
{
    if (parentWindow == 0) {
        error = "no parent window";
        return nullptr;
    }
    if (watcher == nullptr) {
        error = "no run loop for the window's events";
        return nullptr;
    }
    std::unique_ptr<X11EditorView> view(new X11EditorView());
    // Set before the editor is built, since widgets copy this pointer to learn whether the view is
    // still open.
    view->liveness_ = std::make_shared<X11EditorView*>(view.get());
    int screenNumber = 0;
    // xcb_connect returns an object even on failure, so the error is asked for separately and the
    // object still has to be disconnected.
    view->connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(view->connection_) != 0) {
        error = "cannot reach the X display";
        return nullptr; // the destructor disconnects
    }
    xcb_connection_t* c = view->connection_;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    view->screen_ = screens.data;

    // The parent must be a window; its visual is ours.
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parentWindow), nullptr);
    if (attributes == nullptr) {
        error = "the parent is not a window";
        return nullptr;
    }
    const xcb_visualid_t visualId = attributes->visual;
    std::free(attributes);
    xcb_visualtype_t* visual = findVisual(view->screen_, visualId);
    if (visual == nullptr || view->screen_ == nullptr) {
        error = "the parent's visual is unknown";
        return nullptr;
    }

    options.factory.pinnedFonts = true;
    // The editor comes before the window because its size decides the window's. editor_ is still
    // null while the constructor runs, so an invalidation from inside it is dropped; the full one
    // at the end of create() makes up for it.
    view->editor_ = std::make_unique<EditorView>(controller, static_cast<INativeSurface&>(*view), std::move(options));
    const int32_t width = std::max(1, view->editor_->width());
    const int32_t height = std::max(1, view->editor_->height());
    // X events carry signed 16-bit coordinates, so a point beyond 32767 could not be reported.
    if (!cairo::isValidImageSize(width, height) || width > 0x7FFF || height > 0x7FFF) {
        error = "the editor's size is out of range";
        return nullptr;
    }

    view->window_ = xcb_generate_id(c);
    // The values must follow in ascending order of their mask bits. With no background pixmap the
    // server does not clear exposed areas, so nothing flashes before the panel is copied.
    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK;
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                   XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW |
                                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, view->window_, parentWindow, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visualId, mask, values);
    static const char kWake[] = "_KESTRIX_REDRAW";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kWake - 1, kWake), nullptr);
    if (atom != nullptr) {
        view->wakeAtom_ = atom->atom;
        std::free(atom);
    }
    view->keys_ = xcb_key_symbols_alloc(c);
    view->windowSurface_ = cairo_xcb_surface_create(c, view->window_, visual, width, height);
    // Cairo keeps one device per connection, found again by the connection's address: it is
    // finished before the connection goes, or a later connection at that address finds it.
    if (cairo_device_t* device = cairo_surface_get_device(view->windowSurface_))
        view->device_ = cairo_device_reference(device);
    // The same size as the window, so a coordinate means the same pixel in the editor, the buffer
    // and the window.
    view->backBuffer_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure by a surface in an error state, not by null.
    if (cairo_surface_status(view->windowSurface_) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_status(view->backBuffer_) != CAIRO_STATUS_SUCCESS) {
        error = "cannot make the window's surfaces";
        return nullptr;
    }
    xcb_map_window(c, view->window_);
    xcb_flush(c);

    view->fd_ = xcb_get_file_descriptor(c);
    X11EditorView* raw = view.get();
    // The raw pointer holds for as long as the watch does: close() ends the watch, and the
    // destructor calls close().
    if (!watcher->watch(view->fd_, [raw] { raw->processEvents(); })) {
        view->fd_ = -1;
        error = "the run loop refused the window's events";
        return nullptr;
    }
    view->watcher_ = watcher;
    // Events read while the window was made wait in the queue: the first wake-up runs them
    // and draws the whole view.
    view->invalidate(nullptr);
    return view;
}

X11EditorView::~X11EditorView()
{
    // close() leaves the editor object in place, so editor() can still be called on a closed view;
    // the object goes here.
    close();
    editor_.reset();
}

void X11EditorView::close()
{
    // First, so that a widget called during the teardown already sees no view.
    if (liveness_)
        *liveness_ = nullptr;
    if (textEntry_ != nullptr) {
        // The slot is emptied before the call, and detach() drops the entry's callback without
        // running it.
        x11::TextEntry* entry = textEntry_;
        textEntry_ = nullptr;
        entry->detach();
    }
    // Before the disconnect below, which closes the descriptor: its number may then be reused for
    // something else.
    if (watcher_ != nullptr && fd_ >= 0)
        watcher_->unwatch(fd_);
    watcher_ = nullptr;
    fd_ = -1;
    if (editor_)
        editor_->close();
    if (windowSurface_ != nullptr) {
        cairo_surface_finish(windowSurface_);
        cairo_surface_destroy(windowSurface_);
        windowSurface_ = nullptr;
    }
    if (backBuffer_ != nullptr) {
        cairo_surface_destroy(backBuffer_);
        backBuffer_ = nullptr;
    }
    // The tool tip's window draws through this connection, so it goes before the device and the
    // connection do.
    toolTipWindow_.reset();
    if (device_ != nullptr) {
        // After every surface of the connection (the widgets' windows went above).
        cairo_device_finish(device_);
        cairo_device_destroy(device_);
        device_ = nullptr;
    }
    if (keys_ != nullptr) {
        xcb_key_symbols_free(keys_);
        keys_ = nullptr;
    }
    if (connection_ != nullptr) {
        // A broken connection takes no more requests, but it must still be disconnected to free
        // it.
        if (window_ != 0 && xcb_connection_has_error(connection_) == 0) {
            xcb_destroy_window(connection_, window_);
            xcb_flush(connection_);
        }
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    window_ = 0;
}

// Alternates between draining the queue and painting, and returns when painting has left nothing
// queued.
void X11EditorView::processEvents()
{
    if (connection_ == nullptr)
        return;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            handle(event, false);
            std::free(event);
            // A handler may close the view but must not destroy it, as members are read right
            // after it returns.
            if (connection_ == nullptr) // closed by what the event did
                return;
        }
        paintDamage();
        // Drawing waits for replies, which may read more events into the queue; the socket
        // would not wake us for those.
        xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection_);
        if (queued == nullptr)
            return;
        handle(queued, false);
        std::free(queued);
        if (connection_ == nullptr)
            return;
    }
}

void X11EditorView::handleBackground(xcb_generic_event_t* event)
{
    handle(event, true);
}

// Works in stages: Expose, tool tip and wake-up are served in both modes, keys go to the text
// entry, and pointer input reaches the entry or the editor just when no modal widget runs.
void X11EditorView::handle(xcb_generic_event_t* event, bool modal)
{
    // The top bit marks events made with SendEvent, as our wake-up is: client message 33 arrives
    // as 161, and 161 & 0x7F is 33 again.
    const uint8_t type = event->response_type & 0x7F;
    switch (type) {
    case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
        // Damage is just recorded here, so a run of Exposes is painted once. The tool tip waits
        // for count 0, the last Expose of its run.
        if (e->window == window_)
            damage(e->x, e->y, e->x + e->width, e->y + e->height);
        else if (toolTipWindow_ && e->window == toolTipWindow_->id() && e->count == 0)
            toolTipWindow_->paint();
        return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_KEY_PRESS:
        hideToolTip();
        break;
    case XCB_LEAVE_NOTIFY:
        if (reinterpret_cast<xcb_leave_notify_event_t*>(event)->event == window_) {
            pointerInside_ = false;
            hideToolTip();
        }
        break;
    case XCB_MOTION_NOTIFY:
        if (reinterpret_cast<xcb_motion_notify_event_t*>(event)->event == window_)
            pointerInside_ = true;
        break;
    case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
        // From here on the next invalidation has to post a new message. The drawing itself follows
        // in paintDamage().
        if (e->window == window_ && e->type == wakeAtom_)
            wakePosted_ = false;
        return;
    }
    default:
        break;
    }
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        // Keys reach the open text entry (the panel itself takes none).
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (!modal && textEntry_ != nullptr && type == XCB_KEY_PRESS)
            textEntry_->key(e);
        return;
    }
    if (modal || editor_ == nullptr || !editor_->isOpen())
        return;
    // The entry's window shares this connection, so its events are taken out before the editor's
    // turn.
    if (textEntry_ != nullptr && textEntry_->owns(event))
        return textEntry_->handle(event);

    EditorView& editor = *editor_;
    // X reports the wheel as presses of buttons 4 (up) and 5 (down). They act on the press, so
    // their releases are ignored, and so is button 2.
    switch (type) {
    case XCB_BUTTON_PRESS: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (e->event != window_)
            return;
        const KxmpDrawing_API::MP1_POINT p{static_cast<float>(e->event_x), static_cast<float>(e->event_y)};
        const int32_t mods = x11Modifiers(e->state);
        if (e->detail == 1)
            editor.mouseDown(p, mods);
        else if (e->detail == 3)
            editor.rightMouseDown(p, mods);
        else if (e->detail == 4 || e->detail == 5)
            editor.mouseWheel(p, e->detail == 4 ? kWheelNotch : -kWheelNotch, mods);
        return;
    }
    case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
        if (e->event != window_)
            return;
        const KxmpDrawing_API::MP1_POINT p{static_cast<float>(e->event_x), static_cast<float>(e->event_y)};
        const int32_t mods = x11Modifiers(e->state);
        if (e->detail == 1)
            editor.mouseUp(p, mods);
        else if (e->detail == 3)
            editor.rightMouseUp(p, mods);
        return;
    }
    case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        if (e->event != window_)
            return;
        const KxmpDrawing_API::MP1_POINT p{static_cast<float>(e->event_x), static_cast<float>(e->event_y)};
        // The state lists the buttons held before this event: with the left or right one down, the
        // motion is a drag.
        if ((e->state & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3)) != 0)
            editor.mouseDragged(p, x11Modifiers(e->state));
        else
            editor.mouseMoved(p, x11Modifiers(e->state));
        return;
    }
    case XCB_LEAVE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(event);
        if (e->event == window_)
            editor.mouseExited();
        return;
    }
    default:
        return;
    }
}

// Clips to the editor and grows one bounding rectangle; edges right and bottom are exclusive. (10,
// 10, 20, 20) followed by (50, 0, 60, 5) gives (10, 0, 60, 20), gap included.
void X11EditorView::damage(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!editor_)
        return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, editor_->width());
    bottom = std::min(bottom, editor_->height());
    if (right <= left || bottom <= top)
        return;
    // After a paint the old numbers are stale, so the first damage replaces them rather than
    // joining them.
    if (!damaged_) {
        damage_[0] = left;
        damage_[1] = top;
        damage_[2] = right;
        damage_[3] = bottom;
        damaged_ = true;
        return;
    }
    damage_[0] = std::min(damage_[0], left);
    damage_[1] = std::min(damage_[1], top);
    damage_[2] = std::max(damage_[2], right);
    damage_[3] = std::max(damage_[3], bottom);
}

void X11EditorView::paintDamage()
{
    if (!damaged_ || windowSurface_ == nullptr || !editor_ || !editor_->isOpen())
        return;
    // Cleared, and the rectangle copied, before drawing: an invalidation made while the editor
    // draws then starts a new region instead of being lost.
    damaged_ = false;
    const double x = damage_[0], y = damage_[1], w = damage_[2] - damage_[0], h = damage_[3] - damage_[1];
    {
        // What is transparent on the panel shows black, as over an empty window. The black is
        // laid in the back buffer, so the window gets one picture and never shows it alone.
        cairo_t* cr = cairo_create(backBuffer_);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        cairo_destroy(cr);
    }
    const KxmpDrawing_API::MP1_RECT dirty{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w),
                                          static_cast<float>(y + h)};
    {
        cairo::GraphicsContext context(editor_->frame().factory(), backBuffer_, dirty);
        editor_->draw(&context, dirty);
    }
    // The buffer's pending drawing must be finished before it is read as a source.
    cairo_surface_flush(backBuffer_);
    cairo_t* cr = cairo_create(windowSurface_);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, backBuffer_, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo's flush puts its requests on the connection; the xcb flush then sends them to the
    // server.
    cairo_surface_flush(windowSurface_);
    xcb_flush(connection_);
}

void X11EditorView::invalidate(const KxmpDrawing_API::MP1_RECT* rect)
{
    if (!editor_ || connection_ == nullptr)
        return;
    if (rect == nullptr)
        damage(0, 0, editor_->width(), editor_->height());
    else
        damage(static_cast<int32_t>(std::floor(rect->left)), static_cast<int32_t>(std::floor(rect->top)),
               static_cast<int32_t>(std::ceil(rect->right)), static_cast<int32_t>(std::ceil(rect->bottom)));
    // Nothing is sent for a rectangle clipped away, or while an earlier message is still unread:
    // ten invalidations in a row cost one wake-up.
    if (!damaged_ || wakePosted_)
        return;
    // An invalidation outside our event handling (a timer, a host change): wake the
    // connection, so the run loop calls processEvents, which draws.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = wakeAtom_;
    // With an empty event mask the server sends the message to the client that created the window,
    // which is this connection.
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    wakePosted_ = true;
}

// Asks the server and waits for its answer, since the host may have moved the window. On failure
// the outputs keep the caller's values.
bool X11EditorView::toRoot(int32_t x, int32_t y, int32_t& rootX, int32_t& rootY) const
{
    if (connection_ == nullptr)
        return false;
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        connection_,
        xcb_translate_coordinates(connection_, window_, screen_->root, static_cast<int16_t>(std::clamp(x, -32768, 32767)),
                                  static_cast<int16_t>(std::clamp(y, -32768, 32767))),
        nullptr);
    if (r == nullptr)
        return false;
    rootX = r->dst_x;
    rootY = r->dst_y;
    std::free(r);
    return true;
}

void X11EditorView::setToolTip(const std::string& text)
{
    toolTip_ = text;
    // The old tip goes in any case, so an empty text serves to hide it.
    hideToolTip();
    if (text.empty() || !pointerInside_ || connection_ == nullptr || !editor_)
        return;
    const KxmpDrawing_API::MP1_POINT at = editor_->mousePosition();
    int32_t x = 0, y = 0;
    if (!toRoot(static_cast<int32_t>(std::floor(at.x)), static_cast<int32_t>(std::floor(at.y)), x, y))
        return;
    toolTipWindow_ = std::make_unique<x11::ToolTipWindow>(*this, text, x, y);
}

void X11EditorView::hideToolTip()
{
    toolTipWindow_.reset();
}

void X11EditorView::textEntryShown(x11::TextEntry* entry)
{
    // One entry at a time: a second completes the first (with what was typed).
    if (textEntry_ != nullptr && textEntry_ != entry) {
        // The slot is emptied first because finish() runs a completion callback, which may come
        // back into the view.
        x11::TextEntry* previous = textEntry_;
        textEntry_ = nullptr;
        previous->finish();
    }
    textEntry_ = entry;
}

void X11EditorView::textEntryGone(x11::TextEntry* entry)
{
    // A newer entry may hold the slot by now; an old one must not clear it.
    if (textEntry_ == entry)
        textEntry_ = nullptr;
}

void X11EditorView::commitTextEntryFor(x11::TextEntry* entry)
{
    if (textEntry_ == entry)
        textEntry_ = nullptr;
    entry->finish();
}

void X11EditorView::commitTextEntry()
{
    if (textEntry_ != nullptr) {
        x11::TextEntry* entry = textEntry_;
        textEntry_ = nullptr;
        entry->finish();
    }
}

// A null rectangle becomes an empty one at the view's origin. The widget keeps the liveness
// pointer rather than the view, so it may outlive it.
int32_t X11EditorView::createPlatformMenu(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformMenu** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = new x11::Menu(this, rect != nullptr ? *rect : KxmpDrawing_API::MP1_RECT{});
    return kxmp::MP_OK;
}

int32_t X11EditorView::createPlatformTextEdit(const KxmpDrawing_API::MP1_RECT* rect, kxmp_gui::IMpPlatformText** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = new x11::TextEntry(this, rect != nullptr ? *rect : KxmpDrawing_API::MP1_RECT{});
    return kxmp::MP_OK;
}

int32_t X11EditorView::createFileDialog(int32_t type, kxmp_gui::IMpFileDialog** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = new x11::FileDialog(this, type);
    return kxmp::MP_OK;
}

int32_t X11EditorView::createOkCancelDialog(int32_t, kxmp_gui::IMpOkCancelDialog** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = new x11::OkCancelDialog(this);
    return kxmp::MP_OK;
}

} // namespace kx::platform
