/*
 * Tests the node tree: how keys print, how the arena reuses slots under higher versions, linking
 * and moving nodes, and the events each change sends to the tree's data type. That data type is
 * the observer: `dispatch_event` gets every event, and the static `removed_child` is called after
 * a child leaves a parent through removal. `Recorder` logs both as text so tests can check their
 * order. `Collapser` reacts by removing emptied parents, which nests removals. While a `FatalTrap`
 * lives, a broken invariant throws `FatalError`, so the misuse tests can catch it.
 */
#include "model/tree.h"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"

namespace tavro::model::tree {
namespace {

using ::testing::ElementsAre;

// Records every event as text, with whether the node was linked under a parent at that moment.
struct Recorder {
    // Each event as text, in the order it arrived.
    std::vector<std::string> events;
    // Each parent passed to `removed_child`, which lets tests tell a move from a removal.
    std::vector<NodeId> lost_child_of;

    // The parent is read from the map when the event arrives, so `RemovingFromParent` shows the
    // old parent and `AddedToParent` the new one. For a removal, `live=` shows whether the key is
    // still in the map at that moment.
    void dispatch_event(const NodeMap& map, const TreeEvent& event) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, AddedToForest>) {
                    events.push_back(fmt::format("AddedToForest {}", e.node));
                } else if constexpr (std::is_same_v<E, AddedToParent>) {
                    events.push_back(
                        fmt::format("AddedToParent {} under {}", e.node, dbg(map[e.node].parent)));
                } else if constexpr (std::is_same_v<E, Copied>) {
                    events.push_back(fmt::format("Copied {} {}", e.src, e.dest));
                } else if constexpr (std::is_same_v<E, RemovingFromParent>) {
                    events.push_back(fmt::format("RemovingFromParent {} under {}", e.node,
                                                 dbg(map[e.node].parent)));
                } else {
                    events.push_back(
                        fmt::format("RemovedFromForest {} live={}", e.node, map.contains(e.node)));
                }
            },
            event);
    }

    // Logs into the same list as the events, so tests can see where this call falls among them.
    static void removed_child(Tree<Recorder>& tree, NodeId parent) {
        tree.data.events.push_back(fmt::format("removed_child {}", parent));
        tree.data.lost_child_of.push_back(parent);
    }
};

using TestTree = Tree<Recorder>;

// A root with children a, b, c; b has children b1, b2.
struct Fixture {
    TestTree t;
    NodeId root, a, b, c, b1, b2;
    // Keys come out in creation order, from 1v1 to 6v1, as in root=1v1, a=2v1, b=3v1, c=4v1,
    // b1=5v1, b2=6v1. The events of building the tree are cleared so each test sees only its own.
    Fixture() {
        root = t.mk_node().id();
        a = t.mk_node().push_back(root);
        b = t.mk_node().push_back(root);
        c = t.mk_node().push_back(root);
        b1 = t.mk_node().push_back(b);
        b2 = t.mk_node().push_back(b);
        t.data.events.clear();
    }
    std::vector<NodeId> children(NodeId n) { return n.children(t.map).collect(); }
};

