#pragma once

// The layout state of every space, and the one place where tiling decisions are made. A plain
// object owned by the reactor and called synchronously on its thread: no threads, no queues, no
// platform calls; the time used to evaluate moving viewports is passed in by the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "layout/classify.h"
#include "layout/event_response.h"
#include "command/layout_command.h"
#include "layout/layout_event.h"
#include "layout/layout_window_info.h"
#include "common/result.h"
#include "config/config.h"
#include "model/layout_mapping.h"
#include "model/layout_tree.h"
#include "model/scroll_viewport.h"
#include "model/size.h"
#include "model/spring.h"
#include "notation/error.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::notation {
class Reader;
class Writer;
}  // namespace tavro::notation

namespace tavro::actor::layout {

using model::layout_mapping::SpaceLayoutMapping;
using model::layout_tree::LayoutId;
using model::layout_tree::LayoutKind;
using model::layout_tree::LayoutTree;
using model::scroll_viewport::ViewportState;
using model::spring::Instant;
using model::tree::NodeId;
using sys::screen::SpaceId;
using sys::window_server::WindowId;

using SharedConfig = std::shared_ptr<const config::Config>;
using WindowFrames = std::vector<std::pair<WindowId, CGRect>>;

struct FloatingRestoreFrame {
    CGRect frame;
    bool operator==(const FloatingRestoreFrame&) const = default;
};

// Per space, the floating windows last seen there, grouped by owning process. Emptied sets stay.
struct ActiveFloatingWindows {
    std::unordered_map<SpaceId, std::unordered_map<int32_t, std::unordered_set<WindowId>>> spaces;

    void insert(SpaceId space, WindowId window);
    void remove(SpaceId space, WindowId window);
    // Every floating window recorded for the space, all processes flattened.
    std::vector<WindowId> in_space(SpaceId space) const;
    // Makes the process's set on the space exist, empty.
    std::unordered_set<WindowId>& reset_app(SpaceId space, int32_t pid);
    // Drops the sets of every process `gone` names, on every space.
    void remove_apps(const std::function<bool(int32_t)>& gone);

    bool operator==(const ActiveFloatingWindows&) const = default;
};

// A mouse-driven move of a window in a scroll layout.
struct InteractiveMove {
    LayoutId layout;
    WindowId window;
    NodeId node;  // follows the window through every swap
    CGPoint start;
    bool dragging = false;  // once the pointer has travelled 10 points

    bool operator==(const InteractiveMove&) const = default;
};

// The edges of a window being dragged; never both Left and Right, nor both Up and Down.
struct ResizeEdges {
    static constexpr uint8_t Left = 1;
    static constexpr uint8_t Right = 2;
    static constexpr uint8_t Up = 4;
    static constexpr uint8_t Down = 8;
    uint8_t bits = 0;

    bool contains(uint8_t edge) const { return (bits & edge) != 0; }
    bool empty() const { return bits == 0; }
    bool operator==(const ResizeEdges&) const = default;
};

// A mouse-driven edge resize in a scroll layout.
struct InteractiveResize {
    NodeId column;  // whose width the horizontal edges change
    NodeId node;    // the window node whose height the vertical edges change
    CGPoint last;   // the pointer at the press, then at the previous drag step
    ResizeEdges edges;

    bool operator==(const InteractiveResize&) const = default;
};

class LayoutManager {
public:
    // ---- State ----
    LayoutTree tree;
    std::unordered_map<SpaceId, SpaceLayoutMapping> layout_mapping;
    std::set<WindowId> floating_windows;
    std::unordered_map<WindowId, FloatingRestoreFrame> floating_restore_frames;
    ActiveFloatingWindows active_floating_windows;
    std::unordered_map<LayoutId, ViewportState> viewports;
    config::ScrollConfig scroll_config;
    std::vector<config::WindowRule> window_rules;
    SharedConfig config;
    std::optional<WindowId> focused_window;
    std::optional<WindowId> last_floating_focus;
    std::optional<InteractiveMove> interactive_move;
    std::optional<InteractiveResize> interactive_resize;
    uint64_t generation = 0;
    LayoutKind default_layout_kind = LayoutKind::Tree;
    bool scroll_gate = false;
    // The stretch all displays cover, when known: hidden scroll columns park beyond it rather
    // than on a neighbouring display.
    std::optional<CGRect> displays;

