#pragma once

// The frame computation: the walker that turns one layout into window frames for one screen
// rectangle and, when asked, into the descriptions of the bars of its tabbed and stacked groups.
// Entry points are LayoutTree::calculate_layout and LayoutTree::calculate_layout_and_groups.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/scroll_constraints.h"
#include "model/selection.h"
#include "model/size.h"
#include "model/tree.h"
#include "model/window.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::config {
struct Config;
}

namespace tavro::model::size {

using WindowFrames = std::vector<std::pair<sys::window_server::WindowId, CGRect>>;

// One computation over one layout. Reads the tree and its components, changes nothing in them,
// and appends to the outputs it was given.
class Visitor {
    struct Visit {
        NodeId node;
        CGRect frame;
        bool shown;
        bool exempt;
        bool on_path;
    };
    // Work still to do, the next item last: a node to visit, or (bar >= 0) the bar of a group
    // whose subtree is done, waiting in the workspace's bars.
    struct Pending {
        Visit visit;
        std::int32_t bar = -1;
    };

public:
    struct Components {
        const tree::NodeMap& map;
        const selection::Selection& selection;
        const Size& size;
        const window::Window& window;
    };

    // The working lists of a walk. Kept by a caller that computes frames over and over (the
    // layout pass of every key press), a walk allocates nothing once they have grown.
    class Workspace {
        friend class Visitor;

    public:
        // Set by each walk: whether the gaps left the windows less than a point (or nothing at
        // all) that they would have had without them. The frames are made all the same.
        bool gaps_leave_no_room = false;

    private:
        std::vector<Pending> pending;
        std::vector<GroupBarInfo> bars;
        std::vector<NodeId> children;
        std::vector<scroll_constraints::SizeConstraint> constraints;
        std::vector<scroll_constraints::SolvedSize> lengths;
        scroll_constraints::SolverWorkspace solver;
    };

    // `root` is the layout's root; `is_scroll` whether the layout is a scroll layout. `groups` may
    // be null (no bars wanted). Without a `workspace` the visitor uses lists of its own.
    Visitor(Components components, NodeId root, bool is_scroll, const config::Config& config,
            CGRect screen, WindowFrames& frames, std::vector<GroupBarInfo>* groups,
            Workspace* workspace = nullptr);
    Visitor(const Visitor&) = delete;
    Visitor& operator=(const Visitor&) = delete;

    // Captures the frame the walk gives `node` (after a fullscreen replacement).
    void set_target(NodeId node) { target_ = node; }
    const std::optional<CGRect>& target_frame() const { return target_frame_; }

    // The screen inset by the outer gap: the root's frame, and every fullscreen node's.
    const CGRect& content_rect() const { return content_; }

    // Walks the node's subtree with the frame its parent gave it. Iterative, so a deep tree does
    // not deepen the stack; the outputs come out as a recursive walk would give them: frames in
    // preorder, each group's bar after the bars of the groups nested in it.
    void visit_node(NodeId node, CGRect frame, bool shown, bool exempt, bool on_path);

private:
    void visit_one(const Visit& visit);
    void visit_split(const Visit& visit, ContainerKind kind);
    void visit_group(const Visit& visit, ContainerKind kind);
    // Whether some node of the layout is fullscreen (which hides the bars of the groups outside
    // it); looked up once, when the first bar needs it.
    bool any_fullscreen();

    Components c_;
    NodeId root_;
    bool is_scroll_;
    const config::Config& config_;
    CGRect content_;
    WindowFrames& frames_;
    std::vector<GroupBarInfo>* groups_;
    std::optional<double> aspect_ratio_;
    std::optional<bool> any_fullscreen_;
    std::optional<NodeId> target_;
    std::optional<CGRect> target_frame_;
    Workspace own_;
    Workspace& ws_;
};

}  // namespace tavro::model::size
