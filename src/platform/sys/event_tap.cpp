/*
 * Implements the mouse event tap and cursor helpers on top of host input, window-server and AppKit
 * calls. A tap owns its callback in a heap box whose address is the refcon handed to the host.
 * deliver wraps each host event in a borrowed CGEvent view and calls the boxed callback. Cursor
 * calls turn a nonzero host code into an error.
 */
#include "sys/event_tap.h"

#include <utility>

#include "host/appkit.h"
#include "host/input.h"
#include "host/window_server.h"

namespace tavro::sys::event {
namespace {

void deliver(uint32_t type, const host::InputEvent& event, void* refcon) {
    // The view only points at the host event, so it is valid for this call alone.
    CGEvent view(event);
    (*static_cast<EventTap::Callback*>(refcon))(type, view);
}

// Zero means success; any other code is returned unchanged as the error.
Result<void, int32_t> status(int32_t code) {
    if (code != 0) return unexpected(code);
    return {};
}

}  // namespace

CGPoint CGEvent::location() const { return event_->location; }

int64_t CGEvent::integer_value_field(uint32_t field) const {
    auto it = event_->integer_fields.find(field);
    return it == event_->integer_fields.end() ? 0 : it->second;
}

uint64_t CGEvent::flags() const { return event_->flags; }

std::optional<EventTap> EventTap::create_listen_only(uint64_t mask, Callback callback) {
    // The box gives the callback a fixed address for the refcon, and the Registration takes
    // ownership of it, so the callback lives as long as the tap.
    auto box = std::make_unique<Callback>(std::move(callback));
    uint64_t id =
        host::input::tap_create(host::input::kSessionEventTap, host::input::kHeadInsertEventTap,
                                host::input::kTapOptionListenOnly, mask, &deliver, box.get());
    // An id of 0 means the host refused the tap.
    if (id == 0) return std::nullopt;
    return EventTap(Registration(id, std::move(box), &host::input::tap_remove));
}

void EventTap::add_to_current_run_loop() {
    host::input::tap_add_source_to_current_loop(registration_.id());
}

void EventTap::enable() { host::input::tap_enable(registration_.id(), true); }

std::optional<int32_t> key_focus_pid() {
    host::window_server::ProcessSerialNumber psn;
    if (host::window_server::key_focus_process(&psn) != 0) return std::nullopt;
    int32_t pid = 0;
    if (host::window_server::pid_for_psn(psn, &pid) != 0) return std::nullopt;
    return pid;
}

std::optional<window_server::WindowServerId> window_number_at_point(CGPoint bottom_left) {
    uint32_t number = host::appkit::window_number_at_point(bottom_left, 0);
    if (number == 0) return std::nullopt;
    return window_server::WindowServerId(number);
}

Result<void, int32_t> warp_mouse_cursor_position(CGPoint point) {
    return status(host::input::warp_cursor(point));
}

Result<void, int32_t> display_hide_cursor(uint32_t display) {
    return status(host::input::hide_cursor(display));
}

Result<void, int32_t> display_show_cursor(uint32_t display) {
    return status(host::input::show_cursor(display));
}

}  // namespace tavro::sys::event