// A key's printed form, through the formatter and written straight into memory, at the ends of
// the quick form for small numbers and past it.
TEST(NodeIdForm, PrintsIndexAndVersion) {
    // Covers the smallest index, the largest non-null index, a multi-digit version and the null
    // key.
    const std::pair<NodeId, std::string> cases[] = {
        {NodeId{3, 1}, "NodeId(3v1)"},
        {NodeId{9999, 10'000}, "NodeId(9999v10000)"},
        {NodeId{0, 0}, "NodeId(0v0)"},
        {NodeId{0xFFFF'FFFEu, 0xFFFF'FFFFu}, "NodeId(4294967294v4294967295)"},
        {NodeId::null(), "NodeId(null)"},
    };
    for (const auto& [id, form] : cases) {
        EXPECT_EQ(fmt::format("{}", id), form);
        // `print_node_id` writes at most `kPrintedNodeIdSize` characters with no terminator and
        // returns the end, so the string is built from that range.
        char text[kPrintedNodeIdSize];
        EXPECT_EQ(std::string(text, print_node_id(text, id)), form);
    }
}

// Slot 0 is the sentinel, so the first key is 1v1; after that key is freed and its slot reused,
// the version goes from 1 to 3 and the old key no longer matches.
TEST(NodeArena, KeysAreReusedWithHigherVersionsLastFreedFirst) {
    TestTree t;
    NodeId first = t.mk_node().id();
    EXPECT_EQ(fmt::format("{}", first), "NodeId(1v1)");
    OwnedNode owned(first, "x");
    owned.remove(t);
    EXPECT_FALSE(t.map.contains(first));
    NodeId second = t.mk_node().id();
    EXPECT_EQ(fmt::format("{}", second), "NodeId(1v3)");
    EXPECT_FALSE(t.map.contains(first));

    // n2 is 2v1 and n3 is 3v1; n3 is freed last, so its slot comes back first (3v3), then 2v3; a
    // new slot, 4v1, is used only once the free list is empty.
    NodeId n2 = t.mk_node().id();
    NodeId n3 = t.mk_node().id();
    OwnedNode(n2, "x").remove(t);
    OwnedNode(n3, "x").remove(t);
    EXPECT_EQ(t.mk_node().id(), (NodeId{3, 3}));
    EXPECT_EQ(t.mk_node().id(), (NodeId{2, 3}));
    EXPECT_EQ(t.mk_node().id(), (NodeId{4, 1}));
    EXPECT_EQ(fmt::format("{}", NodeId::null()), "NodeId(null)");
}

// The sentinel has version 0 and the free head points past it, so no key with index 0 is ever
// contained.
TEST(NodeArena, FreshArenaHasOnlyTheSentinel) {
    NodeMap map;
    ASSERT_EQ(map.map.slots().size(), 1u);
    EXPECT_EQ(map.map.slots()[0].version, 0u);
    EXPECT_EQ(map.map.free_head(), 1u);
    EXPECT_EQ(map.map.size(), 0u);
    EXPECT_FALSE(map.contains(NodeId{0, 0}));
    EXPECT_FALSE(map.contains(NodeId{0, 1}));
}

// A freed key and an index never allocated (7) are both fatal on use, not read as empty.
TEST(NodeArena, StaleKeysAreBrokenInvariants) {
    tavro::testing::FatalTrap trap;
    TestTree t;
    NodeId n = t.mk_node().id();
    OwnedNode(n, "x").remove(t);
    EXPECT_THROW(n.parent(t.map), tavro::testing::FatalError);
    EXPECT_THROW(n.children(t.map), tavro::testing::FatalError);
    EXPECT_THROW((NodeId{7, 1}).parent(t.map), tavro::testing::FatalError);
}

// A detach followed by a re-insert under the same parent reports that parent as both old and new
// and sends no events.
TEST(NodeTree, ReorderUnderTheSameParentSendsNoEvent) {
    Fixture f;
    auto moved = f.a.detach(f.t).insert_after(f.c);
    EXPECT_TRUE(f.t.data.events.empty());
    EXPECT_EQ(moved.old_parent, f.root);
    EXPECT_EQ(moved.new_parent, f.root);
    EXPECT_THAT(f.children(f.root), ElementsAre(f.b, f.c, f.a));
    f.a.detach(f.t).insert_before(f.b);
    EXPECT_THAT(f.children(f.root), ElementsAre(f.a, f.b, f.c));
}

// A move to another parent sends a removal event while the node still hangs under root (1v1), then
// an add event once it is under b (3v1). `push_back` puts it after b's existing children.
TEST(NodeTree, MoveToAnotherParentSendsRemovingThenAdded) {
    Fixture f;
    auto moved = f.a.detach(f.t).push_back(f.b);
    EXPECT_EQ(moved.old_parent, f.root);
    EXPECT_EQ(moved.new_parent, f.b);
    EXPECT_THAT(f.t.data.events,
                ElementsAre("RemovingFromParent NodeId(2v1) under Some(NodeId(1v1))",
                            "AddedToParent NodeId(2v1) under Some(NodeId(3v1))"));
    EXPECT_THAT(f.children(f.b), ElementsAre(f.b1, f.b2, f.a));
    EXPECT_THAT(f.children(f.root), ElementsAre(f.b, f.c));
    // The move itself never asks the observer to react to the loss.
    EXPECT_TRUE(f.t.data.lost_child_of.empty());
}

// A removal sends the unlink event, then calls `removed_child` on the old parent, then deletes the
// subtree in preorder (b, b1, b2). `live=false` shows each key is already gone when its event
// arrives. Six nodes become three.
TEST(NodeTree, RemoveSendsRemovingThenReactionThenDeletionsInPreorder) {
    Fixture f;
    f.b.detach(f.t).remove();
    EXPECT_THAT(f.t.data.events,
                ElementsAre("RemovingFromParent NodeId(3v1) under Some(NodeId(1v1))",
                            "removed_child NodeId(1v1)", "RemovedFromForest NodeId(3v1) live=false",
                            "RemovedFromForest NodeId(5v1) live=false",
                            "RemovedFromForest NodeId(6v1) live=false"));
    EXPECT_THAT(f.children(f.root), ElementsAre(f.a, f.c));
    EXPECT_EQ(f.t.map.map.size(), 3u);
}

// A root has no parent, so there is no unlink event and no `removed_child` call. Deletion goes in
// preorder: root, a, b, b1, b2, c, which is keys 1, 2, 3, 5, 6, 4.
TEST(NodeTree, RemovingAnOwnedRootSendsOnlyDeletions) {
    Fixture f;
    OwnedNode owned(f.root, "layout_root");
    owned.remove(f.t);
    EXPECT_THAT(f.t.data.events, ElementsAre("RemovedFromForest NodeId(1v1) live=false",
                                             "RemovedFromForest NodeId(2v1) live=false",
                                             "RemovedFromForest NodeId(3v1) live=false",
                                             "RemovedFromForest NodeId(5v1) live=false",
                                             "RemovedFromForest NodeId(6v1) live=false",
                                             "RemovedFromForest NodeId(4v1) live=false"));
    EXPECT_EQ(f.t.map.map.size(), 0u);
    EXPECT_FALSE(owned.get().has_value());
}

// A bare `unlink` clears the parent's child links but leaves the child's parent link as it was.
TEST(NodeTree, UnlinkOfAnOnlyChildKeepsItsParentLink) {
    Fixture f;
    NodeId only = f.t.mk_node().push_back(f.a);
    f.t.map.unlink(only);
    EXPECT_FALSE(f.a.first_child(f.t.map));
    EXPECT_FALSE(f.a.last_child(f.t.map));
    EXPECT_EQ(only.parent(f.t.map), f.a);
}

// Making a sibling of a root, linking a node under itself, and removing or moving a root through
// `detach` are each fatal.
TEST(NodeTree, LinkingMisuseIsABrokenInvariant) {
    tavro::testing::FatalTrap trap;
    Fixture f;
    NodeId loose = f.t.mk_node().id();
    try {
        f.t.mk_node().insert_after(loose);
        FAIL();
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(), "cannot make a sibling of a root node");
    }
    EXPECT_THROW(f.a.link_under_back(f.a, f.t.map), tavro::testing::FatalError);
    EXPECT_THROW(f.root.detach(f.t).remove(), tavro::testing::FatalError);
    EXPECT_THROW(f.root.detach(f.t).push_back(f.a), tavro::testing::FatalError);
}

// Preorder lists a parent before its children and postorder after them. `ancestors` starts with
// the node itself. `nth(1)` is the second node visited, and it is empty for a leaf.
TEST(NodeTree, Traversals) {
    Fixture f;
    auto pre = [&](NodeId n) { return n.traverse_preorder(f.t.map).collect(); };
    auto post = [&](NodeId n) { return n.traverse_postorder(f.t.map).collect(); };
    EXPECT_THAT(pre(f.root), ElementsAre(f.root, f.a, f.b, f.b1, f.b2, f.c));
    EXPECT_THAT(pre(f.b), ElementsAre(f.b, f.b1, f.b2));
    EXPECT_THAT(pre(f.a), ElementsAre(f.a));
    EXPECT_THAT(pre(f.b1), ElementsAre(f.b1));
    EXPECT_THAT(post(f.root), ElementsAre(f.a, f.b1, f.b2, f.b, f.c, f.root));
    EXPECT_THAT(post(f.b), ElementsAre(f.b1, f.b2, f.b));
    EXPECT_THAT(post(f.c), ElementsAre(f.c));
    EXPECT_THAT(f.b2.ancestors(f.t.map).collect(), ElementsAre(f.b2, f.b, f.root));
    EXPECT_EQ(f.root.traverse_preorder(f.t.map).nth(1), f.a);
    EXPECT_EQ(f.a.traverse_preorder(f.t.map).nth(1), std::nullopt);
}

// After removal, `id` and `replace` are fatal. An `OwnedNode` destroyed without `remove` raises a
// fatal error from its destructor. Its message names the key, here 1v3, because slot 1 was freed
// once and reused.
TEST(OwnedNode, Misuse) {
    tavro::testing::FatalTrap trap;
    TestTree t;
    NodeId n = t.mk_node().id();
    OwnedNode owned(n, "layout_root");
    OwnedNode moved = std::move(owned);
    moved.remove(t);
    EXPECT_THROW(moved.id(), tavro::testing::FatalError);
    try {
        moved.replace(n);
        FAIL();
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(), "Can't replace removed node");
    }
    NodeId m = t.mk_node().id();
    try {
        OwnedNode dropped(m, "layout_root");
        (void)dropped;
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "OwnedNode \"layout_root\" dropped without OwnedNode::remove being called: "
                     "NodeId(1v3)");
        return;
    }
    FAIL() << "dropping an owned node went unnoticed";
}

