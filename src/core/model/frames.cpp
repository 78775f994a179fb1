#include "model/frames.h"

#include <algorithm>
#include <cmath>

#include "common/rounding.h"
#include "config/config.h"
#include "model/layout_tree.h"

namespace tavro::model {
namespace size {
namespace {

constexpr double kScrollMinLength = 50.0;
constexpr double kTreeMinLength = 1.0;

// Whole points, halves away from zero (2.5 -> 3, -2.5 -> -3, 0.49999999999999994 -> 0).
double r(double v) { return round_half_away(v); }

// A gap of more than half the rectangle leaves an empty rectangle in its middle, never one of
// negative size: a gap the configuration allows can still be too wide for a small screen.
CGRect inset(const CGRect& rect, double g) {
    const double gx = std::min(g, rect.size.width / 2);
    const double gy = std::min(g, rect.size.height / 2);
    return CGRect{{rect.origin.x + gx, rect.origin.y + gy},
                  {rect.size.width - 2 * gx, rect.size.height - 2 * gy}};
}

// The node's children in order, read straight off the arena: the walk's innermost loop.
template <class F>
void for_each_child(const tree::NodeMap& map, NodeId node, F&& f) {
    for (std::optional<NodeId> child = map[node].first_child; child;
         child = map[*child].next_sibling) {
        f(*child);
    }
}

}  // namespace

Visitor::Visitor(Components components, NodeId root, bool is_scroll, const config::Config& config,
                 CGRect screen, WindowFrames& frames, std::vector<GroupBarInfo>* groups,
                 Workspace* workspace)
    : c_(components),
      root_(root),
      is_scroll_(is_scroll),
      config_(config),
      content_(inset(screen, config.settings.outer_gap)),
      frames_(frames),
      groups_(groups),
      ws_(workspace ? *workspace : own_) {
    // Judged by the smallest window a tree layout makes: a scroll layout asks more of its
    // columns, but a window of a point is no room in either.
    auto squeezed = [](double before, double after) {
        return after < kTreeMinLength && before >= kTreeMinLength;
    };
    ws_.gaps_leave_no_room = squeezed(screen.size.width, content_.size.width) ||
                             squeezed(screen.size.height, content_.size.height);
    const auto& ratio = config.settings.experimental.scroll.single_column_aspect_ratio;
    if (!ratio.empty()) {
        // A text that does not parse simply gives no cap.
        if (auto parsed = config::AspectRatio::from_str(ratio)) {
            aspect_ratio_ = parsed->width / parsed->height;
        }
    }
}

bool Visitor::any_fullscreen() {
    if (!any_fullscreen_) {
        any_fullscreen_ = false;
        for (NodeId n : root_.traverse_preorder(c_.map)) {
            if (c_.size.info[n].is_fullscreen) {
                any_fullscreen_ = true;
                break;
            }
        }
    }
    return *any_fullscreen_;
}

void Visitor::visit_node(NodeId node, CGRect frame, bool shown, bool exempt, bool on_path) {
    auto& pending = ws_.pending;
    const std::size_t base = pending.size();
    // Bars of an earlier walk with this workspace are long reported.
    if (base == 0) ws_.bars.clear();
    pending.push_back(Pending{Visit{node, frame, shown, exempt, on_path}});
    while (pending.size() > base) {
        const Pending item = pending.back();
        pending.pop_back();
        if (item.bar >= 0) {
            groups_->push_back(ws_.bars[static_cast<std::size_t>(item.bar)]);
        } else {
            visit_one(item.visit);
        }
    }
}

void Visitor::visit_one(const Visit& given) {
    Visit visit = given;
    const LayoutInfo& info = c_.size.info[visit.node];
    if (info.is_fullscreen) visit.frame = content_;
    if (target_ == visit.node) target_frame_ = visit.frame;
    if (const auto* window = c_.window.windows.get(visit.node)) {
        frames_.emplace_back(*window, visit.frame);
        return;
    }
    if (is_group(info.kind)) {
        visit_group(visit, info.kind);
    } else {
        visit_split(visit, info.kind);
    }
}

void Visitor::visit_split(const Visit& visit, ContainerKind kind) {
    const auto* record = c_.selection.nodes.get(visit.node);
    // The null id where no child is on the path (no child is null); an empty optional here makes
    // GCC 12 at -O2 warn of a read of its unset value (-Wmaybe-uninitialized).
    const NodeId selected = record && !record->stop_here ? record->selected_child : NodeId::null();

    const bool horizontal = kind == ContainerKind::Horizontal;
    const CGRect& f = visit.frame;
    auto& children = ws_.children;
    auto& constraints = ws_.constraints;
    children.clear();
    constraints.clear();
    double weight_sum = 0.0;
    for_each_child(c_.map, visit.node, [&](NodeId child) {
        const double weight = static_cast<double>(c_.size.info[child].size);
        weight_sum += weight;
        children.push_back(child);
        constraints.push_back(scroll_constraints::SizeConstraint{
            .min = is_scroll_ ? kScrollMinLength : kTreeMinLength,
            .max = std::nullopt,
            .fixed = std::nullopt,
            .weight = weight,
        });
    });
    const std::size_t n = children.size();
    if (n == 0) return;
    if (horizontal && n == 1 && aspect_ratio_) constraints[0].max = *aspect_ratio_ * f.size.height;

    double available = horizontal ? f.size.width : f.size.height;
    // In a scroll layout a column of weight 1.0 is one screen width, so the columns may run past
    // the right edge. Only the root holds columns: a horizontal container inside a column shares
    // the column's own width.
    if (horizontal && is_scroll_ && visit.node == root_) available *= weight_sum;

    const double gap = config_.settings.inner_gap;
    // The children would have their minimums without the gaps between them, but not with them.
    const double needed = constraints[0].min * static_cast<double>(n);
    if (available >= needed && available - gap * static_cast<double>(n - 1) < needed)
        ws_.gaps_leave_no_room = true;
    const auto& lengths = ws_.lengths;
    scroll_constraints::solve_sizes_into(constraints, available, gap, ws_.solver, ws_.lengths);

    const double cross_origin = horizontal ? f.origin.y : f.origin.x;
    const double cross_start = r(cross_origin);
    const double cross_length =
        r(cross_origin + (horizontal ? f.size.height : f.size.width)) - cross_start;

    // Children go on the list last first, so that the first child is visited first.
    auto& pending = ws_.pending;
    const std::size_t last = pending.size() + n - 1;
    pending.resize(pending.size() + n);
    double p = horizontal ? f.origin.x : f.origin.y;
    double exact = p;  // where the children would end with no rounding at all
    for (std::size_t i = 0; i < n; ++i) {
        exact += lengths[i].length;
        const double start = r(p);
        // Going on from the rounded end, halves rounded up add up and the later children run past
        // the container over its neighbour's windows: no child ends beyond its unrounded end.
        const double end = std::max(start, std::min(r(p + lengths[i].length), r(exact)));
        CGRect child_frame = horizontal ? CGRect{{start, cross_start}, {end - start, cross_length}}
                                        : CGRect{{cross_start, start}, {cross_length, end - start}};
        p = end + gap;
        exact += gap;
        const bool is_selected = selected == children[i];
        pending[last - i] = Pending{Visit{children[i], child_frame, visit.shown, visit.exempt,
                                          visit.on_path && is_selected}};
    }
}

void Visitor::visit_group(const Visit& visit, ContainerKind kind) {
    const auto& bars = config_.settings.group_bars;
    const CGRect& f = visit.frame;
    const double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
    // A bar takes at most the whole group, so that the children never get a negative size.
    const double room = std::max(0.0, kind == ContainerKind::Tabbed ? h : w);
    const double t = std::clamp(bars.thickness, 0.0, room);

    CGRect bar_frame{};
    CGRect children_frame = f;
    if (bars.enable) {
        if (kind == ContainerKind::Tabbed) {
            if (bars.horizontal_placement == config::HorizontalPlacement::Top) {
                bar_frame = {{x, y}, {w, t}};
                children_frame = {{x, y + t}, {w, h - t}};
            } else {
                bar_frame = {{x, y + h - t}, {w, t}};
                children_frame = {{x, y}, {w, h - t}};
            }
        } else {
            if (bars.vertical_placement == config::VerticalPlacement::Left) {
                bar_frame = {{x, y}, {t, h}};
                children_frame = {{x + t, y}, {w - t, h}};
            } else {
                bar_frame = {{x + w - t, y}, {t, h}};
                children_frame = {{x, y}, {w - t, h}};
            }
        }
    }

    // Once some node is fullscreen, only the bars of fullscreen groups and of the shown groups
    // inside them stay visible. Without bars to report, the visibility shows nowhere and the
    // layout is not searched.
    const bool reported = groups_ && bars.enable;
    bool bar_visible;
    if (visit.exempt || !visit.shown || !reported) {
        bar_visible = visit.shown;
    } else {
        bar_visible = c_.size.info[visit.node].is_fullscreen || !any_fullscreen();
    }

    // A group shows its remembered child, whatever stop_here says; the null id where it has none
    // (an empty optional here draws the same GCC 12 warning as in visit_split).
    const auto* record = c_.selection.nodes.get(visit.node);
    const NodeId selected = record ? record->selected_child : NodeId::null();

    auto& children = ws_.children;
    children.clear();
    for_each_child(c_.map, visit.node, [&](NodeId child) { children.push_back(child); });

    std::uint64_t selected_index = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (selected == children[i]) selected_index = i;
    }

