// Directional navigation and moves: the neighbour of a node is found by climbing to an ancestor
// arranged along the direction and stepping to its sibling, never by comparing rectangles.

#include "common/fatal.h"
#include "model/layout_tree.h"

namespace tavro::model::layout_tree {

namespace {

using size::Direction;

// Compares only orientations, so any container kind whose orientation is horizontal is treated as
// a left/right arrangement; the tests show tabbed containers count as horizontal.
bool same_orientation(ContainerKind kind, Direction direction) {
    return size::orientation(kind) == size::orientation(direction);
}

}  // namespace

// Returns the adjacent sibling only when the parent is arranged along the direction. It returns
// nullopt for a root, for a parent arranged across the direction, and for a node already at that
// end of its parent.
std::optional<NodeId> LayoutTree::move_over(NodeId node, Direction direction) const {
    const auto parent = node.parent(tree.map);
    if (!parent) return std::nullopt;
    if (!same_orientation(container_kind(*parent), direction)) return std::nullopt;
    return size::looks_at_next(direction) ? node.next_sibling(tree.map)
                                          : node.prev_sibling(tree.map);
}

// Returns a leaf or an empty container, never a non-empty container. With a horizontal root
// holding [left, h[h1, h2], right], moving Right from left climbs zero levels and finds h. Because
// h is horizontal, the descent takes its first child, h1, whatever h remembers.
std::optional<NodeId> LayoutTree::traverse(NodeId from, Direction direction) const {
    const bool forward = size::looks_at_next(direction);
    // Climb to the first ancestor (or the node itself) with a sibling in the direction under a
    // parent arranged along it. One look-up per level: this runs on every focus key press.
    NodeId n = from;
    std::optional<NodeId> sibling;
    for (;;) {
        const tree::Node& links = tree.map[n];
        // Reaching a node without a parent means no ancestor had a neighbour in the direction.
        // This is also the immediate result when from is the root.
        if (!links.parent) return std::nullopt;
        if (same_orientation(container_kind(*links.parent), direction)) {
            sibling = forward ? links.next_sibling : links.prev_sibling;
            if (sibling) break;
        }
        n = *links.parent;
    }
    // Enter the sibling on the side the move came from; across the direction, follow what each
    // container remembers.
    NodeId c = *sibling;
    for (;;) {
        const tree::Node& links = tree.map[c];
        // A node without children ends the descent, so an empty container is itself a target.
        if (!links.first_child) return c;
        if (same_orientation(container_kind(c), direction)) {
            c = forward ? *links.first_child : *links.last_child;
        } else {
            // Containers that have never been selected fall back to their first child.
            c = followed_child(c).value_or(*links.first_child);
        }
    }
}

// Columns are the root's direct children. Up and Down are ordinary traversal inside the tree,
// while Left and Right step between columns and wrap around at the ends.
std::optional<NodeId> LayoutTree::traverse_scroll_wrapping(LayoutId layout, NodeId from,
                                                           Direction direction) const {
    const auto cols = columns(layout);
    if (cols.empty()) return std::nullopt;
    const auto column = column_of(layout, from);
    // A node outside this layout, or the root itself, has no column.
    if (!column) return std::nullopt;
    if (direction == Direction::Up || direction == Direction::Down) {
        return traverse(from, direction);
    }
    const std::size_t n = cols.size();
    std::size_t i = 0;
    while (cols[i] != *column) ++i;
    // Adding n before subtracting keeps the unsigned value from going below zero. With n = 3 and i
    // = 0, Left gives (0 + 2) % 3 = 2, and Right from i = 2 gives 0.
    const std::size_t target = direction == Direction::Left ? (i + n - 1) % n : (i + 1) % n;
    // The target equals the current column only when n is 1, so a single column has no horizontal
    // neighbour.
    if (target == i) return std::nullopt;
    NodeId c = cols[target];
    while (auto first = c.first_child(tree.map)) c = followed_child(c).value_or(*first);
    return c;
}

namespace {

// After a move of a node that its parent followed, point the selection along the node's new
// path, up to the old parent (when the node stayed below it) or to the root.
void follow_moved_node(Tree& tree, NodeId node, NodeId old_parent) {
    // The old parent itself is re-pointed as well, because the last iteration inserts old_parent →
    // c before the loop stops. When the node left the old parent's subtree, every ancestor up to
    // the new root is re-pointed.
    NodeId c = node;
    while (c != old_parent) {
        const auto parent = c.parent(tree.map);
        if (!parent) break;
        tree.data.selection.nodes.insert(*parent, selection::SelectionInfo{c, false});
        c = *parent;
    }
}

}  // namespace

bool LayoutTree::move_node(LayoutId layout, NodeId node, Direction direction) {
    const auto parent = node.parent(tree.map);
    if (!parent) return false;
    // Read before the move, because once the node is detached its old parent no longer has it as a
    // child.
    const bool was_followed = followed_child(*parent) == node;
    if (!move_node_inner(layout, node, direction)) return false;
    if (was_followed) follow_moved_node(tree, node, *parent);
    return true;
}

// Returns false only when the node is a root, or when its direct parent is a root arranged along
// the direction and the node is already at that edge.
bool LayoutTree::move_node_inner(LayoutId layout, NodeId node, Direction direction) {
    if (!node.parent(tree.map)) return false;
    const bool forward = size::looks_at_next(direction);

    enum class Place { Before, After };
    NodeId anchor = node;
    Place place = Place::Before;

    if (const auto sibling = move_over(node, direction)) {
        NodeId c = *sibling;
        NodeId target = c;
        // Descends through containers arranged across the direction via their remembered child.
        // The descent stops at the first leaf or empty node, or at the remembered child of the
        // first container arranged along the direction.
        for (;;) {
            const auto first = c.first_child(tree.map);
            if (!first) {
                target = c;
                break;
            }
            const NodeId next = followed_child(c).value_or(*first);
            if (same_orientation(container_kind(c), direction)) {
                target = next;
                break;
            }
            c = next;
        }
        anchor = target;
        if (target == *sibling) {
            // Pass over the neighbour.
            place = forward ? Place::After : Place::Before;
        } else {
            // Enter the neighbour's subtree on the side the node came from.
            place = forward ? Place::Before : Place::After;
        }
    } else {
        // No neighbour along the direction: climb until the parent of a is arranged along the
        // direction, or until a is the root.
        NodeId a = *node.parent(tree.map);
        for (;;) {
            const auto grandparent = a.parent(tree.map);
            if (!grandparent) break;
            if (same_orientation(container_kind(*grandparent), direction)) break;
            a = *grandparent;
        }
        if (!a.parent(tree.map)) {
            // Reached the root without an ancestor arranged along the direction.
            if (same_orientation(container_kind(a), direction)) return false;
            const ContainerKind kind = size::orientation(direction) == Orientation::Horizontal
                                           ? ContainerKind::Horizontal
                                           : ContainerKind::Vertical;
            // Puts a new root above a, so a gains a parent arranged along the direction and the
            // node can be placed beside it.
            nest_in_container(layout, a, kind);
        }
        anchor = a;
        place = forward ? Place::After : Place::Before;
    }

    auto detached = node.detach(tree);
    const tree::Moved moved =
        place == Place::Before ? detached.insert_before(anchor) : detached.insert_after(anchor);
    // Notifies the old parent only when the node actually left it; tests show a container left
    // with one child collapsing.
    if (moved.old_parent != moved.new_parent) Components::removed_child(tree, moved.old_parent);
    return true;
}

void LayoutTree::move_node_after(NodeId target, NodeId node) {
    const auto parent = node.parent(tree.map);
    if (!parent) return;
    // A target inside the moved subtree (or the node itself) would link a cycle.
    for (NodeId a : target.ancestors(tree.map)) {
        if (a == node) return;
    }
    const bool was_followed = followed_child(*parent) == node;
    auto detached = node.detach(tree);
    // A target without a parent is a layout root, so the node becomes that root's last child
    // instead of a sibling.
    const tree::Moved moved =
        target.parent(tree.map) ? detached.insert_after(target) : detached.push_back(target);
    if (moved.old_parent != moved.new_parent) Components::removed_child(tree, moved.old_parent);
    if (was_followed) follow_moved_node(tree, node, *parent);
}

NodeId LayoutTree::nest_in_container(LayoutId layout, NodeId node, ContainerKind kind) {
    const auto parent = node.parent(tree.map);
    // A root never takes this path, even when it is the only node.
    if (parent && !node.prev_sibling(tree.map) && !node.next_sibling(tree.map)) {
        // An only child: re-kind its parent instead of adding a level.
        set_container_kind(*parent, kind);
        return *parent;
    }

    if (!parent) {
        auto& owned = layout_roots[layout];
        // Both checks abort unless the layout still owns a root and that root is node.
        TAVRO_CHECK(owned.get().has_value(), "Can't replace removed node");
        TAVRO_CHECK(*owned.get() == node, "nest_in_container: {} is not the root of {}", node,
                    layout);
        const NodeId new_root = tree.mk_node().id();
        owned.replace(new_root);
        node.link_under_back(new_root, tree.map);
        tree.send(tree::AddedToParent{node});
        tree.data.selection.nodes.insert(new_root, selection::SelectionInfo{node, false});
        set_container_kind(new_root, kind);
        return new_root;
    }

    const bool was_followed = followed_child(*parent) == node;
    // The new container takes the node's place among its siblings before the node is moved into
    // it.
    const NodeId container = tree.mk_node().insert_before(node);
    // Tests show the container inheriting the node's weight, for example 1.5, while the node gets
    // weight 1.0 inside it.
    tree.data.size.assume_size_of(tree.map, container, node);
    const tree::Moved moved = node.detach(tree).push_back(container);
    // Called unconditionally, because the node always changes parent here.
    Components::removed_child(tree, moved.old_parent);
    if (was_followed) {
        // Keeps the parent's remembered path going through the container, so the selection still
        // reaches node.
        tree.data.selection.nodes.insert(*parent, selection::SelectionInfo{container, false});
    }
    tree.data.selection.nodes.insert(container, selection::SelectionInfo{node, false});
    set_container_kind(container, kind);
    return container;
}

std::vector<NodeId> LayoutTree::columns(LayoutId layout) const {
    // The root's direct children, in order.
    return root(layout).children(tree.map).collect();
}

// Returns the ancestor, or the node itself, that is a direct child of the layout's root. It
// returns nullopt for the root, and for a node whose climb reaches a different root.
std::optional<NodeId> LayoutTree::column_of(LayoutId layout, NodeId node) const {
    const NodeId r = root(layout);
    NodeId n = node;
    for (;;) {
        const auto parent = n.parent(tree.map);
        if (!parent) return std::nullopt;
        if (*parent == r) return n;
        n = *parent;
    }
}

NodeId LayoutTree::add_window_to_scroll_column_with_visible(LayoutId layout, WindowId window,
                                                            bool new_column,
                                                            uint32_t visible_columns) {
    // A visible count of zero is treated as one, so the weight is always finite; 3 visible columns
    // give about 0.3333.
    const float weight = 1.0f / static_cast<float>(visible_columns == 0 ? 1u : visible_columns);
    const NodeId r = root(layout);
    const NodeId selected = selection(layout);

    NodeId leaf;
    // Without a selection below the root, a new column is made even when new_column is false.
    if (!new_column && selected != r) {
        // Becomes the next sibling of the selected node, which lands inside the column when the
        // selection is a window.
        leaf = tree.mk_node().insert_after(selected);
    } else {
        NodeId column;
        if (selected == r) {
            column = tree.mk_node().push_back(r);
        } else {
            const auto selected_column = column_of(layout, selected);
            TAVRO_CHECK(selected_column.has_value(), "selection {} is not in layout {}", selected,
                        layout);
            column = tree.mk_node().insert_after(*selected_column);
        }
        set_container_kind(column, ContainerKind::Vertical);
        tree.data.size.set_weight(tree.map, column, weight);
        leaf = tree.mk_node().push_back(column);
    }
    tree.data.window.set_window(leaf, window);
    return leaf;
}

}  // namespace tavro::model::layout_tree
