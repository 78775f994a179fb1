/*
 * Tests LayoutTree through its public calls and its raw tables: the Components observer (weights,
 * selection, collapse), layouts and their clones, window bookkeeping across layouts, the drawing
 * and its per-thread reuse, selection and visibility, a very deep chain, and the invariant
 * checker. Each test builds its state through a Fixture whose destructor runs check_invariants, so
 * every test must leave a sound tree behind. Tests that damage the tree on purpose repair or
 * replace it first. With a FatalTrap in scope, fatal checks surface as a thrown FatalError, which
 * the tests catch or expect.
 */
#include "model/layout_tree.h"

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "model/collections.h"
#include "model/invariants.h"

namespace tavro::model::layout_tree {
namespace {

using size::ContainerKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shorthand for a WindowId made from a pid and an index, used for every window in these tests.
WindowId w(int32_t pid, uint32_t idx) { return WindowId{pid, idx}; }

// A layout tree whose clone drawings are collected instead of printed.
struct Fixture {
    LayoutTree t;
    // Each text the clone drawing sink receives, in the order clone_layout wrote it.
    std::vector<std::string> drawings;
    Fixture() {
        // The sink captures this. Fixture can be neither copied nor moved: LayoutTree's copy is
        // deleted and the user-declared destructor suppresses the implicit move. So the captured
        // pointer stays valid for the fixture's life.
        t.clone_drawing_sink = [this](std::string_view text) { drawings.emplace_back(text); };
    }
    // check_invariants is called twice, once for the verdict and once for the error text streamed
    // on failure. This runs at the end of every test that uses a Fixture.
    ~Fixture() { EXPECT_TRUE(check_invariants(t)) << check_invariants(t).error(); }

    // Always a Tree-kind layout; the orientation decides the root's starting container kind.
    LayoutId layout(Orientation o = Orientation::Horizontal) {
        return t.create_layout_with_kind(LayoutKind::Tree, o);
    }
    // A container of the given kind under parent, holding one leaf per window.
    NodeId container(NodeId parent, ContainerKind kind, std::vector<WindowId> windows) {
        // The container and its leaves are linked by raw tree pushes, so the Components observer
        // sees each link and the leaves keep the given order. With an empty window list the
        // container has no children at all, which the deep-chain tests rely on.
        NodeId c = t.tree.mk_node().push_back(parent);
        t.set_container_kind(c, kind);
        for (WindowId win : windows) {
            NodeId leaf = t.tree.mk_node().push_back(c);
            // The window is bound only after the leaf is linked under its container.
            t.tree.data.window.set_window(leaf, win);
        }
        return c;
    }
    // A leaf appended as the last child of parent and bound to the window.
    NodeId leaf(NodeId parent, WindowId win) {
        NodeId n = t.tree.mk_node().push_back(parent);
        t.tree.data.window.set_window(n, win);
        return n;
    }
    std::vector<NodeId> children(NodeId n) { return n.children(t.tree.map).collect(); }
    const size::LayoutInfo& info(NodeId n) { return t.tree.data.size.info[n]; }
    // The record is copied out, so expectations compare by value and nullopt means the node has no
    // selection record at all.
    std::optional<selection::SelectionInfo> sel(NodeId n) {
        if (auto* s = t.tree.data.selection.nodes.get(n)) return *s;
        return std::nullopt;
    }
};

// ---- Components and collapse -------------------------------------------------------------------

TEST(Components, LinkingSetsWeightAndParentTotal) {
    // Each linked child gets weight 1 and the parent's total is the sum of its children's weights:
    // three leaves give a total of 3. The root has no parent and keeps size 0.
    Fixture f;
    NodeId root = f.t.root(f.layout());
    f.leaf(root, w(1, 1));
    f.leaf(root, w(1, 2));
    NodeId third = f.leaf(root, w(1, 3));
    EXPECT_EQ(f.info(third).size, 1.0f);
    EXPECT_EQ(f.info(root).total, 3.0f);
    EXPECT_EQ(f.info(root).size, 0.0f);
}

TEST(Components, RemovingTheSelectedChildMovesTheSelection) {
    Fixture f;
    NodeId root = f.t.root(f.layout());
    NodeId a = f.leaf(root, w(1, 1));
    NodeId b = f.leaf(root, w(1, 2));
    NodeId c = f.leaf(root, w(1, 3));
    // The record is inserted directly with stop_here true, so the test can see that the flag
    // survives the move to a sibling.
    f.t.tree.data.selection.nodes.insert(root, {b, true});
    b.detach(f.t.tree).remove();
    EXPECT_EQ(f.sel(root), (selection::SelectionInfo{c, true}));  // next sibling; stop_here kept
    c.detach(f.t.tree).remove();
    EXPECT_EQ(f.sel(root)->selected_child, a);  // previous sibling when there is no next
    a.detach(f.t.tree).remove();
    EXPECT_EQ(f.sel(root), std::nullopt);
}

// A container left with one child is replaced, in its place, by that child. The child takes over
// the container's weight (2.5 here), so the parent's total does not change.
TEST(Components, ContainerLeftWithOneChildIsReplacedByIt) {
    Fixture f;
    NodeId root = f.t.root(f.layout());
    NodeId first = f.leaf(root, w(1, 1));
    NodeId v = f.container(root, ContainerKind::Vertical, {w(2, 1), w(2, 2)});
    NodeId last = f.leaf(root, w(1, 3));
    f.t.tree.data.size.set_weight(f.t.tree.map, v, 2.5f);
    // These selects give v and the first leaf selection records. The direct insert then points the
    // root at v with stop_here false, so the test can watch that pointer follow the collapse.
    f.t.select(v);
    f.t.select(f.children(root)[0]);
    f.t.tree.data.selection.nodes.insert(root, {v, false});
    // Taken before the removal, so the collapse can be shown to leave the root's total as it was.
    float total = f.info(root).total;
    auto kids = f.children(v);
    kids[0].detach(f.t.tree).remove();

    EXPECT_FALSE(f.t.contains_node(v));
    EXPECT_THAT(f.children(root), ElementsAre(first, kids[1], last));
    EXPECT_EQ(f.info(kids[1]).size, 2.5f);
    EXPECT_EQ(f.info(root).total, total);
    // The root's selection followed the container to the child that took its place.
    EXPECT_EQ(f.sel(root)->selected_child, kids[1]);
}

// Removing the only leaf empties c, then b, then a; each emptied container is deleted in turn. The
// walk stops at the root, which still holds keep, and the root's total falls back to the single
// remaining weight of 1.
TEST(Components, EmptiedChainIsDeletedUpToTheFirstAncestorWithOtherChildren) {
    Fixture f;
    NodeId root = f.t.root(f.layout());
    NodeId keep = f.leaf(root, w(1, 1));
    NodeId a = f.container(root, ContainerKind::Vertical, {});
    NodeId b = f.container(a, ContainerKind::Horizontal, {});
    NodeId c = f.container(b, ContainerKind::Vertical, {w(3, 3)});
    NodeId leaf = f.children(c)[0];
    leaf.detach(f.t.tree).remove();
    for (NodeId gone : {a, b, c, leaf}) EXPECT_FALSE(f.t.contains_node(gone));
    EXPECT_THAT(f.children(root), ElementsAre(keep));
    EXPECT_EQ(f.info(root).total, 1.0f);
}

// An emptied root is never deleted. It returns to its last ungrouped kind, which is Vertical from
// the layout's orientation, and its fullscreen flag is cleared.
TEST(Components, EmptiedRootGoesBackToItsUngroupedKind) {
    Fixture f;
    LayoutId l = f.layout(Orientation::Vertical);
    NodeId root = f.t.root(l);
    NodeId only = f.leaf(root, w(1, 1));
    f.t.set_container_kind(root, ContainerKind::Tabbed);
    f.t.toggle_fullscreen(root);
    only.detach(f.t.tree).remove();
    EXPECT_EQ(f.t.container_kind(root), ContainerKind::Vertical);
    EXPECT_FALSE(f.info(root).is_fullscreen);
    EXPECT_TRUE(f.t.contains_node(root));
}

// The one-child collapse does not apply to a root: the child stays under it and the root keeps its
// Tabbed kind.
TEST(Components, RootWithOneChildLeftIsLeftAlone) {
    Fixture f;
    NodeId root = f.t.root(f.layout());
    f.t.set_container_kind(root, ContainerKind::Tabbed);
    NodeId a = f.leaf(root, w(1, 1));
    f.leaf(root, w(1, 2)).detach(f.t.tree).remove();
    EXPECT_THAT(f.children(root), ElementsAre(a));
    EXPECT_EQ(f.t.container_kind(root), ContainerKind::Tabbed);
}

TEST(Components, BindingMisuse) {
    // Both misuses are fatal checks, caught here as FatalError so that their messages can be
    // compared.
    tavro::testing::FatalTrap trap;
    Fixture f;
    NodeId root = f.t.root(f.layout());
    NodeId a = f.leaf(root, w(501, 7));
    try {
        // a already shows w(501, 7); binding a second window is fatal, and the message names the
        // node, the old window and the new one.
        f.t.tree.data.window.set_window(a, w(501, 8));
        FAIL();
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Attempted to overwrite window for node NodeId(2v1) from "
                     "Some(WindowId { pid: 501, idx: 7 }) to WindowId { pid: 501, idx: 8 }");
    }
    // A selection naming a child the copy lacks cannot be copied.
    NodeId other = f.t.tree.mk_node().id();
    // other is a bare node with no children, so a Copied event from root cannot carry over a
    // selection that names a.
    f.t.tree.data.selection.nodes.insert(root, {a, false});
    try {
        f.t.tree.send(tree::Copied{root, other});
        FAIL();
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "Dest tree had different structure, or source node had nonexistent "
                     "selection: NodeId(1v1), NodeId(3v1)");
    }
    // other was never linked under a layout root; its size record and map entry are removed by
    // hand so the fixture's final check finds no orphan.
    f.t.tree.data.size.info.remove(other);
    f.t.tree.map.map.remove(other);
}

