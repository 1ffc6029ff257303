#pragma once
// Collects the items of a context menu from their owners (presenter, module view, GUI
// module, cable view), each with the action to run when it is chosen, then shows them as a
// platform menu and runs the chosen item's action with the item's own id and the point of
// the right press.
//
//   owner: setCurrentAction(f); AddItem("About...", -999, 0)   (GUI modules see the sink as
//          IMpContextItemSink and call AddItem themselves)
//   ShowMenuAsync(host, point): trailing separators dropped, doubled and leading ones not
//          shown; the menu id of an item is its index in the list
//   completion (0 and an id in range): the item's action (item id, point)
//
// The sink is owned by whoever made it; addRef and release count nothing. A sink destroyed
// before its menu completes runs nothing later.
// UI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/gui/KxmpDialogs.h"
#include "sdk/gui/mp_gui_api.h"

namespace kx::gui {

class ContextItemsSink2 : public kxmp::IMpContextItemSink {
public:
    using Action = std::function<int32_t(int32_t id, KxmpDrawing_API::MP1_POINT point)>;
    // Width and height of the rectangle a menu is asked for at the press point.
    static constexpr float kMenuWidth = 120.0f;
    static constexpr float kMenuHeight = 20.0f;

    struct menuInfo2 {
        std::string text;
        int32_t id = 0;
        int32_t flags = 0;
        Action action;
    };

    ContextItemsSink2() = default;
    ~ContextItemsSink2();
    ContextItemsSink2(const ContextItemsSink2&) = delete;
    ContextItemsSink2& operator=(const ContextItemsSink2&) = delete;

    int32_t queryInterface(const kxmp::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }

    // Appends the item with a copy of the current action. Null text reads as empty.
    int32_t AddItem(const char* text, int32_t id, int32_t flags) override;
    void AddSeparator();
    void setCurrentAction(Action action) { currentAction_ = std::move(action); }

    // Asks the host for a menu at the point and shows the items; nothing without a host
    // or a menu.
    void ShowMenuAsync(kxmp_gui::IMpGraphicsHost* host, KxmpDrawing_API::MP1_POINT point);
    void ShowMenuAsync2(KxmpGui::PopupMenu& menu, KxmpDrawing_API::MP1_POINT point);

    const std::vector<menuInfo2>& items() const { return items_; }

private:
    void dispatch(int32_t result);

    KxmpGui::PopupMenu menu_;
    KxmpDrawing_API::MP1_POINT point_{};
    std::vector<menuInfo2> items_;
    Action currentAction_;
};

} // namespace kx::gui
