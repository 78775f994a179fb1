#pragma once

// The window-manager controller's queue message: application lifecycle events from the
// notification bridge, commands from key bindings, the IPC server, the status menu and the
// updater, a new configuration, key bindings switched on or off, and a retry of the screen
// parameters.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "command/wm_command.h"
#include "common/message.h"
#include "common/overloaded.h"
#include "sys/app.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::wm_controller {

struct WmEventCases {
    struct AppEventsRegistered {
        bool operator==(const AppEventsRegistered&) const = default;
    };
    struct AppLaunch {
        std::int32_t pid;  // process id
        sys::app::AppInfo info;
        bool operator==(const AppLaunch&) const = default;
    };
    struct AppGloballyActivated {
        std::int32_t pid;  // process id
        bool operator==(const AppGloballyActivated&) const = default;
    };
    struct AppGloballyDeactivated {
        std::int32_t pid;  // process id
        bool operator==(const AppGloballyDeactivated&) const = default;
    };
    struct AppTerminated {
        std::int32_t pid;  // process id
        bool operator==(const AppTerminated&) const = default;
    };
    struct Command {
        WmCommand command;
        bool operator==(const Command&) const = default;
    };
    struct ConfigUpdated {
        std::shared_ptr<const config::Config> config;
        bool operator==(const ConfigUpdated&) const = default;  // the same shared configuration
    };
    struct HotkeysActive {
        bool active;
        bool operator==(const HotkeysActive&) const = default;
    };
    struct RefreshScreenParameters {
        std::uint8_t attempt;
        bool operator==(const RefreshScreenParameters&) const = default;
    };

    // In declared order; `Command` is the sixth.
    using Variant =
        std::variant<AppEventsRegistered, AppLaunch, AppGloballyActivated, AppGloballyDeactivated,
                     AppTerminated, Command, ConfigUpdated, HotkeysActive, RefreshScreenParameters>;
};

struct WmEvent : Message<WmEventCases> {
    using Message::Message;

    bool operator==(const WmEvent&) const = default;
};

// The printed (debugging) form, as in log lines: `Command(move_focus(left))`, `AppTerminated(42)`.
inline fmt::appender print_to(fmt::appender out, const WmEvent& e) {
    using E = tavro::actor::wm_controller::WmEvent;
    return std::visit(
        Overloaded{
            [&](const E::AppEventsRegistered&) {
                return fmt::format_to(out, "AppEventsRegistered");
            },
            [&](const E::AppLaunch& v) {
                return fmt::format_to(out, "AppLaunch({}, {})", v.pid, v.info);
            },
            [&](const E::AppGloballyActivated& v) {
                return fmt::format_to(out, "AppGloballyActivated({})", v.pid);
            },
            [&](const E::AppGloballyDeactivated& v) {
                return fmt::format_to(out, "AppGloballyDeactivated({})", v.pid);
            },
            [&](const E::AppTerminated& v) {
                return fmt::format_to(out, "AppTerminated({})", v.pid);
            },
            [&](const E::Command& v) { return fmt::format_to(out, "Command({})", v.command); },
            [&](const E::ConfigUpdated&) { return fmt::format_to(out, "ConfigUpdated(..)"); },
            [&](const E::HotkeysActive& v) {
                return fmt::format_to(out, "HotkeysActive({})", v.active);
            },
            [&](const E::RefreshScreenParameters& v) {
                return fmt::format_to(out, "RefreshScreenParameters({})", v.attempt);
            },
        },
        e.value);
}

}  // namespace tavro::actor::wm_controller
