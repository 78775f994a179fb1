// Mouse-driven moves and edge resizes of windows in scroll layouts.

#include <cmath>

#include "layout/layout_manager.h"

namespace tavro::actor::layout {
namespace {

using model::size::Direction;

// Half-width of each edge band: a border is grabbed from 8 points outside the frame to 8 points
// inside it, so a right border at x = 1000 answers anywhere from 992 to 1008.
constexpr double kEdgeBand = 8.0;
// Distance in points, measured straight from the press, that the pointer must cover before a move
// becomes a drag: 9.9 points does nothing, 10 starts looking for targets.
constexpr double kDragThreshold = 10.0;

// Edges count as inside.
bool contains(const CGRect& r, CGPoint p) {
    // A zero-size rect still contains its own origin.
    return r.origin.x <= p.x && p.x <= r.origin.x + r.size.width && r.origin.y <= p.y &&
           p.y <= r.origin.y + r.size.height;
}

}  // namespace

// Returns the first window whose frame contains the point, in the order calculate_layout yields
// frames with the viewport applied, together with its node. Answers only when the scroll gate is
// on and the space's active layout is a scroll layout.
std::optional<std::pair<WindowId, NodeId>> LayoutManager::hit_test_scroll_window(
    SpaceId space, const CGRect& screen, const config::Config& cfg, Instant now,
    CGPoint point) const {
    const auto active = layout(space);
    if (!scroll_gate || !active || !is_scroll(*active)) return std::nullopt;
    for (const auto& [window, frame] : calculate_layout(space, screen, cfg, now)) {
        if (!contains(frame, point)) continue;
        // If the first containing window has no node in the active layout, the search ends with
        // nothing rather than trying later frames.
        if (auto node = tree.window_node(*active, window)) return std::pair{window, *node};
        return std::nullopt;
    }
    return std::nullopt;
}

// Accepts points in the ring between the frame grown by kEdgeBand and the frame shrunk by it. The
// first frame whose ring holds the point decides, even where a neighbour's ring overlaps. Returns
// the column (the ancestor whose parent is the layout root), the window's node and the edge bits.
std::optional<std::tuple<NodeId, NodeId, ResizeEdges>> LayoutManager::hit_test_scroll_edges(
    SpaceId space, const CGRect& screen, const config::Config& cfg, Instant now,
    CGPoint point) const {
    const auto active = layout(space);
    if (!scroll_gate || !active || !is_scroll(*active)) return std::nullopt;
    const NodeId root = tree.root(*active);
    for (const auto& [window, f] : calculate_layout(space, screen, cfg, now)) {
        const double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
        const CGRect outer{{x - kEdgeBand, y - kEdgeBand}, {w + 2 * kEdgeBand, h + 2 * kEdgeBand}};
        if (!contains(outer, point)) continue;
        const CGRect inner{{x + kEdgeBand, y + kEdgeBand},
                           {std::max(w - 2 * kEdgeBand, 0.0), std::max(h - 2 * kEdgeBand, 0.0)}};
        if (contains(inner, point)) continue;
        uint8_t bits = 0;
        if (point.x < x + kEdgeBand) bits |= ResizeEdges::Left;
        if (point.x > x + w - kEdgeBand) bits |= ResizeEdges::Right;
        if (point.y < y + kEdgeBand) bits |= ResizeEdges::Up;
        if (point.y > y + h - kEdgeBand) bits |= ResizeEdges::Down;
        // A frame narrower than 2 × kEdgeBand can put the point in both side bands, and then both
        // bits are dropped. Example: width 12, x = 6 is below 0 + 8 and above 12 − 8.
        if ((bits & ResizeEdges::Left) && (bits & ResizeEdges::Right)) {
            bits &= ~(ResizeEdges::Left | ResizeEdges::Right);
        }
        if ((bits & ResizeEdges::Up) && (bits & ResizeEdges::Down)) {
            bits &= ~(ResizeEdges::Up | ResizeEdges::Down);
        }
        // With both axes cancelled there is no usable edge here, so the next frame is tried.
        if (bits == 0) continue;
        const auto node = tree.window_node(*active, window);
        if (!node) return std::nullopt;
        std::optional<NodeId> column;
        // Walks up from the window node and stops at the first node whose parent is the root;
        // horizontal resizes act on that node.
        for (NodeId n : node->ancestors(tree.map())) {
            if (n.parent(tree.map()) == root) {
                column = n;
                break;
            }
        }
        if (!column) return std::nullopt;
        return std::tuple{*column, *node, ResizeEdges{bits}};
    }
    return std::nullopt;
}

// Refuses while any move or resize is in progress, or when the space has no active layout; the
// layout kind is not checked here. dragging starts false, so nothing changes until an update
// crosses the threshold.
bool LayoutManager::begin_interactive_move(SpaceId space, WindowId window, NodeId node,
                                           CGPoint point) {
    if (interactive_resize || interactive_move) return false;
    const auto active = layout(space);
    if (!active) return false;
    interactive_move = InteractiveMove{*active, window, node, point, false};
    return true;
}

bool LayoutManager::update_interactive_move(const CGRect& screen, const config::Config& cfg,
                                            Instant now, CGPoint point) {
    // A resize record whose column or node has left the tree is dropped here too, so neither
    // record keeps a removed node.
    if (interactive_resize && (!tree.contains_node(interactive_resize->column) ||
                               !tree.contains_node(interactive_resize->node))) {
        interactive_resize.reset();
    }
    if (!interactive_move) return false;
    InteractiveMove& move = *interactive_move;
    // The layout itself may be gone (converted and collected) while its node slot was reused.
    if (!tree.contains_node(move.node) || !tree.contains_layout(move.layout)) {
        interactive_move.reset();
        return false;
    }
    // Once set, dragging stays set for the rest of the gesture, so later small steps are not held
    // back by the threshold.
    if (!move.dragging) {
        if (std::hypot(point.x - move.start.x, point.y - move.start.y) < kDragThreshold) {
            return false;
        }
        move.dragging = true;
    }
    // The tree's frames come without the viewport. When the layout has a viewport, frames it does
    // not show are skipped and the rest are shifted left by the current offset into screen
    // coordinates before the hit test.
    const WindowFrames frames = tree.calculate_layout(move.layout, screen, cfg);
    const ViewportState* viewport = nullptr;
    if (auto v = viewports.find(move.layout); v != viewports.end()) viewport = &v->second;
    for (auto [window, frame] : frames) {
        if (window == move.window) continue;
        if (viewport) {
            if (!viewport->is_visible(frame, screen, now)) continue;
            frame.origin.x -= viewport->offset.current(now);
        }
        if (!contains(frame, point)) continue;
        const auto target = tree.window_node(move.layout, window);
        if (!target) continue;
        // After the swap the dragged window sits in the target's node, so move.node follows it;
        // the generation rises once per swap and only on a swap.
        tree.swap_windows(move.node, *target);
        ++generation;
        move.node = *target;
        return true;
    }
    return false;
}

// Does nothing without a recorded move; user scrolling is cleared before the viewport is
// recomputed for the focused window.
void LayoutManager::end_interactive_move(SpaceId space, const CGRect& screen,
                                         const config::Config& cfg, Instant now) {
    if (!interactive_move) return;
    interactive_move.reset();
    clear_user_scrolling(space);
    update_viewport_for_focus(space, screen, cfg, now);
}

bool LayoutManager::update_interactive_resize(const CGRect& screen, CGPoint point) {
    if (interactive_resize && (!tree.contains_node(interactive_resize->column) ||
                               !tree.contains_node(interactive_resize->node))) {
        interactive_resize.reset();
    }
    if (interactive_move && !tree.contains_node(interactive_move->node)) interactive_move.reset();
    if (!interactive_resize) return false;
    InteractiveResize& resize = *interactive_resize;
    // Deltas are taken from the previous update's point, and last is stored before any check, so
    // each call applies only the movement since the last one, even when nothing is resized.
    const double dx = point.x - resize.last.x;
    const double dy = point.y - resize.last.y;
    resize.last = point;
    bool changed = false;
    // A screen without width or height gives no fraction to resize by.
    if ((resize.edges.contains(ResizeEdges::Left) || resize.edges.contains(ResizeEdges::Right)) &&
        screen.size.width > 0) {
        const Direction d =
            resize.edges.contains(ResizeEdges::Left) ? Direction::Left : Direction::Right;
        changed |= tree.resize(resize.column, d, dx / screen.size.width);
    }
    if ((resize.edges.contains(ResizeEdges::Up) || resize.edges.contains(ResizeEdges::Down)) &&
        screen.size.height > 0) {
        const Direction d =
            resize.edges.contains(ResizeEdges::Up) ? Direction::Up : Direction::Down;
        changed |= tree.resize(resize.node, d, dy / screen.size.height);
    }
    // The generation rises by one for the whole call, however many of the two resizes changed
    // something.
    if (changed) ++generation;
    return changed;
}

// Does nothing without a recorded resize; otherwise ends the same way end_interactive_move does.
void LayoutManager::end_interactive_resize(SpaceId space, const CGRect& screen,
                                           const config::Config& cfg, Instant now) {
    if (!interactive_resize) return;
    interactive_resize.reset();
    clear_user_scrolling(space);
    update_viewport_for_focus(space, screen, cfg, now);
}

}  // namespace tavro::actor::layout
