#pragma once
// The test's own X connection, acting as host and user: a host window to embed into,
// window lookups, names and pictures of windows, and input through XTest (as a user's hand).
// Use after kxtest::Xvfb::start().
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

class XClient {
public:
    XClient() : c_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(c_) == 0)
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~XClient()
    {
        if (keys_ != nullptr)
            xcb_key_symbols_free(keys_);
        xcb_disconnect(c_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return screen_ != nullptr; }
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return screen_->root; }

    // A mapped top-level window (the host's) at (x, y).
    xcb_window_t hostWindow(int16_t x, int16_t y, uint16_t width, uint16_t height)
    {
        const xcb_window_t w = xcb_generate_id(c_);
        const uint32_t values[] = {screen_->white_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, w);
        xcb_flush(c_);
        return w;
    }
    void destroy(xcb_window_t w)
    {
        xcb_destroy_window(c_, w);
        xcb_flush(c_);
    }

    std::vector<xcb_window_t> children(xcb_window_t w)
    {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        if (r == nullptr)
            return out;
        const xcb_window_t* kids = xcb_query_tree_children(r);
        out.assign(kids, kids + xcb_query_tree_children_length(r));
        std::free(r);
        return out;
    }

    // The mapped override-redirect windows on the root (menus, entries, dialogs), top last.
    std::vector<xcb_window_t> popups()
    {
        std::vector<xcb_window_t> out;
        for (xcb_window_t w : children(root())) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
            if (a != nullptr && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE)
                out.push_back(w);
            std::free(a);
        }
        return out;
    }

    // Waits (up to 5 s) until `count` popups are shown; the last one, or 0.
    xcb_window_t waitForPopups(size_t count)
    {
        std::vector<xcb_window_t> shown;
        if (!waitUntil([&] { return (shown = popups()).size() >= count; }) || shown.empty())
            return 0;
        // Its grabs reach the server with its map; a moment more for slow servers.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return shown.back();
    }

    // Wait (up to 5 s) until `w` has no children, or no popup is shown. Another client's
    // requests (an editor closing its window) may reach the server after this client's queries.
    bool waitForNoChildren(xcb_window_t w)
    {
        return waitUntil([&] { return children(w).empty(); });
    }
    bool waitForNoPopups()
    {
        return waitUntil([&] { return popups().empty(); });
    }
    bool waitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    struct Geometry {
        int32_t x = 0, y = 0, width = 0, height = 0; // x, y on the root
    };
    Geometry geometry(xcb_window_t w)
    {
        Geometry g;
        xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        if (r == nullptr)
            return g;
        g.width = r->width;
        g.height = r->height;
        std::free(r);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root(), 0, 0), nullptr);
        if (t != nullptr) {
            g.x = t->dst_x;
            g.y = t->dst_y;
            std::free(t);
        }
        return g;
    }

    // The window's name (WM_NAME, whatever its type); empty when it has none.
    std::string name(xcb_window_t w)
    {
        std::string out;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        if (r == nullptr)
            return out;
        out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return out;
    }

    // The window's pixels as 0xXXRRGGBB, row by row; empty when it cannot be read.
    std::vector<uint32_t> picture(xcb_window_t w, int width, int height)
    {
        std::vector<uint32_t> out;
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, static_cast<uint16_t>(width),
                              static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (r == nullptr)
            return out;
        const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
        if (xcb_get_image_data_length(r) >= width * height * 4)
            out.assign(data, data + static_cast<size_t>(width) * height);
        std::free(r);
        return out;
    }

    // XTest: pointer to root (x, y), buttons, keys.
    void moveTo(int16_t x, int16_t y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
    void press(uint8_t button) { fake(XCB_BUTTON_PRESS, button, 0, 0); }
    void release(uint8_t button) { fake(XCB_BUTTON_RELEASE, button, 0, 0); }
    void key(uint32_t keysym, bool shift = false)
    {
        if (keys_ == nullptr)
            keys_ = xcb_key_symbols_alloc(c_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(keys_, keysym);
        if (codes == nullptr)
            return;
        const xcb_keycode_t code = codes[0];
        std::free(codes);
        xcb_keycode_t* shiftCodes = shift ? xcb_key_symbols_get_keycode(keys_, 0xffe1) : nullptr;
        if (shiftCodes != nullptr)
            fake(XCB_KEY_PRESS, shiftCodes[0], 0, 0);
        fake(XCB_KEY_PRESS, code, 0, 0);
        fake(XCB_KEY_RELEASE, code, 0, 0);
        if (shiftCodes != nullptr) {
            fake(XCB_KEY_RELEASE, shiftCodes[0], 0, 0);
            std::free(shiftCodes);
        }
    }
    void sync()
    {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // Pointer input sent to one window (SendEvent), not through the one pointer, so several
    // windows take input at once: a click of button 1, a move, a drag with button 1 held.
    void sendClick(xcb_window_t w, int16_t x, int16_t y)
    {
        send(w, XCB_BUTTON_PRESS, 1, 0, x, y);
        send(w, XCB_BUTTON_RELEASE, 1, XCB_BUTTON_MASK_1, x, y);
    }
    void sendMove(xcb_window_t w, int16_t x, int16_t y) { send(w, XCB_MOTION_NOTIFY, 0, 0, x, y); }
    void sendDrag(xcb_window_t w, int16_t x0, int16_t y0, int16_t x1, int16_t y1)
    {
        send(w, XCB_BUTTON_PRESS, 1, 0, x0, y0);
        for (int i = 1; i <= 4; ++i)
            send(w, XCB_MOTION_NOTIFY, 0, XCB_BUTTON_MASK_1, static_cast<int16_t>(x0 + (x1 - x0) * i / 4),
                 static_cast<int16_t>(y0 + (y1 - y0) * i / 4));
        send(w, XCB_BUTTON_RELEASE, 1, XCB_BUTTON_MASK_1, x1, y1);
    }

private:
    // Button and motion events share their layout up to `same_screen`.
    void send(xcb_window_t w, uint8_t type, uint8_t detail, uint16_t state, int16_t x, int16_t y)
    {
        xcb_button_press_event_t e{};
        e.response_type = type;
        e.detail = detail;
        e.root = root();
        e.event = w;
        e.event_x = x;
        e.event_y = y;
        e.state = state;
        e.same_screen = 1;
        const uint32_t mask = type == XCB_MOTION_NOTIFY  ? XCB_EVENT_MASK_POINTER_MOTION
                              : type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS
                                                         : XCB_EVENT_MASK_BUTTON_RELEASE;
        char buffer[32] = {};
        static_assert(sizeof e == sizeof buffer);
        std::memcpy(buffer, &e, sizeof e);
        xcb_send_event(c_, 0, w, mask, buffer);
        xcb_flush(c_);
    }

    void fake(uint8_t type, uint8_t detail, int16_t x, int16_t y)
    {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root() : XCB_NONE, x, y, 0);
        sync();
    }

    xcb_connection_t* c_;
    xcb_screen_t* screen_ = nullptr;
    xcb_key_symbols_t* keys_ = nullptr;
};

} // namespace kxtest
