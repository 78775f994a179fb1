/*
 * Formats a window server event for logs by visiting its variant and writing one form per
 * alternative. Optional and list fields go through `dbg`, the visible windows through the
 * reactor's window-list printer, and the rest through their own formatters.
 */
#include "actor/window_server/event.h"

auto fmt::formatter<tavro::actor::window_server::Event>::format(
    const tavro::actor::window_server::Event& e, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    using tavro::dbg;
    using E = tavro::actor::window_server::Event;
    auto out = ctx.out();
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, E::ScreenParametersChanged>) {
                // Only the screen list is printed, wrapped by `dbg`.
                return fmt::format_to(out, "ScreenParametersChanged({})", dbg(v.screens));
            } else if constexpr (std::is_same_v<T, E::RetryScreenParameters>) {
                // Doubled braces print literal braces around the attempt and screens.
                return fmt::format_to(out, "RetryScreenParameters {{ attempt: {}, screens: {} }}",
                                      v.attempt, dbg(v.screens));
            } else if constexpr (std::is_same_v<T, E::SpaceChanged>) {
                // SpaceChanged prints its name alone, with no fields.
                return fmt::format_to(out, "SpaceChanged");
            } else if constexpr (std::is_same_v<T, E::RegisterWindow>) {
                return fmt::format_to(out, "RegisterWindow({}, {}, {})", v.wsid, v.wid, v.handle);
            } else if constexpr (std::is_same_v<T, E::WindowCreated>) {
                return fmt::format_to(out, "WindowCreated({}, {}, {})", v.wid, v.info,
                                      v.mouse_state);
            } else if constexpr (std::is_same_v<T, E::ApplicationMainWindowChanged>) {
                // The main window is passed through `dbg` because it may be absent.
                return fmt::format_to(out, "ApplicationMainWindowChanged({}, {}, {})", v.pid,
                                      dbg(v.wid), v.quiet);
            } else if constexpr (std::is_same_v<T, E::WindowVisibilityChanged>) {
                return fmt::format_to(out, "WindowVisibilityChanged({})", v.wid);
            } else if constexpr (std::is_same_v<T, E::ApplicationLaunched>) {
                // Visible windows are printed by the reactor's window-list printer rather than
                // element by element.
                return fmt::format_to(out,
                                      "ApplicationLaunched {{ pid: {}, handle: {}, info: {}, "
                                      "is_frontmost: {}, main_window: {}, visible_windows: {} }}",
                                      v.pid, v.handle, v.info, v.is_frontmost, dbg(v.main_window),
                                      tavro::actor::reactor::debug_window_list(v.visible_windows));
            } else if constexpr (std::is_same_v<T, E::ReactorEvent>) {
                return fmt::format_to(out, "ReactorEvent({})", v.event);
            } else {
                // Any alternative not matched above prints as RequestSpaceRefresh, so a new
                // alternative needs its own branch before this one.
                return fmt::format_to(out, "RequestSpaceRefresh");
            }
        },
        e.value);
}
