// The layout manager's state: construction, configuration, layout-kind conversion, the floating
// bookkeeping and the frame queries.

#include "layout/layout_manager.h"

#include <cmath>

#include "log/log.h"

namespace tavro::actor::layout {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::layout";
}  // namespace

// ---- ActiveFloatingWindows ----

void ActiveFloatingWindows::insert(SpaceId space, WindowId window) {
    // operator[] creates the space and app levels on first use.
    spaces[space][window.pid].insert(window);
}

void ActiveFloatingWindows::remove(SpaceId space, WindowId window) {
    // Unlike insert, removal never creates levels, and it leaves emptied app sets and space
    // entries in place.
    auto by_space = spaces.find(space);
    if (by_space == spaces.end()) return;
    auto by_app = by_space->second.find(window.pid);
    if (by_app == by_space->second.end()) return;
    by_app->second.erase(window);
}

// Concatenates the window sets of every app on the space; an unknown space gives an empty vector.
std::vector<WindowId> ActiveFloatingWindows::in_space(SpaceId space) const {
    std::vector<WindowId> out;
    auto by_space = spaces.find(space);
    if (by_space == spaces.end()) return out;
    for (const auto& [pid, windows] : by_space->second) {
        out.insert(out.end(), windows.begin(), windows.end());
    }
    return out;
}

// Creates the app's entry if it is missing, empties it, and returns the set so the caller can
// refill it in place.
std::unordered_set<WindowId>& ActiveFloatingWindows::reset_app(SpaceId space, int32_t pid) {
    auto& set = spaces[space][pid];
    set.clear();
    return set;
}

// Erases the entry of every app that gone reports, on every space; space entries stay even when
// they end up empty.
void ActiveFloatingWindows::remove_apps(const std::function<bool(int32_t)>& gone) {
    for (auto& [space, apps] : spaces) {
        std::erase_if(apps, [&](const auto& entry) { return gone(entry.first); });
    }
}

// ---- Configuration ----

config::ScrollConfig clamp_scroll_config(const config::ScrollConfig& scroll) {
    // Example: presets {0.5, 0.0, 1.5, 1.0} become {0.5, 1.0}; visible_columns 0 becomes 1 and 9
    // becomes 5; a sensitivity of −3 becomes 0 and 250 becomes 100.
    config::ScrollConfig out = scroll;
    out.column_width_presets.clear();
    for (double v : scroll.column_width_presets) {
        if (v > 0.0 && v <= 1.0) out.column_width_presets.push_back(v);  // NaN fails both
    }
    out.visible_columns = std::clamp<uint32_t>(scroll.visible_columns, 1, 5);
    // A NaN sensitivity would make every wheel step NaN; it counts as no sensitivity.
    if (std::isnan(scroll.scroll_sensitivity)) {
        out.scroll_sensitivity = 0.0;
    } else {
        out.scroll_sensitivity = std::clamp(scroll.scroll_sensitivity, 0.0, 100.0);
    }
    return out;
}

// Starts from the clamped default scroll settings, not the given config's; the config's scroll
// settings, rules and gate take effect only through set_config.
LayoutManager::LayoutManager(SharedConfig config)
    : scroll_config(clamp_scroll_config(config::ScrollConfig::default_config())),
      config(std::move(config)) {}

void LayoutManager::set_config(SharedConfig new_config) {
    config = std::move(new_config);
    scroll_config = clamp_scroll_config(config->settings.experimental.scroll);
    window_rules = config->window_rules;
    scroll_gate = config->settings.experimental.scroll.enable;
    // With the gate on, the configured default kind is taken as is, existing layouts are left
    // alone and the generation does not change.
    if (scroll_gate) {
        default_layout_kind = config->settings.default_layout_kind;
        return;
    }
    if (config->settings.default_layout_kind == LayoutKind::Scroll) {
        TAVRO_WARN("Ignoring default_layout_kind=scroll because experimental.scroll.enable=false");
    }
    // With the gate off, new layouts default to Tree and the generation rises even if nothing gets
    // converted; then the active scroll layout of each mapped space is converted.
    default_layout_kind = LayoutKind::Tree;
    ++generation;
    // The space ids are copied out first, and each space is looked up again through mapping()
    // during its conversion.
    std::vector<SpaceId> spaces;
    spaces.reserve(layout_mapping.size());
    for (const auto& [space, mapping] : layout_mapping) spaces.push_back(space);
    for (SpaceId space : spaces) ensure_layout_kind_allowed_for_space(space);
}

// ---- Helpers ----

const SpaceLayoutMapping* LayoutManager::mapping(SpaceId space) const {
    // Both overloads return null for a space with no mapping; otherwise the pointer refers into
    // layout_mapping.
    auto it = layout_mapping.find(space);
    return it == layout_mapping.end() ? nullptr : &it->second;
}

SpaceLayoutMapping* LayoutManager::mapping(SpaceId space) {
    auto it = layout_mapping.find(space);
    return it == layout_mapping.end() ? nullptr : &it->second;
}

bool LayoutManager::is_scroll(LayoutId layout) const {
    return tree.layout_kind(layout) == LayoutKind::Scroll;
}

void LayoutManager::add_floating_window(WindowId window, std::optional<SpaceId> space) {
    floating_windows.insert(window);
    if (space) active_floating_windows.insert(*space, window);
}

