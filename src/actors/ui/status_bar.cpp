/*
 * Puts the app's item in the system status bar, with an icon drawn from SVG and a menu whose
 * actionable items all call one shared MenuHandler. The handler turns an item's tag into a command
 * for the window manager controller or an install request for the updater. It can also open the
 * documentation page in the browser. The constructor keeps the ids of the items whose titles
 * change later, and Item wraps such an id for the setters.
 */
#include "ui/status_bar.h"

#include <vector>

#include "common/version.h"
#include "host/status_bar.h"
#include "posix/open_tool.h"
#include "log/log.h"

namespace tavro::ui::status_bar {
namespace {
constexpr std::string_view kLogTarget = "tavro::ui::status_bar";

namespace bar = host::status_bar;
using actor::wm_controller::WmCmd;
using actor::wm_controller::WmEvent;

}  // namespace

// Three tiles in a frame: black and grey, drawn in the menu bar's colour as a template.
const std::string_view kMonochromeIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">)"
    R"(<rect x="32" y="32" width="448" height="448" rx="64" fill="#000"/>)"
    R"(<rect x="80" y="80" width="168" height="352" rx="24" fill="#fff"/>)"
    R"(<rect x="264" y="80" width="168" height="168" rx="24" fill="#888"/>)"
    R"(<rect x="264" y="264" width="168" height="168" rx="24" fill="#fff"/>)"
    R"(</svg>)";

// Same shapes as the monochrome icon with its own colours; it is not drawn as a template.
const std::string_view kColorIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">)"
    R"(<rect x="32" y="32" width="448" height="448" rx="64" fill="#1d2a44"/>)"
    R"(<rect x="80" y="80" width="168" height="352" rx="24" fill="#4fb3ff"/>)"
    R"(<rect x="264" y="80" width="168" height="168" rx="24" fill="#ffb347"/>)"
    R"(<rect x="264" y="264" width="168" height="168" rx="24" fill="#7ad67a"/>)"
    R"(</svg>)";

// Each event is built where its command is known: passing the command through a by-value helper
// makes GCC 12 at -O3 warn of a read of a variant index that is never unset (-Wmaybe-uninitialized).
void MenuHandler::handle_action(std::int64_t tag) const {
    TAVRO_DEBUG("Menu action received with tag: {}", tag);
    // Every case returns after its single action, so only an unmatched tag reaches the warning.
    switch (tag) {
    case kQuitTag:
        TAVRO_DEBUG("Sending SaveAndExit command");
        wm_tx_.send(WmEvent::Command{WmCmd::SaveAndExit{}});
        return;
    case kToggleGlobalTag:
        TAVRO_DEBUG("Sending ToggleGlobalEnabled command");
        wm_tx_.send(WmEvent::Command{WmCmd::ToggleGlobalEnabled{}});
        return;
    case kToggleSpaceTag:
        TAVRO_DEBUG("Sending ToggleSpaceActivated command");
        wm_tx_.send(WmEvent::Command{WmCmd::ToggleSpaceActivated{}});
        return;
    case kDocumentationTag:
        TAVRO_DEBUG("Opening docs in browser");
        // A failed open is logged and the click is otherwise ignored.
        if (auto opened = posix::open_tool::open_url(kDocumentationAddress); !opened) {
            TAVRO_ERROR("Failed to open documentation: {}", opened.error());
        }
        return;
    case kUpdateTag:
        TAVRO_DEBUG("Requesting update install");
        // send fails when the updater is not running, and the click is then only logged.
        if (!updater_tx_.send(actor::updater::Request::Install{})) {
            TAVRO_ERROR("Updater is not running");
        }
        return;
    default: TAVRO_WARN("Unknown tag: {}", tag);
    }
}

StatusIcon::StatusIcon(const config::StatusIconExperimental& settings, actor::Sender<WmEvent> wm_tx,
                       actor::updater::RequestSender updater_tx) {
    status_item_ = bar::new_status_item(-1.0);  // variable length
    if (bar::has_button(status_item_)) {
        // The image is 16 by 16 points and is a template only when monochrome, so the menu bar
        // tints it; without a button no image is set.
        bool color = settings.color;
        bar::set_button_image(
            status_item_,
            bar::Image{std::string(color ? kColorIcon : kMonochromeIcon), CGSize{16, 16}, !color});
    }

    // The menu holds the handler through its items' actions: it lives as long as they do.
    auto handler = std::make_shared<const MenuHandler>(std::move(wm_tx), std::move(updater_tx));
    // Each action captures the shared handler by value, so the handler stays alive while any menu
    // item holds an action; the tag sent is read back from the clicked item.
    auto item = [&](std::string title, Tag tag) {
        return bar::new_menu_item(bar::MenuItemSpec{
            .title = std::move(title),
            .tag = tag,
            .key_equivalent = "",
            .action =
                [handler](bar::MenuItemId sender) { handler->handle_action(bar::tag(sender)); },
        });
    };
    space_item_ = item("Enable Space", kToggleSpaceTag);
    // The version line has no action and is disabled, so it only shows the version.
    auto version = bar::new_menu_item({.title = fmt::format("Tavro v{}", kVersion)});
    bar::set_enabled(version, false);
    // The update item starts with no title and hidden; the status actor titles and shows it later.
    update_item_ = item("", kUpdateTag);
    bar::set_hidden(update_item_, true);
    auto docs = item("Documentation", kDocumentationTag);
    toggle_item_ = item("Enable Tavro", kToggleGlobalTag);
    auto quit = item("Quit", kQuitTag);
    // Auto-enabling is off so the enabled states set here are kept; the items appear in the list's
    // order, separators included.
    bar::set_menu(status_item_, "Tavro", /*autoenables_items=*/false,
                  {space_item_, bar::new_separator(), version, update_item_, docs,
                   bar::new_separator(), toggle_item_, quit});
}

StatusIcon::~StatusIcon() {
    TAVRO_DEBUG("Removing menu bar icon");
    bar::remove_status_item(status_item_);
}

void StatusIcon::set_text(const std::string& text) {
    // Without a button there is nothing to title, so this warns and leaves the item unchanged.
    if (!bar::has_button(status_item_)) {
        TAVRO_WARN("Could not get button from status item");
        return;
    }
    bar::set_button_title(status_item_, text);
}

void StatusIcon::Item::set_title(std::string title) const { bar::set_title(id, std::move(title)); }
void StatusIcon::Item::set_enabled(bool enabled) const { bar::set_enabled(id, enabled); }
void StatusIcon::Item::set_hidden(bool hidden) const { bar::set_hidden(id, hidden); }

}  // namespace tavro::ui::status_bar