TEST(Collections, RemoveAllForPid) {
    // The pid 5 set includes the largest index, so the removed range must reach the very top of
    // that pid's windows.
    std::set<WindowId> set{w(4, 1), w(4, 9), w(5, 1), w(5, 0xFFFF'FFFFu), w(6, 0), w(6, 2)};
    // The pid's windows come back in set order, and every window of the other pids stays in the
    // set.
    EXPECT_THAT(collections::BTreeExt::remove_all_for_pid(set, 5),
                ElementsAre(w(5, 1), w(5, 0xFFFF'FFFFu)));
    EXPECT_THAT(set, ElementsAre(w(4, 1), w(4, 9), w(6, 0), w(6, 2)));
    // The highest pid has no next pid to bound it.
    std::set<WindowId> edge{w(INT32_MAX, 1), w(INT32_MIN, 1)};
    EXPECT_THAT(collections::BTreeExt::remove_all_for_pid(edge, INT32_MAX),
                ElementsAre(w(INT32_MAX, 1)));
    // The INT32_MIN window sits first in the set and is left in place.
    EXPECT_THAT(edge, ElementsAre(w(INT32_MIN, 1)));
}

// ---- Layouts ------------------------------------------------------------------------------------

TEST(Layouts, KeysOfLayoutsAndRootsAreReused) {
    Fixture f;
    LayoutId l = f.layout();
    // The first layout and its root both take slot 1 at version 1.
    EXPECT_EQ(fmt::format("{} {}", l, f.t.root(l)), "LayoutId(1v1) NodeId(1v1)");
    f.t.remove_layout(l);
    LayoutId again = f.layout();
    // Slot 1 comes back with a higher version (v3) for both the layout and its root, so the old
    // ids no longer match anything.
    EXPECT_EQ(fmt::format("{} {}", again, f.t.root(again)), "LayoutId(1v3) NodeId(1v3)");
    tavro::testing::FatalTrap trap;
    // Using a removed layout's id is fatal both when reading its root and when removing it again.
    EXPECT_THROW(f.t.root(l), tavro::testing::FatalError);
    EXPECT_THROW(f.t.remove_layout(l), tavro::testing::FatalError);
}

TEST(Layouts, CreateSetsTheRootKind) {
    Fixture f;
    LayoutId l = f.t.create_layout_with_kind(LayoutKind::Scroll, Orientation::Vertical);
    EXPECT_EQ(f.t.layout_kind(l), LayoutKind::Scroll);
    // A new root has size and total 0, takes its kind and its last ungrouped kind from the
    // orientation, and is not fullscreen.
    EXPECT_EQ(f.info(f.t.root(l)),
              (size::LayoutInfo{0, 0, ContainerKind::Vertical, ContainerKind::Vertical, false}));
}

// Each layout has its own node for w(1, 1). Removing layout a drops only a's node, and the window
// stays bound to b's node.
TEST(Layouts, RemovingALayoutKeepsTheWindowInOthers) {
    Fixture f;
    LayoutId a = f.layout();
    LayoutId b = f.layout();
    f.t.add_window_after(a, f.t.root(a), w(1, 1));
    NodeId in_b = f.t.add_window_after(b, f.t.root(b), w(1, 1));
    f.t.remove_layout(a);
    EXPECT_THAT(f.t.tree.data.window.nodes_of(w(1, 1)), ElementsAre(in_b));
    EXPECT_FALSE(f.t.contains_layout(a));
}

// A clone copies the shape, weights, fullscreen flag, selection records and window bindings. The
// source's drawing goes to the sink exactly once, and each window ends up with one node in each of
// the two layouts.
TEST(Layouts, CloneCopiesShapeSizesSelectionAndWindows) {
    Fixture f;
    LayoutId src = f.layout();
    NodeId root = f.t.root(src);
    f.leaf(root, w(1, 1));
    NodeId tabs = f.container(root, ContainerKind::Tabbed, {w(2, 1), w(2, 2)});
    f.t.tree.data.size.set_weight(f.t.tree.map, tabs, 0.5f);
    f.t.toggle_fullscreen(tabs);
    f.t.select(f.children(tabs)[1]);

    LayoutId copy = f.t.clone_layout(src);
    ASSERT_EQ(f.drawings.size(), 1u);
    // The sink's text is the source's drawing, matching what draw_tree(src) gives.
    EXPECT_EQ(f.drawings[0], f.t.draw_tree(src));
    EXPECT_EQ(f.t.layout_kind(copy), LayoutKind::Tree);

    NodeId croot = f.t.root(copy);
    NodeId ctabs = f.children(croot)[1];
    EXPECT_EQ(f.info(ctabs), f.info(tabs));
    EXPECT_EQ(f.info(croot), f.info(root));
    EXPECT_EQ(f.sel(ctabs)->selected_child, f.children(ctabs)[1]);
    EXPECT_EQ(f.t.selection(copy), f.children(ctabs)[1]);
    for (WindowId win : {w(1, 1), w(2, 1), w(2, 2)}) {
        EXPECT_EQ(f.t.tree.data.window.nodes_of(win).size(), 2u);
        EXPECT_TRUE(f.t.window_node(copy, win).has_value());
    }
    // Same drawing, except for the node ids.
    auto strip = [](std::string s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s.compare(i, 7, "NodeId(") == 0) {
                i = s.find(')', i);
                out += "N";
            } else {
                out += s[i];
            }
        }
        return out;
    };
    EXPECT_EQ(strip(f.t.draw_tree(copy)), strip(f.t.draw_tree(src)));
    // The copy's nodes are its own: removing the source leaves all three windows in the copy.
    f.t.remove_layout(src);
    EXPECT_EQ(f.t.windows_in_order(copy).size(), 3u);
}

TEST(Layouts, CloneOfALayoutWithoutKindIsATreeLayout) {
    Fixture f;
    LayoutId src = f.t.create_layout_with_kind(LayoutKind::Scroll, Orientation::Horizontal);
    // The kind record is removed so the source reads as a layout without a recorded kind; its
    // clone is then recorded as Tree. The kind is put back before the fixture's closing check.
    f.t.layout_kinds.remove(src);
    EXPECT_EQ(f.t.layout_kind(f.t.clone_layout(src)), LayoutKind::Tree);
    f.t.layout_kinds.insert(src, LayoutKind::Scroll);
}

TEST(Layouts, KindAndFullscreenAccess) {
    Fixture f;
    NodeId root = f.t.root(f.layout(Orientation::Vertical));
    // Switching to a group kind (Stacked) leaves the last ungrouped kind at Vertical, while
    // switching to a split kind (Horizontal) replaces it.
    f.t.set_container_kind(root, ContainerKind::Stacked);
    EXPECT_EQ(f.t.last_ungrouped_container_kind(root), ContainerKind::Vertical);
    f.t.set_container_kind(root, ContainerKind::Horizontal);
    EXPECT_EQ(f.t.last_ungrouped_container_kind(root), ContainerKind::Horizontal);
    // toggle_fullscreen returns the new state: on first, then off.
    EXPECT_TRUE(f.t.toggle_fullscreen(root));
    EXPECT_FALSE(f.t.toggle_fullscreen(root));
}

// ---- Windows ------------------------------------------------------------------------------------

TEST(Windows, WindowNodeFindsTheNodeOfEachLayout) {
    Fixture f;
    LayoutId a = f.layout(), b = f.layout(), c = f.layout();
    NodeId na = f.t.add_window_after(a, f.t.root(a), w(1, 1));
    // In layout b the window sits one level down, under a container, and window_node still finds
    // that leaf.
    NodeId nb = f.container(f.t.root(b), ContainerKind::Vertical, {w(1, 1), w(1, 2)});
    EXPECT_EQ(f.t.window_node(a, w(1, 1)), na);
    EXPECT_EQ(f.t.window_node(b, w(1, 1)), f.children(nb)[0]);
    // A layout without the window, or a window no layout shows, gives nullopt.
    EXPECT_EQ(f.t.window_node(c, w(1, 1)), std::nullopt);
    EXPECT_EQ(f.t.window_node(a, w(9, 9)), std::nullopt);
}

TEST(Windows, AddWindowAfterARootOrALeaf) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    // Adding after the root appends at the end of the root's children. Adding after a leaf places
    // the new node right after that leaf. So a, then c, then b after a gives the order a, b, c.
    NodeId a = f.t.add_window_after(l, root, w(1, 1));
    NodeId c = f.t.add_window_after(l, root, w(1, 3));
    NodeId b = f.t.add_window_after(l, a, w(1, 2));
    EXPECT_THAT(f.children(root), ElementsAre(a, b, c));
    EXPECT_EQ(f.t.window_of(b), w(1, 2));
}

TEST(Windows, SetWindowsForApp) {
    Fixture f;
    LayoutId l = f.layout(), other = f.layout();
    NodeId root = f.t.root(l);
    NodeId keep = f.leaf(root, w(2, 1));
    // The windows are given as 9 then 3 but are added in WindowId order, after the existing leaf
    // of another app.
    f.t.set_windows_for_app(l, 7, {w(7, 9), w(7, 3)});
    auto kids = f.children(root);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0], keep);
    EXPECT_EQ(f.t.window_of(kids[1]), w(7, 3));
    EXPECT_EQ(f.t.window_of(kids[2]), w(7, 9));

    // A repeated window gets one node.
    f.t.set_windows_for_app(other, 7, {w(7, 5), w(7, 5), w(7, 5)});
    EXPECT_EQ(f.t.windows_in_order(other).size(), 1u);

    // Deleting one of the two windows of a container collapses it; the other layout is untouched.
    NodeId pair = f.container(root, ContainerKind::Vertical, {w(8, 1), w(8, 2)});
    NodeId survivor = f.children(pair)[1];
    // The list now names only w(8, 2), so the layout's node for w(8, 1) is removed. That leaves
    // pair with one child, which collapses into it.
    f.t.set_windows_for_app(l, 8, {w(8, 2)});
    EXPECT_FALSE(f.t.contains_node(pair));
    EXPECT_EQ(f.children(root).back(), survivor);

    // An empty list removes every window of pid 7 from layout l only; the same app's window in
    // other keeps its node.
    f.t.set_windows_for_app(l, 7, {});
    EXPECT_EQ(f.t.window_node(l, w(7, 3)), std::nullopt);
    EXPECT_TRUE(f.t.window_node(other, w(7, 5)).has_value());
}

