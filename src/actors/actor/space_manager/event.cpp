/*
 * Prints a space manager Event as debug text by visiting its variant with one lambda per case,
 * each writing a fixed compiled format into the appender. List fields go through debug_form, and
 * single values use their own fmt formatters. Each lambda returns the advanced appender, and
 * std::visit hands that back to the caller so further writes continue after the printed event.
 */
#include "actor/space_manager/event.h"

#include <fmt/compile.h>

#include "actor/reactor/printed.h"
#include "common/overloaded.h"

fmt::appender tavro::actor::space_manager::print_to(fmt::appender out,
                                                    const tavro::actor::space_manager::Event& e) {
    using tavro::actor::reactor::debug_form;
    using E = tavro::actor::space_manager::Event;
    // std::visit needs a lambda for every alternative of Event::Variant, all returning the same
    // type. A case added to the variant without a lambda here fails to compile rather than
    // printing nothing.
    return std::visit(
        tavro::Overloaded{
            [&](const E::ScreenParametersChanged& v) {
                // Doubled braces print literal braces, as in "ScreenParametersChanged { screens:
                // [ScreenId(1)], ... }". The converter and on_screen values use their own
                // formatters, not debug_form.
                return fmt::format_to(
                    out,
                    FMT_COMPILE("ScreenParametersChanged {{ screens: {}, frames: {}, "
                                "spaces: {}, scale_factors: {}, converter: {}, "
                                "on_screen: {} }}"),
                    debug_form(v.screens), debug_form(v.frames), debug_form(v.spaces),
                    debug_form(v.scale_factors), v.converter, v.on_screen);
            },
            [&](const E::SpaceChanged& v) {
                return fmt::format_to(out, FMT_COMPILE("SpaceChanged({}, {})"),
                                      debug_form(v.spaces), v.on_screen);
            },
            [&](const E::ReactorEvent& v) {
                // The wrapped reactor::Event prints through its own formatter, giving for example
                // "ReactorEvent(StartupComplete)".
                return fmt::format_to(out, FMT_COMPILE("ReactorEvent({})"), v.event);
            },
            [&](const E::FocusedScreenChanged& v) {
                return fmt::format_to(out, FMT_COMPILE("FocusedScreenChanged({})"), v.screen);
            },
            [&](const E::ToggleFocusedSpace&) {
                return fmt::format_to(out, FMT_COMPILE("ToggleFocusedSpace"));
            },
            [&](const E::ToggleGlobalEnabled&) {
                return fmt::format_to(out, FMT_COMPILE("ToggleGlobalEnabled"));
            },
            [&](const E::SetGlobalEnabled& v) {
                return fmt::format_to(out, FMT_COMPILE("SetGlobalEnabled({})"), v.enabled);
            },
            [&](const E::LoginWindowActive& v) {
                return fmt::format_to(out, FMT_COMPILE("LoginWindowActive({})"), v.active);
            },
            [&](const E::ExposeActive& v) {
                return fmt::format_to(out, FMT_COMPILE("ExposeActive({})"), v.active);
            },
            [&](const E::ReactorCommand& v) {
                return fmt::format_to(out, FMT_COMPILE("ReactorCommand({})"), v.command);
            },
            [&](const E::ConfigUpdated&) {
                // The configuration itself is never printed, so any ConfigUpdated, even one
                // holding a null pointer, prints as "ConfigUpdated(..)".
                return fmt::format_to(out, FMT_COMPILE("ConfigUpdated(..)"));
            },
            [&](const E::SaveAndExit&) { return fmt::format_to(out, FMT_COMPILE("SaveAndExit")); },
        },
        e.value);
}
