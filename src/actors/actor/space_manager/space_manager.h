#pragma once

// The space manager decides which spaces are managed. Everything the controller and the
// window-server actor mean for the reactor passes through it; it replaces the spaces it forwards
// by none wherever management is off (globally, while the login window shows, with `--one` away
// from the start space, or for a disabled space), reports its persistent state to the reactor,
// tells the controller when key bindings must be active, and keeps the status icon, the group
// bars and the mouse actor informed. It runs on the reactor thread.

#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "actor/actor.h"
#include "actor/group_bars/event.h"
#include "actor/mouse/request.h"
#include "actor/reactor/event.h"
#include "actor/space_manager/event.h"
#include "actor/space_manager/space_state.h"
#include "actor/status/event.h"
#include "actor/window_server/event.h"
#include "actor/wm_controller/wm_event.h"
#include "sys/executor.h"
#include "sys/screen.h"

namespace tavro::actor::space_manager {

using SharedConfig = std::shared_ptr<const config::Config>;

// Where the space manager's messages go.
struct Senders {
    Sender<reactor::Event> reactor;
    // Weak: the window-server actor keeps this actor's queue open, so a strong sender back would
    // keep both alive for ever; those that feed the window-server actor (application threads,
    // the notification bridge, the controller) keep its queue open while it matters.
    WeakSender<window_server::Event> window_server;
    Sender<wm_controller::WmEvent> wm_controller;
    Sender<status::Event> status;
    Sender<group_bars::Event> group_bars;
    Sender<mouse::Request> mouse;
};

class SpaceManager {
public:
    // Takes over the restored state (both sets empty and management on without one) and tells
    // the status icon whether management is on.
    SpaceManager(bool one, SharedConfig config, Senders senders,
                 std::optional<SpaceState> restored);

    // Handles events until the queue is closed and drained.
    static sys::executor::Task<void> run(SpaceManager manager, Receiver<Event> events);

    // One event, then the space state report.
    void on_event(Event event);
    void handle_event(Event event);

    bool is_space_enabled(SpaceId space) const;
    // The spaces forwarded to the reactor: one per screen, none where management is off.
    std::vector<std::optional<SpaceId>> active_spaces() const;
    // The space of the focused screen, else of the first screen.
    std::optional<SpaceId> focused_space() const;
    void handle_space_changed(std::vector<std::optional<SpaceId>> spaces);
    void send_hotkey_state();
    void send_space_enabled_status();
    void toggle_space(SpaceId space);
    void set_global_enabled(bool value);
    void request_space_refresh();
    void report_space_state();

    SpaceState space_state() const;
    bool hotkeys_active() const { return hotkeys_active_; }
    std::optional<SpaceId> start_space() const { return start_space_; }

private:
    std::vector<std::optional<SpaceId>> spaces_;
    std::vector<sys::screen::ScreenId> screens_;
    std::optional<sys::screen::ScreenId> focused_screen_;
    std::optional<SpaceState> last_reported_;
    SharedConfig config_;
    Senders tx_;
    std::unordered_set<SpaceId> disabled_spaces_;
    std::unordered_set<SpaceId> enabled_spaces_;
    std::optional<SpaceId> start_space_;
    bool one_ = false;
    bool login_window_active_ = false;
    bool expose_active_ = false;
    bool globally_enabled_ = true;
    bool hotkeys_active_ = false;
};

}  // namespace tavro::actor::space_manager
