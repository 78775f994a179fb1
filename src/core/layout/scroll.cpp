// Scroll layouts: the wheel stepping the focus column by column, and each layout's viewport
// following the selected window.

#include <cmath>
#include <limits>

#include "layout/layout_manager.h"

namespace tavro::actor::layout {
namespace {

using model::size::Direction;

// One wheel event moves the selection by at most this many columns, however large the delta.
constexpr int kMaxWheelMoves = 16;

// acc / step truncated towards zero and limited to the 32-bit range; NaN gives 0.
int64_t whole_steps(double acc, double step) {
    const double k = std::trunc(acc / step);
    if (std::isnan(k)) return 0;
    // The clamp keeps the cast to int64 defined when the quotient is huge or infinite; for example
    // 1e300 / 1 gives 2147483647.
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(std::clamp(k, lo, hi));
}

}  // namespace

// The entry is made on first use, and only then does it take `width`; callers that need the
// current width write it themselves afterwards.
ViewportState& LayoutManager::viewport_mut(LayoutId layout, double width) {
    auto [it, inserted] = viewports.try_emplace(layout);
    if (inserted) it->second.viewport_width = width;
    return it->second;
}

// Clearing the flag lets update_viewport_for_focus follow the selection again, since it returns
// early while user_scrolling is set.
void LayoutManager::clear_user_scrolling(SpaceId space) {
    const auto active = layout(space);
    if (!active) return;
    if (auto v = viewports.find(*active); v != viewports.end()) v->second.user_scrolling = false;
}

EventResponse LayoutManager::handle_scroll_wheel(SpaceId space, const CGRect& screen,
                                                 const config::Config&, double delta) {
    // The generation is raised before any check, so every wheel event counts as a change, even one
    // that moves nothing.
    ++generation;
    if (!scroll_gate) return {};
    const auto active = layout(space);
    if (!active || !is_scroll(*active)) return {};
    const LayoutId l = *active;
    const std::vector<NodeId> columns = tree.columns(l);
    if (columns.empty()) return {};

    const double width = screen.size.width;
    // One step is the screen width over the column count, counting at most 3 columns: 1440 wide
    // with 2 columns gives 720, with 5 columns 480.
    const double step = width / static_cast<double>(std::min<size_t>(columns.size(), 3));
    const double signed_delta = scroll_config.invert_scroll_direction ? -delta : delta;
    const double scaled = signed_delta * scroll_config.scroll_sensitivity;
    // Wheel notches arrive as small whole numbers and move one column each, whatever the
    // sensitivity.
    const bool notch = std::abs(delta) < 10.0 && std::trunc(delta) == delta;
    // A notch moves exactly one step with the sign of the scaled delta, so inversion still
    // applies. A delta of 1 at sensitivity 20 gives +720 on the screen above, not 20.
    const double amount = notch ? std::copysign(step, scaled) : scaled;

    // The viewport is made and its width refreshed before the step check, so a zero-width screen
    // still records its width.
    ViewportState& viewport = viewport_mut(l, width);
    viewport.viewport_width = width;
    if (!(step > 0.0)) return {};

    // Fractions of a step carry over between events: with a step of 720, a remainder of 500 and an
    // amount of 300, acc is 800, k is 1 and 80 stays.
    double acc = viewport.scroll_remainder + amount;
    // A NaN remainder would stop the wheel for good.
    if (std::isnan(acc)) acc = 0.0;
    const int64_t k = whole_steps(acc, step);
    // Below one whole step nothing moves; the total waits for the next event.
    if (k == 0) {
        viewport.scroll_remainder = acc;
        return {};
    }
    const double remainder = acc - static_cast<double>(k) * step;
    viewport.scroll_remainder = std::isfinite(remainder) ? remainder : 0.0;

    // A positive count moves the selection left; after 16 moves the count is cut off and the rest
    // is lost, since the remainder was already set.
    const Direction direction = k > 0 ? Direction::Left : Direction::Right;
    const int64_t moves = std::min<int64_t>(std::abs(k), kMaxWheelMoves);
    const NodeId start = tree.selection(l);
    NodeId node = start;
    // Without infinite_loop, traversal stops at the first or last column; with it, traversal wraps
    // around.
    for (int64_t i = 0; i < moves; ++i) {
        const auto next = scroll_config.infinite_loop
                              ? tree.traverse_scroll_wrapping(l, node, direction)
                              : tree.traverse(node, direction);
        if (!next) break;
        node = *next;
    }
    // Nothing moved, so user_scrolling is left as it was and nothing is raised or focused.
    if (node == start) return {};
    // The selection changed, so the viewport follows it again.
    clear_user_scrolling(space);
    EventResponse response;
    response.raise_windows = tree.select_returning_surfaced_windows(node);
    response.focus_window = tree.window_of(node);
    return response;
}

void LayoutManager::update_viewport_for_focus(SpaceId space, const CGRect& screen,
                                              const config::Config& cfg, Instant now) {
    if (!scroll_gate) return;
    const auto active = layout(space);
    if (!active || !is_scroll(*active)) return;
    const LayoutId l = *active;
    if (auto v = viewports.find(l); v != viewports.end() && v->second.user_scrolling) return;

    // Frames come straight from the tree, before any viewport shift, so the x passed on below is
    // the column's position within the whole strip.
    const WindowFrames frames = tree.calculate_layout(l, screen, cfg);
    const NodeId selection = tree.selection(l);
    const std::optional<WindowId> window = tree.window_of(selection);
    const std::vector<NodeId> columns = tree.columns(l);
    const std::optional<NodeId> column = tree.column_of(l, selection);

    // The viewport is made or resized even when there is no selected window or column.
    ViewportState& viewport = viewport_mut(l, screen.size.width);
    viewport.viewport_width = screen.size.width;
    if (!window || !column) return;
    const auto frame = std::find_if(frames.begin(), frames.end(),
                                    [&](const auto& f) { return f.first == *window; });
    if (frame == frames.end()) return;
    const auto position = std::find(columns.begin(), columns.end(), *column);
    // A column missing from the list is treated as index 0.
    const size_t index = position == columns.end() ? 0 : size_t(position - columns.begin());
    viewport.ensure_column_visible(index, cfg.settings.experimental.scroll.center_focused_column,
                                   now, frame->second.origin.x, frame->second.size.width,
                                   cfg.settings.inner_gap, screen);
}

}  // namespace tavro::actor::layout
