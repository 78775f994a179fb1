/*
 * Formats reactor events for logs. The formatter visits the event variant and writes one text per
 * case, some as positional calls and others as records of named fields. Optional and container
 * fields go through dbg, and the two lists of window id and info pairs go through
 * debug_window_list. The final else catches every alternative not tested above it and prints it as
 * SpaceStateChanged, so a new event type needs its own branch before that one.
 */
#include "actor/reactor/event.h"

#include <string>

namespace tavro::actor::reactor {

// The list prints as "[(id, info), (id, info)]" and an empty list prints as "[]". Each pair member
// uses its own fmt formatter.
std::string debug_window_list(const std::vector<std::pair<WindowId, WindowInfo>>& windows) {
    std::string out = "[";
    for (size_t i = 0; i < windows.size(); ++i) {
        // A separator goes before every item except the first, so there is no trailing comma.
        if (i) out += ", ";
        // Text is appended through a back inserter, which grows the string as needed.
        fmt::format_to(std::back_inserter(out), "({}, {})", windows[i].first, windows[i].second);
    }
    out += "]";
    return out;
}

}  // namespace tavro::actor::reactor

auto fmt::formatter<tavro::actor::reactor::Event>::format(const tavro::actor::reactor::Event& e,
                                                          fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    using tavro::dbg;
    using E = tavro::actor::reactor::Event;
    auto out = ctx.out();
    // Every branch returns the same output iterator, which std::visit needs in order to compile.
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, E::ScreenParametersChanged>) {
                // This case prints as a record because it has five fields, including the list of
                // spaces and the per-screen scale factors.
                return fmt::format_to(out,
                                      "ScreenParametersChanged {{ frames: {}, spaces: {}, "
                                      "scale_factors: {}, converter: {}, on_screen: {} }}",
                                      dbg(v.frames), dbg(v.spaces), dbg(v.scale_factors),
                                      v.converter, v.on_screen);
            } else if constexpr (std::is_same_v<T, E::SpaceChanged>) {
                return fmt::format_to(out, "SpaceChanged({}, {}, {})", dbg(v.spaces), v.on_screen,
                                      v.expose);
            } else if constexpr (std::is_same_v<T, E::StartupComplete>) {
                return fmt::format_to(out, "StartupComplete");
            } else if constexpr (std::is_same_v<T, E::ApplicationLaunched>) {
                // The visible windows print as id and info pairs through debug_window_list; the
                // main window goes through dbg.
                return fmt::format_to(out,
                                      "ApplicationLaunched {{ pid: {}, info: {}, handle: {}, "
                                      "is_frontmost: {}, main_window: {}, visible_windows: {} }}",
                                      v.pid, v.info, v.handle, v.is_frontmost, dbg(v.main_window),
                                      tavro::actor::reactor::debug_window_list(v.visible_windows));
            } else if constexpr (std::is_same_v<T, E::ApplicationTerminated>) {
                return fmt::format_to(out, "ApplicationTerminated({})", v.pid);
            } else if constexpr (std::is_same_v<T, E::ApplicationThreadTerminated>) {
                return fmt::format_to(out, "ApplicationThreadTerminated({})", v.pid);
            } else if constexpr (std::is_same_v<T, E::ApplicationActivated>) {
                return fmt::format_to(out, "ApplicationActivated({}, {})", v.pid, v.quiet);
            } else if constexpr (std::is_same_v<T, E::ApplicationDeactivated>) {
                return fmt::format_to(out, "ApplicationDeactivated({})", v.pid);
            } else if constexpr (std::is_same_v<T, E::ApplicationGloballyActivated>) {
                return fmt::format_to(out, "ApplicationGloballyActivated({})", v.pid);
            } else if constexpr (std::is_same_v<T, E::ApplicationGloballyDeactivated>) {
                return fmt::format_to(out, "ApplicationGloballyDeactivated({})", v.pid);
            } else if constexpr (std::is_same_v<T, E::ApplicationMainWindowChanged>) {
                return fmt::format_to(out, "ApplicationMainWindowChanged({}, {}, {})", v.pid,
                                      dbg(v.wid), v.quiet);
            } else if constexpr (std::is_same_v<T, E::WindowsDiscovered>) {
                // The field new_ prints under the name "new", and the known visible windows go
                // through dbg.
                return fmt::format_to(
                    out, "WindowsDiscovered {{ pid: {}, new: {}, known_visible: {} }}", v.pid,
                    tavro::actor::reactor::debug_window_list(v.new_), dbg(v.known_visible));
            } else if constexpr (std::is_same_v<T, E::WindowCreated>) {
                return fmt::format_to(out, "WindowCreated({}, {}, {}, {})", v.wid, v.info,
                                      v.mouse_state, dbg(v.server_info));
            } else if constexpr (std::is_same_v<T, E::WindowsOnScreenUpdated>) {
                // pid goes through dbg here, unlike the other cases, which print pid directly.
                return fmt::format_to(out, "WindowsOnScreenUpdated {{ pid: {}, on_screen: {} }}",
                                      dbg(v.pid), v.on_screen);
            } else if constexpr (std::is_same_v<T, E::WindowBecameVisible>) {
                return fmt::format_to(out, "WindowBecameVisible({})", v.wid);
            } else if constexpr (std::is_same_v<T, E::WindowDestroyed>) {
                return fmt::format_to(out, "WindowDestroyed({})", v.wid);
            } else if constexpr (std::is_same_v<T, E::WindowFrameChanged>) {
                // The frame, the last seen and requested values, and the mouse state print by
                // position.
                return fmt::format_to(out, "WindowFrameChanged({}, {}, {}, {}, {})", v.wid, v.frame,
                                      v.last_seen, v.requested, dbg(v.mouse_state));
            } else if constexpr (std::is_same_v<T, E::MouseUp>) {
                return fmt::format_to(out, "MouseUp");
            } else if constexpr (std::is_same_v<T, E::MouseMovedOverWindow>) {
                return fmt::format_to(out, "MouseMovedOverWindow({}, {})", v.wsid,
                                      dbg(v.focused_pid));
            } else if constexpr (std::is_same_v<T, E::RaiseCompleted>) {
                // These raise results print their sequence_id so a log line can be matched to the
                // raise request it answers.
                return fmt::format_to(out, "RaiseCompleted {{ window_id: {}, sequence_id: {} }}",
                                      v.window_id, v.sequence_id);
            } else if constexpr (std::is_same_v<T, E::RaiseRequestFailed>) {
                return fmt::format_to(
                    out, "RaiseRequestFailed {{ windows: {}, sequence_id: {}, quiet: {} }}",
                    dbg(v.windows), v.sequence_id, v.quiet);
            } else if constexpr (std::is_same_v<T, E::RaiseTimeout>) {
                return fmt::format_to(out, "RaiseTimeout {{ sequence_id: {} }}", v.sequence_id);
            } else if constexpr (std::is_same_v<T, E::LeftMouseDown>) {
                return fmt::format_to(out, "LeftMouseDown({})", v.point);
            } else if constexpr (std::is_same_v<T, E::LeftMouseDragged>) {
                return fmt::format_to(out, "LeftMouseDragged({})", v.point);
            } else if constexpr (std::is_same_v<T, E::ScrollWheel>) {
                return fmt::format_to(out,
                                      "ScrollWheel {{ delta_x: {}, delta_y: {}, alt_held: {} }}",
                                      dbg(v.delta_x), dbg(v.delta_y), v.alt_held);
            } else if constexpr (std::is_same_v<T, E::Command>) {
                // The command uses the reactor Command formatter declared with Command.
                return fmt::format_to(out, "Command({})", v.command);
            } else if constexpr (std::is_same_v<T, E::ConfigChanged>) {
                // Only the case name is printed, not the configuration.
                return fmt::format_to(out, "ConfigChanged(..)");
            } else if constexpr (std::is_same_v<T, E::SaveAndExit>) {
                return fmt::format_to(out, "SaveAndExit({})", v.state);
            } else {
                // Every alternative not tested above lands here and prints its state field.
                return fmt::format_to(out, "SpaceStateChanged({})", v.state);
            }
        },
        e.value);
}
