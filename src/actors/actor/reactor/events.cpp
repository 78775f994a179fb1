// The one frame every reactor event goes through, and the handlers of application, window and
// raise events.

#include <utility>

#include "actor/reactor/printed.h"
#include "actor/reactor/reactor.h"
#include "common/debug.h"
#include "common/overloaded.h"
#include "log/log.h"

namespace tavro::actor::reactor {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor";

// Frame reports and the mouse button are too frequent for DEBUG.
log::Level event_log_level(const Event& event) {
    const Event::Variant& v = event.value;
    bool frequent = std::holds_alternative<Event::WindowFrameChanged>(v) ||
                    std::holds_alternative<Event::MouseUp>(v) ||
                    std::holds_alternative<Event::LeftMouseDown>(v) ||
                    std::holds_alternative<Event::LeftMouseDragged>(v);
    return frequent ? log::Level::Trace : log::Level::Debug;
}

bool sizes_differ(const CGRect& a, const CGRect& b) {
    // An unordered comparison (NaN) counts as different.
    return !(a.size.width == b.size.width) || !(a.size.height == b.size.height);
}

}  // namespace

void Reactor::handle_event_inner(Event event, Instant now) {
    if (record.is_active()) record.write_event(event);

    const log::Level level = event_log_level(event);
    TAVRO_LOG(level, log::field_refs(log::field_ref("event", event)), "Event");

    event_now = now;
    const bool let_go = focus_raises.expire(now);
    std::optional<WindowId> new_main = main_window_tracker.on_event(event);
    // Not every main window the tracker yields is the user's: our own raises report back late.
    if (new_main) {
        if (focus_raises.lets_through(*new_main)) {
            focus_raises.followed(*new_main);
        } else {
            TAVRO_DEBUG(
                log::field_refs(
                    log::field_ref("window", *new_main),
                    log::field_ref("focus_raise", debug_form(focus_raises.in_flight()))),
                "Ignoring a main window our latest focus raise has not reached or has passed");
            focus_raises.held_back();
            new_main.reset();
        }
    }
    // Before the handler, so that a command starts from the window the user is on.
    const bool refocused = let_go && !new_main && bring_selection_to_main_window();

    TailInput tail;
    // One handler per variant; the application-state variants have none of their own and only
    // feed the main-window tracker above.
    Tail next = std::visit(
        Overloaded{
            [&](Event::ScreenParametersChanged& e) { return handle(e, tail, now); },
            [&](Event::SpaceChanged& e) { return handle(e, tail, now); },
            [&](Event::StartupComplete& e) { return handle(e, tail, now); },
            [&](Event::ApplicationLaunched& e) { return handle(e, tail, now); },
            [&](Event::ApplicationTerminated& e) { return handle(e, tail, now); },
            [&](Event::ApplicationThreadTerminated& e) { return handle(e, tail, now); },
            [&](Event::ApplicationActivated&) { return Tail::Run; },
            [&](Event::ApplicationDeactivated&) { return Tail::Run; },
            [&](Event::ApplicationGloballyActivated&) { return Tail::Run; },
            // The tracker never reports a main window for it, so only the layout step follows.
            [&](Event::ApplicationGloballyDeactivated&) { return Tail::Run; },
            [&](Event::ApplicationMainWindowChanged&) { return Tail::Run; },
            [&](Event::WindowsDiscovered& e) { return handle(e, tail, now); },
            [&](Event::WindowCreated& e) { return handle(e, tail, now); },
            [&](Event::WindowsOnScreenUpdated& e) { return handle(e, tail, now); },
            [&](Event::WindowBecameVisible& e) { return handle(e, tail, now); },
            [&](Event::WindowDestroyed& e) { return handle(e, tail, now); },
            [&](Event::WindowFrameChanged& e) { return handle(e, tail, now); },
            [&](Event::MouseUp& e) { return handle(e, tail, now); },
            [&](Event::MouseMovedOverWindow& e) { return handle(e, tail, now); },
            [&](Event::RaiseCompleted& e) { return handle(e, tail, now); },
            [&](Event::RaiseRequestFailed& e) { return handle(e, tail, now); },
            [&](Event::RaiseTimeout& e) { return handle(e, tail, now); },
            [&](Event::LeftMouseDown& e) { return handle(e, tail, now); },
            [&](Event::LeftMouseDragged& e) { return handle(e, tail, now); },
            [&](Event::ScrollWheel& e) { return handle(e, tail, now); },
            [&](Event::Command& e) { return handle(e, tail, now); },
            [&](Event::ConfigChanged& e) { return handle(e, tail, now); },
            [&](Event::SaveAndExit& e) { return handle(e, tail, now); },
            [&](Event::SpaceStateChanged& e) { return handle(e, tail, now); },
            // A reader changes nothing, so no layout step follows.
            [&](Event::Inspect& e) {
                if (e.read) e.read(*this);
                return Tail::Skip;
            },
        },
        event.value);
    // The selection moved: lay it out even when the handler wanted no layout step.
    if (next == Tail::Skip && !refocused) return;

    if (new_main) {
        send_layout_event(layout::LayoutEvent::WindowFocused{shown_spaces(), *new_main});
        update_active_screen();
    }
    if (!in_drag) update_layout(tail.new_wids, tail.skip_anim, now);
}

