#pragma once

// The window onto a scroll layout's strip of columns: a horizontal offset that slides the columns
// left so that the focused one is visible, and the rule that parks every window outside the
// visible stretch just beyond the screen's edges.
//
// Offsets are measured from the screen's own left edge, so a scroll layout on a screen that does
// not start at x = 0 keeps its windows on that screen. Frames stay in global coordinates.

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"
#include "config/config.h"
#include "model/spring.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::model::scroll_viewport {

using spring::Instant;
using spring::SpringAnimation;

class ViewportOffset {
public:
    struct Static {
        double value = 0.0;
        bool operator==(const Static&) const = default;
    };
    struct Animating {
        SpringAnimation spring;
        bool operator==(const Animating&) const = default;
    };

    ViewportOffset() : state_(Static{}) {}
    ViewportOffset(Static s) : state_(s) {}
    ViewportOffset(Animating a) : state_(a) {}

    // Where the offset is going: the static value or the spring's rest position.
    double target() const;
    // Where the offset is at `now`.
    double current(Instant now) const;

    const Static* as_static() const { return std::get_if<Static>(&state_); }
    const Animating* as_animating() const { return std::get_if<Animating>(&state_); }
    Animating* as_animating() { return std::get_if<Animating>(&state_); }

    bool operator==(const ViewportOffset&) const = default;

private:
    std::variant<Static, Animating> state_;
};

using WindowFrames = std::vector<std::pair<sys::window_server::WindowId, CGRect>>;

struct ViewportState {
    std::size_t active_column = 0;
    double viewport_width = 0.0;
    // Scroll-wheel travel not yet turned into column steps.
    double scroll_remainder = 0.0;
    ViewportOffset offset;
    bool user_scrolling = false;

    // Makes the column at `column_x` (global, before any viewport shift) with `column_width`
    // visible on `screen`, centring it as `mode` says, and starts or retargets the spring when the
    // view has to move by more than half a point. A negative or NaN margin counts as 0.
    void ensure_column_visible(std::size_t column_index, config::CenterMode mode, Instant now,
                               double column_x, double column_width, double margin,
                               const CGRect& screen);

    // Whether a frame (before any viewport shift) overlaps the stretch shown on `screen` at `now`;
    // touching edges do not count.
    bool is_visible(const CGRect& column, const CGRect& screen, Instant now) const;

    // Shifts every visible frame left by the current offset and parks the others just past the
    // screen's left or right edge; y, sizes and order are unchanged.
    WindowFrames apply_viewport_to_frames(const CGRect& screen, WindowFrames frames,
                                          Instant now) const;
    // The same, parking the hidden ones just past the left or right edge of `displays` (the
    // stretch every display covers, the screen's own included) instead.
    WindowFrames apply_viewport_to_frames(const CGRect& screen, WindowFrames frames, Instant now,
                                          const CGRect& displays) const;

    bool operator==(const ViewportState&) const = default;
};

}  // namespace tavro::model::scroll_viewport

template <>
struct fmt::formatter<tavro::model::scroll_viewport::ViewportOffset>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::scroll_viewport::ViewportOffset& o, Ctx& ctx) const {
        if (const auto* s = o.as_static()) {
            return fmt::format_to(ctx.out(), "Static({})", tavro::dbg(s->value));
        }
        return fmt::format_to(ctx.out(), "Animating({})", o.as_animating()->spring);
    }
};

template <>
struct fmt::formatter<tavro::model::scroll_viewport::ViewportState>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::scroll_viewport::ViewportState& v, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "ViewportState {{ active_column: {}, viewport_width: {}, "
                              "scroll_remainder: {}, offset: {}, user_scrolling: {} }}",
                              v.active_column, tavro::dbg(v.viewport_width),
                              tavro::dbg(v.scroll_remainder), v.offset, v.user_scrolling);
    }
};
