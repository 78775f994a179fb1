#pragma once

// Global mouse input: a listen-only event tap on the login session's events, the events it
// delivers, the window under the pointer, the process with keyboard focus, and the cursor (warp,
// hide, show). Main thread only; the tap delivers on the run loop
// its source is added to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "sys/executor.h"
#include "sys/geometry.h"
#include "sys/registration.h"
#include "sys/window_server.h"

namespace tavro::host {
struct InputEvent;
}

namespace tavro::sys::event {

// Never ready: `co_await Pending()` waits for ever, for a main-thread actor whose work is done by
// callbacks on the run loop and whose task only keeps it alive.
class Pending : public executor::PollAwaiter<Pending> {
public:
    bool poll(const executor::Waker&) override { return false; }
    void take() {}
};

// One tapped event, lent to the callback for the call.
class CGEvent {
public:
    explicit CGEvent(const host::InputEvent& event) : event_(&event) {}
    // Global top-left coordinates.
    CGPoint location() const;
    // 0 for a field the event does not carry.
    int64_t integer_value_field(uint32_t field) const;
    uint64_t flags() const;

private:
    const host::InputEvent* event_;
};

// A listen-only tap at the session's event-tap location, inserted at the head: events pass on
// unchanged. Dropping it removes the tap and its run-loop source.
class EventTap {
public:
    using Callback = std::function<void(uint32_t type, const CGEvent& event)>;

    // Creates the tap for the event types of the mask (bit n: type n); none when the platform
    // refuses.
    static std::optional<EventTap> create_listen_only(uint64_t mask, Callback callback);

    // Adds the tap's source to the current thread's run loop, then lets events through.
    void add_to_current_run_loop();
    void enable();

private:
    explicit EventTap(Registration<Callback> registration)
        : registration_(std::move(registration)) {}

    Registration<Callback> registration_;
};

// The process that has keyboard focus (SLPSGetKeyFocusProcess, then GetProcessPID); none when
// either call fails.
std::optional<int32_t> key_focus_pid();

// The topmost window under a point given in bottom-left coordinates, of any layer (AppKit's
// windowNumberAtPoint:belowWindowWithWindowNumber: with 0; main thread only); none when there is
// no window there.
std::optional<window_server::WindowServerId> window_number_at_point(CGPoint bottom_left);

// The cursor; each failure is the platform's error code.
Result<void, int32_t> warp_mouse_cursor_position(CGPoint point);
Result<void, int32_t> display_hide_cursor(uint32_t display);
Result<void, int32_t> display_show_cursor(uint32_t display);

}  // namespace tavro::sys::event