// ---- Applications ----

Reactor::Tail Reactor::handle(Event::ApplicationLaunched& e, TailInput&, Instant) {
    apps.insert_or_assign(e.pid, AppState{std::move(e.info), std::move(e.handle)});
    on_windows_discovered(e.pid, std::move(e.visible_windows), {});
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::ApplicationTerminated& e, TailInput&, Instant) {
    if (auto it = apps.find(e.pid); it != apps.end()) {
        // A thread that has already ended needs no request.
        (void)it->second.handle.send(app::Request::Terminate{});
    }
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::ApplicationThreadTerminated& e, TailInput&, Instant) {
    apps.erase(e.pid);
    // The window records go too: once the thread has ended no destroyed report can reach us for
    // them (an application that quits or dies while its windows go ends its thread first), and a
    // record of a process that is gone would be held for good.
    std::vector<WindowId> gone;
    for (const auto& [wid, window] : windows)
        if (wid.pid == e.pid) gone.push_back(wid);
    for (WindowId wid : gone) forget_window(wid);
    send_layout_event(layout::LayoutEvent::AppClosed{e.pid});
    return Tail::Run;
}

// ---- Window lists ----

Reactor::Tail Reactor::handle(Event::WindowsDiscovered& e, TailInput&, Instant) {
    on_windows_discovered(e.pid, std::move(e.new_), e.known_visible);
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::WindowsOnScreenUpdated& e, TailInput&, Instant) {
    if (e.pid) {
        update_partial_window_server_info(std::move(e.on_screen));
    } else {
        update_complete_window_server_info(std::move(e.on_screen));
    }
    return Tail::Run;
}

// ---- Window creation, visibility and destruction ----

Reactor::Tail Reactor::handle(Event::WindowCreated& e, TailInput&, Instant) {
    if (e.info.sys_id) window_ids.insert_or_assign(*e.info.sys_id, e.wid);
    if (e.server_info) {
        WindowServerId id = e.server_info->id;
        window_server_info.insert_or_assign(id, std::move(*e.server_info));
    }
    windows.insert_or_assign(e.wid, WindowState::from(e.info));
    // The layout waits for the button: the new window may be the start of a drag.
    if (held(e.mouse_state)) in_drag = true;
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::WindowBecameVisible& e, TailInput& tail, Instant) {
    auto space = layout_space_for_window(e.wid);
    if (!space) return Tail::Run;
    auto info = layout_window_info(e.wid);
    if (!info) return Tail::Run;
    tail.new_wids.push_back(e.wid);
    send_layout_event(layout::LayoutEvent::WindowAdded{*space, e.wid, std::move(*info)});
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::WindowDestroyed& e, TailInput&, Instant) {
    if (!windows.contains(e.wid)) TAVRO_WARN("Got destroyed event for unknown window {}", e.wid);
    forget_window(e.wid);
    send_layout_event(layout::LayoutEvent::WindowRemoved{e.wid});
    return Tail::Run;
}

void Reactor::forget_window(WindowId wid) {
    if (dragging_window == wid) dragging_window.reset();
    if (auto it = windows.find(wid); it != windows.end()) {
        // Its window-server entries go with it: kept, they grew with every window ever seen.
        if (auto sys_id = it->second.sys_id) {
            if (auto id = window_ids.find(*sys_id); id != window_ids.end() && id->second == wid)
                window_ids.erase(id);
            window_server_info.erase(*sys_id);
        }
        windows.erase(it);
    }
    frame_attempts.erase(wid);
    // A window that is gone takes no more animation frames.
    if (animation_tx) animation_tx->send(animation::Message::WindowDestroyed{wid});
}

// ---- Frame reports ----

