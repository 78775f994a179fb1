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
#include "common/message.h"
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

struct EventCases {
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
};

struct Event : Message<EventCases> {
    using Message::Message;
};

fmt::appender print_to(fmt::appender out, const Event& e);

}  // namespace tavro::actor::raise

template <>
struct fmt::formatter<tavro::actor::raise::RaiseRequest> : fmt::formatter<std::string_view> {
    auto format(const tavro::actor::raise::RaiseRequest& r, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};