    // A manager with no spaces that runs on the built-in scroll settings, no window rules and a
    // closed scroll gate until set_config gives it the real configuration.
    explicit LayoutManager(SharedConfig config);
    LayoutManager(LayoutManager&&) = default;
    LayoutManager& operator=(LayoutManager&&) = default;

    void set_config(SharedConfig config);

    // ---- Layout queries (the space must have been exposed; otherwise nothing is returned) ----
    std::optional<LayoutId> layout(SpaceId space) const;
    WindowFrames calculate_layout(SpaceId space, const CGRect& screen, const config::Config& config,
                                  Instant now) const;
    std::pair<WindowFrames, std::vector<model::size::GroupBarInfo>> calculate_layout_and_groups(
        SpaceId space, const CGRect& screen, const config::Config& config, Instant now) const;
    // The same into `frames` and `groups` (replacing what they held), the walk working in
    // `workspace`; the layout pass keeps all three, so that it allocates nothing once they have
    // grown.
    void calculate_layout_and_groups_into(SpaceId space, const CGRect& screen,
                                          const config::Config& config, Instant now,
                                          model::size::Visitor::Workspace& workspace,
                                          WindowFrames& frames,
                                          std::vector<model::size::GroupBarInfo>& groups) const;

    // ---- Floating windows ----
    void add_floating_window(WindowId window, std::optional<SpaceId> space);

    // ---- Layout kinds ----
    LayoutId convert_layout_kind(uint32_t visible_columns, std::optional<WindowId> focused,
                                 LayoutId layout, LayoutKind target);
    void ensure_layout_kind_allowed_for_space(SpaceId space);

    // ---- Events and commands ----
    EventResponse handle_event(LayoutEvent event);
    EventResponse handle_command(std::optional<SpaceId> space, std::span<const SpaceId> visible,
                                 const LayoutCommand& command);
    // Logs the drawing of the space's active layout and its floating windows; at WARN when loud.
    void debug_tree_desc(SpaceId space, std::string_view caption, bool loud) const;
    // Steps the active layout of a mapping through its layouts, skipping scroll layouts unless
    // allowed.
    static LayoutId change_layout_index_filtered(SpaceLayoutMapping& mapping,
                                                 const LayoutTree& tree, int16_t step,
                                                 bool allow_scroll);

    // ---- Scroll wheel and viewport follow ----
    ViewportState& viewport_mut(LayoutId layout, double width);
    EventResponse handle_scroll_wheel(SpaceId space, const CGRect& screen,
                                      const config::Config& config, double delta);
    void clear_user_scrolling(SpaceId space);
    void update_viewport_for_focus(SpaceId space, const CGRect& screen,
                                   const config::Config& config, Instant now);

    // ---- Interactive move and resize (scroll layouts) ----
    std::optional<std::pair<WindowId, NodeId>> hit_test_scroll_window(SpaceId space,
                                                                      const CGRect& screen,
                                                                      const config::Config& config,
                                                                      Instant now,
                                                                      CGPoint point) const;
    std::optional<std::tuple<NodeId, NodeId, ResizeEdges>> hit_test_scroll_edges(
        SpaceId space, const CGRect& screen, const config::Config& config, Instant now,
        CGPoint point) const;
    bool begin_interactive_move(SpaceId space, WindowId window, NodeId node, CGPoint point);
    bool update_interactive_move(const CGRect& screen, const config::Config& config, Instant now,
                                 CGPoint point);
    void end_interactive_move(SpaceId space, const CGRect& screen, const config::Config& config,
                              Instant now);
    bool update_interactive_resize(const CGRect& screen, CGPoint point);
    void end_interactive_resize(SpaceId space, const CGRect& screen, const config::Config& config,
                                Instant now);