TEST(Windows, RemoveByWindowAppAndLayout) {
    Fixture f;
    LayoutId a = f.layout(), b = f.layout();
    for (LayoutId l : {a, b}) {
        for (WindowId win : {w(4, 1), w(5, 1), w(5, 2), w(6, 1)}) {
            f.t.add_window_after(l, f.t.root(l), win);
        }
    }
    // Removes every window of pid 5 in both layouts and leaves the order of the rest as it was.
    f.t.remove_windows_for_app(5);
    for (LayoutId l : {a, b}) {
        std::vector<WindowId> left;
        for (NodeId n : f.t.windows_in_order(l)) left.push_back(*f.t.window_of(n));
        EXPECT_THAT(left, ElementsAre(w(4, 1), w(6, 1)));
    }
    f.t.remove_window_from_layout(a, w(4, 1));
    EXPECT_EQ(f.t.window_node(a, w(4, 1)), std::nullopt);
    EXPECT_TRUE(f.t.window_node(b, w(4, 1)).has_value());
    f.t.remove_window(w(6, 1));
    // A second removal of a window that no longer has nodes is accepted and changes nothing.
    f.t.remove_window(w(6, 1));
    EXPECT_FALSE(f.t.tree.data.window.has_nodes(w(6, 1)));
    f.t.add_window_after(a, f.t.root(a), w(9, 1));
    // Keeps only the pids the predicate accepts. Pid 4 goes, and pids 5 and 6 were already
    // removed, so only pid 9 is left.
    f.t.retain_apps([](int32_t pid) { return pid != 4; });
    EXPECT_THAT(f.t.tree.data.window.pids(), ElementsAre(9));
}

