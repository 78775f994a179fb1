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
#include "common/debug.h"
#include "sys/screen.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::status {

struct Event {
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

}  // namespace tavro::actor::status

template <>
struct fmt::formatter<tavro::actor::status::Event> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::status::Event& e, Ctx& ctx) const {
        using E = tavro::actor::status::Event;
        auto out = ctx.out();
        return std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, E::SpaceChanged>) {
                    return fmt::format_to(out, "SpaceChanged({})", tavro::dbg(v.spaces));
                } else if constexpr (std::is_same_v<T, E::FocusedScreenChanged>) {
                    return fmt::format_to(out, "FocusedScreenChanged");
                } else if constexpr (std::is_same_v<T, E::GlobalEnabledChanged>) {
                    return fmt::format_to(out, "GlobalEnabledChanged({})", v.enabled);
                } else if constexpr (std::is_same_v<T, E::SpaceEnabledChanged>) {
                    return fmt::format_to(out, "SpaceEnabledChanged({})", v.enabled);
                } else if constexpr (std::is_same_v<T, E::ConfigUpdated>) {
                    return fmt::format_to(out, "ConfigUpdated(..)");
                } else {
                    return fmt::format_to(out, "UpdateStatusChanged({})", tavro::dbg(v.status));
                }
            },
            e.value);
    }
};
