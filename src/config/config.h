#pragma once

// The validated configuration: immutable once loaded and shared read-only by every holder. Each
// field's default is the built-in configuration's value.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/result.h"

namespace tavro::config {

// Where a tabbed group's bar lies.
enum class HorizontalPlacement : std::uint8_t { Top, Bottom };
// Where a stacked group's bar lies.
enum class VerticalPlacement : std::uint8_t { Left, Right };
// When the scroll viewport centres the focused column.
enum class CenterMode : std::uint8_t { Never, Always, OnOverflow };
// Where a new window goes in a scroll layout.
enum class NewWindowPlacement : std::uint8_t { NewColumn, SameColumn };

struct GroupBars {
    bool enable = true;
    double thickness = 6.0;
    HorizontalPlacement horizontal_placement = HorizontalPlacement::Top;
    VerticalPlacement vertical_placement = VerticalPlacement::Right;
};

struct ScrollConfig {
    CenterMode center_focused_column = CenterMode::Never;
    std::uint32_t visible_columns = 2;
    NewWindowPlacement new_window_in_column = NewWindowPlacement::NewColumn;
    bool infinite_loop = false;
    // "W:H" as written; the empty text means no cap. Parsed only where it is used.
    std::string single_column_aspect_ratio;
};

struct Experimental {
    ScrollConfig scroll;
};

struct Settings {
    // Inset of a layout from each screen edge, and of every fullscreen node. Any value is valid,
    // negative ones included.
    double outer_gap = 0.0;
    // Gap between neighbouring children of split containers, and the scroll viewport's margin.
    double inner_gap = 0.0;
    GroupBars group_bars;
    Experimental experimental;
};

struct Config {
    Settings settings;
};

struct AspectRatio {
    double width = 0.0;
    double height = 0.0;

    // "W:H", each side trimmed; both sides must be finite and greater than zero.
    static Result<AspectRatio, std::string> from_str(std::string_view text);

    bool operator==(const AspectRatio&) const = default;
};

std::string_view variant_name(HorizontalPlacement value);
std::string_view variant_name(VerticalPlacement value);
std::string_view variant_name(CenterMode value);
std::string_view variant_name(NewWindowPlacement value);

}  // namespace tavro::config

template <class T>
    requires(std::is_same_v<T, tavro::config::HorizontalPlacement> ||
             std::is_same_v<T, tavro::config::VerticalPlacement> ||
             std::is_same_v<T, tavro::config::CenterMode> ||
             std::is_same_v<T, tavro::config::NewWindowPlacement>)
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(T value, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::config::variant_name(value), ctx);
    }
};
