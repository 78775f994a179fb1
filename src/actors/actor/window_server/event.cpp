#include "actor/window_server/event.h"

#include "common/overloaded.h"

fmt::appender tavro::actor::window_server::print_to(fmt::appender out,
                                                    const tavro::actor::window_server::Event& e) {
    using tavro::dbg;
    using E = tavro::actor::window_server::Event;
    return std::visit(
        tavro::Overloaded{
            [&](const E::ScreenParametersChanged& v) {
                return fmt::format_to(out, "ScreenParametersChanged({})", dbg(v.screens));
            },
            [&](const E::RetryScreenParameters& v) {
                return fmt::format_to(out, "RetryScreenParameters {{ attempt: {}, screens: {} }}",
                                      v.attempt, dbg(v.screens));
            },
            [&](const E::SpaceChanged&) { return fmt::format_to(out, "SpaceChanged"); },
            [&](const E::RegisterWindow& v) {
                return fmt::format_to(out, "RegisterWindow({}, {}, {})", v.wsid, v.wid, v.handle);
            },
            [&](const E::WindowCreated& v) {
                return fmt::format_to(out, "WindowCreated({}, {}, {})", v.wid, v.info,
                                      v.mouse_state);
            },
            [&](const E::ApplicationMainWindowChanged& v) {
                return fmt::format_to(out, "ApplicationMainWindowChanged({}, {}, {})", v.pid,
                                      dbg(v.wid), v.quiet);
            },
            [&](const E::WindowVisibilityChanged& v) {
                return fmt::format_to(out, "WindowVisibilityChanged({})", v.wid);
            },
            [&](const E::ApplicationLaunched& v) {
                return fmt::format_to(out,
                                      "ApplicationLaunched {{ pid: {}, handle: {}, info: {}, "
                                      "is_frontmost: {}, main_window: {}, visible_windows: {} }}",
                                      v.pid, v.handle, v.info, v.is_frontmost, dbg(v.main_window),
                                      tavro::actor::reactor::debug_window_list(v.visible_windows));
            },
            [&](const E::ReactorEvent& v) {
                return fmt::format_to(out, "ReactorEvent({})", v.event);
            },
            [&](const E::RequestSpaceRefresh&) {
                return fmt::format_to(out, "RequestSpaceRefresh");
            },
        },
        e.value);
}
