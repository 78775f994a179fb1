#pragma once

// The view of one group bar: a thin bar split into one segment per member window, the selected
// member's segment highlighted, painted with layers that are made once and then only re-framed
// and recoloured. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/geometry.h"
#include "config/config.h"
#include "host/scene.h"

namespace tavro::ui::group_bar {

enum class Orientation { Horizontal, Vertical };

// What the bar shows.
struct Group {
    std::uint64_t total_count = 0;
    std::uint64_t selected_index = 0;
    Orientation orientation = Orientation::Horizontal;
    bool is_selected = false;
    bool operator==(const Group&) const = default;
};

class GroupIndicatorNSView {
public:
    using OnClick = std::function<void(std::uint64_t segment_index)>;

    // A layer-backed view with an empty mask and no group; it keeps its own copy of `settings`.
    GroupIndicatorNSView(CGRect frame, config::GroupBars settings);
    ~GroupIndicatorNSView();
    GroupIndicatorNSView(const GroupIndicatorNSView&) = delete;
    GroupIndicatorNSView& operator=(const GroupIndicatorNSView&) = delete;

    host::scene::ViewId view() const { return view_; }

    // Shows the group (or nothing) and redraws.
    void update(std::optional<Group> group);
    // Takes a new copy of the settings; the caller redraws.
    void set_settings(config::GroupBars settings) { settings_ = std::move(settings); }
    void set_on_click(OnClick on_click) { on_click_ = std::move(on_click); }

    // Sizes, places and colours the layers for the current group and bounds.
    void update_layers();
    // Removes every layer from the view.
    void clear_layers();

    // A press at a point in view coordinates (origin at the bottom-left): the segment under it
    // goes to the click callback.
    void mouse_down(CGPoint point);

private:
    host::scene::ViewId view_ = 0;
    std::vector<host::scene::LayerId> separators_;
    config::GroupBars settings_;
    std::optional<Group> group_;
    std::optional<host::scene::LayerId> background_layer_;
    std::optional<host::scene::LayerId> selection_layer_;
    OnClick on_click_;
};

// A configuration colour as the layers take it (each channel over 255).
host::scene::Rgba to_rgba(const config::Color& color);

}  // namespace tavro::ui::group_bar
