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
#include "common/overloaded.h"
#include "model/size.h"
#include "sys/screen.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::group_bars {

using sys::screen::SpaceId;

struct Event {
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
    Variant value;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, Event>)Event(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT: implicit from each variant

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
};

}  // namespace tavro::actor::group_bars

template <>
struct fmt::formatter<tavro::actor::group_bars::Event> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::group_bars::Event& e, Ctx& ctx) const {
        using E = tavro::actor::group_bars::Event;
        auto out = ctx.out();
        return std::visit(
            tavro::Overloaded{
                [&](const E::GroupsUpdated& v) {
                    return fmt::format_to(out, "GroupsUpdated {{ space_id: {}, groups: {} }}",
                                          v.space_id, tavro::dbg(v.groups));
                },
                [&](const E::ScreenParametersChanged& v) {
                    return fmt::format_to(out, "ScreenParametersChanged({}, {})",
                                          tavro::dbg(v.spaces), v.converter);
                },
                [&](const E::SpaceDisabled& v) {
                    return fmt::format_to(out, "SpaceDisabled({})", v.space_id);
                },
                [&](const E::GlobalDisabled&) { return fmt::format_to(out, "GlobalDisabled"); },
                [&](const E::ConfigChanged&) { return fmt::format_to(out, "ConfigChanged(..)"); },
            },
            e.value);
    }
};
