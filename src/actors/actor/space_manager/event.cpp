#include "actor/space_manager/event.h"

#include "common/overloaded.h"

fmt::appender tavro::actor::space_manager::print_to(fmt::appender out,
                                                    const tavro::actor::space_manager::Event& e) {
    using tavro::dbg;
    using E = tavro::actor::space_manager::Event;
    return std::visit(
        tavro::Overloaded{
            [&](const E::ScreenParametersChanged& v) {
                return fmt::format_to(out,
                                      "ScreenParametersChanged {{ screens: {}, frames: {}, "
                                      "spaces: {}, scale_factors: {}, converter: {}, "
                                      "on_screen: {} }}",
                                      dbg(v.screens), dbg(v.frames), dbg(v.spaces),
                                      dbg(v.scale_factors), v.converter, v.on_screen);
            },
            [&](const E::SpaceChanged& v) {
                return fmt::format_to(out, "SpaceChanged({}, {})", dbg(v.spaces), v.on_screen);
            },
            [&](const E::ReactorEvent& v) {
                return fmt::format_to(out, "ReactorEvent({})", v.event);
            },
            [&](const E::FocusedScreenChanged& v) {
                return fmt::format_to(out, "FocusedScreenChanged({})", v.screen);
            },
            [&](const E::ToggleFocusedSpace&) { return fmt::format_to(out, "ToggleFocusedSpace"); },
            [&](const E::ToggleGlobalEnabled&) {
                return fmt::format_to(out, "ToggleGlobalEnabled");
            },
            [&](const E::SetGlobalEnabled& v) {
                return fmt::format_to(out, "SetGlobalEnabled({})", v.enabled);
            },
            [&](const E::LoginWindowActive& v) {
                return fmt::format_to(out, "LoginWindowActive({})", v.active);
            },
            [&](const E::ExposeActive& v) {
                return fmt::format_to(out, "ExposeActive({})", v.active);
            },
            [&](const E::ReactorCommand& v) {
                return fmt::format_to(out, "ReactorCommand({})", v.command);
            },
            [&](const E::ConfigUpdated&) { return fmt::format_to(out, "ConfigUpdated(..)"); },
            [&](const E::SaveAndExit&) { return fmt::format_to(out, "SaveAndExit"); },
        },
        e.value);
}
