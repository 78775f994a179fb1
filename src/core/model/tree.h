#pragma once

// The generic ordered tree that every layout is built on. All nodes of all layouts live in one
// arena with versioned keys, so a node is named by a small copyable NodeId that stays valid while
// the node lives and is recognisably stale afterwards. The tree holds only links; every structural
// change is reported to its observer (the type parameter of Tree), which keeps its per-node data in
// step and may itself move and remove nodes in reaction to a removal.
//
// Nothing here holds a reference to a Node across an observer call: observers create and delete
// nodes, which can grow the arena. Nodes are looked up by key every time.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/fatal.h"
#include "common/printed_form.h"
#include "model/slot_map.h"

namespace tavro::model::tree {

struct NodeMap;
template <class O>
class Tree;
template <class O>
class DetachedNode;
class ChildIterator;
class PreorderTraversal;
class PostorderTraversal;
class AncestorIterator;

struct NodeId {
    static constexpr uint32_t kNullIdx = 0xFFFF'FFFFu;

    uint32_t idx = kNullIdx;
    uint32_t version = 1;

    static constexpr NodeId null() { return NodeId{}; }
    constexpr bool is_null() const { return idx == kNullIdx; }
    auto operator<=>(const NodeId&) const = default;

    std::optional<NodeId> parent(const NodeMap& map) const;
    std::optional<NodeId> first_child(const NodeMap& map) const;
    std::optional<NodeId> last_child(const NodeMap& map) const;
    std::optional<NodeId> next_sibling(const NodeMap& map) const;
    std::optional<NodeId> prev_sibling(const NodeMap& map) const;

    ChildIterator children(const NodeMap& map) const;
    // The node itself, then its parent, and so on up to the root.
    AncestorIterator ancestors(const NodeMap& map) const;
    PreorderTraversal traverse_preorder(const NodeMap& map) const;
    PostorderTraversal traverse_postorder(const NodeMap& map) const;

    // Low-level linking; sends no events.
    void link_after(NodeId target, NodeMap& map) const;
    void link_before(NodeId target, NodeMap& map) const;
    void link_under_back(NodeId parent, NodeMap& map) const;

    template <class O>
    DetachedNode<O> detach(Tree<O>& tree) const;
};

// "NodeId(3v1)", or "NodeId(null)", written into `out`, which has room for kPrintedNodeIdSize
// characters; returns the end. The drawing names every node, and every command logs one.
inline constexpr std::size_t kPrintedNodeIdSize = 32;
inline char* print_node_id(char* out, NodeId id) {
    std::memcpy(out, "NodeId(", 7);
    out += 7;
    if (id.is_null()) {
        std::memcpy(out, "null)", 5);
        return out + 5;
    }
    out = print_decimal(out, std::uint64_t{id.idx});
    *out++ = 'v';
    out = print_decimal(out, std::uint64_t{id.version});
    *out++ = ')';
    return out;
}

}  // namespace tavro::model::tree

template <>
struct fmt::formatter<tavro::model::tree::NodeId>
    : tavro::PrintedFormatter<tavro::model::tree::NodeId, tavro::model::tree::kPrintedNodeIdSize,
                              tavro::model::tree::print_node_id> {};

namespace tavro::model::tree {

struct Node {
    std::optional<NodeId> parent;
    std::optional<NodeId> prev_sibling;
    std::optional<NodeId> next_sibling;
    std::optional<NodeId> first_child;
    std::optional<NodeId> last_child;

    bool operator==(const Node&) const = default;
};

struct NodeMap {
    SlotMap<NodeId, Node> map;

    bool contains(NodeId id) const { return map.contains(id); }
    // A stale key is a broken invariant.
    Node& operator[](NodeId id) { return map[id]; }
    [[gnu::always_inline]] const Node& operator[](NodeId id) const { return map[id]; }

