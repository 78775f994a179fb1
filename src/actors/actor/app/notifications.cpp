// Application notifications: window registration and identities, moves and resizes, destruction,
// activation and main-window changes, and how every report leaves the thread.

#include <algorithm>
#include <array>
#include <utility>

#include "actor/app/state.h"
#include "log/log.h"
#include "sys/deadline_clock.h"

namespace tavro::actor::app {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::app";

// Registered on every window by register_window; if any one of them fails, the window is dropped.
constexpr std::array<std::string_view, 6> kWindowNotifications = {
    "AXUIElementDestroyed", "AXWindowMoved",          "AXWindowResized",
    "AXWindowMiniaturized", "AXWindowDeminiaturized", "AXTitleChanged"};

// Reads the button when the event is built, not when the notification was raised.
sys::event::MouseState left_button() {
    return sys::app::left_mouse_button_down() ? sys::event::MouseState::Down
                                              : sys::event::MouseState::Up;
}

}  // namespace

WindowState* State::find(WindowId wid) {
    auto it = windows.find(wid);
    return it == windows.end() ? nullptr : &it->second;
}

void State::send_event(reactor::Event event) {
    events_tx.send(window_server::Event::ReactorEvent{std::move(event)});
}

void State::send_window_created(WindowId wid, const WindowInfo& info) {
    events_tx.send(window_server::Event::WindowCreated{wid, info, left_button()});
}

// Steps: window info, window server number, role check, per-window notifications, identity
// assignment, duplicate check, storage, then RegisterWindow for numbered windows.
std::optional<std::pair<WindowId, WindowInfo>> State::register_window(AXUIElement elem) {
    auto info = WindowInfo::try_from(elem);
    if (!info) return std::nullopt;

    std::optional<WindowServerId> wsid;
    if (auto number = WindowServerId::try_from(elem)) {
        wsid = *number;
    } else {
        bool finder_desktop = false;
        // A Finder element with role AXScrollArea is the Finder desktop, which is expected to lack
        // a number, so only the INFO line is skipped; the role check below still rejects it.
        if (bundle_id == "com.apple.finder") {
            auto role = elem.role();
            finder_desktop = role && role->to_string() == "AXScrollArea";
        }
        if (!finder_desktop)
            TAVRO_INFO("Could not get window server id for {}: {}", elem,
                       number.error().to_string());
    }
    auto role = elem.role();
    // The role check comes after the number read, so an element with a number but another role is
    // still rejected.
    if (!role || role->to_string() != "AXWindow") return std::nullopt;

    for (std::string_view notif : kWindowNotifications) {
        // Notifications added before a failure remain on the element even though the window is not
        // stored.
        if (auto added = observer.add_notification(elem, notif); !added) {
            TAVRO_WARN(log::Fields{log::field("wsid", dbg(wsid)), log::field("win", elem)},
                       "Watching window failed: {}", added.error().to_string());
            return std::nullopt;
        }
    }

    // A number of 0 is no number; one at or above 2^31 comes from the application and would
    // collide with the counter identities, so it is treated as unreadable (with a WARN) rather
    // than stopping the process.
    WindowId wid = sys::window_server::assign_window_id(pid, wsid, last_window_idx);
    if (windows.contains(wid)) {
        // Callers look the element up first, so this is an application answering with the same
        // window number for two elements: keep the window we know.
        TAVRO_WARN(log::Fields{log::field("pid", pid)}, "Duplicate window id {}", wid);
        return std::nullopt;
    }
    // A new window starts with a default transaction id and no notified frame, so its first move
    // or resize is always reported.
    windows.emplace(wid, WindowState{std::move(elem), reactor::TransactionId(), info->is_standard,
                                     std::nullopt, std::nullopt});
    // Only windows with a real number are registered with the window server; counter identities
    // are kept in this thread only.
    if (!wid.is_synthetic())
        events_tx.send(window_server::Event::RegisterWindow{WindowServerId(wid.idx), wid, handle});
    return std::pair{wid, std::move(*info)};
}

void State::handle_notification(AXUIElement elem, const std::string& notif) {
    auto entered =
        TAVRO_INFO_SPAN("handle_notification", app_field_, log::field_ref("notif", notif)).enter();
    TAVRO_TRACE(log::field_refs(log::field_ref("notif", notif), log::field_ref("elem", elem)),
                "Got notification");

    if (notif == "AXWindowCreated") {
        // A window that is already known is ignored, so a repeated creation notification cannot
        // register it twice.
        if (id(elem)) return;
        if (auto registered = register_window(std::move(elem)))
            send_window_created(registered->first, registered->second);
    } else if (notif == "AXWindowMoved" || notif == "AXWindowResized") {
        auto wid = id(elem);
        if (!wid) return;
        // If the frame cannot be read, the notification is dropped silently.
        auto frame = elem.frame();
        if (!frame) return;
        WindowState& window = windows.at(*wid);
        const NotifiedFrame notified{*frame, window.last_txid, left_button()};
        // A report with the same frame, transaction id and mouse state as the last one is dropped,
        // so a Moved and a Resized notification for one change that read the same frame give a
        // single event.
        if (window.last_notified == notified) return;
        window.last_notified = notified;
        send_event(reactor::Event::WindowFrameChanged{*wid, *frame, window.last_txid,
                                                      reactor::Requested(false), notified.mouse});
    } else if (notif == "AXUIElementDestroyed") {
        // Destroyed elements are matched by element equality only, not by window number.
        for (const auto& [wid, window] : windows) {
            if (window.elem == elem) {
                on_window_destroyed(wid);
                return;
            }
        }
    } else if (notif == "AXWindowMiniaturized" || notif == "AXWindowDeminiaturized") {
        if (auto wid = id(elem))
            events_tx.send(window_server::Event::WindowVisibilityChanged{*wid});
    } else if (notif == "AXMainWindowChanged") {
        std::optional<WindowId> quiet_window;
        // The quiet window is taken out with exchange, so at most one main-window change inside
        // the activation deadline is reported as quiet.
        if (pending_activation && sys::clock::now() < pending_activation->deadline)
            quiet_window = std::exchange(pending_activation->quiet_window, std::nullopt);
        on_main_window_changed(quiet_window);
    } else if (notif == "AXApplicationActivated" || notif == "AXApplicationDeactivated") {
        on_activation_changed();
    } else if (notif == "AXTitleChanged") {
        // Titles are read when needed.
    } else {
        TAVRO_ERROR("Unhandled notification {} on {:#}", dbg(notif), elem);
    }
}