    // ---- Saved form (state_notation.cpp) ----
    // Only the lasting part is written: the tree, the space mappings, the floating windows and
    // their restore frames. Spaces and restore frames are written in ascending order, so an
    // unchanged state always gives the same text.
    //
    // The compact text on one line; a failure is a broken invariant.
    std::string serialize_to_string() const;
    // The same text, or the writer's error.
    Result<std::string, notation::WriteError> serialize_compact() const;
    // The record at the writer's position, for a record that holds the manager as a field.
    notation::WriteResult serialize(notation::Writer& writer) const;
    // One record at the reader's position. Everything the text does not carry starts as in a new
    // manager on the built-in configuration. Refuses, as a read error, a text whose ids disagree
    // (a mapping naming a layout the tree lacks, reference counts that do not add up, a layout
    // shared by two spaces or owned by none; the tree's own checks refuse a window bound twice in
    // one layout).
    static notation::ReadResult<LayoutManager> deserialize(notation::Reader& reader);
    // A whole text: extension attributes, one record, then nothing but blanks and comments.
    static notation::ReadResult<LayoutManager> deserialize_text(std::string_view text);

private:
    // A manager on the given configuration and already clamped scroll settings.
    LayoutManager(SharedConfig config, config::ScrollConfig scroll);

    const SpaceLayoutMapping* mapping(SpaceId space) const;
    SpaceLayoutMapping* mapping(SpaceId space);
    bool is_scroll(LayoutId layout) const;
    void place_tiled_window(SpaceId space, WindowId window);
    // A tiled window belongs to one space: it leaves every layout of the other spaces, the ones
    // kept for the layout cycle and for other screen sizes too (shown again, they would tile it a
    // second time).
    void leave_other_spaces(SpaceId space, WindowId window);
    // Tiles in the space's active layout each of the windows (those of the layout it showed
    // before) that it lacks: a space shows the same windows whichever of its layouts it shows.
    void bring_windows_along(SpaceId space, std::span<const WindowId> windows);
    void forget_focus_of(const std::function<bool(WindowId)>& gone);
    std::optional<SpaceId> neighbouring_space(SpaceId space, std::span<const SpaceId> visible,
                                              model::size::Direction direction) const;

    EventResponse on_event(const LayoutEvent::AppsRunningUpdated& e);
    EventResponse on_event(const LayoutEvent::AppClosed& e);
    EventResponse on_event(const LayoutEvent::WindowsOnScreenUpdated& e);
    EventResponse on_event(const LayoutEvent::WindowAdded& e);
    EventResponse on_event(const LayoutEvent::WindowRemoved& e);
    EventResponse on_event(const LayoutEvent::WindowSpaceChanged& e);
    EventResponse on_event(const LayoutEvent::WindowFocused& e);
    EventResponse on_event(const LayoutEvent::WindowResized& e);
    EventResponse on_event(const LayoutEvent::WindowFrameChanged& e);
    EventResponse on_event(const LayoutEvent::SpaceExposed& e);
    EventResponse on_event(const LayoutEvent::MouseMovedOverWindow& e);

    EventResponse toggle_window_floating(std::optional<SpaceId> space);
    EventResponse toggle_focus_floating(SpaceId space, LayoutId layout, NodeId selection,
                                        bool is_floating);
    EventResponse run_command(SpaceId space, std::span<const SpaceId> visible, LayoutId layout,
                              NodeId selection, const LayoutCommand& command);
    void cycle_column_width(LayoutId layout, NodeId selection);
};

// The clamped copy of the scroll settings the layout manager runs on.
config::ScrollConfig clamp_scroll_config(const config::ScrollConfig& scroll);

}  // namespace tavro::actor::layout
