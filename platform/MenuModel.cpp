/*
 * Builds a menu tree from a flat run of AddItem calls and finds items in it by tag or by id. open_
 * holds the path of indexes to the innermost open submenu, and current() walks it anew for each
 * insertion. ids_ grows by one on every call, so a tag is a position in it plus one. Lookup by id
 * and the description both walk the tree recursively from root_.
 */
#include "platform/MenuModel.h"

#include "sdk/gui/mp_gui_api.h"

namespace kx::platform {

namespace {

int32_t findSelectable(const std::vector<MenuModel::Entry>& entries, int32_t id)
{
    for (const MenuModel::Entry& e : entries) {
        if (e.kind == MenuModel::Entry::Kind::item && e.id == id && !e.greyed)
            return e.tag;
        if (e.kind == MenuModel::Entry::Kind::submenu)
            if (const int32_t tag = findSelectable(e.children, id); tag != 0)
                return tag;
    }
    // Tags start at 1, which leaves 0 free to mean no match, also for the recursive calls.
    return 0;
}

void describeInto(const std::vector<MenuModel::Entry>& entries, std::string& out)
{
    for (const MenuModel::Entry& e : entries) {
        // No space at the start or just after an opening bracket, which gives lines such as
        // "File[Open=1 -] Quit=2".
        if (!out.empty() && out.back() != '[')
            out += ' ';
        switch (e.kind) {
        case MenuModel::Entry::Kind::separator:
            out += '-';
            break;
        case MenuModel::Entry::Kind::submenu:
            out += e.text + '[';
            describeInto(e.children, out);
            out += ']';
            break;
        case MenuModel::Entry::Kind::item:
            out += e.text + '=' + std::to_string(e.id);
            if (e.ticked)
                out += "(ticked)";
            if (e.greyed)
                out += "(greyed)";
            break;
        }
    }
}

} // namespace

std::vector<MenuModel::Entry>& MenuModel::current()
{
    // The path is kept as indexes because a growing vector moves its entries, which would leave
    // stored pointers dangling.
    std::vector<Entry>* entries = &root_;
    for (const std::size_t index : open_)
        entries = &(*entries)[index].children;
    return *entries;
}

void MenuModel::AddItem(const char* text, int32_t id, int32_t flags)
{
    // Done before the flags are looked at, so markers use up tags too: after an item, a separator
    // and an item with id 20, idForTag(3) gives 20.
    ids_.push_back(id);
    Entry entry;
    entry.text = text != nullptr ? text : "";
    entry.id = id;
    entry.tag = static_cast<int32_t>(ids_.size());
    if ((flags & kxmp_gui::MP_PLATFORM_MENU_SEPARATOR) != 0) {
        entry.kind = Entry::Kind::separator;
        entry.text.clear();
        current().push_back(std::move(entry));
        return;
    }
    if ((flags & (kxmp_gui::MP_PLATFORM_SUB_MENU_BEGIN | kxmp_gui::MP_PLATFORM_SUB_MENU_END)) != 0) {
        if ((flags & kxmp_gui::MP_PLATFORM_SUB_MENU_BEGIN) != 0) {
            entry.kind = Entry::Kind::submenu;
            std::vector<Entry>& into = current();
            into.push_back(std::move(entry));
            open_.push_back(into.size() - 1);
        }
        // Both flags: the submenu just opened closes again (it stays empty). An unmatched
        // close must not leave the items nowhere to go.
        if ((flags & kxmp_gui::MP_PLATFORM_SUB_MENU_END) != 0 && !open_.empty())
            open_.pop_back();
        return;
    }
    entry.ticked = (flags & kxmp_gui::MP_PLATFORM_MENU_TICKED) != 0;
    entry.greyed = (flags & kxmp_gui::MP_PLATFORM_MENU_GRAYED) != 0;
    current().push_back(std::move(entry));
}

bool MenuModel::idForTag(int32_t tag, int32_t& id) const
{
    // The test for tags below 1 comes first, so the cast never turns a negative tag into a huge
    // index.
    if (tag < 1 || static_cast<std::size_t>(tag) > ids_.size())
        return false;
    id = ids_[static_cast<std::size_t>(tag) - 1];
    return true;
}

int32_t MenuModel::selectableTag(int32_t id) const
{
    return findSelectable(root_, id);
}

std::string MenuModel::describe() const
{
    std::string out;
    describeInto(root_, out);
    return out;
}

} // namespace kx::platform
