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

#include "common/debug.h"
#include "common/message.h"
#include "common/overloaded.h"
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

inline fmt::appender print_to(fmt::appender out, const Event& e) {
    using E = tavro::actor::group_bars::Event;
    return std::visit(
        Overloaded{
            [&](const E::GroupsUpdated& v) {
                return fmt::format_to(out, "GroupsUpdated {{ space_id: {}, groups: {} }}",
                                      v.space_id, dbg(v.groups));
            },
            [&](const E::ScreenParametersChanged& v) {
                return fmt::format_to(out, "ScreenParametersChanged({}, {})", dbg(v.spaces),
                                      v.converter);
            },
            [&](const E::SpaceDisabled& v) {
                return fmt::format_to(out, "SpaceDisabled({})", v.space_id);
            },
            [&](const E::GlobalDisabled&) { return fmt::format_to(out, "GlobalDisabled"); },
            [&](const E::ConfigChanged&) { return fmt::format_to(out, "ConfigChanged(..)"); },
        },
        e.value);
}

}  // namespace tavro::actor::group_bars
