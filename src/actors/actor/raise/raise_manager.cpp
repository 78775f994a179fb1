/*
 * Runs raise orders one sequence at a time. A task selects between the event queue and a timer,
 * handles each message, then rearms the timer. Orders are numbered on arrival and queued, and an
 * order identical to the last queued one is merged into it. Starting a sequence sends every
 * background group to its application at once. The focus group is held back until all those raises
 * are reported done or failed, then sent together with an optional cursor warp. A sequence ends
 * when nothing is pending. Times are integer nanosecond instants converted from the clock's double
 * seconds.
 */
#include "actor/raise/raise_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/chrono.h>

#include "actor/reactor/printed.h"
#include "common/debug.h"
#include "common/fatal.h"
#include "common/overloaded.h"
#include "log/log.h"

namespace tavro::actor::raise {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::raise";

using app::Quiet;
using app::Request;

// A pid's handle in the order's map, or nothing.
const app::AppThreadHandle* handle_for(const std::map<int32_t, app::AppThreadHandle>& handles,
                                       int32_t pid) {
    auto it = handles.find(pid);
    return it == handles.end() ? nullptr : &it->second;
}

// Converted only so the elapsed time prints in milliseconds.
std::chrono::duration<double, std::milli> as_millis(Duration d) { return d; }

}  // namespace

Instant platform_now() { return to_instant(sys::clock::now()); }

// Rounded to the nearest nanosecond; for example, 1.5 seconds becomes 1'500'000'000.
Instant to_instant(double clock_seconds) { return Instant(std::llround(clock_seconds * 1e9)); }

// Dividing by 1e9 can land just below the instant, and the loop steps up one representable double
// at a time until to_instant reaches it. A value that rounds back exactly, such as a count of 1e9
// giving 1.0, needs no steps.
double clock_seconds_at(Instant instant) {
    double seconds = static_cast<double>(instant.count()) / 1e9;
    // The first clock reading that counts as this instant, so that a timer fired then finds it
    // reached.
    while (to_instant(seconds) < instant)
        seconds = std::nextafter(seconds, std::numeric_limits<double>::infinity());
    return seconds;
}

// Application handles are not compared, so a merged order keeps the handles of the one already
// queued.
bool is_identical(const RaiseRequest& a, const RaiseRequest& b) {
    return a.raise_windows == b.raise_windows && a.focus_window == b.focus_window;
}

// Returns the first group containing the focus window, or nothing when there is no focus window or
// no group holds it.
std::optional<size_t> focus_group_index(const RaiseRequest& request) {
    if (!request.focus_window) return std::nullopt;
    const WindowId focus = request.focus_window->first;
    for (size_t i = 0; i < request.raise_windows.size(); ++i) {
        const auto& group = request.raise_windows[i];
        if (std::find(group.begin(), group.end(), focus) != group.end()) return i;
    }
    return std::nullopt;
}

// The reactor sender is kept downgraded; every send first upgrades it and is skipped when that
// fails.
RaiseManager::RaiseManager(Receiver<Event> events, Sender<reactor::Event> reactor_tx,
                           std::optional<Sender<mouse::Request>> mouse_tx)
    : mouse_tx_(std::move(mouse_tx)),
      events_(std::move(events)),
      reactor_tx_(reactor_tx.downgrade()),
      timer_(sys::timer::Timer::disarmed()) {}

sys::executor::Task<void> RaiseManager::run(RaiseManager manager) {
    // Armed before the first wait, then rearmed after every wake, because handling may start,
    // finish or restart a sequence.
    manager.rearm();
    while (true) {
        auto ready = co_await sys::executor::select(manager.events_.recv(), manager.timer_.next());
        if (ready.index() == 0) {
            auto& received = std::get<0>(ready);
            // Ends with its queue: with the reactor gone no time-out could come back, and the
            // reactor thread ends only when every actor on it has.
            if (!received) break;
            auto entered = received->span.enter();
            manager.handle_message(std::move(received->message));
        } else {
            // Only this loop cancels the timer, after leaving it.
            TAVRO_CHECK(std::get<1>(ready), "raise timer ended while in use");
            manager.on_timer();
        }
        manager.rearm();
    }
    manager.timer_.cancel();
}

