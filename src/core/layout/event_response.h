#pragma once

// The layout manager's answer to an event or a command: frames to set directly on windows that
// the tiled layout does not place, windows to raise in order, and the window to raise last and
// focus.

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::actor::layout {

using sys::window_server::WindowId;

struct EventResponse {
    std::vector<std::pair<WindowId, CGRect>> restore_frames;
    std::vector<WindowId> raise_windows;
    std::optional<WindowId> focus_window;

    bool empty() const { return restore_frames.empty() && raise_windows.empty() && !focus_window; }

    // Folds a second response into this one: its frames and raises are appended; this response's
    // focus stays, and when both focus a window the second's is raised (last) instead.
    EventResponse& coalesce(EventResponse other);

    bool operator==(const EventResponse&) const = default;
};

}  // namespace tavro::actor::layout

template <>
struct fmt::formatter<tavro::actor::layout::EventResponse> : fmt::formatter<std::string_view> {
    auto format(const tavro::actor::layout::EventResponse& r, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};