TEST(Windows, SwapWindows) {
    Fixture f;
    LayoutId l = f.layout(), other = f.layout();
    NodeId root = f.t.root(l);
    NodeId a = f.leaf(root, w(1, 1));
    NodeId b = f.leaf(root, w(1, 2));
    NodeId c = f.container(root, ContainerKind::Vertical, {w(1, 3), w(1, 4)});
    // The two leaves exchange windows, and window_node then finds w(1, 1) at b.
    f.t.swap_windows(a, b);
    EXPECT_EQ(f.t.window_of(a), w(1, 2));
    EXPECT_EQ(f.t.window_node(l, w(1, 1)), b);
    f.t.swap_windows(a, c);  // a container shows no window: nothing happens
    EXPECT_EQ(f.t.window_of(a), w(1, 2));
    // The same node on both sides, or two nodes of one window, change nothing.
    f.t.swap_windows(a, a);
    NodeId twin = f.t.add_window_after(other, f.t.root(other), w(1, 2));
    f.t.swap_windows(a, twin);
    EXPECT_THAT(f.t.tree.data.window.nodes_of(w(1, 2)), ElementsAre(a, twin));
}

// ---- Drawing ------------------------------------------------------------------------------------

TEST(Drawing, TheDocumentedExample) {
    // Each line shows the node id, the container kind or the window, and the weight; containers
    // also show their total and fullscreen flag. ☒ marks the child its parent's selection points
    // at, ☐ the other children, and the root carries no mark. Here the root points at leaf, the
    // last one selected, and v points at its second child.
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    NodeId leaf = f.leaf(root, w(501, 7));
    NodeId v = f.container(root, ContainerKind::Vertical, {w(502, 1), w(502, 2)});
    f.t.toggle_fullscreen(v);
    f.t.select(f.children(v)[1]);
    f.t.select(leaf);
    EXPECT_EQ(f.t.draw_tree(l),
              " NodeId(1v1) Horizontal [size 0 total=2]\n"
              " ├─ ☒ NodeId(2v1) WindowId { pid: 501, idx: 7 } [size 1]\n"
              " └─ ☐ NodeId(3v1) Vertical [size 1 total=2; fullscreen]\n"
              "    ├─ ☐ NodeId(4v1) WindowId { pid: 502, idx: 1 } [size 1]\n"
              "    └─ ☒ NodeId(5v1) WindowId { pid: 502, idx: 2 } [size 1]\n");
}

