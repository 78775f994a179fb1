#pragma once

// The space manager's queue: screen and space reports from the window-server actor, everything
// meant for the reactor, and the controller's switches, commands and configuration.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "command/reactor_command.h"
#include "actor/reactor/event.h"
#include "common/message.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::space_manager {

using sys::screen::SpaceId;

struct EventCases {
    // All lists in screen order, main screen first.
    struct ScreenParametersChanged {
        std::vector<sys::screen::ScreenId> screens;
        std::vector<CGRect> frames;  // visible frames, top-left coordinates
        std::vector<std::optional<SpaceId>> spaces;
        std::vector<double> scale_factors;
        sys::screen::CoordinateConverter converter;
        sys::window_server::WindowsOnScreen on_screen;
    };
    struct SpaceChanged {
        std::vector<std::optional<SpaceId>> spaces;  // one per screen
        sys::window_server::WindowsOnScreen on_screen;
    };
    // Passed on to the reactor unchanged.
    struct ReactorEvent {
        reactor::Event event;
    };
    struct FocusedScreenChanged {
        sys::screen::ScreenId screen;
    };
    struct ToggleFocusedSpace {};
    struct ToggleGlobalEnabled {};
    struct SetGlobalEnabled {
        bool enabled = false;
    };
    struct LoginWindowActive {
        bool active = false;
    };
    struct ExposeActive {
        bool active = false;
    };
    struct ReactorCommand {
        reactor::Command command;
    };
    struct ConfigUpdated {
        std::shared_ptr<const config::Config> config;
    };
    struct SaveAndExit {};

    using Variant =
        std::variant<ScreenParametersChanged, SpaceChanged, ReactorEvent, FocusedScreenChanged,
                     ToggleFocusedSpace, ToggleGlobalEnabled, SetGlobalEnabled, LoginWindowActive,
                     ExposeActive, ReactorCommand, ConfigUpdated, SaveAndExit>;
};

struct Event : Message<EventCases> {
    using Message::Message;
};

fmt::appender print_to(fmt::appender out, const Event& e);

}  // namespace tavro::actor::space_manager
