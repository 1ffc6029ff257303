#pragma once
// The structure of a platform pop-up menu as its AddItem calls build it, whatever draws it
// (the headless menu and the X11 window's drawn menu).
//
//   AddItem(text, id, flags): flags 8 separator, 4 ticked, 1 greyed, 0x10 opens a submenu
//   titled with the text, 0x20 closes the current one (both: opens, then closes, leaving an
//   empty submenu); a separator ignores the submenu flags; other bits are ignored.
//   Every call, separators and submenu markers included, takes the next tag (1, 2, ...); the
//   tag of an item names its id: idForTag(tag) = the id of call number tag.
//
// A close without an open submenu is ignored: the root menu stays where items go.
// UI thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::platform {

class MenuModel {
public:
    struct Entry {
        enum class Kind { item, separator, submenu };
        Kind kind = Kind::item;
        std::string text;
        int32_t id = 0;
        int32_t tag = 0;
        bool ticked = false;
        bool greyed = false;
        std::vector<Entry> children; // a submenu's entries
    };

    MenuModel() = default;

    void AddItem(const char* text, int32_t id, int32_t flags);

    const std::vector<Entry>& root() const { return root_; }
    // One id per AddItem call.
    const std::vector<int32_t>& ids() const { return ids_; }
    // The id of call number tag (1-based); false outside the calls.
    bool idForTag(int32_t tag, int32_t& id) const;
    // The tag of the first item with this id that a user could choose (not greyed, not a
    // separator or submenu title), searched in menu order; 0 when there is none.
    int32_t selectableTag(int32_t id) const;
    // How many submenus are open (entries go into the innermost one).
    std::size_t depth() const { return open_.size(); }
    // One line: items as text=id with (ticked), (greyed), a separator as "-", a submenu as
    // text[ ... ].
    std::string describe() const;

private:
    std::vector<Entry>& current();

    std::vector<Entry> root_;
    // Indexes of the open submenus, outermost first: root_[open_[0]].children[open_[1]]...
    std::vector<std::size_t> open_;
    std::vector<int32_t> ids_;
};

} // namespace kx::platform