TEST(Drawing, RootOnlyAndStopHereAndDeeperBranches) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    // An empty root is a single line with total 0.
    EXPECT_EQ(f.t.draw_tree(l), " NodeId(1v1) Horizontal [size 0 total=0]\n");
    NodeId v = f.container(root, ContainerKind::Vertical, {w(1, 1)});
    NodeId inner = f.container(v, ContainerKind::Stacked, {w(1, 2)});
    f.leaf(root, w(1, 3));
    f.t.select(v);  // stop_here on v is false until v has a record; give it one
    f.t.select(inner);
    f.t.select(v);
    f.t.tree.data.size.set_weight(f.t.tree.map, inner, 1.0f / 3);
    // Floats print in their shortest form that reads back: 1/3 shows as 0.33333334 and v's total
    // of 1 + 1/3 shows as 1.3333334. A branch below a non-last child carries the │ guide on its
    // deeper lines.
    EXPECT_EQ(f.t.draw_tree(l),
              " NodeId(1v1) Horizontal [size 0 total=2]\n"
              " ├─ ☒ NodeId(2v1) Vertical [size 1 total=1.3333334]\n"
              " │  ├─ ☐ NodeId(3v1) WindowId { pid: 1, idx: 1 } [size 1]\n"
              " │  └─ ☐ NodeId(4v1) Stacked [size 0.33333334 total=1]\n"
              " │     └─ ☐ NodeId(5v1) WindowId { pid: 1, idx: 2 } [size 1]\n"
              " └─ ☐ NodeId(6v1) WindowId { pid: 1, idx: 3 } [size 1]\n");
}

// A thread gives its last drawing again while the tree's change count stays; every change a line
// shows must still reach the drawing. The oracle is a drawing made on a fresh thread.
TEST(Drawing, RedrawnLinesFollowEveryChange) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    NodeId first = f.leaf(root, w(1, 1));
    NodeId v = f.container(root, ContainerKind::Vertical, {w(2, 1), w(2, 2), w(2, 3)});
    NodeId last = f.leaf(root, w(3, 1));
    // Draws on a new thread that is joined at once, so the drawing starts with nothing kept from
    // earlier. The by-reference captures stay valid because of the join.
    const auto fresh = [&] {
        std::string out;
        std::thread([&] { out = f.t.draw_tree(l); }).join();
        return out;
    };
    // A change in this layout must not upset the drawing of l.
    const LayoutId beside = f.layout();  // another layout of the same tree, not drawn
    // A second tree whose node ids match those of f; it is drawn between two drawings of l.
    Fixture other;  // the same node ids in another tree, drawn in between
    LayoutId other_layout = other.layout();
    other.container(other.t.root(other_layout), ContainerKind::Tabbed, {w(9, 9), w(9, 8)});
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    NodeId wide;
    NodeId deepest;
    NodeId deep_container;
    NodeId deep_last;
    const auto set_weight = [&](NodeId n, float weight) {
        f.t.tree.data.size.set_weight(f.t.tree.map, n, weight);
    };
    // The changes run in order and build on one another. The weights, removals and 70-level
    // nesting near the end are chosen so that line lengths, guides, marks and deep levels each
    // change in turn.
    const std::vector<Change> changes{
        {"nothing", [] {}},
        // The same nodes in the same places, with what lines show changed in them.
        {"windows swapped, same lengths", [&] { f.t.swap_windows(first, last); }},
        {"a wider window in the middle", [&] { wide = f.leaf(v, w(123456, 7)); }},
        {"windows swapped, lengths changed",
         [&] { f.t.swap_windows(f.children(v)[1], wide); }},
        {"two lines longer, with unchanged lines around them",
         [&] {
             set_weight(first, 0.25f);
             set_weight(f.children(v)[2], 0.5f);
         }},
        {"one longer, one shorter",
         [&] {
             set_weight(first, 1.0f);
             set_weight(f.children(v)[1], 0.125f);
         }},
        {"the root longer", [&] { f.t.set_container_kind(root, ContainerKind::Vertical); }},
        {"two kinds at once",
         [&] {
             f.t.set_container_kind(v, ContainerKind::Tabbed);
             f.t.set_container_kind(root, ContainerKind::Horizontal);
         }},
        {"a node of another layout",
         [&] { f.t.set_container_kind(f.t.root(beside), ContainerKind::Tabbed); }},
        {"the selection onto a line that also changed",
         [&] {
             f.t.select(f.children(v)[2]);
             set_weight(f.children(v)[2], 3.0f);
         }},
        {"the selection stops at a container", [&] { f.t.select(v); }},
        {"the selection goes on from it", [&] { f.t.select(f.children(v)[0]); }},
        {"the selection moved and a node removed",
         [&] {
             f.t.select(first);
             wide.detach(f.t.tree).remove();
         }},
        {"a longer line and a move",
         [&] {
             set_weight(first, 0.75f);
             f.children(v)[0].detach(f.t.tree).push_back(v);
         }},
        {"a weight", [&] { set_weight(first, 2.5f); }},
        {"a title too long to be kept", [&] { set_weight(first, 1e-30f); }},
        {"and short again", [&] { set_weight(first, 2.5f); }},
        {"fullscreen", [&] { f.t.toggle_fullscreen(v); }},
        {"container kind", [&] { f.t.set_container_kind(v, ContainerKind::Stacked); }},
        {"selection", [&] { f.t.select(f.children(v)[1]); }},
        {"selection back", [&] { f.t.select(first); }},
        {"last child gone", [&] { last.detach(f.t.tree).remove(); }},
        {"slot reused", [&] { last = f.leaf(v, w(4, 1)); }},
        {"moved up a level", [&] { f.children(v)[0].detach(f.t.tree).push_back(root); }},
        {"another tree", [&] { (void)other.t.draw_tree(other_layout); }},
        {"deeper than lines are kept",
         [&] {
             NodeId at = v;
             for (int i = 0; i < 70; ++i) at = f.container(at, ContainerKind::Vertical, {});
             deepest = f.leaf(at, w(5, 1));
             f.leaf(at, w(5, 2));
             deep_container = f.container(at, ContainerKind::Vertical, {w(5, 3)});
             deep_last = f.leaf(at, w(5, 4));
             f.t.select(f.children(deep_container)[0]);
         }},
        {"below the kept levels, a line's guides and mark at once",
         [&] {
             deep_last.detach(f.t.tree).remove();
             f.t.select(deep_container);
         }},
        {"a line below the kept levels longer", [&] { set_weight(deepest, 0.5f); }},
        {"the selection below the kept levels", [&] { f.t.select(deepest); }},
        {"a container below the kept levels", [&] {
             f.t.set_container_kind(*f.t.tree.map[deepest].parent, ContainerKind::Tabbed);
         }},
    };
    // After each change, the drawing on this thread, which may reuse what it kept, must equal a
    // drawing on a fresh thread.
    for (const auto& change : changes) {
        change.apply();
        EXPECT_EQ(f.t.draw_tree(l), fresh()) << "after " << change.what;
    }
}

