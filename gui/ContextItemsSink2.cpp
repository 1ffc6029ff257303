/*
 * Collects menu items, shows them as a platform menu and passes the choice to the chosen item's
 * action. The platform menu knows an item by its index in items_, not by the id its supplier gave,
 * so suppliers may reuse ids. dispatch turns the index back into the item, which needs the order
 * of items_ unchanged since the menu was filled.
 */
#include "gui/ContextItemsSink2.h"

namespace kx::gui {

ContextItemsSink2::~ContextItemsSink2() = default;

int32_t ContextItemsSink2::queryInterface(const kxmp::MpGuid& iid, void** out)
{
    if (out == nullptr)
        return kxmp::MP_FAIL;
    *out = nullptr;
    if (iid == kxmp::MP_IID_CONTEXT_ITEM_SINK || iid == kxmp::MP_IID_UNKNOWN) {
        *out = static_cast<kxmp::IMpContextItemSink*>(this);
        return kxmp::MP_OK;
    }
    return kxmp::MP_NOSUPPORT;
}

int32_t ContextItemsSink2::AddItem(const char* text, int32_t id, int32_t flags)
{
    // Each item copies the action current at this moment; changing currentAction_ later does not
    // affect it. Null text becomes an empty string.
    items_.push_back({text != nullptr ? std::string(text) : std::string(), id, flags, currentAction_});
    return kxmp::MP_OK;
}

void ContextItemsSink2::AddSeparator()
{
    items_.push_back({std::string(), 0, kxmp_gui::MP_PLATFORM_MENU_SEPARATOR, Action()});
}

void ContextItemsSink2::ShowMenuAsync(kxmp_gui::IMpGraphicsHost* host, KxmpDrawing_API::MP1_POINT point)
{
    if (host == nullptr)
        return;
    KxmpDrawing_API::MP1_RECT rect{point.x, point.y, point.x + kMenuWidth, point.y + kMenuHeight};
    KxmpGui::PopupMenu menu;
    host->createPlatformMenu(&rect, menu.put());
    // Failure to create a menu shows up as a null wrapper, and nothing is shown.
    if (menu.isNull())
        return;
    ShowMenuAsync2(menu, point);
}

void ContextItemsSink2::ShowMenuAsync2(KxmpGui::PopupMenu& menu, KxmpDrawing_API::MP1_POINT point)
{
    if (menu.isNull())
        return;
    // The sink keeps its own reference; the caller's goes with its wrapper.
    kxmp::MpPtr<kxmp_gui::IMpPlatformMenu> shared(menu.get());
    *menu_.put() = shared.detach();
    point_ = point;

    const auto isSeparator = [](const menuInfo2& item) {
        return (item.flags & kxmp_gui::MP_PLATFORM_MENU_SEPARATOR) != 0;
    };
    // Trailing separators go before indexes are handed out, so those of the remaining items stay
    // valid.
    while (!items_.empty() && isSeparator(items_.back()))
        items_.pop_back();
    bool previousWasSeparator = true; // no separator first
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const bool separator = isSeparator(items_[i]);
        // Leading and repeated separators are skipped but keep their index. For separator, A,
        // separator, separator, B the menu gets ids 1, 2 and 4, and choosing B finds items_[4].
        if (!(separator && previousWasSeparator))
            menu_.AddItem(items_[i].text, static_cast<int32_t>(i), items_[i].flags);
        previousWasSeparator = separator;
    }
    menu_.ShowAsync([this](int32_t result) { dispatch(result); });
}

void ContextItemsSink2::dispatch(int32_t result)
{
    const int32_t chosen = menu_.GetSelectedId();
    // A failed result, a negative index or one past the end runs nothing.
    if (result == kxmp::MP_OK && chosen >= 0 && static_cast<std::size_t>(chosen) < items_.size()) {
        // The action may add items or show another menu: run a copy.
        const menuInfo2 item = items_[static_cast<std::size_t>(chosen)];
        if (item.action)
            item.action(item.id, point_);
    }
    // Released later, not from inside the menu's own completion.
}

} // namespace kx::gui