// Removes emptied parents, as a layout's observer does, to exercise nested removals.
struct Collapser {
    std::vector<std::string> events;
    void dispatch_event(const NodeMap&, const TreeEvent& event) {
        if (auto* e = std::get_if<RemovingFromParent>(&event)) {
            events.push_back(fmt::format("RemovingFromParent {}", e->node));
        } else if (auto* r = std::get_if<RemovedFromForest>(&event)) {
            events.push_back(fmt::format("RemovedFromForest {}", r->node));
        }
    }
    // A node that still has a parent and has just lost its last child is removed as well. That
    // removal calls this again for the next parent up, until it reaches a root or a parent with
    // children left.
    static void removed_child(Tree<Collapser>& tree, NodeId parent) {
        if (tree.map[parent].parent && !tree.map[parent].first_child) {
            parent.detach(tree).remove();
        }
    }
};

// Removing the leaf sends unlink events for the leaf (5), p2 (4) and p1 (3) as each call nests.
// Deletions then run as the calls return, innermost first: p1, p2, leaf.
TEST(NodeTree, ChainOfEmptiedParentsIsRemovedInRecursionOrder) {
    Tree<Collapser> t;
    NodeId root = t.mk_node().id();
    NodeId keep = t.mk_node().push_back(root);
    NodeId p1 = t.mk_node().push_back(root);
    NodeId p2 = t.mk_node().push_back(p1);
    NodeId leaf = t.mk_node().push_back(p2);
    t.data.events.clear();
    leaf.detach(t).remove();
    EXPECT_THAT(t.data.events,
                ElementsAre("RemovingFromParent NodeId(5v1)", "RemovingFromParent NodeId(4v1)",
                            "RemovingFromParent NodeId(3v1)", "RemovedFromForest NodeId(3v1)",
                            "RemovedFromForest NodeId(4v1)", "RemovedFromForest NodeId(5v1)"));
    // The leaf's slot is freed last, so it is reused first, as 5v3.
    EXPECT_THAT(root.children(t.map).collect(), ElementsAre(keep));
    // Slots freed highest container first, so the leaf's slot is reused first.
    EXPECT_EQ(t.mk_node().id(), (NodeId{5, 3}));
}

