/*
 * Turns each Event case into readable text by visiting the variant with one lambda per case and
 * writing straight into the given appender, which is returned advanced past the text. Screen lists
 * and optional window ids go through debug_form, so they print as bracketed lists and as Some(...)
 * or None. The visible windows of ApplicationLaunched go through WindowListForm instead.
 */
#include "actor/window_server/event.h"

#include <fmt/compile.h>

#include "actor/reactor/printed.h"
#include "common/overloaded.h"

fmt::appender tavro::actor::window_server::print_to(fmt::appender out,
                                                    const tavro::actor::window_server::Event& e) {
    using tavro::actor::reactor::debug_form;
    using E = tavro::actor::window_server::Event;
    // std::visit needs a lambda for every alternative of the variant, so a case added to
    // EventCases without one here stops this from compiling.
    return std::visit(
        tavro::Overloaded{
            [&](const E::ScreenParametersChanged& v) {
                return fmt::format_to(out, FMT_COMPILE("ScreenParametersChanged({})"),
                                      debug_form(v.screens));
            },
            [&](const E::RetryScreenParameters& v) {
                // The doubled braces are fmt's escape for literal braces, giving the form
                // "RetryScreenParameters { attempt: 2, screens: [...] }".
                return fmt::format_to(
                    out, FMT_COMPILE("RetryScreenParameters {{ attempt: {}, screens: {} }}"),
                    v.attempt, debug_form(v.screens));
            },
            [&](const E::SpaceChanged&) {
                return fmt::format_to(out, FMT_COMPILE("SpaceChanged"));
            },
            [&](const E::RegisterWindow& v) {
                return fmt::format_to(out, FMT_COMPILE("RegisterWindow({}, {}, {})"), v.wsid, v.wid,
                                      v.handle);
            },
            [&](const E::WindowCreated& v) {
                return fmt::format_to(out, FMT_COMPILE("WindowCreated({}, {}, {})"), v.wid, v.info,
                                      v.mouse_state);
            },
            [&](const E::ApplicationMainWindowChanged& v) {
                // An empty wid prints as None and a set one as Some(id); quiet prints as Yes or
                // No.
                return fmt::format_to(out, FMT_COMPILE("ApplicationMainWindowChanged({}, {}, {})"),
                                      v.pid, debug_form(v.wid), v.quiet);
            },
            [&](const E::WindowVisibilityChanged& v) {
                return fmt::format_to(out, FMT_COMPILE("WindowVisibilityChanged({})"), v.wid);
            },
            [&](const E::ApplicationLaunched& v) {
                // The window list prints each pair as (id, info) inside brackets.
                return fmt::format_to(
                    out,
                    FMT_COMPILE("ApplicationLaunched {{ pid: {}, handle: {}, info: {}, "
                                "is_frontmost: {}, main_window: {}, visible_windows: {} }}"),
                    v.pid, v.handle, v.info, v.is_frontmost, debug_form(v.main_window),
                    tavro::actor::reactor::WindowListForm{v.visible_windows});
            },
            [&](const E::ReactorEvent& v) {
                return fmt::format_to(out, FMT_COMPILE("ReactorEvent({})"), v.event);
            },
            [&](const E::RequestSpaceRefresh&) {
                return fmt::format_to(out, FMT_COMPILE("RequestSpaceRefresh"));
            },
        },
        e.value);
}
