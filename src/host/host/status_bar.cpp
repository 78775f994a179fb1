/*
 * Keeps the simulated status bar in one process-wide Bar guarded by a single mutex. Status items,
 * keyed by id, hold their button state and an ordered list of menu item ids, while the menu items
 * themselves live in a separate map. The platform calls create status items and menu items, then
 * attach menu items to a status item with set_menu. items() joins the two maps into snapshots.
 * click and click_tag find a menu entry under the lock and run its action after releasing it.
 */
#include "host/status_bar.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "common/fatal.h"
#include "host/appkit.h"

namespace tavro::host::status_bar {
namespace {

struct MenuItem {
    bool separator = false;
    MenuItemSpec spec{};
    bool enabled = true;
    bool hidden = false;
};

struct StatusItem {
    StatusItemSnapshot shown{};  // its menu left empty: the items are kept apart
    std::vector<MenuItemId> menu{};
};

struct Bar {
    std::mutex mutex{};
    std::map<ItemId, StatusItem> items{};  // ids grow, so this is creation order
    std::map<MenuItemId, MenuItem> menu_items{};
    // Both status items and menu items take their ids from this one counter, so an id names at
    // most one of either. reset() leaves it as it is, so ids keep growing across resets.
    ItemId next_id = 1;
    // Read only when a status item is created, so changing it affects only items made afterwards.
    bool buttons_available = true;
};

Bar& bar() {
    static Bar b;
    return b;
}

// Aborts through TAVRO_CHECK on an unknown id instead of returning null; callers that must
// tolerate unknown ids look the item up themselves.
StatusItem& item_of(Bar& b, ItemId item) {
    auto found = b.items.find(item);
    TAVRO_CHECK(found != b.items.end(), "status item {} is not in the status bar", item);
    return found->second;
}

MenuItem& menu_item_of(Bar& b, MenuItemId item) {
    auto found = b.menu_items.find(item);
    TAVRO_CHECK(found != b.menu_items.end(), "no menu item {}", item);
    return found->second;
}

// One change to the button of a status item, under the lock.
template <class F>
void change_button(ItemId item, F change) {
    appkit::check_main_thread("NSStatusBarButton");
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    auto& shown = item_of(b, item).shown;
    // A status item made while buttons were unavailable has no button, and changing it is fatal
    // rather than ignored.
    TAVRO_CHECK(shown.has_button, "status item {} has no button", item);
    change(shown);
}

// One change to one menu item, under the lock.
template <class F>
void change_menu_item(MenuItemId id, F change) {
    appkit::check_main_thread("NSMenuItem");
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    change(menu_item_of(b, id));
}

// The item is only stored here; it shows in no menu until set_menu lists its id.
MenuItemId add_menu_item(MenuItem item) {
    appkit::check_main_thread("NSMenuItem");
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    MenuItemId id = b.next_id++;
    b.menu_items.emplace(id, std::move(item));
    return id;
}

// Walks the status item's menu in order and stops at the first entry that is neither a separator
// nor hidden and matches. If that entry is disabled or has no action, the click fails without
// trying later matches. An unknown status item gives false rather than aborting.
template <class Match>
bool click_where(ItemId item, Match match) {
    Action action{};
    MenuItemId sender = 0;
    {
        auto& b = bar();
        std::lock_guard lock(b.mutex);
        auto found = b.items.find(item);
        if (found == b.items.end()) return false;
        for (MenuItemId id : found->second.menu) {
            const MenuItem& entry = menu_item_of(b, id);
            if (entry.separator || entry.hidden || !match(entry.spec)) continue;
            if (!entry.enabled || !entry.spec.action) return false;
            action = entry.spec.action;
            sender = id;
            break;
        }
    }
    // Still empty when no visible entry matched, including for an empty menu.
    if (!action) return false;
    // Outside the lock: the action may retitle items.
    action(sender);
    return true;
}

}  // namespace

ItemId new_status_item(double length) {
    appkit::check_main_thread("NSStatusBar");
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    ItemId id = b.next_id++;
    b.items.emplace(
        id, StatusItem{.shown = {.id = id, .length = length, .has_button = b.buttons_available}});
    return id;
}

void remove_status_item(ItemId item) {
    appkit::check_main_thread("NSStatusBar");
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    auto found = b.items.find(item);
    if (found == b.items.end()) return;
    // The item's menu entries are erased with it; menu items created but never attached to this
    // item stay in the map.
    for (MenuItemId id : found->second.menu) b.menu_items.erase(id);
    b.items.erase(found);
}

bool has_button(ItemId item) {
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    return item_of(b, item).shown.has_button;
}

void set_button_title(ItemId item, std::string title) {
    change_button(item, [&](StatusItemSnapshot& shown) { shown.button_title = std::move(title); });
}

void set_button_image(ItemId item, Image image) {
    change_button(item, [&](StatusItemSnapshot& shown) { shown.image = std::move(image); });
}

void set_menu(ItemId item, std::string title, bool autoenables_items,
              std::vector<MenuItemId> items) {
    appkit::check_main_thread("NSMenu");
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    auto& entry = item_of(b, item);
    // Every new id is checked first, so an unknown id aborts before the old menu or title is
    // touched.
    for (MenuItemId id : items) menu_item_of(b, id);
    // Menu items dropped from the menu are erased for good. Ids kept in the new list survive, and
    // items that were never in this menu are not affected.
    for (MenuItemId id : entry.menu) {
        if (std::find(items.begin(), items.end(), id) == items.end()) b.menu_items.erase(id);
    }
    entry.shown.menu_title = std::move(title);
    entry.shown.autoenables_items = autoenables_items;
    entry.menu = std::move(items);
}

MenuItemId new_menu_item(MenuItemSpec spec) {
    return add_menu_item(MenuItem{.spec = std::move(spec)});
}

MenuItemId new_separator() { return add_menu_item(MenuItem{.separator = true}); }

std::int64_t tag(MenuItemId item) {
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    return menu_item_of(b, item).spec.tag;
}

void set_title(MenuItemId item, std::string title) {
    change_menu_item(item, [&](MenuItem& m) { m.spec.title = std::move(title); });
}

void set_enabled(MenuItemId item, bool enabled) {
    change_menu_item(item, [&](MenuItem& m) { m.enabled = enabled; });
}

void set_hidden(MenuItemId item, bool hidden) {
    change_menu_item(item, [&](MenuItem& m) { m.hidden = hidden; });
}

std::vector<StatusItemSnapshot> items() {
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    std::vector<StatusItemSnapshot> out;
    for (const auto& [id, entry] : b.items) {
        // Appends a view of each menu entry in the item's own order; has_action only tells whether
        // an action is set.
        StatusItemSnapshot snap = entry.shown;
        for (MenuItemId item : entry.menu) {
            const MenuItem& m = menu_item_of(b, item);
            snap.menu.push_back({.separator = m.separator,
                                 .title = m.spec.title,
                                 .tag = m.spec.tag,
                                 .enabled = m.enabled,
                                 .hidden = m.hidden,
                                 .key_equivalent = m.spec.key_equivalent,
                                 .has_action = static_cast<bool>(m.spec.action)});
        }
        out.push_back(std::move(snap));
    }
    return out;
}

bool click(ItemId item, std::string_view title) {
    return click_where(item, [&](const MenuItemSpec& spec) { return spec.title == title; });
}

bool click_tag(ItemId item, std::int64_t tag) {
    return click_where(item, [&](const MenuItemSpec& spec) { return spec.tag == tag; });
}

// Clears every item and menu item and restores buttons for new items; like the other reading and
// test calls, it has no main-thread check.
void reset() {
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    b.items.clear();
    b.menu_items.clear();
    b.buttons_available = true;
}

void set_buttons_available(bool available) {
    auto& b = bar();
    std::lock_guard lock(b.mutex);
    b.buttons_available = available;
}

}  // namespace tavro::host::status_bar