    // The bar is reported after the group's subtree: push it below the children.
    auto& pending = ws_.pending;
    if (reported) {
        ws_.bars.push_back(GroupBarInfo{
            .node_id = visit.node,
            .container_kind = kind,
            .total_count = children.size(),
            .selected_index = selected_index,
            .is_visible = bar_visible,
            .is_selected = visit.on_path,
            .indicator_frame = bar_frame,
            .is_on_top = true,
        });
        pending.push_back(Pending{visit, static_cast<std::int32_t>(ws_.bars.size() - 1)});
    }
    for (std::size_t i = children.size(); i-- > 0;) {
        const bool is_selected = selected == children[i];
        pending.push_back(Pending{Visit{children[i], children_frame, visit.shown && is_selected,
                                        bar_visible, visit.on_path && is_selected}});
    }
}

}  // namespace size

namespace layout_tree {

namespace {

size::Visitor::Components components_of(const LayoutTree& t) {
    return {t.tree.map, t.tree.data.selection, t.tree.data.size, t.tree.data.window};
}

}  // namespace

size::WindowFrames LayoutTree::calculate_layout(LayoutId layout, const CGRect& screen,
                                                const config::Config& config) const {
    const NodeId root_node = root(layout);
    size::WindowFrames frames;
    size::Visitor visitor(components_of(*this), root_node,
                          layout_kind(layout) == LayoutKind::Scroll, config, screen, frames,
                          nullptr);
    visitor.visit_node(root_node, visitor.content_rect(), true, false, true);
    return frames;
}

std::pair<size::WindowFrames, std::vector<size::GroupBarInfo>>
LayoutTree::calculate_layout_and_groups(LayoutId layout, const CGRect& screen,
                                        const config::Config& config) const {
    size::Visitor::Workspace workspace;
    std::pair<size::WindowFrames, std::vector<size::GroupBarInfo>> out;
    calculate_layout_and_groups_into(layout, screen, config, workspace, out.first, out.second);
    return out;
}

void LayoutTree::calculate_layout_and_groups_into(LayoutId layout, const CGRect& screen,
                                                  const config::Config& config,
                                                  size::Visitor::Workspace& workspace,
                                                  size::WindowFrames& frames,
                                                  std::vector<size::GroupBarInfo>& groups) const {
    const NodeId root_node = root(layout);
    frames.clear();
    groups.clear();
    size::Visitor visitor(components_of(*this), root_node,
                          layout_kind(layout) == LayoutKind::Scroll, config, screen, frames,
                          &groups, &workspace);
    visitor.visit_node(root_node, visitor.content_rect(), true,
                       tree.data.size.info[root_node].is_fullscreen, true);
}

}  // namespace layout_tree
}  // namespace tavro::model