// A thread keeps the last drawing of each of a few layouts. More layouts than it keeps, drawn in
// turn after changes of each kind, must still come out as on a fresh thread.
TEST(Drawing, KeptDrawingsFollowManyLayoutsDrawnInTurn) {
    Fixture f;
    struct Shown {
        LayoutId layout;
        NodeId root;
        NodeId column;
    };
    std::vector<Shown> shown;
    // Six layouts, each holding a root with a leaf, a three-leaf column and a final leaf; each
    // layout uses its own pid.
    for (int32_t i = 0; i < 6; ++i) {
        const LayoutId l = f.layout();
        const NodeId root = f.t.root(l);
        f.leaf(root, w(i, 1));
        const NodeId column =
            f.container(root, ContainerKind::Vertical, {w(i, 2), w(i, 3), w(i, 4)});
        f.leaf(root, w(i, 5));
        shown.push_back({l, root, column});
    }
    const auto fresh = [&](LayoutId l) {
        std::string out;
        std::thread([&] { out = f.t.draw_tree(l); }).join();
        return out;
    };
    struct Change {
        const char* what;
        std::function<void(const Shown&)> apply;
    };
    const std::vector<Change> changes{
        {"selection moved (marks turn, lengths kept)",
         [&](const Shown& s) { f.t.select(f.children(s.column)[2]); }},
        {"windows swapped (same lengths)",
         [&](const Shown& s) {
             const auto leaves = f.children(s.column);
             f.t.swap_windows(leaves[0], leaves[1]);
         }},
        {"siblings reordered",
         [&](const Shown& s) { f.children(s.column)[0].detach(f.t.tree).push_back(s.column); }},
        {"a longer line first, then unchanged lines",
         [&](const Shown& s) { f.t.tree.data.size.set_weight(f.t.tree.map, s.column, 0.75f); }},
        {"a shorter last line",
         [&](const Shown& s) { f.t.set_container_kind(s.column, ContainerKind::Tabbed); }},
        {"a line more", [&](const Shown& s) { f.leaf(s.root, w(99, 1)); }},
        {"a line less",
         [&](const Shown& s) { f.children(s.root).back().detach(f.t.tree).remove(); }},
    };
    // Each change is applied to every layout in turn. After each application all six layouts are
    // drawn and compared, so kept drawings of layouts that did not change are checked as well.
    for (const auto& change : changes) {
        for (size_t changed = 0; changed < shown.size(); ++changed) {
            change.apply(shown[changed]);
            for (const Shown& s : shown) {
                ASSERT_EQ(f.t.draw_tree(s.layout), fresh(s.layout))
                    << change.what << " in layout " << changed;
            }
        }
    }
}

// A thread gives a layout's last drawing again while the tree's change count stays. Another tree
// made in the same place by the same steps, or moved into it, has written its tables as often:
// its drawing must still be its own.
TEST(Drawing, ATreeInThePlaceOfAnotherIsDrawnAsItIs) {
    std::optional<LayoutTree> place;
    const auto build = [&](int32_t pid) {
        // emplace destroys the previous tree and builds a new one in the same storage, so both
        // trees make the same table writes in the same place.
        place.emplace();
        const LayoutId l = place->create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
        place->add_window_after(l, place->root(l), w(pid, 1));
        return l;
    };
    const LayoutId first = build(1);
    const std::string drawn = place->draw_tree(first);
    EXPECT_THAT(drawn, ::testing::HasSubstr("pid: 1,"));
    const LayoutId second = build(2);
    // Both builds hand out the same LayoutId, so only the tree itself distinguishes the two
    // drawings.
    ASSERT_EQ(second, first);
    EXPECT_THAT(place->draw_tree(second), ::testing::HasSubstr("pid: 2,"));

    LayoutTree moved;
    const LayoutId l = moved.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    moved.add_window_after(l, moved.root(l), w(3, 1));
    *place = std::move(moved);
    EXPECT_THAT(place->draw_tree(l), ::testing::HasSubstr("pid: 3,"));
}

// ---- Selection and visibility -------------------------------------------------------------------

TEST(Selection, EmptyLayout) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    // An empty layout's selection is its root; ascending, descending and focus moves all report
    // that there is nothing to move to.
    EXPECT_EQ(f.t.selection(l), root);
    EXPECT_FALSE(f.t.ascend_selection(l));
    EXPECT_FALSE(f.t.descend_selection(l));
    EXPECT_EQ(f.t.focus_next(l, root), std::nullopt);
    EXPECT_EQ(f.t.focus_prev(l, root), std::nullopt);
}