void RaiseManager::rearm() {
    (void)timer_.poll_next(sys::executor::Waker());
    if (auto due = time_out_due()) {
        // At the instant itself: armed as "what is left from now", a clock step between reading
        // the time left and arming would push the firing back by that step.
        timer_.set_next_fire_at(clock_seconds_at(*due));
    } else {
        // With no time-out due, the timer is set as far out as it goes, so it does not fire while
        // idle.
        timer_.set_next_fire(std::numeric_limits<std::uint64_t>::max(), 999'999'999);
    }
}

std::optional<Instant> RaiseManager::time_out_due() const {
    // Nothing is due while idle or after the current time-out has been reported and not yet
    // answered.
    if (!active_ || active_->timed_out) return std::nullopt;
    return active_->started + kRaiseTimeout;
}

std::optional<Duration> RaiseManager::time_left() const {
    auto due = time_out_due();
    if (!due) return std::nullopt;
    // Clamped at zero once the due instant has passed.
    return std::max(Duration::zero(), *due - platform_now());
}

void RaiseManager::on_timer() {
    if (!active_ || active_->timed_out) return;
    // A firing that comes early, or that is stale after a restart, is ignored; the rearm after it
    // sets the right instant.
    if (platform_now() - active_->started < kRaiseTimeout) return;
    // Marked so the time-out is reported once; the reactor's RaiseTimeout answer clears the flag
    // and restarts the clock.
    active_->timed_out = true;
    if (auto reactor = reactor_tx_.upgrade())
        reactor->send(reactor::Event::RaiseTimeout{active_->sequence_id});
}

void RaiseManager::handle_message(Event event) {
    // Reports carrying any other sequence id belong to a finished sequence and are ignored.
    auto is_active = [&](uint64_t sequence_id) {
        return active_ && active_->sequence_id == sequence_id;
    };
    std::visit(Overloaded{
                   [&](Event::RaiseRequest& e) {
                       TAVRO_DEBUG("Processing layout response with {} raise_windows",
                                   e.request.raise_windows.size());
                       // Numbered on arrival, not at the start: the reactor counts its orders.
                       const uint64_t id = next_sequence_id_++;
                       // Only the last queued order is compared, never the active one. For
                       // example, identical orders 3 and 4 arriving back to back leave one queued
                       // entry numbered 4.
                       if (!queue_.empty() && is_identical(queue_.back().second, e.request)) {
                           TAVRO_DEBUG("Dropping raise request identical to the queued one");
                           // The queued one now stands for this order too.
                           queue_.back().first = id;
                           return;
                       }
                       queue_.emplace_back(id, std::move(e.request));
                   },
                   [&](Event::RaiseCompleted& e) {
                       TAVRO_TRACE("Raise completed for {} in sequence {}", e.window_id,
                                   e.sequence_id);
                       // Erasing a window that is not pending does nothing, so duplicate reports
                       // are harmless.
                       if (is_active(e.sequence_id)) active_->pending.erase(e.window_id);
                   },
                   [&](Event::RaiseFailed& e) {
                       TAVRO_DEBUG("Raise request failed for {} in sequence {}",
                                   tavro::dbg(e.windows), e.sequence_id);
                       if (!is_active(e.sequence_id)) return;
                       for (const auto& wid : e.windows) active_->pending.erase(wid);
                   },
                   [&](Event::RaiseTimeout& e) {
                       TAVRO_TRACE("Raise sequence {} timed out", e.sequence_id);
                       if (!is_active(e.sequence_id)) return;
                       TAVRO_WARN("Sequence {} timed out, clearing pending raises: {}",
                                  e.sequence_id, tavro::dbg(active_->pending));
                       active_->pending.clear();
                       // Raises not yet under way give up; what is sent from now on gets a fresh token.
                       active_->token.cancel();
                       // Raises sent from now on, including the held focus group, use the fresh
                       // token.
                       active_->token = sys::executor::CancellationToken();
                       active_->started = platform_now();
                       active_->timed_out = false;
                   },
               },
               event.value);

    // Ending a sequence may start the next one at once, and a sequence started with nothing
    // pending moves straight on to its focus group in the next pass. The loop stops only when a
    // pass changes nothing and the queue cannot start.
    while (true) {
        bool did_something = process_active_sequence();
        if (!active_ && !queue_.empty()) {
            start_new_sequence();
            continue;
        }
        if (!did_something) break;
    }
}