Reactor::Tail Reactor::handle(Event::WindowFrameChanged& e, TailInput& tail, Instant) {
    if (e.mouse_state == MouseState::Up) dragging_window.reset();

    auto it = windows.find(e.wid);
    if (it == windows.end()) {
        // Differs from a fatal error on purpose: reports from different actors may cross, and the
        // window manager must not end over the order of its messages.
        TAVRO_ERROR("Got frame change for unknown window {}", e.wid);
        return Tail::Skip;
    }
    WindowState& window = it->second;

    if (e.last_seen != window.last_sent_txid) {
        TAVRO_DEBUG(log::field_refs(log::field_ref("last_seen", e.last_seen),
                                    log::field_ref("window.last_sent_txid", window.last_sent_txid)),
                    "Ignoring resize");
        return Tail::Skip;
    }
    // The record already holds the frame this report answers.
    if (e.requested.value) {
        window.last_answered_txid = e.last_seen;
        return Tail::Skip;
    }

    const CGRect old_frame = window.frame;
    window.frame = e.frame;
    if (old_frame == e.frame) return Tail::Skip;

    send_layout_event(layout::LayoutEvent::WindowFrameChanged{e.wid, e.frame});

    auto old_screen = best_screen_idx_for_window(screens, old_frame);
    auto new_screen = best_screen_idx_for_window(screens, e.frame);
    if (old_screen && new_screen && *old_screen != *new_screen) {
        // With no spaces listed the screen alone decides where the window is laid out.
        if (auto sys_id = window.sys_id) {
            if (auto info = window_server_info.find(*sys_id); info != window_server_info.end()) {
                info->second.spaces.clear();
            }
        }
        if (auto info = layout_window_info(e.wid)) {
            send_layout_event(layout::LayoutEvent::WindowSpaceChanged{
                e.wid, screens[*new_screen].space, screens[*old_screen].space, std::move(*info)});
        }
    }

    if (sizes_differ(old_frame, e.frame)) {
        std::vector<std::pair<SpaceId, CGRect>> shown;
        for (const Screen& screen : screens) {
            if (screen.space) shown.emplace_back(*screen.space, screen.frame);
        }
        send_layout_event(
            layout::LayoutEvent::WindowResized{e.wid, old_frame, e.frame, std::move(shown)});
        tail.skip_anim = true;
        if (held(e.mouse_state)) dragging_window = e.wid;
    } else if (held(e.mouse_state)) {
        in_drag = true;
    }
    return Tail::Run;
}

// ---- Raise results ----

Reactor::Tail Reactor::handle(Event::RaiseCompleted& e, TailInput&, Instant) {
    // The application reports its main window after the raise, and only when it changed.
    const auto app = main_window_tracker.apps.find(e.window_id.pid);
    const bool reported =
        app != main_window_tracker.apps.end() && app->second.main_window == e.window_id;
    if (focus_raises.raised(e.window_id, e.sequence_id, reported)) bring_selection_to_main_window();
    raise_tx.send(raise::Event::RaiseCompleted{e.window_id, e.sequence_id});
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::RaiseRequestFailed& e, TailInput&, Instant) {
    const bool let_go = focus_raises.failed(e.windows, e.sequence_id);
    raise_tx.send(raise::Event::RaiseFailed{std::move(e.windows), e.sequence_id});
    if (e.quiet == app::Quiet::No) {
        // The focus raise failed: make sure the layout still follows the real main window.
        if (auto main = main_window()) {
            send_layout_event(layout::LayoutEvent::WindowFocused{shown_spaces(), *main});
        }
        focus_raises.caught_up();
    } else if (let_go) {
        bring_selection_to_main_window();
    }
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::RaiseTimeout& e, TailInput&, Instant) {
    // A cancelled focus raise reports no outcome: the selection follows the main window it left.
    if (focus_raises.timed_out(e.sequence_id)) bring_selection_to_main_window();
    raise_tx.send(raise::Event::RaiseTimeout{e.sequence_id});
    return Tail::Run;
}

bool Reactor::bring_selection_to_main_window() {
    const std::optional<WindowId> main = main_window();
    // A window the filter still holds back is brought when it lets go.
    if (main && !focus_raises.lets_through(*main)) return false;
    focus_raises.caught_up();
    if (!main || selection_is_on(*main)) return false;
    TAVRO_DEBUG(log::field_refs(log::field_ref("window", *main)),
                "Bringing the selection to the main window");
    send_layout_event(layout::LayoutEvent::WindowFocused{shown_spaces(), *main});
    update_active_screen();
    return true;
}

bool Reactor::selection_is_on(WindowId wid) const {
    if (layout.focused_window != wid) return false;
    // A focus command moves the tree's selection without telling the layout of a focused window.
    auto space = layout_space_for_window(wid);
    auto id = space ? layout.layout(*space) : std::nullopt;
    if (!id || !layout.tree.window_node(*id, wid)) return true;  // not tiled: the focus is all
    return layout.tree.window_of(layout.tree.selection(*id)) == wid;
}

}  // namespace tavro::actor::reactor
