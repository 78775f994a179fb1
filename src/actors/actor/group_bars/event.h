#pragma once

// The group bars' queue: the bars of each space after a layout update, the screens, a space or
// management as a whole switched off, and a new configuration.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/message.h"
#include "model/size.h"
#include "sys/screen.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::group_bars {

using sys::screen::SpaceId;

struct EventCases {
    // Every tabbed and stacked container of one space.
    struct GroupsUpdated {
        SpaceId space_id;
        std::vector<model::size::GroupBarInfo> groups;
    };
    struct ScreenParametersChanged {
        std::vector<std::optional<SpaceId>> spaces;  // the space shown on each screen
        sys::screen::CoordinateConverter converter;
    };
    struct SpaceDisabled {
        SpaceId space_id;
    };
    struct GlobalDisabled {};
    struct ConfigChanged {
        std::shared_ptr<const config::Config> config;
    };

    using Variant = std::variant<GroupsUpdated, ScreenParametersChanged, SpaceDisabled,
                                 GlobalDisabled, ConfigChanged>;
};

struct Event : Message<EventCases> {
    using Message::Message;
};

fmt::appender print_to(fmt::appender out, const Event& e);

}  // namespace tavro::actor::group_bars
