#pragma once

// The status actor: owns the status icon and its menu on the main thread, retitles the menu from
// the management state, the update status and the configuration, and shows the number of the
// active space on the icon.
//
//   auto status = Status(config, std::move(events_rx), wm_tx, updater.sender());
//   ... join(std::move(status).run(), ...)   // among the main-thread actors

#include <memory>
#include <optional>

#include "actor/actor.h"
#include "actor/status/event.h"
#include "actor/updater/request.h"
#include "actor/updater/status.h"
#include "actor/wm_controller/wm_event.h"
#include "config/config.h"
#include "sys/executor.h"
#include "ui/status_bar.h"

namespace tavro::actor::status {

class Status {
public:
    // Applies the configuration, which makes the icon when it is enabled.
    Status(std::shared_ptr<const config::Config> config, Receiver<Event> events_rx,
           Sender<wm_controller::WmEvent> wm_tx, updater::RequestSender updater_tx);
    Status(Status&&) noexcept = default;
    Status& operator=(Status&&) noexcept = default;

    // Handles each event in its span until the queue is closed; the icon then goes away.
    sys::executor::Task<void> run() &&;
    void handle_event(Event event);

    // Present exactly while the configuration enables the icon.
    const ui::status_bar::StatusIcon* icon() const { return icon_.get(); }

private:
    static sys::executor::Task<void> run_loop(Status self);
    void apply_config();
    void update_space();
    void show_update_status();
    void show_global_enabled();
    void show_space_enabled();

    updater::RequestSender updater_tx_;
    std::optional<updater::UpdateStatus> update_status_;
    // The last management state reported, so that a rebuilt icon shows it too; none until the
    // first report.
    std::optional<bool> global_enabled_;
    std::optional<bool> space_enabled_;
    std::shared_ptr<const config::Config> config_;
    Receiver<Event> events_rx_;
    Sender<wm_controller::WmEvent> wm_tx_;
    std::unique_ptr<ui::status_bar::StatusIcon> icon_;
};

}  // namespace tavro::actor::status