// ---- Layout kinds ----

LayoutId LayoutManager::convert_layout_kind(uint32_t visible_columns,
                                            std::optional<WindowId> focused, LayoutId layout,
                                            LayoutKind target) {
    // Converting to the kind the layout already has returns the same id and changes nothing.
    if (tree.layout_kind(layout) == target) return layout;
    // The old selection is read before the windows are moved out of the layout.
    const std::optional<WindowId> selected_window = tree.window_of(tree.selection(layout));
    std::vector<WindowId> windows;
    for (NodeId node : tree.windows_in_order(layout)) {
        if (auto w = tree.window_of(node)) windows.push_back(*w);
    }
    const LayoutId converted =
        tree.create_layout_with_kind(target, model::size::Orientation::Horizontal);
    for (WindowId window : windows) {
        // Each window leaves the tree and joins the new layout. In a scroll layout it goes into a
        // column sized by the visible column count; in a tree layout it goes after whatever the
        // new layout has selected at that moment.
        tree.remove_window(window);
        if (target == LayoutKind::Scroll) {
            tree.add_window_to_scroll_column_with_visible(converted, window, true, visible_columns);
        } else {
            tree.add_window_after(converted, tree.selection(converted), window);
        }
    }
    // The focused window wins over the old selection, and it is selected only if it has a node in
    // the new layout. Example: with windows A, B and C, B selected and C focused, C ends up
    // selected.
    const std::optional<WindowId> to_select = focused ? focused : selected_window;
    if (to_select) {
        if (auto node = tree.window_node(converted, *to_select)) tree.select(*node);
    }
    return converted;
}

void LayoutManager::ensure_layout_kind_allowed_for_space(SpaceId space) {
    SpaceLayoutMapping* m = mapping(space);
    // Nothing to do while the gate is on, for an unmapped space, or when the active layout is not
    // a scroll layout.
    if (scroll_gate || !m) return;
    const LayoutId old = m->active_layout;
    if (!is_scroll(old)) return;
    TAVRO_DEBUG(log::Fields{log::field("space", space)},
                "Converting scroll layout to tree because scroll gate is disabled");
    const LayoutId converted =
        convert_layout_kind(scroll_config.visible_columns, focused_window, old, LayoutKind::Tree);
    // The converted layout becomes active, and the old layout's viewport record is erased.
    m->replace_active_layout(converted);
    viewports.erase(old);
}

// ---- Frame queries ----

std::optional<LayoutId> LayoutManager::layout(SpaceId space) const {
    const SpaceLayoutMapping* m = mapping(space);
    if (!m) return std::nullopt;
    return m->active_layout;
}

// An unmapped space gives no frames. The viewport is applied only when the gate is on, the layout
// is a scroll layout and a viewport record exists for it; otherwise the tree's frames are returned
// unchanged. displays defaults to the screen rect.
WindowFrames LayoutManager::calculate_layout(SpaceId space, const CGRect& screen,
                                             const config::Config& cfg, Instant now) const {
    const auto active = layout(space);
    if (!active) return {};
    WindowFrames frames = tree.calculate_layout(*active, screen, cfg);
    if (scroll_gate && is_scroll(*active)) {
        if (auto v = viewports.find(*active); v != viewports.end()) {
            return v->second.apply_viewport_to_frames(screen, std::move(frames), now,
                                                      displays.value_or(screen));
        }
    }
    return frames;
}

std::pair<WindowFrames, std::vector<model::size::GroupBarInfo>>
LayoutManager::calculate_layout_and_groups(SpaceId space, const CGRect& screen,
                                           const config::Config& cfg, Instant now) const {
    // Builds a fresh workspace and output pair on each call; the _into form lets callers reuse
    // their buffers.
    model::size::Visitor::Workspace workspace;
    std::pair<WindowFrames, std::vector<model::size::GroupBarInfo>> out;
    calculate_layout_and_groups_into(space, screen, cfg, now, workspace, out.first, out.second);
    return out;
}

void LayoutManager::calculate_layout_and_groups_into(
    SpaceId space, const CGRect& screen, const config::Config& cfg, Instant now,
    model::size::Visitor::Workspace& workspace, WindowFrames& frames,
    std::vector<model::size::GroupBarInfo>& groups) const {
    const auto active = layout(space);
    // With no active layout, the outputs are emptied and the gaps flag reset, so reused buffers
    // carry nothing over from an earlier call.
    if (!active) {
        frames.clear();
        groups.clear();
        workspace.gaps_leave_no_room = false;
        return;
    }
    tree.calculate_layout_and_groups_into(*active, screen, cfg, workspace, frames, groups);
    // While a floating window has focus, no group bar is marked as on top.
    if (focused_window && floating_windows.contains(*focused_window)) {
        for (auto& group : groups) group.is_on_top = false;
    }
    if (scroll_gate && is_scroll(*active)) {
        if (auto v = viewports.find(*active); v != viewports.end()) {
            frames = v->second.apply_viewport_to_frames(screen, std::move(frames), now,
                                                        displays.value_or(screen));
            // Group indicators are shifted left by the viewport's current offset: an offset of 300
            // moves an indicator at x = 1200 to x = 900.
            const double offset = v->second.offset.current(now);
            for (auto& group : groups) group.indicator_frame.origin.x -= offset;
        }
    }
}

}  // namespace tavro::actor::layout
