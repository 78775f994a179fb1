/*
 * Keeps the status-bar icon in step with incoming events. handle_event updates the cached
 * management flags, the update status or the configuration, then repaints only the affected part
 * of the menu through the show_ and update_ helpers. apply_config decides whether an icon exists
 * and builds a new one when needed. Every helper returns early while icon_ is null, so the cached
 * state still advances with no icon and is replayed when one is made. run moves the actor into its
 * coroutine, which ends when the queue closes.
 */
#include "actor/status/status.h"

#include <chrono>
#include <utility>

#include <fmt/chrono.h>

#include "common/overloaded.h"
#include "log/log.h"
#include "sys/screen.h"

namespace tavro::actor::status {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::status";

// Builds the title of the update item. For example, Available{0.3.0} gives "Update to Tavro
// v0.3.0…", ending in an ellipsis character.
std::string update_title(const updater::UpdateStatus& status) {
    using S = updater::UpdateStatus;
    return std::visit(Overloaded{
                          [](const S::Available& s) {
                              return fmt::format("Update to Tavro v{}\u2026", s.version);
                          },
                          [](const S::Installing& s) {
                              return fmt::format("Installing Tavro v{}\u2026", s.version);
                          },
                          [](const S::Failed& s) {
                              return fmt::format("Update to Tavro v{} failed; try again\u2026",
                                                 s.version);
                          },
                      },
                      status.value);
}

}  // namespace

Status::Status(std::shared_ptr<const config::Config> config, Receiver<Event> events_rx,
               Sender<wm_controller::WmEvent> wm_tx, updater::RequestSender updater_tx)
    : updater_tx_(std::move(updater_tx)),
      config_(std::move(config)),
      events_rx_(std::move(events_rx)),
      wm_tx_(std::move(wm_tx)) {
    // apply_config has already built the icon when it is enabled. No management state has been
    // reported yet, so only here is the toggle retitled Pause Tavro and the space item enabled.
    apply_config();
    if (icon_) {
        icon_->toggle_item().set_title("Pause Tavro");
        icon_->space_item().set_enabled(true);
    }
}

sys::executor::Task<void> Status::run() && { return run_loop(std::move(*this)); }

// Takes the actor by value so the coroutine frame owns it. Once recv yields nothing the loop ends
// and self is destroyed, which removes the icon.
sys::executor::Task<void> Status::run_loop(Status self) {
    while (true) {
        auto received = co_await self.events_rx_.recv();
        if (!received) break;
        auto entered = received->span.enter();
        self.handle_event(std::move(received->message));
    }
}

void Status::handle_event(Event event) {
    auto span = TAVRO_INFO_SPAN("handle_event", log::field("event", event));
    auto entered = span.enter();
    // Both space events ignore their payload; update_space reads the active space number again
    // from the system.
    std::visit(Overloaded{
                   [&](Event::SpaceChanged&) { update_space(); },
                   [&](Event::FocusedScreenChanged&) { update_space(); },
                   [&](Event::GlobalEnabledChanged& e) {
                       global_enabled_ = e.enabled;
                       show_global_enabled();
                   },
                   [&](Event::SpaceEnabledChanged& e) {
                       space_enabled_ = e.enabled;
                       show_space_enabled();
                   },
                   [&](Event::ConfigUpdated& e) {
                       const auto& old_icon = config_->settings.experimental.status_icon;
                       const auto& new_icon = e.config->settings.experimental.status_icon;
                       // A new drawing or number setting needs a new icon.
                       if (old_icon.space_index != new_icon.space_index ||
                           old_icon.color != new_icon.color || old_icon.enable != new_icon.enable) {
                           // Dropping the icon here makes apply_config build a fresh one;
                           // otherwise the existing icon is kept and only retitled.
                           icon_.reset();
                       }
                       config_ = std::move(e.config);
                       apply_config();
                   },
                   [&](Event::UpdateStatusChanged& e) {
                       update_status_ = std::move(e.status);
                       show_update_status();
                   },
               },
               event.value);
}

void Status::apply_config() {
    // Taking the icon out leaves icon_ null, so in the disabled branch both update calls return at
    // once.
    auto icon = std::move(icon_);
    if (!config_->settings.status_icon.enable) {
        update_space();
        show_update_status();
        return;  // the taken icon goes, and with it the item in the status bar
    }
    bool built = !icon;
    if (built) {
        icon = std::make_unique<ui::status_bar::StatusIcon>(
            config_->settings.experimental.status_icon, wm_tx_, updater_tx_);
    }
    icon_ = std::move(icon);
    update_space();
    show_update_status();
    if (built) {
        // A new icon starts with the creation titles; it must show the management state already
        // reported, or a toggle would say the opposite of what a click does.
        if (global_enabled_) show_global_enabled();
        if (space_enabled_) show_space_enabled();
    }
}

void Status::update_space() {
    if (!icon_) return;
    if (!config_->settings.experimental.status_icon.space_index) {
        icon_->set_text("");
        return;
    }
    auto started = std::chrono::steady_clock::now();
    auto number = sys::screen::get_active_space_number();
    // Only the platform query is timed, in microseconds as a double, and the time is traced as the
    // time field.
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
    TAVRO_TRACE(log::Fields{log::field("time", took)}, "get_active_space_number");
    icon_->set_text(number ? fmt::format("{}", *number) : "");
}

void Status::show_update_status() {
    if (!icon_) return;
    auto item = icon_->update_item();
    // None hides the item and leaves its last title in place.
    if (!update_status_) {
        item.set_hidden(true);
        return;
    }
    item.set_title(update_title(*update_status_));
    // The item is disabled only while the status is Installing; Available and Failed stay
    // clickable.
    item.set_enabled(!update_status_->get<updater::UpdateStatus::Installing>());
    item.set_hidden(false);
}

void Status::show_global_enabled() {
    if (!icon_) return;
    // Callers reach this only once global_enabled_ holds a value: the event handler sets it first,
    // and apply_config checks it.
    bool on = *global_enabled_;
    icon_->toggle_item().set_title(on ? "Pause Tavro" : "Resume Tavro");
    icon_->space_item().set_enabled(on);
}

void Status::show_space_enabled() {
    if (!icon_) return;
    icon_->space_item().set_title(*space_enabled_ ? "Stop Managing Space" : "Start Managing Space");
}

}  // namespace tavro::actor::status
