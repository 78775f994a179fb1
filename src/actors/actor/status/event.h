#pragma once

// The status icon's queue: spaces and the management switches from the space manager, the active
// screen from the reactor, a new configuration from the controller and the updater's status.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actor/updater/status.h"
#include "common/message.h"
#include "sys/screen.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::status {

struct EventCases {
    // The space of each screen as the screens report it, managed or not.
    struct SpaceChanged {
        std::vector<std::optional<sys::screen::SpaceId>> spaces;
    };
    struct FocusedScreenChanged {};
    struct GlobalEnabledChanged {
        bool enabled = false;
    };
    // Whether the focused screen's space is managed.
    struct SpaceEnabledChanged {
        bool enabled = false;
    };
    struct ConfigUpdated {
        std::shared_ptr<const config::Config> config;
    };
    // None: no update to offer.
    struct UpdateStatusChanged {
        std::optional<updater::UpdateStatus> status;
    };

    using Variant = std::variant<SpaceChanged, FocusedScreenChanged, GlobalEnabledChanged,
                                 SpaceEnabledChanged, ConfigUpdated, UpdateStatusChanged>;
};

struct Event : Message<EventCases> {
    using Message::Message;
};

fmt::appender print_to(fmt::appender out, const Event& e);

}  // namespace tavro::actor::status