TEST(Selection, AscendAndDescend) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    f.leaf(root, w(1, 1));
    NodeId b = f.leaf(root, w(1, 2));
    f.leaf(root, w(1, 3));
    f.t.select(b);
    EXPECT_EQ(f.t.selection(l), b);
    // Descending from a leaf fails and leaves the selection where it was.
    EXPECT_FALSE(f.t.descend_selection(l));
    EXPECT_EQ(f.t.selection(l), b);
    // Ascending to the root succeeds and leaves the root's record pointing at b with stop_here
    // set. Ascending again from the root fails.
    EXPECT_TRUE(f.t.ascend_selection(l));
    EXPECT_EQ(f.t.selection(l), root);
    EXPECT_EQ(f.sel(root), (selection::SelectionInfo{b, true}));
    EXPECT_FALSE(f.t.ascend_selection(l));
    // Descending follows the root's record back down to b.
    EXPECT_TRUE(f.t.descend_selection(l));
    EXPECT_EQ(f.t.selection(l), b);
}

TEST(Selection, FocusOrderWraps) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    NodeId a = f.leaf(root, w(1, 1));
    NodeId tabs = f.container(root, ContainerKind::Tabbed, {w(1, 2), w(1, 3)});
    NodeId b = f.children(tabs)[0], c = f.children(tabs)[1];
    // The focus order runs over the leaves in tree order, wrapping at the ends. Hidden tabs are
    // included, and a container as the starting point moves to the leaves around it.
    EXPECT_EQ(f.t.focus_next(l, a), b);  // hidden tabs are part of the order
    EXPECT_EQ(f.t.focus_next(l, c), a);
    EXPECT_EQ(f.t.focus_prev(l, a), c);
    EXPECT_EQ(f.t.focus_next(l, tabs), a);
    EXPECT_EQ(f.t.focus_prev(l, tabs), c);
    EXPECT_EQ(f.t.focus_prev(l, root), c);

    LayoutId single = f.layout();
    NodeId only = f.t.add_window_after(single, f.t.root(single), w(2, 1));
    // With only one window, both directions wrap back to that window.
    EXPECT_EQ(f.t.focus_next(single, only), only);
    EXPECT_EQ(f.t.focus_prev(single, only), only);
}

TEST(Selection, GroupsShowOnlyTheirFollowedChild) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    NodeId tabs = f.container(root, ContainerKind::Tabbed, {w(1, 1), w(1, 2)});
    NodeId x = f.children(tabs)[0], y = f.children(tabs)[1];
    // Selecting x makes it the tab its group follows, so x and the root count as visible while y
    // does not.
    f.t.select(x);
    EXPECT_TRUE(f.t.is_visible(x));
    EXPECT_FALSE(f.t.is_visible(y));
    EXPECT_TRUE(f.t.is_visible(root));
    // Once the group itself is selected, neither child counts as visible and no windows are
    // visible under the group.
    f.t.select(tabs);
    EXPECT_FALSE(f.t.is_visible(x));
    EXPECT_FALSE(f.t.is_visible(y));
    EXPECT_THAT(f.t.visible_windows_under(tabs), IsEmpty());
}

TEST(Selection, VisibleWindowsComeLastChildFirst) {
    Fixture f;
    LayoutId l = f.layout(Orientation::Vertical);
    NodeId root = f.t.root(l);
    NodeId tabs = f.container(root, ContainerKind::Tabbed, {w(1, 1), w(1, 2)});
    f.leaf(root, w(1, 3));
    f.t.select(f.children(tabs)[1]);
    // The root's last child comes first, then the group's followed tab; the hidden tab w(1, 1) is
    // left out.
    EXPECT_THAT(f.t.visible_windows_under(root), ElementsAre(w(1, 3), w(1, 2)));
    LayoutId flat = f.layout();
    for (uint32_t i = 1; i <= 3; ++i) f.t.add_window_after(flat, f.t.root(flat), w(2, i));
    EXPECT_THAT(f.t.visible_windows_under(f.t.root(flat)), ElementsAre(w(2, 3), w(2, 2), w(2, 1)));
    // Nested: each subtree whole before its previous sibling, a group's hidden tab left out, and
    // a walk from inside the layout stays in its subtree.
    LayoutId nested = f.layout();
    NodeId top = f.t.root(nested);
    f.leaf(top, w(3, 1));
    NodeId column = f.container(top, ContainerKind::Vertical, {w(3, 2)});
    NodeId group = f.container(column, ContainerKind::Stacked, {w(3, 3), w(3, 4)});
    f.leaf(column, w(3, 5));
    f.leaf(top, w(3, 6));
    f.t.select(f.children(group)[0]);
    EXPECT_THAT(f.t.visible_windows_under(top),
                ElementsAre(w(3, 6), w(3, 5), w(3, 3), w(3, 2), w(3, 1)));
    EXPECT_THAT(f.t.visible_windows_under(column), ElementsAre(w(3, 5), w(3, 3), w(3, 2)));
}

TEST(Selection, SurfacedWindows) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    f.t.set_container_kind(root, ContainerKind::Tabbed);
    NodeId a = f.leaf(root, w(1, 1));
    NodeId group = f.container(root, ContainerKind::Vertical, {w(2, 1), w(2, 2)});
    NodeId b1 = f.children(group)[0];
    // The root is Tabbed and a is its selected tab, so group and both its leaves start hidden.
    f.t.select(a);
    // Selecting b1 brings its whole group into view, and both newly shown windows are returned,
    // last child first.
    EXPECT_THAT(f.t.select_returning_surfaced_windows(b1), ElementsAre(w(2, 2), w(2, 1)));
    EXPECT_EQ(f.t.selection(l), b1);
    // A second call on a node already in view returns only that node's own window.
    EXPECT_THAT(f.t.select_returning_surfaced_windows(b1), ElementsAre(w(2, 1)));
}

