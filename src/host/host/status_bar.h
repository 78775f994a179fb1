#pragma once

// The system status bar on the simulated platform: status items with a button (title, image) and
// a menu of items (title, tag, enabled, hidden, key equivalent, action). The platform layer builds
// and retitles them on the main thread; tests and the scripted server read them back as snapshots
// and click their items the way a user would (a disabled, hidden or separator item does nothing).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"

namespace tavro::host::status_bar {

using ItemId = std::uint64_t;
using MenuItemId = std::uint64_t;

// The image of a status item's button: which drawing, its size and whether it is a template
// (drawn in the menu bar's own colour).
struct Image {
    std::string drawing{};
    CGSize size{};
    bool is_template = false;
    bool operator==(const Image&) const = default;
};

// A menu item's action; called on the main thread with the clicked item as the sender.
using Action = std::function<void(MenuItemId sender)>;

struct MenuItemSpec {
    std::string title{};
    std::int64_t tag = 0;
    std::string key_equivalent{};
    Action action{};  // empty: the item has no action
};

// ---- The platform's calls (main thread only) ----

// A new item of the given length in the system status bar; the newest is shown leftmost.
ItemId new_status_item(double length);
// Takes the item (with its menu) out of the status bar; unknown ids are ignored.
void remove_status_item(ItemId item);
// Whether the item has a button (it normally has).
bool has_button(ItemId item);
void set_button_title(ItemId item, std::string title);
void set_button_image(ItemId item, Image image);
// Gives the item its menu: the menu's title, whether it enables items by itself, and its items
// in order (each made with new_menu_item or new_separator).
void set_menu(ItemId item, std::string title, bool autoenables_items,
              std::vector<MenuItemId> items);
MenuItemId new_menu_item(MenuItemSpec spec);
MenuItemId new_separator();
std::int64_t tag(MenuItemId item);
void set_title(MenuItemId item, std::string title);
void set_enabled(MenuItemId item, bool enabled);
void set_hidden(MenuItemId item, bool hidden);

// ---- Reading and playing the user ----

struct MenuItemSnapshot {
    bool separator = false;
    std::string title{};
    std::int64_t tag = 0;
    bool enabled = true;
    bool hidden = false;
    std::string key_equivalent{};
    bool has_action = false;
    bool operator==(const MenuItemSnapshot&) const = default;
};

struct StatusItemSnapshot {
    ItemId id = 0;
    double length = 0;
    bool has_button = true;
    std::string button_title{};
    std::optional<Image> image{};
    std::string menu_title{};
    bool autoenables_items = true;
    std::vector<MenuItemSnapshot> menu{};
};

// The items in the status bar, oldest first.
std::vector<StatusItemSnapshot> items();
// Clicks the first visible item with this title in the item's menu, as a user would: the action
// runs (on the calling thread, which plays the main thread) only when the item is enabled and has
// one. False when nothing ran.
bool click(ItemId item, std::string_view title);
// The same for the item with this tag.
bool click_tag(ItemId item, std::int64_t tag);

// An empty status bar; new items get a button.
void reset();
// Items made from now on have no button (a platform that hands out a bare item).
void set_buttons_available(bool available);

}  // namespace tavro::host::status_bar
