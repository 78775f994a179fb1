/*
 * Draws a group bar as layers under one view: a background, one separator per gap between segments
 * and a selection layer, all held by the view object and released in clear_layers. update stores
 * the group, describes it to the scene and calls update_layers, which creates missing layers,
 * trims or adds separators, and then sets frames and colours from its own copy of the settings.
 * mouse_down maps a press back to a segment index by the same division into equal parts that the
 * drawing uses.
 */
#include "ui/group_bar.h"

#include <cmath>
#include <utility>

namespace tavro::ui::group_bar {
namespace {

namespace scene = host::scene;

// The selected segment: segment 0 at the left of a horizontal bar and at the top of a vertical
// one (view coordinates grow upwards).
CGRect selection_frame(const Group& g, CGRect bounds) {
    double w = bounds.size.width;
    double h = bounds.size.height;
    double n = static_cast<double>(g.total_count);
    double s = static_cast<double>(g.selected_index);
    // Horizontal, 300 wide, n=3, s=1: x=100, width 100. Vertical, 90 high, n=3, s=0: y=90-0-30=60,
    // the top third. Only called with n > 0.
    if (g.orientation == Orientation::Horizontal) return {{s * w / n, 0}, {w / n, h}};
    return {{0, h - s * h / n - h / n}, {w, h / n}};
}

}  // namespace

// Each channel is scaled from 0–255 to 0–1: 255 gives 1.0 and 128 gives about 0.502.
scene::Rgba to_rgba(const config::Color& c) {
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

GroupIndicatorNSView::GroupIndicatorNSView(CGRect frame, config::GroupBars settings)
    : settings_(std::move(settings)) {
    view_ = scene::new_view(frame);
    scene::make_backing_layer(view_);
    auto mask = scene::new_layer();
    // The mask clips the sublayers to the rounded shape that update_layers gives it.
    scene::set_mask(*scene::layer(view_), mask);
    scene::release_layer(mask);  // the root layer keeps it
}

GroupIndicatorNSView::~GroupIndicatorNSView() {
    // clear_layers finds the root layer through view_, so it must run before the view is released.
    clear_layers();
    scene::release_view(view_);
}

void GroupIndicatorNSView::update(std::optional<Group> group) {
    // Redrawing places the selection layer on the selected segment, a changed index included.
    group_ = group;
    scene::describe_group(
        view_, group ? std::optional(scene::GroupDescription{
                           group->total_count, group->selected_index,
                           group->orientation == Orientation::Horizontal, group->is_selected})
                     : std::nullopt);
    update_layers();
}

void GroupIndicatorNSView::update_layers() {
    // No group: every layer is removed and released, and a later group creates them afresh.
    if (!group_) {
        clear_layers();
        return;
    }
    auto root = scene::layer(view_);
    // Without a root layer nothing is drawn, and the existing layers are left as they are.
    if (!root) return;
    const Group& g = *group_;
    const CGRect bounds = scene::bounds(view_);
    const double w = bounds.size.width;
    const double h = bounds.size.height;
    const std::size_t n = g.total_count;

    // Separators grow and shrink from the end; the others are kept.
    const std::size_t wanted = n == 0 ? 0 : n - 1;
    while (separators_.size() > wanted) {
        scene::remove_from_superlayer(separators_.back());
        scene::release_layer(separators_.back());
        separators_.pop_back();
    }
    while (separators_.size() < wanted) separators_.push_back(scene::new_layer());

    // Made once; later calls only re-frame and recolour it.
    if (!background_layer_) {
        background_layer_ = scene::new_layer();
        scene::add_sublayer(*root, *background_layer_);
    }
    scene::set_frame(*background_layer_, bounds);
    scene::set_background_color(
        *background_layer_,
        to_rgba(g.is_selected ? settings_.background_color : settings_.inactive_background_color));
    scene::set_border_color(*background_layer_, to_rgba(settings_.border_color));
    scene::set_border_width(*background_layer_, settings_.border_width);

    // The radius is two thirds of the shorter side: a 6×200 bar gets a radius of 4.
    if (auto mask = scene::mask(*root)) {
        scene::set_frame(*mask, bounds);
        // fmin passes over a NaN side, so a bar of unknown height is rounded by its width.
        scene::set_corner_radius(*mask, std::fmin(w, h) * 0.6666666666666666);
        scene::set_background_color(*mask, {1, 1, 1, 1});
    }

    if (n > 1) {
        for (std::size_t i = 1; i < n; ++i) {
            auto layer = separators_[i - 1];
            double at = static_cast<double>(i);
            double count = static_cast<double>(n);
            // Separator i is a 1-point line centred on boundary i/n: with w=300 and n=3, the first
            // runs from x=99.5 to 100.5. The vertical case measures from the bottom.
            scene::set_frame(layer, g.orientation == Orientation::Horizontal
                                        ? CGRect{{at * w / count - 0.5, 0}, {1.0, h}}
                                        : CGRect{{0, at * h / count - 0.5}, {w, 1.0}});
            scene::set_background_color(layer, to_rgba(settings_.border_color));
            // The check keeps a reused separator from being added to the root twice.
            if (!scene::has_superlayer(layer)) scene::add_sublayer(*root, layer);
        }
    }

    // Only when there is at least one member, which also keeps selection_frame from dividing by
    // zero.
    if (n > 0) {
        if (!selection_layer_) {
            selection_layer_ = scene::new_layer();
            scene::add_sublayer(*root, *selection_layer_);
        }
        scene::set_frame(*selection_layer_, selection_frame(g, bounds));
        scene::set_background_color(
            *selection_layer_,
            to_rgba(g.is_selected ? settings_.selected_color : settings_.inactive_selected_color));
    }
}

void GroupIndicatorNSView::clear_layers() {
    if (auto root = scene::layer(view_)) {
        for (auto layer : scene::sublayers(*root)) scene::remove_from_superlayer(layer);
    }
    // Each optional is reset after release, so the next update_layers makes a fresh layer.
    auto drop = [](std::optional<scene::LayerId>& layer) {
        if (layer) scene::release_layer(*layer);
        layer.reset();
    };
    drop(background_layer_);
    drop(selection_layer_);
    for (auto layer : separators_) scene::release_layer(layer);
    separators_.clear();
}

void GroupIndicatorNSView::mouse_down(CGPoint point) {
    if (!group_ || group_->total_count == 0) return;
    const CGRect bounds = scene::bounds(view_);
    const double w = bounds.size.width;
    const double h = bounds.size.height;
    // Presses outside the bounds are ignored; the edges themselves still count.
    if (point.x < 0 || point.y < 0 || point.x > w || point.y > h) return;
    const double n = static_cast<double>(group_->total_count);
    // Segments are counted from the top of a vertical bar, as drawn.
    double fraction =
        group_->orientation == Orientation::Horizontal ? point.x / w : (h - point.y) / h;
    double segment = std::floor(n * fraction);
    // A press on the far edge gives segment n, and a NaN fraction from a zero size fails both
    // comparisons; both are dropped, as is any press when no callback is set.
    if (!(segment >= 0 && segment < n) || !on_click_) return;
    on_click_(static_cast<std::uint64_t>(segment));
}

}  // namespace tavro::ui::group_bar
