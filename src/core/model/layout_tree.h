#pragma once

// Every layout of every space in one node tree. A layout is one root node owned under a LayoutId,
// with its kind (tree or scroll). A window may be shown by one node in each of several layouts,
// because layouts are shared between screen sizes and copied before they change.
//
// Components is the tree's observer: it keeps the selection, size and window components in step
// with every tree event and collapses containers that a removal left empty or with one child.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "command/layout_kinds.h"
#include "model/frames.h"
#include "model/selection.h"
#include "model/size.h"
#include "model/slot_map.h"
#include "model/tree.h"
#include "model/window.h"
#include "notation/fwd.h"
#include "sys/window_server.h"

namespace tavro::model::layout_tree {

using size::ContainerKind;
using size::Orientation;
using sys::window_server::WindowId;
using tree::NodeId;
using tree::NodeMap;

struct LayoutId {
    uint32_t idx = 0;
    uint32_t version = 0;
    auto operator<=>(const LayoutId&) const = default;
};

struct Components {
    selection::Selection selection;
    size::Size size;
    window::Window window;

    // Keeps the three components in step with a tree event (selection, then size, then window).
    void dispatch_event(const NodeMap& map, const tree::TreeEvent& event);
    // A child of parent was removed: collapse parent when it is left empty or with one child.
    static void removed_child(tree::Tree<Components>& tree, NodeId parent);

    notation::WriteResult serialize(notation::Writer& writer) const;
    static notation::ReadResult<Components> deserialize(notation::Reader& reader);
};

using Tree = tree::Tree<Components>;

// The drawing of a subtree as its lines in preorder.
struct AsciiTreeLine {
    std::string title;
    uint32_t depth = 0;
    bool is_last_child = true;
};
using AsciiTree = std::vector<AsciiTreeLine>;

// Where clone_layout writes the drawing of the layout it copies.
using DrawingSink = std::function<void(std::string_view)>;
void write_to_stdout(std::string_view text);

class LayoutTree {
public:
    Tree tree;
    SlotMap<LayoutId, tree::OwnedNode> layout_roots;
    KeyTable<LayoutId, LayoutKind> layout_kinds;
    DrawingSink clone_drawing_sink = write_to_stdout;

    LayoutTree();
    // Releases every layout root without events: the whole tree is discarded at once.
    ~LayoutTree();
    LayoutTree(LayoutTree&&) = default;
    LayoutTree& operator=(LayoutTree&&);
    LayoutTree(const LayoutTree&) = delete;
    LayoutTree& operator=(const LayoutTree&) = delete;

    // ---- Layouts ----
    LayoutId create_layout_with_kind(LayoutKind kind, Orientation orientation);
    void remove_layout(LayoutId layout);
    LayoutId clone_layout(LayoutId layout);
    NodeId root(LayoutId layout) const;
    // Tree for a layout read without a recorded kind.
    LayoutKind layout_kind(LayoutId layout) const;
    bool contains_layout(LayoutId layout) const { return layout_roots.contains(layout); }
    std::vector<LayoutId> layouts() const { return layout_roots.keys(); }

    // Whether a stored id still names a live node.
    bool contains_node(NodeId node) const { return tree.map.contains(node); }
    const NodeMap& map() const { return tree.map; }

    // ---- Kind and fullscreen of a node ----
    ContainerKind container_kind(NodeId node) const;
    ContainerKind last_ungrouped_container_kind(NodeId node) const;
    void set_container_kind(NodeId node, ContainerKind kind);
    bool toggle_fullscreen(NodeId node);

    // ---- Windows ----
    std::optional<NodeId> window_node(LayoutId layout, WindowId window) const;
    std::optional<WindowId> window_of(NodeId node) const;
    NodeId add_window_after(LayoutId layout, NodeId after, WindowId window);
    void set_windows_for_app(LayoutId layout, int32_t pid, std::vector<WindowId> windows);
    void remove_windows_for_app(int32_t pid);
    void remove_window(WindowId window);
    void remove_window_from_layout(LayoutId layout, WindowId window);
    void retain_apps(const std::function<bool(int32_t)>& keep);
    std::vector<NodeId> windows_in_order(LayoutId layout) const;
    void swap_windows(NodeId a, NodeId b);

    // ---- Saved form ----
    notation::WriteResult serialize(notation::Writer& writer) const;
    // Refuses, as a read error, a text whose parts do not hang together (see check_invariants).
    static notation::ReadResult<LayoutTree> deserialize(notation::Reader& reader);

