/*
 * Formats a space manager event for logs by visiting its variant and writing one form per
 * alternative. Nested values go through `dbg` or their own formatters, and the configuration is
 * never printed.
 */
#include "actor/space_manager/event.h"

auto fmt::formatter<tavro::actor::space_manager::Event>::format(
    const tavro::actor::space_manager::Event& e, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    using tavro::dbg;
    using E = tavro::actor::space_manager::Event;
    auto out = ctx.out();
    // `out` is shared by every branch, and the visit returns the iterator past what was written.
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // Doubled braces print literal braces around the field list.
            if constexpr (std::is_same_v<T, E::ScreenParametersChanged>) {
                return fmt::format_to(out,
                                      "ScreenParametersChanged {{ screens: {}, frames: {}, "
                                      "spaces: {}, scale_factors: {}, converter: {}, "
                                      "on_screen: {} }}",
                                      dbg(v.screens), dbg(v.frames), dbg(v.spaces),
                                      dbg(v.scale_factors), v.converter, v.on_screen);
            } else if constexpr (std::is_same_v<T, E::SpaceChanged>) {
                // Only the spaces go through `dbg`, while `on_screen` uses its own formatter.
                return fmt::format_to(out, "SpaceChanged({}, {})", dbg(v.spaces), v.on_screen);
            } else if constexpr (std::is_same_v<T, E::ReactorEvent>) {
                // The wrapped reactor event prints through the reactor event's own formatter.
                return fmt::format_to(out, "ReactorEvent({})", v.event);
            } else if constexpr (std::is_same_v<T, E::FocusedScreenChanged>) {
                return fmt::format_to(out, "FocusedScreenChanged({})", v.screen);
            } else if constexpr (std::is_same_v<T, E::ToggleFocusedSpace>) {
                return fmt::format_to(out, "ToggleFocusedSpace");
            } else if constexpr (std::is_same_v<T, E::ToggleGlobalEnabled>) {
                return fmt::format_to(out, "ToggleGlobalEnabled");
            } else if constexpr (std::is_same_v<T, E::SetGlobalEnabled>) {
                return fmt::format_to(out, "SetGlobalEnabled({})", v.enabled);
            } else if constexpr (std::is_same_v<T, E::LoginWindowActive>) {
                return fmt::format_to(out, "LoginWindowActive({})", v.active);
            } else if constexpr (std::is_same_v<T, E::ExposeActive>) {
                return fmt::format_to(out, "ExposeActive({})", v.active);
            } else if constexpr (std::is_same_v<T, E::ReactorCommand>) {
                return fmt::format_to(out, "ReactorCommand({})", v.command);
            } else if constexpr (std::is_same_v<T, E::ConfigUpdated>) {
                // The configuration's contents are left out and shown only as "..".
                return fmt::format_to(out, "ConfigUpdated(..)");
            } else {
                // Any alternative not matched above prints as SaveAndExit, so a new alternative
                // needs its own branch before this one.
                return fmt::format_to(out, "SaveAndExit");
            }
        },
        e.value);
}
