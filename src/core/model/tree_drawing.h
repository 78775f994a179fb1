#pragma once

// The text drawing of a layout: one line per node in preorder, with guide lines, each node's id,
// its window or container kind and its size. A layout command logs it on every call: it is
// written piece by piece without format strings, and a thread gives its last drawing of a layout
// again while the tree's change count stays.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/layout_tree.h"

namespace tavro::model::layout_tree {

// Visits the subtree of `top` in preorder: visit(node, depth, is_last_child). A node's children
// are one deeper, and the walk comes back up through parents; the depth follows the links.
template <class Visit>
void walk_with_depth(const Tree& tree, NodeId top, Visit&& visit) {
    uint32_t depth = 0;
    auto walk = top.traverse_preorder(tree.map);
    std::optional<NodeId> previous;
    while (auto n = walk.next()) {
        if (previous) {
            if (tree.map[*previous].first_child == *n) {
                ++depth;
            } else {
                // Climb from the previous node to the sibling we arrived at.
                NodeId at = *previous;
                while (tree.map[at].next_sibling != *n) {
                    at = *tree.map[at].parent;
                    --depth;
                }
            }
        }
        visit(*n, depth, *n == top || !tree.map[*n].next_sibling);
        previous = n;
    }
}

// Appends what LayoutTree::draw_tree returns.
void draw_tree_into(const LayoutTree& tree, LayoutId layout, std::string& out);
// Calls `use` with the same drawing without the white space at either end, as log lines show it.
// The text lies in space the thread keeps and is valid only during the call.
void use_trimmed_drawing(const LayoutTree& tree, LayoutId layout,
                         void (*use)(std::string_view drawing, void* context), void* context);
template <class Use>
void use_trimmed_drawing(const LayoutTree& tree, LayoutId layout, Use&& use) {
    use_trimmed_drawing(
        tree, layout,
        [](std::string_view drawing, void* context) {
            (*static_cast<std::remove_reference_t<Use>*>(context))(drawing);
        },
        &use);
}
// Appends one node's line without its guides: "☒ NodeId(3v1) WindowId { pid: 1, idx: 2 } [size 1]".
void append_node_title(const LayoutTree& tree, NodeId node, std::string& out);

}  // namespace tavro::model::layout_tree