    // ---- Drawing ----
    std::string draw_tree(LayoutId layout) const;
    AsciiTree get_ascii_tree(NodeId node) const;
    // Grows with every change of the layouts, the nodes or their components (every write access
    // to their tables counts) and starts far from every other tree's count: a drawing made at one
    // count still holds while the count stays.
    uint64_t change_count() const;

    // ---- Selection and visibility ----
    void select(NodeId node);
    NodeId selection(LayoutId layout) const;
    bool ascend_selection(LayoutId layout);
    bool descend_selection(LayoutId layout);
    std::vector<WindowId> select_returning_surfaced_windows(NodeId node);
    bool is_visible(NodeId node) const;
    std::vector<WindowId> visible_windows_under(NodeId node) const;
    std::optional<NodeId> focus_next(LayoutId layout, NodeId current) const;
    std::optional<NodeId> focus_prev(LayoutId layout, NodeId current) const;

    // The remembered and the followed child of a container (see selection.cpp).
    std::optional<NodeId> remembered_child(NodeId node) const;
    std::optional<NodeId> followed_child(NodeId node) const;

    // ---- Directional navigation and moves (navigation.cpp) ----
    std::optional<NodeId> move_over(NodeId node, size::Direction direction) const;
    std::optional<NodeId> traverse(NodeId from, size::Direction direction) const;
    std::optional<NodeId> traverse_scroll_wrapping(LayoutId layout, NodeId from,
                                                   size::Direction direction) const;
    bool move_node(LayoutId layout, NodeId node, size::Direction direction);
    bool move_node_inner(LayoutId layout, NodeId node, size::Direction direction);
    void move_node_after(NodeId target, NodeId node);
    NodeId nest_in_container(LayoutId layout, NodeId node, ContainerKind kind);
    std::vector<NodeId> columns(LayoutId layout) const;
    std::optional<NodeId> column_of(LayoutId layout, NodeId node) const;
    NodeId add_window_to_scroll_column_with_visible(LayoutId layout, WindowId window,
                                                    bool new_column, uint32_t visible_columns);

    // ---- Frames (frames.cpp) ----
    size::WindowFrames calculate_layout(LayoutId layout, const CGRect& screen,
                                        const config::Config& config) const;
    std::pair<size::WindowFrames, std::vector<size::GroupBarInfo>> calculate_layout_and_groups(
        LayoutId layout, const CGRect& screen, const config::Config& config) const;
    // The same into `frames` and `groups` (replacing what they held), the walk working in
    // `workspace`: kept by the caller with the lists, a pass allocates nothing once they have grown.
    void calculate_layout_and_groups_into(LayoutId layout, const CGRect& screen,
                                          const config::Config& config,
                                          size::Visitor::Workspace& workspace,
                                          size::WindowFrames& frames,
                                          std::vector<size::GroupBarInfo>& groups) const;

    // ---- Resizing and balancing (resize.cpp) ----
    // The node to resize (the node or its nearest ancestor with a neighbour in the direction
    // inside a split container of the direction's orientation) and that neighbour.
    std::optional<std::pair<NodeId, NodeId>> resize_target(NodeId node,
                                                           size::Direction direction) const;
    void apply_resize(NodeId node, NodeId sibling, NodeId parent, float delta);
    bool resize(NodeId node, size::Direction direction, double fraction);
    bool resize_smart(NodeId node, double fraction);
    bool resize_by_pixels(NodeId node, size::Direction direction, const CGRect& screen,
                          const config::Config& config, double pixels);
    void set_frame_from_resize(NodeId node, const CGRect& old_frame, const CGRect& new_frame,
                               const CGRect& screen, const config::Config& config);
    void balance(NodeId node);
    // Whether the node is the root of a scroll layout.
    bool is_scroll_root(NodeId node) const;

private:
    std::string title(NodeId node) const;
    void release_roots();

    uint64_t first_count_;
};

}  // namespace tavro::model::layout_tree

template <>
struct fmt::formatter<tavro::model::layout_tree::LayoutId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::layout_tree::LayoutId& id, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "LayoutId({}v{})", id.idx, id.version);
    }
};

template <>
struct std::hash<tavro::model::layout_tree::LayoutId> {
    size_t operator()(const tavro::model::layout_tree::LayoutId& id) const noexcept {
        return std::hash<uint64_t>{}((static_cast<uint64_t>(id.idx) << 32) | id.version);
    }
};