    // Takes the node out of its sibling chain; its own parent link is left as it was, because the
    // caller relinks or deletes it at once.
    void unlink(NodeId node);
};

struct AddedToForest {
    NodeId node;
};
struct AddedToParent {
    NodeId node;
};
struct Copied {
    NodeId src;
    NodeId dest;
};
struct RemovingFromParent {
    NodeId node;
};
struct RemovedFromForest {
    NodeId node;
};

using TreeEvent =
    std::variant<AddedToForest, AddedToParent, Copied, RemovingFromParent, RemovedFromForest>;

// ---- Walks --------------------------------------------------------------------------------------

// Adapts a walker with `std::optional<NodeId> next()` to a range for range-for loops.
template <class Walker>
class WalkRange {
public:
    struct Sentinel {};
    class Iterator {
    public:
        using value_type = NodeId;
        using difference_type = std::ptrdiff_t;
        explicit Iterator(Walker* walker) : walker_(walker), current_(walker->next()) {}
        NodeId operator*() const { return *current_; }
        Iterator& operator++() {
            current_ = walker_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(Sentinel) const { return !current_.has_value(); }

    private:
        Walker* walker_;
        std::optional<NodeId> current_;
    };

    Iterator begin() { return Iterator(static_cast<Walker*>(this)); }
    Sentinel end() const { return {}; }

    std::vector<NodeId> collect() {
        std::vector<NodeId> out;
        while (auto n = static_cast<Walker*>(this)->next()) out.push_back(*n);
        return out;
    }
};

class ChildIterator : public WalkRange<ChildIterator> {
public:
    ChildIterator(const NodeMap& map, std::optional<NodeId> first) : map_(&map), next_(first) {}
    std::optional<NodeId> next();

private:
    const NodeMap* map_;
    std::optional<NodeId> next_;
};

class AncestorIterator : public WalkRange<AncestorIterator> {
public:
    AncestorIterator(const NodeMap& map, NodeId start) : map_(&map), next_(start) {}
    std::optional<NodeId> next();

private:
    const NodeMap* map_;
    std::optional<NodeId> next_;
};

// The start node, then its subtree in preorder; never leaves the subtree.
class PreorderTraversal : public WalkRange<PreorderTraversal> {
public:
    PreorderTraversal(const NodeMap& map, NodeId start) : start_(start), map_(&map), next_(start) {}
    std::optional<NodeId> next();
    // Skips n nodes and yields the following one.
    std::optional<NodeId> nth(size_t n);

private:
    NodeId start_;
    const NodeMap* map_;
    std::optional<NodeId> next_;
};

// Every node of the subtree after all of its descendants, the start node last.
class PostorderTraversal : public WalkRange<PostorderTraversal> {
public:
    PostorderTraversal(const NodeMap& map, NodeId start);
    std::optional<NodeId> next();

private:
    NodeId leftmost_leaf(NodeId from) const;

    NodeId start_;
    const NodeMap* map_;
    std::optional<NodeId> next_;
};

// Inline: the walk is the inner loop of focus order, drawing and frame computation.
inline std::optional<NodeId> PreorderTraversal::next() {
    if (!next_) return std::nullopt;
    NodeId current = *next_;
    const Node* node = &(*map_)[current];
    if (node->first_child) {
        next_ = node->first_child;
        return current;
    }
    for (NodeId at = current;;) {
        if (at == start_) {
            next_.reset();
            break;
        }
        if (node->next_sibling) {
            next_ = node->next_sibling;
            break;
        }
        // A node below the start always has a parent; a damaged link is a broken invariant.
        TAVRO_CHECK(node->parent.has_value(), "preorder walk from {} left its subtree at {}",
                    start_, at);
        at = *node->parent;
        node = &(*map_)[at];
    }
    return current;
}

// ---- The tree -----------------------------------------------------------------------------------

template <class O>
class UnattachedNode;

// Where a moved node came from and went to, so the caller can let the old parent react.
struct Moved {
    NodeId node;
    NodeId old_parent;
    NodeId new_parent;
};

// The observer O provides:
//   void dispatch_event(const NodeMap& map, const TreeEvent& event);
//   static void removed_child(Tree<O>& tree, NodeId parent);
template <class O>
class Tree {
public:
    NodeMap map;
    O data;

    // Makes an unlinked node; the observer sees AddedToForest.
    [[nodiscard]] UnattachedNode<O> mk_node();

    void send(const TreeEvent& event) { data.dispatch_event(map, event); }

    // Frees a node whose slot is still held and deletes its whole subtree (one RemovedFromForest
    // per node, in preorder, each after the node's slot was freed). Used for owned roots and for
    // detached nodes that have been unlinked already.
    void free_subtree(NodeId node);

