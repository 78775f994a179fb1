#pragma once

// The "reactor" thread and the reactor's event loop. The thread runs one joined task on its run
// loop: the reactor (its event loop joined with the raise manager and the animation manager), the
// space manager and the window-server actor. The event loop handles each event at the instant it was taken,
// throttles state saves to one a second (none while the user drags) and drives the scroll
// layouts' viewport springs at 120 ticks a second while one moves.

#include <chrono>
#include <memory>
#include <optional>

#include "actor/actor.h"
#include "actor/mouse/request.h"
#include "actor/reactor/event.h"
#include "actor/reactor/reactor.h"
#include "actor/space_manager/event.h"
#include "actor/space_manager/space_state.h"
#include "actor/status/event.h"
#include "actor/window_server/event.h"
#include "actor/wm_controller/wm_event.h"
#include "sys/executor.h"
#include "sys/timer.h"

namespace tavro::actor::reactor {

inline constexpr std::chrono::nanoseconds kScrollInterval{8'333'333};  // 1/120 s
inline constexpr std::chrono::seconds kSaveInterval{1};

// The platform clock (which tests replace with a manual one) as the reactor counts instants.
Instant platform_now();
// The platform clock's reading at that instant.
double clock_seconds_of(Instant instant);

// The reactor's event loop with its two timers. Built on the thread whose run loop its timers
// use; it owns the reactor and drops it when its queue closes.
class ReactorLoop {
public:
    ReactorLoop(Reactor reactor, Receiver<Event> events, SaveCheck save_check);

    // Takes events and timer firings until the queue closes; then cancels both timers, drops
    // what is still queued and drops the reactor (which closes the raise and animation queues).
    static sys::executor::Task<void> run_reactor_loop(std::unique_ptr<ReactorLoop> loop);

    // One event from the queue (the reactor's own handling is Reactor::handle_event_inner): handled
    // at `now`, then the scroll timer armed when a spring starts moving and
    // the save timer armed for a pending deadline.
    void on_event(Event event, Instant now);
    // Handles the event, then applies the save throttle.
    void handle_event_at(Event event, Instant now);
    // The save deadline came.
    void on_save_timer(Instant now);
    // Settles the springs that came to rest, lays out without animation, and keeps ticking while
    // a spring still moves.
    void on_scroll_tick(Instant now);

    Reactor& reactor() { return *reactor_; }
    bool scrolling() const { return scrolling_; }

private:
    // Whether scroll layouts are on and some viewport's spring still moves at `now`.
    bool spring_moving(Instant now) const;
    void save(Instant now);

    std::optional<Reactor> reactor_;
    Receiver<Event> events_;
    SaveCheck save_check_;
    sys::timer::Timer save_timer_;
    sys::timer::Timer scroll_timer_;
    bool scrolling_ = false;
};

// What the reactor thread is given by start-up.
struct ReactorThreadInputs {
    SharedConfig config;
    bool one = false;  // --one: only the start space is managed
    layout::LayoutManager layout;
    replay::Record record;
    std::optional<saved_state::Saver> saver;  // none when saving is off
    std::optional<space_manager::SpaceState> restored_spaces;
    Sender<group_bars::Event> group_bars_tx;
    std::optional<Sender<mouse::Request>> mouse_tx;
    std::optional<Sender<status::Event>> status_tx;
    Sender<wm_controller::WmEvent> wm_controller_tx;
    Receiver<Event> events;
    Sender<Event> events_tx;  // for the members of the thread that report to the reactor
    Receiver<space_manager::Event> space_manager_events;
    Sender<space_manager::Event> space_manager_tx;  // for the window-server actor
    Receiver<window_server::Event> window_server_events;
    // The space manager holds it only weakly, so the window-server actor ends once its outside
    // producers are gone.
    Sender<window_server::Event> window_server_tx;
    Sender<window_server::SkylightRequest> skylight_tx;
};

}  // namespace tavro::actor::reactor