// A failed frontmost read ignores the notification and leaves is_frontmost unchanged.
void State::on_activation_changed() {
    auto frontmost = trace("is_frontmost", app, [&] { return app.frontmost(); });
    if (!frontmost) return;
    bool old_frontmost = std::exchange(is_frontmost, frontmost->value());
    TAVRO_DEBUG("on_activation_changed, pid={}, is_frontmost={}, old_frontmost={}", pid,
                is_frontmost, old_frontmost);
    if (!is_frontmost) {
        // Deactivation is reported only on a change from frontmost, so repeated deactivations send
        // nothing.
        if (old_frontmost) send_event(reactor::Event::ApplicationDeactivated{pid});
        return;
    }
    // The pending activation is taken in either case, so it serves one activation at most.
    auto pending = std::exchange(pending_activation, std::nullopt);
    Quiet quiet = Quiet::No;
    if (pending && sys::clock::now() < pending->deadline) {
        TAVRO_TRACE("by us");
        // The waiter is completed before the main window is read, and the main-window event goes
        // out before ApplicationActivated.
        pending->done.send();
        on_main_window_changed(pending->quiet_window);
        quiet = pending->quiet;
    } else {
        TAVRO_TRACE("by user");
        pending.reset();  // an expired wait is ended uncompleted
        on_main_window_changed(std::nullopt);
    }
    // Sent only on a change to frontmost; an activation while already frontmost still updates the
    // main window but sends no activation event.
    if (!old_frontmost) send_event(reactor::Event::ApplicationActivated{pid, quiet});
}

// Returns the main window's identity, or empty when there is none, it could not be read, or it
// could not be registered.
std::optional<WindowId> State::on_main_window_changed(std::optional<WindowId> quiet_window) {
    // No main window is an answer, not a failure: it must not reach the first-failure warning.
    auto read = trace("main_window", app,
                      [&]() -> Result<std::optional<AXUIElement>, accessibility::Error> {
                          auto main = app.main_window();
                          if (main) return std::optional<AXUIElement>(std::move(*main));
                          if (main.error().is_ax(accessibility::AXError::NoValue))
                              return std::optional<AXUIElement>();
                          return unexpected(std::move(main).error());
                      });
    if (!read) {
        TAVRO_ERROR("Failed to read main window: {}", read.error().to_string());
        return std::nullopt;
    }
    if (!*read) return std::nullopt;
    AXUIElement elem = std::move(**read);

    auto wid = id(elem);
    if (!wid) {
        // A main window not seen before is registered here and announced with WindowCreated before
        // the main-window change.
        if (auto registered = register_window(std::move(elem))) {
            send_window_created(registered->first, registered->second);
            wid = registered->first;
        }
    }
    if (!wid) {
        TAVRO_WARN(log::Fields{log::field("self.pid", pid)},
                   "Got MainWindowChanged on unknown window");
        return std::nullopt;
    }
    // The change is sent only when the identity differs, and it is quiet only when it equals
    // quiet_window.
    if (main_window != wid) {
        main_window = wid;
        Quiet quiet = quiet_window == wid ? Quiet::Yes : Quiet::No;
        events_tx.send(window_server::Event::ApplicationMainWindowChanged{pid, *wid, quiet});
    }
    return wid;
}

void State::on_window_destroyed(WindowId wid) {
    // A frame still waiting for the window has nothing left to move.
    pending_frames.erase(wid);
    if (!windows.erase(wid)) return;
    send_event(reactor::Event::WindowDestroyed{wid});
    // Enough to cover the frames in flight of one animation of a whole space.
    constexpr size_t kClosedWindowsKept = 32;
    closed_windows.push_back(wid);
    // With 32 kept, the 33rd closed window pushes out the oldest, so was_closed only knows the
    // most recent 32.
    if (closed_windows.size() > kClosedWindowsKept) closed_windows.pop_front();
}

bool State::was_closed(WindowId wid) const {
    // A linear search over at most 32 entries.
    return std::find(closed_windows.begin(), closed_windows.end(), wid) != closed_windows.end();
}

}  // namespace tavro::actor::app
