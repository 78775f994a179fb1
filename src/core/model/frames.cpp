#include "model/frames.h"

#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "model/layout_tree.h"

namespace tavro::model {
namespace size {
namespace {

constexpr double kScrollMinLength = 50.0;
constexpr double kTreeMinLength = 1.0;

// Whole points, halves away from zero (2.5 -> 3, -2.5 -> -3, 0.49999999999999994 -> 0).
double r(double v) { return std::round(v); }

// A gap of more than half the rectangle leaves an empty rectangle in its middle, never one of
// negative size: a gap the configuration allows can still be too wide for a small screen.
CGRect inset(const CGRect& rect, double g) {
    const double gx = std::min(g, rect.size.width / 2);
    const double gy = std::min(g, rect.size.height / 2);
    return CGRect{{rect.origin.x + gx, rect.origin.y + gy},
                  {rect.size.width - 2 * gx, rect.size.height - 2 * gy}};
}

}  // namespace

Visitor::Visitor(Components components, NodeId root, bool is_scroll, const config::Config& config,
                 CGRect screen, WindowFrames& frames, std::vector<GroupBarInfo>* groups)
    : c_(components),
      root_(root),
      is_scroll_(is_scroll),
      config_(config),
      content_(inset(screen, config.settings.outer_gap)),
      frames_(frames),
      groups_(groups) {
    const auto& ratio = config.settings.experimental.scroll.single_column_aspect_ratio;
    if (!ratio.empty()) {
        // A text that does not parse simply gives no cap.
        if (auto parsed = config::AspectRatio::from_str(ratio)) {
            aspect_ratio_ = parsed->width / parsed->height;
        }
    }
}

void Visitor::collect_fullscreen_nodes() {
    fullscreen_.clear();
    for (NodeId n : root_.traverse_preorder(c_.map)) {
        if (c_.size.info[n].is_fullscreen) fullscreen_.push_back(n);
    }
}

bool Visitor::is_fullscreen_node(NodeId node) const {
    return std::find(fullscreen_.begin(), fullscreen_.end(), node) != fullscreen_.end();
}

void Visitor::visit_node(NodeId node, CGRect frame, bool shown, bool exempt, bool on_path) {
    const std::size_t base = pending_.size();
    pending_.push_back(Pending{Visit{node, frame, shown, exempt, on_path}});
    while (pending_.size() > base) {
        const Pending item = pending_.back();
        pending_.pop_back();
        if (item.bar >= 0) {
            groups_->push_back(bars_[static_cast<std::size_t>(item.bar)]);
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
    if (auto window = c_.window.window_of(visit.node)) {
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

    children_.clear();
    for (NodeId child : visit.node.children(c_.map)) children_.push_back(child);
    if (children_.empty()) return;

    const bool horizontal = kind == ContainerKind::Horizontal;
    const CGRect& f = visit.frame;
    std::optional<double> max;
    if (horizontal && children_.size() == 1 && aspect_ratio_) max = *aspect_ratio_ * f.size.height;

    constraints_.clear();
    double weight_sum = 0.0;
    for (NodeId child : children_) {
        const double weight = static_cast<double>(c_.size.info[child].size);
        weight_sum += weight;
        constraints_.push_back(scroll_constraints::SizeConstraint{
            .min = is_scroll_ ? kScrollMinLength : kTreeMinLength,
            .max = max,
            .fixed = std::nullopt,
            .weight = weight,
        });
    }

    double available = horizontal ? f.size.width : f.size.height;
    // In a scroll layout a column of weight 1.0 is one screen width, so the columns may run past
    // the right edge. Only the root holds columns: a horizontal container inside a column shares
    // the column's own width.
    if (horizontal && is_scroll_ && visit.node == root_) available *= weight_sum;

    const double gap = config_.settings.inner_gap;
    scroll_constraints::solve_sizes_into(constraints_, available, gap, workspace_, lengths_);

    double cross_start, cross_length;
    if (horizontal) {
        cross_start = r(f.origin.y);
        cross_length = r(f.origin.y + f.size.height) - r(f.origin.y);
    } else {
        cross_start = r(f.origin.x);
        cross_length = r(f.origin.x + f.size.width) - r(f.origin.x);
    }

    // Children are pushed last first so that the first child is visited first.
    const std::size_t first = pending_.size();
    double p = horizontal ? f.origin.x : f.origin.y;
    double exact = p;  // where the children would end with no rounding at all
    for (std::size_t i = 0; i < children_.size(); ++i) {
        exact += lengths_[i].length;
        const double start = r(p);
        // Going on from the rounded end, halves rounded up add up and the later children run past
        // the container over its neighbour's windows: no child ends beyond its unrounded end.
        const double end = std::max(start, std::min(r(p + lengths_[i].length), r(exact)));
        CGRect child_frame = horizontal ? CGRect{{start, cross_start}, {end - start, cross_length}}
                                        : CGRect{{cross_start, start}, {cross_length, end - start}};
        p = end + gap;
        exact += gap;
        const bool is_selected = selected == children_[i];
        pending_.push_back(Pending{Visit{children_[i], child_frame, visit.shown, visit.exempt,
                                         visit.on_path && is_selected}});
    }
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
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
    // inside them stay visible.
    bool bar_visible;
    if (visit.exempt || !visit.shown) {
        bar_visible = visit.shown;
    } else {
        bar_visible = fullscreen_.empty() || is_fullscreen_node(visit.node);
    }

    // A group shows its remembered child, whatever stop_here says.
    const auto* record = c_.selection.nodes.get(visit.node);
    const std::optional<NodeId> selected =
        record ? std::optional(record->selected_child) : std::nullopt;

    children_.clear();
    for (NodeId child : visit.node.children(c_.map)) children_.push_back(child);

    std::uint64_t selected_index = 0;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (selected == children_[i]) selected_index = i;
    }

    // The bar is reported after the group's subtree: push it below the children.
    if (groups_ && bars.enable) {
        bars_.push_back(GroupBarInfo{
            .node_id = visit.node,
            .container_kind = kind,
            .total_count = children_.size(),
            .selected_index = selected_index,
            .is_visible = bar_visible,
            .is_selected = visit.on_path,
            .indicator_frame = bar_frame,
            .is_on_top = true,
        });
        pending_.push_back(Pending{visit, static_cast<std::int32_t>(bars_.size() - 1)});
    }
    for (std::size_t i = children_.size(); i-- > 0;) {
        const bool is_selected = selected == children_[i];
        pending_.push_back(Pending{Visit{children_[i], children_frame, visit.shown && is_selected,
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
    const NodeId root_node = root(layout);
    size::WindowFrames frames;
    std::vector<size::GroupBarInfo> groups;
    size::Visitor visitor(components_of(*this), root_node,
                          layout_kind(layout) == LayoutKind::Scroll, config, screen, frames,
                          &groups);
    visitor.collect_fullscreen_nodes();
    visitor.visit_node(root_node, visitor.content_rect(), true,
                       visitor.is_fullscreen_node(root_node), true);
    return {std::move(frames), std::move(groups)};
}

}  // namespace layout_tree
}  // namespace tavro::model