    // The body of DetachedNode::remove.
    void remove_linked(NodeId node);

private:
    // The loss of a child can empty its parent, which is then removed in turn, all the way up a
    // chain of containers. Nested removals are finished by the outermost one in a loop, in the
    // order plain recursion would give, so a deep chain does not deepen the stack.
    struct PendingRemoval {
        NodeId node;
        NodeId parent;
    };
    bool removing_ = false;
    std::vector<PendingRemoval> pending_;
};

template <class O>
class UnattachedNode {
public:
    UnattachedNode(Tree<O>& tree, NodeId id) : tree_(&tree), id_(id) {}
    NodeId id() const { return id_; }

    NodeId push_back(NodeId parent) {
        id_.link_under_back(parent, tree_->map);
        tree_->send(AddedToParent{id_});
        return id_;
    }
    NodeId insert_after(NodeId target) {
        id_.link_after(target, tree_->map);
        tree_->send(AddedToParent{id_});
        return id_;
    }
    NodeId insert_before(NodeId target) {
        id_.link_before(target, tree_->map);
        tree_->send(AddedToParent{id_});
        return id_;
    }

private:
    Tree<O>* tree_;
    NodeId id_;
};

// A linked node taken out of its place to be moved or deleted. The moves do not call
// Observer::removed_child; callers do so when the parent changed.
template <class O>
class DetachedNode {
public:
    DetachedNode(Tree<O>& tree, NodeId id) : tree_(&tree), id_(id) {}
    NodeId id() const { return id_; }

    Moved insert_after(NodeId target) {
        return move_to(sibling_parent(target), [&] { id_.link_after(target, tree_->map); });
    }
    Moved insert_before(NodeId target) {
        return move_to(sibling_parent(target), [&] { id_.link_before(target, tree_->map); });
    }
    Moved push_back(NodeId parent) {
        return move_to(parent, [&] { id_.link_under_back(parent, tree_->map); });
    }

    // Deletes the node and its subtree after letting the observer react to the loss of the child.
    void remove() { tree_->remove_linked(id_); }

private:
    NodeId sibling_parent(NodeId target) const {
        auto parent = tree_->map[target].parent;
        TAVRO_CHECK(parent.has_value(), "cannot make a sibling of a root node");
        return *parent;
    }

    template <class Link>
    Moved move_to(NodeId new_parent, Link link) {
        auto old_parent = tree_->map[id_].parent;
        TAVRO_CHECK(old_parent.has_value(), "cannot move the root node {} as a detached node", id_);
        if (*old_parent == new_parent) {
            tree_->map.unlink(id_);
            link();
        } else {
            tree_->send(RemovingFromParent{id_});
            tree_->map.unlink(id_);
            link();
            tree_->send(AddedToParent{id_});
        }
        return Moved{id_, *old_parent, new_parent};
    }