// A chain of 10,001 nodes whose removals collapse one parent after another. Only root and keep are
// left afterwards.
TEST(NodeTree, TenThousandDeepChainIsRemovedWithoutDeepRecursion) {
    Tree<Collapser> t;
    NodeId root = t.mk_node().id();
    NodeId keep = t.mk_node().push_back(root);
    NodeId top = t.mk_node().push_back(root);
    NodeId at = top;
    for (int i = 0; i < 10'000; ++i) at = t.mk_node().push_back(at);
    EXPECT_EQ(top.traverse_preorder(t.map).collect().size(), 10'001u);
    EXPECT_EQ(top.traverse_postorder(t.map).collect().size(), 10'001u);
    at.detach(t).remove();
    EXPECT_THAT(root.children(t.map).collect(), ElementsAre(keep));
    EXPECT_EQ(t.map.map.size(), 2u);

    // And a deep subtree deleted at once.
    at = t.mk_node().push_back(root);
    // A second chain of 10,001 nodes under root, removed along with root, keep and everything else
    // in one owned-root removal, which leaves the map empty.
    for (int i = 0; i < 10'000; ++i) at = t.mk_node().push_back(at);
    OwnedNode owned(root, "layout_root");
    owned.remove(t);
    EXPECT_EQ(t.map.map.size(), 0u);
}

}  // namespace
}  // namespace tavro::model::tree
