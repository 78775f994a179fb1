#pragma once

// The text drawing of a layout: one line per node in preorder, with guide lines, each node's id,
// its window or container kind and its size. Appended piece by piece into a buffer the caller
// may reuse, without format strings: a layout command logs it on every call.

#include <string>

#include "model/layout_tree.h"

namespace tavro::model::layout_tree {

// Appends what LayoutTree::draw_tree returns.
void draw_tree_into(const LayoutTree& tree, LayoutId layout, std::string& out);
// Appends one node's line without its guides: "☒ NodeId(3v1) WindowId { pid: 1, idx: 2 } [size 1]".
void append_node_title(const LayoutTree& tree, NodeId node, std::string& out);

}  // namespace tavro::model::layout_tree