    Tree<O>* tree_;
    NodeId id_;
};

template <class O>
DetachedNode<O> NodeId::detach(Tree<O>& tree) const {
    return DetachedNode<O>(tree, *this);
}

template <class O>
UnattachedNode<O> Tree<O>::mk_node() {
    NodeId id = map.map.insert(Node{});
    send(AddedToForest{id});
    return UnattachedNode<O>(*this, id);
}

template <class O>
void Tree<O>::free_subtree(NodeId node) {
    Node freed = map.map.remove(node);
    send(RemovedFromForest{node});
    // Preorder with an explicit stack of the siblings still to visit.
    std::vector<NodeId> later;
    std::optional<NodeId> current = freed.first_child;
    while (current || !later.empty()) {
        if (!current) {
            current = later.back();
            later.pop_back();
        }
        NodeId id = *current;
        TAVRO_CHECK(map.contains(id), "child {} of a deleted node cannot be looked up", id);
        Node child = map.map.remove(id);
        send(RemovedFromForest{id});
        if (child.next_sibling) later.push_back(*child.next_sibling);
        current = child.first_child;
    }
}

template <class O>
void Tree<O>::remove_linked(NodeId node) {
    auto parent = map[node].parent;
    TAVRO_CHECK(parent.has_value(), "cannot remove the root node {} as a detached node", node);
    send(RemovingFromParent{node});
    map.unlink(node);
    if (removing_) {
        pending_.push_back(PendingRemoval{node, *parent});
        return;
    }

    struct Reset {
        Tree* tree;
        ~Reset() {
            tree->removing_ = false;
            tree->pending_.clear();
        }
    } reset{this};
    removing_ = true;

    std::vector<NodeId> to_free{node};
    NodeId lost_child_of = *parent;
    for (;;) {
        O::removed_child(*this, lost_child_of);
        if (pending_.empty()) break;
        // An observer removes at most one node per reaction, as its last step (a container that
        // emptied); anything else would change the order of events against plain recursion.
        TAVRO_CHECK(pending_.size() == 1, "observer removed {} nodes in one reaction",
                    pending_.size());
        to_free.push_back(pending_.back().node);
        lost_child_of = pending_.back().parent;
        pending_.pop_back();
    }
    removing_ = false;
    // The outermost removed container first, as unwinding recursion would free them.
    while (!to_free.empty()) {
        NodeId n = to_free.back();
        to_free.pop_back();
        free_subtree(n);
    }
}

// ---- Owned roots --------------------------------------------------------------------------------

// The owner of a root node. Dropping one that still holds its node is a broken invariant: roots
// must be removed explicitly (their deletion sends events) or released on purpose.
class OwnedNode {
public:
    OwnedNode(NodeId node, std::string name) : node_(node), name_(std::move(name)) {}
    OwnedNode(OwnedNode&& other) noexcept
        : node_(std::exchange(other.node_, std::nullopt)), name_(std::move(other.name_)) {}
    OwnedNode& operator=(OwnedNode&& other) noexcept(false) {
        if (this != &other) {
            check_dropped();
            node_ = std::exchange(other.node_, std::nullopt);
            name_ = std::move(other.name_);
        }
        return *this;
    }
    OwnedNode(const OwnedNode&) = delete;
    OwnedNode& operator=(const OwnedNode&) = delete;
    ~OwnedNode() noexcept(false) { check_dropped(); }

    NodeId id() const {
        TAVRO_CHECK(node_.has_value(), "OwnedNode {} was already removed", dbg(name_));
        return *node_;
    }
    const std::optional<NodeId>& get() const { return node_; }
    const std::string& name() const { return name_; }

    // Makes another root the owned one.
    void replace(NodeId node) {
        TAVRO_CHECK(node_.has_value(), "Can't replace removed node");
        node_ = node;
    }

    // Deletes the owned root and its subtree: only RemovedFromForest events, the root's first.
    template <class O>
    void remove(Tree<O>& tree) {
        NodeId node = id();
        node_.reset();
        tree.free_subtree(node);
    }

    // Gives up the node without deleting it (the whole tree is being discarded).
    std::optional<NodeId> release() { return std::exchange(node_, std::nullopt); }

    bool operator==(const OwnedNode& other) const {
        return node_ == other.node_ && name_ == other.name_;
    }

private:
    void check_dropped() {
        // While another failure unwinds the stack, the report of that failure is what matters.
        if (node_ && std::uncaught_exceptions() == 0) {
            auto node = *node_;
            node_.reset();
            fatal(fmt::format("OwnedNode {} dropped without OwnedNode::remove being called: {}",
                              dbg(name_), node));
        }
    }

    std::optional<NodeId> node_;
    std::string name_;
};

}  // namespace tavro::model::tree

template <>
struct std::hash<tavro::model::tree::NodeId> {
    size_t operator()(const tavro::model::tree::NodeId& id) const noexcept {
        return std::hash<uint64_t>{}((static_cast<uint64_t>(id.idx) << 32) | id.version);
    }
};

template <>
struct fmt::formatter<tavro::model::tree::Node> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::tree::Node& n, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "Node {{ parent: {}, prev_sibling: {}, next_sibling: {}, "
                              "first_child: {}, last_child: {} }}",
                              tavro::dbg(n.parent), tavro::dbg(n.prev_sibling),
                              tavro::dbg(n.next_sibling), tavro::dbg(n.first_child),
                              tavro::dbg(n.last_child));
    }
};

template <>
struct fmt::formatter<tavro::model::tree::OwnedNode> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::tree::OwnedNode& n, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "OwnedNode({}, {})", tavro::dbg(n.get()),
                              tavro::dbg(n.name()));
    }
};
