#pragma once

// The raise manager: carries out raise orders one sequence at a time. Every group but the one
// holding the window to focus goes out at once; the focus group follows when the others have
// been reported (or have run out of time), with the window to focus last, and the cursor moves to
// the order's point. A sequence whose raises take longer than 250 ms is cut short through a
// time-out that travels through the reactor and back. It runs on the reactor thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "actor/actor.h"
#include "actor/mouse/request.h"
#include "actor/raise/event.h"
#include "actor/reactor/event.h"
#include "sys/deadline_clock.h"
#include "sys/executor.h"
#include "sys/geometry.h"
#include "sys/timer.h"

namespace tavro::actor::raise {

using Duration = std::chrono::nanoseconds;
// A moment of the platform clock (sys::clock::now), in whole nanoseconds so that time-outs
// compare exactly.
using Instant = std::chrono::nanoseconds;

Instant platform_now();
// A reading of the platform clock as an instant, and the first reading that counts as the
// instant.
Instant to_instant(double clock_seconds);
double clock_seconds_at(Instant instant);

// How long the raises sent since a sequence started (or last timed out) may take.
inline constexpr Duration kRaiseTimeout = std::chrono::milliseconds(250);

// The group held back until everything else is raised.
struct FocusGroup {
    std::vector<WindowId> windows;  // the window to focus last
    int32_t pid = 0;
    std::optional<CGPoint> warp;  // where to move the cursor once it is sent
};

// The sequence being carried out.
struct ActiveSequence {
    std::map<int32_t, app::AppThreadHandle> app_handles;
    std::set<WindowId> pending;  // raises sent and not yet reported
    Instant started{};           // the start, or the last time-out
    uint64_t sequence_id = 0;
    sys::executor::CancellationToken token;  // given to every raise sent since `started`
    std::optional<FocusGroup> focus_group;
    bool timed_out = false;  // the time-out went to the reactor and has not come back
};

// Two orders are the same when their groups and their window to focus (with its point) are;
// the application handles take no part.
bool is_identical(const RaiseRequest& a, const RaiseRequest& b);

// The group of an order held back to go last: the first that holds the window to focus; none
// without one. Every other group goes out at once.
std::optional<size_t> focus_group_index(const RaiseRequest& request);

class RaiseManager {
public:
    // The timer is created disarmed on the current thread's run loop. The reactor's queue is not
    // kept open by the manager: a time-out finds it only while another sender keeps it.
    RaiseManager(Receiver<Event> events, Sender<reactor::Event> reactor_tx,
                 std::optional<Sender<mouse::Request>> mouse_tx);

    // Handles events and time-outs until the queue closes.
    static sys::executor::Task<void> run(RaiseManager manager);

    // Takes one event, then moves the sequences on as far as they go.
    void handle_message(Event event);
    // Turns the oldest queued order into the active sequence (unless it finishes at once).
    void start_new_sequence();
    // Sends the focus group once nothing else is pending, or ends the sequence; true when it did
    // either.
    bool process_active_sequence();
    // The timer fired: tells the reactor when the active sequence has run out of time.
    void on_timer();
    // How long until the timer must fire: what is left of the active sequence's time, or nothing
    // (never) when there is no sequence or its time-out is on its way.
    std::optional<Duration> time_left() const;
    // When the timer must fire: the active sequence's time-out, unless it is on its way.
    std::optional<Instant> time_out_due() const;

    const std::optional<ActiveSequence>& active() const { return active_; }
    // Queued orders with their sequence ids.
    const std::deque<std::pair<uint64_t, RaiseRequest>>& queue() const { return queue_; }
    uint64_t next_sequence_id() const { return next_sequence_id_; }

private:
    // Arms the timer for the time-out (or never), dropping a firing not taken yet.
    void rearm();
    // Tells the reactor that a raise of the sequence could not be sent, as an application
    // reports one it could not carry out: the reactor counts what went out before the focus raise.
    void report_unsent(std::vector<WindowId> windows, uint64_t sequence_id, app::Quiet quiet);

    std::deque<std::pair<uint64_t, RaiseRequest>> queue_;
    // Orders are numbered as they arrive, so the reactor, their only sender, knows each one's
    // sequence id by counting what it sent.
    uint64_t next_sequence_id_ = 1;
    std::optional<Sender<mouse::Request>> mouse_tx_;
    std::optional<ActiveSequence> active_;

    Receiver<Event> events_;
    // Weak: the reactor's queue and this one each wait for the other's end to close, so a strong
    // sender here would keep both loops (and the reactor thread) alive for ever.
    WeakSender<reactor::Event> reactor_tx_;
    sys::timer::Timer timer_;
};

}  // namespace tavro::actor::raise
