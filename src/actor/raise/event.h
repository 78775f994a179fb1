#pragma once

// The raise manager's queue: raise orders from the reactor and the results it forwards.

#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actor/app/request.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::actor::raise {

using sys::window_server::WindowId;

// One raise order.
struct RaiseRequest {
    // Groups of one application's windows each, groups and windows in the order to raise them.
    std::vector<std::vector<WindowId>> raise_windows;
    // The window to focus and, when present, where to move the cursor (top-left coordinates).
    std::optional<std::pair<WindowId, std::optional<CGPoint>>> focus_window;
    // Every application the order may need, by process id.
    std::map<int32_t, app::AppThreadHandle> app_handles;
};

struct Event {
    struct RaiseRequest {
        raise::RaiseRequest request;
    };
    struct RaiseCompleted {
        WindowId window_id;
        uint64_t sequence_id = 0;
    };
    struct RaiseFailed {
        std::vector<WindowId> windows;
        uint64_t sequence_id = 0;
    };
    struct RaiseTimeout {
        uint64_t sequence_id = 0;
    };

    using Variant = std::variant<RaiseRequest, RaiseCompleted, RaiseFailed, RaiseTimeout>;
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

}  // namespace tavro::actor::raise

template <>
struct fmt::formatter<tavro::actor::raise::RaiseRequest> : fmt::formatter<std::string_view> {
    auto format(const tavro::actor::raise::RaiseRequest& r, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};

template <>
struct fmt::formatter<tavro::actor::raise::Event> : fmt::formatter<std::string_view> {
    auto format(const tavro::actor::raise::Event& e, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};
