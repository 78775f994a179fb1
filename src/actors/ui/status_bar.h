#pragma once

// The status icon in the system menu bar and its menu. Clicks on the menu reach a MenuHandler
// that sends commands to the controller or an install request to the updater; the status actor
// retitles the items. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "actor/actor.h"
#include "actor/updater/request.h"
#include "actor/wm_controller/wm_event.h"
#include "config/config.h"

namespace tavro::ui::status_bar {

// Menu item tags: what a click asks for.
enum Tag : std::int64_t {
    kQuitTag = 1,
    kToggleGlobalTag = 2,
    kToggleSpaceTag = 3,
    kDocumentationTag = 4,
    kUpdateTag = 5,
};

// The configuration reference page of the documentation site.
inline constexpr std::string_view kDocumentationAddress =
    "https://tavro.rozuvuv.org/reference/config";

// The two drawings of the icon: a monochrome one shown as a template image, and a coloured one.
extern const std::string_view kMonochromeIcon;
extern const std::string_view kColorIcon;

// The target of every actionable menu item.
class MenuHandler {
public:
    MenuHandler(actor::Sender<actor::wm_controller::WmEvent> wm_tx,
                actor::updater::RequestSender updater_tx)
        : wm_tx_(std::move(wm_tx)), updater_tx_(std::move(updater_tx)) {}

    // A click on the item with this tag.
    void handle_action(std::int64_t tag) const;

private:
    actor::Sender<actor::wm_controller::WmEvent> wm_tx_;
    actor::updater::RequestSender updater_tx_;
};

class StatusIcon {
public:
    // A new item in the system status bar with its icon and the menu, titles as at creation.
    StatusIcon(const config::StatusIconExperimental& settings,
               actor::Sender<actor::wm_controller::WmEvent> wm_tx,
               actor::updater::RequestSender updater_tx);
    // Takes the item out of the status bar; its menu and the handler go with it.
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    // The button's title (the space number); warns when the item has no button.
    void set_text(const std::string& text);

    // The items the actor retitles: the global toggle, the space item and the update item.
    struct Item {
        std::uint64_t id;
        void set_title(std::string title) const;
        void set_enabled(bool enabled) const;
        void set_hidden(bool hidden) const;
    };
    Item toggle_item() const { return {toggle_item_}; }
    Item space_item() const { return {space_item_}; }
    Item update_item() const { return {update_item_}; }

private:
    std::uint64_t status_item_ = 0;
    std::uint64_t toggle_item_ = 0;
    std::uint64_t space_item_ = 0;
    std::uint64_t update_item_ = 0;
};

}  // namespace tavro::ui::status_bar