TEST(Selection, SurfacedWindowsOfNestedGroups) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId root = f.t.root(l);
    f.t.set_container_kind(root, ContainerKind::Tabbed);
    NodeId a = f.leaf(root, w(1, 1));
    NodeId outer_tab = f.container(root, ContainerKind::Vertical, {w(3, 1)});
    NodeId inner = f.container(outer_tab, ContainerKind::Stacked, {w(3, 2), w(3, 3)});
    NodeId hidden = f.children(inner)[1];
    f.t.select(f.children(inner)[0]);
    f.t.select(a);
    // Only windows that come into view are returned: the hidden tab w(3, 3) and the outer tab's
    // other leaf w(3, 1). w(3, 2) goes out of view instead.
    EXPECT_THAT(f.t.select_returning_surfaced_windows(hidden), ElementsAre(w(3, 3), w(3, 1)));
    // Its own stop_here is left as it was.
    f.t.select(inner);
    f.t.select_returning_surfaced_windows(inner);
    EXPECT_TRUE(f.sel(inner)->stop_here);
}

TEST(Selection, StaleIdsAreBrokenInvariants) {
    // Ids of removed nodes or layouts are fatal when used for selection, visibility or focus.
    tavro::testing::FatalTrap trap;
    Fixture f;
    LayoutId l = f.layout();
    NodeId n = f.t.add_window_after(l, f.t.root(l), w(1, 1));
    f.t.remove_window(w(1, 1));
    EXPECT_THROW(f.t.select(n), tavro::testing::FatalError);
    EXPECT_THROW(f.t.is_visible(n), tavro::testing::FatalError);
    f.t.remove_layout(l);
    EXPECT_THROW(f.t.selection(l), tavro::testing::FatalError);
    EXPECT_THROW(f.t.focus_next(l, n), tavro::testing::FatalError);
}

// ---- Deep trees ---------------------------------------------------------------------------------

TEST(DeepTree, TenThousandLevelsAreDrawnCheckedAndRemoved) {
    Fixture f;
    LayoutId l = f.layout();
    NodeId at = f.t.root(l);
    // 10,000 empty Vertical containers, one below the other, with one leaf at the bottom.
    for (int i = 0; i < 10'000; ++i) at = f.container(at, ContainerKind::Vertical, {});
    NodeId leaf = f.leaf(at, w(1, 1));
    EXPECT_TRUE(check_invariants(f.t));
    // One line for the root, one for each of the 10,000 containers and one for the leaf, giving
    // 10,002 lines.
    EXPECT_EQ(f.t.get_ascii_tree(f.t.root(l)).size(), 10'002u);
    f.t.select(leaf);
    EXPECT_EQ(f.t.selection(l), leaf);
    EXPECT_THAT(f.t.visible_windows_under(f.t.root(l)), ElementsAre(w(1, 1)));
    f.t.clone_drawing_sink = nullptr;  // the drawing of a deep chain is quadratic in size
    LayoutId copy = f.t.clone_layout(l);
    // Removing the window empties the chain in both the original and the copy. Each chain
    // collapses all the way up, leaving only the two roots.
    f.t.remove_window(w(1, 1));
    EXPECT_EQ(f.t.tree.map.map.size(), 2u);
    f.t.remove_layout(copy);
    // Only the original root is left, and it has no children.
    EXPECT_EQ(f.t.tree.map.map.size(), 1u);
    EXPECT_TRUE(f.children(f.t.root(l)).empty());
}

// Each case starts from a sound two-leaf tree, damages one rule, and expects check_invariants to
// report it.
TEST(Invariants, CatchDamage) {
    struct Case {
        const char* what;
        std::function<void(Fixture&, NodeId root, NodeId a, NodeId b)> damage;
    } cases[] = {
        {"cycle",
         [](Fixture& f, NodeId root, NodeId, NodeId) { f.t.tree.map[root].parent = root; }},
        {"dangling link",
         [](Fixture& f, NodeId, NodeId a, NodeId) {
             // No node is stored at this id, so a's sibling link points nowhere.
             f.t.tree.map[a].next_sibling = NodeId{40, 1};
         }},
        {"total", [](Fixture& f, NodeId root, NodeId,
                     NodeId) { f.t.tree.data.size.info[root].total = 7.0f; }},
        {"window on a container", [](Fixture& f, NodeId root, NodeId,
                                     NodeId) { f.t.tree.data.window.set_window(root, w(9, 9)); }},
        {"leaf without window",
         [](Fixture& f, NodeId, NodeId a, NodeId) { f.t.tree.data.window.windows.remove(a); }},
        {"selection of a non-child",
         [](Fixture& f, NodeId root, NodeId, NodeId) {
             f.t.tree.data.selection.nodes.insert(root, {root, false});
         }},
        {"orphan", [](Fixture& f, NodeId, NodeId, NodeId) { (void)f.t.tree.mk_node(); }},
        {"missing root",
         [](Fixture& f, NodeId, NodeId, NodeId) {
             // Registers a layout whose root id names no node in the map.
             f.t.layout_roots.insert(tree::OwnedNode(NodeId{30, 1}, "layout_root"));
         }},
    };
    for (const auto& c : cases) {
        Fixture f;
        LayoutId l = f.layout();
        NodeId root = f.t.root(l);
        NodeId a = f.leaf(root, w(1, 1));
        NodeId b = f.leaf(root, w(1, 2));
        ASSERT_TRUE(check_invariants(f.t));
        c.damage(f, root, a, b);
        EXPECT_FALSE(check_invariants(f.t)) << c.what;
        // Leave a sound tree for the fixture's own check.
        LayoutTree fresh;
        // Each root is released before the move assignment replaces the damaged tree with a fresh
        // one. The fresh tree is what the fixture's destructor then checks.
        for (LayoutId id : f.t.layouts()) f.t.layout_roots[id].release();
        f.t = std::move(fresh);
    }
}

}  // namespace
}  // namespace tavro::model::layout_tree