void RaiseManager::start_new_sequence() {
    auto [id, request] = std::move(queue_.front());
    queue_.pop_front();
    ActiveSequence sequence;
    // Taken before the raises go out: their time counts from their sending, whatever the clock
    // does while they are sent.
    sequence.started = platform_now();
    sequence.sequence_id = id;
    sequence.app_handles = std::move(request.app_handles);

    std::optional<WindowId> focus;
    std::optional<CGPoint> warp;
    if (request.focus_window) {
        focus = request.focus_window->first;
        warp = request.focus_window->second;
    }
    const std::optional<size_t> held = focus_group_index(request);

    for (size_t i = 0; i < request.raise_windows.size(); ++i) {
        auto& group = request.raise_windows[i];
        // Empty groups are skipped, so their pid is never read.
        if (group.empty()) continue;
        if (focus) {
            auto it = std::find(group.begin(), group.end(), *focus);
            // Moving the focus window to the end of its group makes it the last of that group to
            // be raised.
            if (it != group.end()) std::iter_swap(it, group.end() - 1);
        }
        int32_t pid = group.front().pid;
        // An empty held index never equals i, so without a focus group every group is sent now.
        if (i == held) {
            sequence.focus_group = FocusGroup{std::move(group), pid, warp};
            continue;
        }
        const auto* handle = handle_for(sequence.app_handles, pid);
        if (!handle) {
            TAVRO_WARN("App not found for pid {}", pid);
            report_unsent(std::move(group), id, Quiet::Yes);
            continue;
        }
        // Background groups go out with Quiet::Yes; only the focus group is sent with Quiet::No.
        auto sent =
            handle->send(Request::Raise{group, sequence.token, sequence.sequence_id, Quiet::Yes});
        // An application thread that has ended raises nothing; nothing waits for it.
        if (sent)
            sequence.pending.insert(group.begin(), group.end());
        else
            report_unsent(std::move(group), id, Quiet::Yes);
    }
    // A focus window found in no group becomes a one-window group under its own pid.
    if (focus && !sequence.focus_group) {
        sequence.focus_group = FocusGroup{{*focus}, focus->pid, warp};
    }

    // With nothing pending and no focus, active_ stays empty, so the caller's loop moves on to the
    // next queued order.
    if (!focus && sequence.pending.empty()) return;  // nothing to wait for
    sequence.timed_out = false;
    active_ = std::move(sequence);
}

void RaiseManager::report_unsent(std::vector<WindowId> windows, uint64_t sequence_id, Quiet quiet) {
    // Not dropped silently: the reactor would wait for the report of a raise never sent.
    if (auto reactor = reactor_tx_.upgrade())
        reactor->send(reactor::Event::RaiseRequestFailed{std::move(windows), sequence_id, quiet});
}

bool RaiseManager::process_active_sequence() {
    // The focus group waits until every background raise has been reported done or failed.
    if (!active_ || !active_->pending.empty()) return false;
    // Taken out so the focus group is sent once; the next call with nothing pending then ends the
    // sequence.
    std::optional<FocusGroup> group = std::exchange(active_->focus_group, std::nullopt);
    if (group) {
        TAVRO_DEBUG(
            log::field_refs(log::field_ref("focus_window", reactor::debug_form(group->windows))),
            "");
        if (const auto* handle = handle_for(active_->app_handles, group->pid)) {
            auto sent = handle->send(
                Request::Raise{group->windows, active_->token, active_->sequence_id, Quiet::No});
            if (sent) {
                active_->pending.insert(group->windows.begin(), group->windows.end());
                TAVRO_TRACE("Focus window request sent and added to pending raises");
            } else {
                TAVRO_WARN("Failed to send focus window request");
                report_unsent(group->windows, active_->sequence_id, Quiet::No);
            }
            // The warp is sent whenever the application's handle exists, even if the raise itself
            // could not be sent.
            if (group->warp && mouse_tx_) mouse_tx_->send(mouse::Request::Warp{*group->warp});
        } else {
            report_unsent(std::move(group->windows), active_->sequence_id, Quiet::No);
        }
        // The sequence stays active until the focus raise is reported done or failed, or it times
        // out.
        if (!active_->pending.empty()) return true;
    }
    TAVRO_TRACE("Raise sequence completed after {}", as_millis(platform_now() - active_->started));
    active_.reset();
    return true;
}

}  // namespace tavro::actor::raise
