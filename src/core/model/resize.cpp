// Resizing and balancing: trading weight between a node and its neighbour, by screen fractions,
// by pixels and from a window the user resized; and resetting weights.

#include <cmath>

#include "common/fatal.h"
#include "config/config.h"
#include "log/log.h"
#include "model/layout_tree.h"

namespace tavro::model::layout_tree {

namespace {

constexpr std::string_view kLogTarget = "tavro::model::layout_tree";

using size::Direction;

// Shrinking stops a scroll column at a tenth of a screen width: a weight of zero or below would
// make columns overlap and leaves nothing to measure pixels against.
constexpr float kMinColumnWeight = 0.1f;

bool is_split(ContainerKind kind) { return !size::is_group(kind); }

// A scroll column's weight after trading `delta`. The floor only stops a shrink that crosses it:
// a column already narrower (a new column with many visible columns starts at 1/visible) shrinks
// further while it stays positive, and a shrink never widens nor a grow narrows a column.
float scroll_column_weight(float old, float delta) {
    const float grown = old + delta;
    if (!std::isfinite(grown)) return old;
    if (delta >= 0 || grown >= kMinColumnWeight) return grown;
    if (old > kMinColumnWeight) return kMinColumnWeight;
    return grown > 0 ? grown : old;
}

}  // namespace

bool LayoutTree::is_scroll_root(NodeId node) const {
    if (node.parent(tree.map)) return false;
    for (LayoutId layout : layout_roots.keys()) {
        if (layout_roots[layout].get() == node) return layout_kind(layout) == LayoutKind::Scroll;
    }
    return false;
}

std::optional<std::pair<NodeId, NodeId>> LayoutTree::resize_target(NodeId node,
                                                                   Direction direction) const {
    NodeId n = node;
    for (;;) {
        const auto parent = n.parent(tree.map);
        if (!parent) return std::nullopt;
        if (is_split(container_kind(*parent))) {
            if (auto sibling = move_over(n, direction)) return std::pair{n, *sibling};
        }
        n = *parent;
    }
}

void LayoutTree::apply_resize(NodeId node, NodeId sibling, NodeId parent, float delta) {
    // A zero-total parent or a vanishing scale gives an infinite or NaN delta: nothing sensible
    // to trade, and NaN weights would spread to every frame.
    if (!std::isfinite(delta)) return;
    auto& info = tree.data.size.info;
    if (is_scroll_root(parent)) {
        const float weight = scroll_column_weight(info[node].size, delta);
        // The root's total must stay finite as well.
        if (!std::isfinite(info[parent].total + (weight - info[node].size))) return;
        tree.data.size.set_weight(tree.map, node, weight);
        return;
    }
    TAVRO_CHECK(node.parent(tree.map) == sibling.parent(tree.map),
                "apply_resize: {} and {} are not siblings", node, sibling);
    const float d = std::fmax(std::fmin(delta, info[sibling].size), -info[node].size);
    info[sibling].size = info[sibling].size - d;
    info[node].size = info[node].size + d;
}

bool LayoutTree::resize(NodeId node, Direction direction, double fraction) {
    const auto target = resize_target(node, direction);
    if (!target) return false;
    const auto [x, s] = *target;
    const NodeId p = *x.parent(tree.map);

    // The part of the screen's extent along the axis that the parent spans.
    double d = 1.0;
    for (NodeId a = p;;) {
        const auto above = a.parent(tree.map);
        if (!above) break;
        const ContainerKind kind = container_kind(*above);
        if (is_split(kind) && size::orientation(kind) == size::orientation(direction)) {
            d *= *tree.data.size.proportion(tree.map, a);
        }
        a = *above;
    }
    // At a scroll root a weight of 1.0 is one screen width already.
    const double e =
        is_scroll_root(p) ? fraction : fraction * static_cast<double>(tree.data.size.info[p].total);
    apply_resize(x, s, p, static_cast<float>(e / d));
    return true;
}

bool LayoutTree::resize_smart(NodeId node, double fraction) {
    std::optional<ContainerKind> axis;
    for (auto c = node.parent(tree.map); c; c = c->parent(tree.map)) {
        const ContainerKind kind = container_kind(*c);
        if (is_split(kind)) {
            axis = kind;
            break;
        }
    }
    if (!axis) return false;
    const bool horizontal = *axis == ContainerKind::Horizontal;
    const Direction forward = horizontal ? Direction::Right : Direction::Down;
    const Direction backward = horizontal ? Direction::Left : Direction::Up;
    return resize(node, resize_target(node, forward) ? forward : backward, fraction);
}

bool LayoutTree::resize_by_pixels(NodeId node, Direction direction, const CGRect& screen,
                                  const config::Config& config, double pixels) {
    const auto target = resize_target(node, direction);
    if (!target) return false;
    const auto [x, s] = *target;
    const NodeId p = *x.parent(tree.map);
    NodeId r = p;
    while (auto above = r.parent(tree.map)) r = *above;

    // Measure the parent with the same walk that computes the frames.
    size::WindowFrames discarded;
    size::Visitor visitor({tree.map, tree.data.selection, tree.data.size, tree.data.window}, r,
                          is_scroll_root(r), config, screen, discarded, nullptr);
    visitor.set_target(p);
    visitor.visit_node(r, visitor.content_rect(), true, false, true);
    const auto measured = visitor.target_frame();
    if (!measured) return false;

    const auto& info = tree.data.size.info[p];
    const double extent = size::orientation(info.kind) == Orientation::Horizontal
                              ? measured->size.width
                              : measured->size.height;
    std::size_t n = 0;
    for (NodeId child : p.children(tree.map)) {
        (void)child;
        ++n;
    }
    const double total = static_cast<double>(info.total);
    const double length = is_scroll_root(p) ? extent * total : extent;
    const double gaps = config.settings.inner_gap * static_cast<double>(n > 0 ? n - 1 : 0);
    const double per_weight = (length - gaps) / total;
    if (!(per_weight > 0.0) || !std::isfinite(per_weight)) return false;
    apply_resize(x, s, p, static_cast<float>(pixels / per_weight));
    return true;
}

void LayoutTree::set_frame_from_resize(NodeId node, const CGRect& old_frame,
                                       const CGRect& new_frame, const CGRect& screen,
                                       const config::Config& config) {
    // The old frame may be a slide's fractional step while applications report whole or half
    // points (a display at twice the density): every edge may be off by a fraction of a point. A
    // change under a quarter point is no move, and one under a point moves the edge only while
    // the opposite edge stayed (a half-point drag step); else it is rounding.
    const auto moved = [](double d, double opposite) {
        constexpr double kRounding = 0.25;
        const bool edge_moved =
            std::abs(d) >= 1.0 || (std::abs(d) >= kRounding && std::abs(opposite) < kRounding);
        return edge_moved ? d : 0.0;
    };
    const double left_by = old_frame.origin.x - new_frame.origin.x;
    const double right_by = new_frame.max_x() - old_frame.max_x();
    const double up_by = old_frame.origin.y - new_frame.origin.y;
    const double down_by = new_frame.max_y() - old_frame.max_y();
    const double left = moved(left_by, right_by);
    const double right = moved(right_by, left_by);
    const double up = moved(up_by, down_by);
    const double down = moved(down_by, up_by);
    if ((left != 0 && right != 0) || (up != 0 && down != 0)) {
        TAVRO_WARN(
            "Only resizing in 2 directions is supported, but was asked to resize from {} to {}",
            old_frame, new_frame);
        return;
    }
    if (left != 0) resize_by_pixels(node, Direction::Left, screen, config, left);
    if (right != 0) resize_by_pixels(node, Direction::Right, screen, config, right);
    if (up != 0) resize_by_pixels(node, Direction::Up, screen, config, up);
    if (down != 0) resize_by_pixels(node, Direction::Down, screen, config, down);
}

void LayoutTree::balance(NodeId node) {
    auto& info = tree.data.size.info;
    std::vector<NodeId> containers{node};
    while (!containers.empty()) {
        const NodeId c = containers.back();
        containers.pop_back();
        for (NodeId child : c.children(tree.map)) {
            const float old = info[child].size;
            info[child].size = 1.0f;
            info[c].total = (1.0f - old) + info[c].total;
            containers.push_back(child);
        }
    }
}

}  // namespace tavro::model::layout_tree
