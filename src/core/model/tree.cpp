/*
 * Implements the link-level operations on NodeMap: accessors that look each node up by key,
 * linking a node into a sibling chain, unlinking, and walkers that read links lazily on each
 * next(). Linking expects a node outside any chain, either fresh or just unlinked, and none of it
 * sends events.
 */
#include "model/tree.h"

namespace tavro::model::tree {

std::optional<NodeId> NodeId::parent(const NodeMap& map) const { return map[*this].parent; }
std::optional<NodeId> NodeId::first_child(const NodeMap& map) const {
    return map[*this].first_child;
}
std::optional<NodeId> NodeId::last_child(const NodeMap& map) const { return map[*this].last_child; }
std::optional<NodeId> NodeId::next_sibling(const NodeMap& map) const {
    return map[*this].next_sibling;
}
std::optional<NodeId> NodeId::prev_sibling(const NodeMap& map) const {
    return map[*this].prev_sibling;
}

ChildIterator NodeId::children(const NodeMap& map) const {
    return ChildIterator(map, map[*this].first_child);
}
AncestorIterator NodeId::ancestors(const NodeMap& map) const {
    (void)map[*this];
    return AncestorIterator(map, *this);
}
PreorderTraversal NodeId::traverse_preorder(const NodeMap& map) const {
    (void)map[*this];
    return PreorderTraversal(map, *this);
}
// No separate check: the constructor's leftmost_leaf already looks the start node up.
PostorderTraversal NodeId::traverse_postorder(const NodeMap& map) const {
    return PostorderTraversal(map, *this);
}

void NodeId::link_after(NodeId target, NodeMap& map) const {
    NodeId node = *this;
    auto parent = map[target].parent;
    TAVRO_CHECK(parent.has_value(), "cannot make a sibling of a root node");
    (void)map[node];
    map[node].parent = parent;
    if (map[*parent].last_child == target) map[*parent].last_child = node;
    auto old_next = map[target].next_sibling;
    map[node].prev_sibling = target;
    map[node].next_sibling = old_next;
    if (old_next) map[*old_next].prev_sibling = node;
    map[target].next_sibling = node;
}

void NodeId::link_before(NodeId target, NodeMap& map) const {
    NodeId node = *this;
    auto parent = map[target].parent;
    TAVRO_CHECK(parent.has_value(), "cannot make a sibling of a root node");
    (void)map[node];
    map[node].parent = parent;
    if (map[*parent].first_child == target) map[*parent].first_child = node;
    auto old_prev = map[target].prev_sibling;
    map[node].next_sibling = target;
    map[node].prev_sibling = old_prev;
    if (old_prev) map[*old_prev].next_sibling = node;
    map[target].prev_sibling = node;
}

void NodeId::link_under_back(NodeId parent, NodeMap& map) const {
    NodeId node = *this;
    TAVRO_CHECK(node != parent, "cannot link {} under itself", node);
    (void)map[node];
    map[node].parent = parent;
    if (!map[parent].first_child) map[parent].first_child = node;
    auto old_last = map[parent].last_child;
    // Under an empty parent, first_child and last_child both become node and its prev_sibling is
    // empty; next_sibling is not set here and stays empty only because a fresh or unlinked node
    // has none.
    map[node].prev_sibling = old_last;
    if (old_last) map[*old_last].next_sibling = node;
    map[parent].last_child = node;
}

void NodeMap::unlink(NodeId node) {
    Node& n = (*this)[node];
    // Clearing both sibling links lets link_under_back leave next_sibling untouched; an only child
    // empties both of the parent's child links.
    auto prev = std::exchange(n.prev_sibling, std::nullopt);
    auto next = std::exchange(n.next_sibling, std::nullopt);
    auto parent = n.parent;
    if (prev) (*this)[*prev].next_sibling = next;
    if (next) (*this)[*next].prev_sibling = prev;
    if (parent) {
        Node& p = (*this)[*parent];
        if (p.first_child == node) p.first_child = next;
        if (p.last_child == node) p.last_child = prev;
    }
}

std::optional<NodeId> ChildIterator::next() {
    auto current = next_;
    // Advancing before returning means the caller may unlink or relink the returned node without
    // cutting the walk short.
    if (current) next_ = (*map_)[*current].next_sibling;
    return current;
}

std::optional<NodeId> AncestorIterator::next() {
    auto current = next_;
    if (current) next_ = (*map_)[*current].parent;
    return current;
}

std::optional<NodeId> PreorderTraversal::nth(size_t n) {
    // Returns nullopt as soon as the walk runs out; nth(0) is plain next().
    for (size_t i = 0; i < n; ++i) {
        if (!next()) return std::nullopt;
    }
    return next();
}

PostorderTraversal::PostorderTraversal(const NodeMap& map, NodeId start)
    : start_(start), map_(&map), next_(leftmost_leaf(start)) {}

NodeId PostorderTraversal::leftmost_leaf(NodeId from) const {
    while (auto child = (*map_)[from].first_child) from = *child;
    return from;
}

std::optional<NodeId> PostorderTraversal::next() {
    if (!next_) return std::nullopt;
    NodeId current = *next_;
    // Tested before the sibling step, so the walk never follows the start node's own siblings; for
    // start A with children B (which has child D) and C, the order is D, B, C, A.
    if (current == start_) {
        next_.reset();
    } else {
        const Node& node = (*map_)[current];
        if (node.next_sibling) {
            next_ = leftmost_leaf(*node.next_sibling);
        } else {
            TAVRO_CHECK(node.parent.has_value(), "postorder walk from {} left its subtree at {}",
                        start_, current);
            next_ = node.parent;
        }
    }
    return current;
}

}  // namespace tavro::model::tree
