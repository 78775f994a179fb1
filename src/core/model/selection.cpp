// Selection and visibility: the selection of a layout is a path of per-container memories from
// the root downwards, so every container also remembers which child was last used.

#include <algorithm>
#include <utility>

#include "model/layout_tree.h"

namespace tavro::model::layout_tree {

using selection::SelectionInfo;

std::optional<NodeId> LayoutTree::remembered_child(NodeId node) const {
    (void)tree.map[node];
    if (const auto* info = tree.data.selection.nodes.get(node)) return info->selected_child;
    return std::nullopt;
}

std::optional<NodeId> LayoutTree::followed_child(NodeId node) const {
    (void)tree.map[node];
    const auto* info = tree.data.selection.nodes.get(node);
    if (info && !info->stop_here) return info->selected_child;
    return std::nullopt;
}

// The links are read through a const view: reading them is no change a drawing must follow.
void LayoutTree::select(NodeId node) {
    auto& nodes = tree.data.selection.nodes;
    if (auto* own = nodes.get(node)) own->stop_here = true;
    NodeId child = node;
    while (auto parent = std::as_const(tree.map)[child].parent) {
        nodes.insert(*parent, SelectionInfo{child, false});
        child = *parent;
    }
}

NodeId LayoutTree::selection(LayoutId layout) const {
    NodeId at = root(layout);
    while (auto next = followed_child(at)) at = *next;
    return at;
}

bool LayoutTree::ascend_selection(LayoutId layout) {
    NodeId selected = selection(layout);
    auto parent = std::as_const(tree.map)[selected].parent;
    if (!parent) return false;
    select(*parent);
    return true;
}

bool LayoutTree::descend_selection(LayoutId layout) {
    NodeId selected = selection(layout);
    auto child = remembered_child(selected);
    if (!child) return false;
    select(*child);
    return true;
}

std::vector<WindowId> LayoutTree::select_returning_surfaced_windows(NodeId node) {
    auto& nodes = tree.data.selection.nodes;
    NodeId top = node;
    NodeId child = node;
    while (auto parent = std::as_const(tree.map)[child].parent) {
        auto before =
            nodes.get(*parent) ? std::optional<SelectionInfo>(nodes[*parent]) : std::nullopt;
        nodes.insert(*parent, SelectionInfo{child, false});
        bool shown_child_changed = !before || before->selected_child != child;
        if (shown_child_changed && size::is_group(container_kind(*parent))) top = child;
        child = *parent;
    }
    return visible_windows_under(top);
}

bool LayoutTree::is_visible(NodeId node) const {
    NodeId child = node;
    while (auto parent = tree.map[child].parent) {
        if (size::is_group(container_kind(*parent)) && followed_child(*parent) != child) {
            return false;
        }
        child = *parent;
    }
    return true;
}

// Each node before its subtree, children last first (the order of a walk with a stack), a group
// with its followed child alone. Walked by the parent links, so that only the answer allocates.
std::vector<WindowId> LayoutTree::visible_windows_under(NodeId node) const {
    std::vector<WindowId> out;
    NodeId n = node;
    for (;;) {
        if (auto w = window_of(n)) out.push_back(*w);
        const std::optional<NodeId> down =
            size::is_group(container_kind(n)) ? followed_child(n) : n.last_child(tree.map);
        if (down) {
            n = *down;
            continue;
        }
        // Up to the nearest node with a sibling still to walk; a group's other children are not.
        for (;;) {
            if (n == node) return out;
            const NodeId parent = *n.parent(tree.map);
            if (!size::is_group(container_kind(parent))) {
                if (auto prev = n.prev_sibling(tree.map)) {
                    n = *prev;
                    break;
                }
            }
            n = parent;
        }
    }
}

// Both walk the layout's window nodes in preorder once, without building the list.
std::optional<NodeId> LayoutTree::focus_next(LayoutId layout, NodeId current) const {
    std::optional<NodeId> first;
    bool passed_current = false;
    for (NodeId node : root(layout).traverse_preorder(tree.map)) {
        if (!tree.data.window.windows.contains(node)) continue;
        if (passed_current) return node;
        if (!first) first = node;
        if (node == current) passed_current = true;
    }
    return first;
}

std::optional<NodeId> LayoutTree::focus_prev(LayoutId layout, NodeId current) const {
    std::optional<NodeId> last;
    for (NodeId node : root(layout).traverse_preorder(tree.map)) {
        if (!tree.data.window.windows.contains(node)) continue;
        if (node == current && last) return last;
        last = node;
    }
    return last;
}

}  // namespace tavro::model::layout_tree
