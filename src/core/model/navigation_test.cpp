/*
 * Tests for directional focus traversal, node moves, nesting and scroll-layout columns, built from
 * trees made with the fixture's leaf and container helpers. Calls to select set which child each
 * container remembers, and several cases check that the remembered path survives a move. Layouts
 * are horizontal unless the test asks for another orientation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/model/geometry_test_support.h"

namespace tavro::model::layout_tree {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::Optional;

TEST(MoveNode, PassesOverItsNeighbourAndStopsAtTheEdge) {
    LayoutFixture f;
    auto l = f.layout();
    auto r = f.root(l);
    auto a = f.leaf(r, 1);
    auto b = f.leaf(r, 2);
    auto c = f.leaf(r, 3);
    // b's neighbour c is a leaf under a root arranged along the move, so b passes over it and
    // lands after it.
    EXPECT_TRUE(f.t.move_node(l, b, Direction::Right));
    EXPECT_THAT(f.children(r), ElementsAre(a, c, b));
    // Already at the edge of a root arranged along the direction, so the move is refused without
    // nesting a new root.
    EXPECT_FALSE(f.t.move_node(l, b, Direction::Right));
    EXPECT_THAT(f.children(r), ElementsAre(a, c, b));
    EXPECT_EQ(f.t.root(l), r);

    LayoutFixture g;
    auto l2 = g.layout();
    auto a2 = g.leaf(g.root(l2), 1);
    auto b2 = g.leaf(g.root(l2), 2);
    // Moving left places b before its neighbour.
    EXPECT_TRUE(g.t.move_node(l2, b2, Direction::Left));
    EXPECT_THAT(g.children(g.root(l2)), ElementsAre(b2, a2));
}

TEST(MoveNode, AcrossTheRootNestsTheRoot) {
    LayoutFixture f;
    auto l = f.layout();
    auto old_root = f.root(l);
    auto a = f.leaf(old_root, 1);
    auto b = f.leaf(old_root, 2);
    f.t.select(b);
    // Moving up across a horizontal root nests the root in a new vertical root and puts b before
    // it. The old root is left holding only a.
    EXPECT_TRUE(f.t.move_node(l, b, Direction::Up));
    auto r = f.root(l);
    EXPECT_NE(r, old_root);
    EXPECT_FALSE(f.t.contains_node(old_root));  // left with one child, it collapsed into a
    EXPECT_EQ(f.t.container_kind(r), ContainerKind::Vertical);
    EXPECT_THAT(f.children(r), ElementsAre(b, a));
    // After the collapse both children of the new root carry weight 1, so the total is 2.
    EXPECT_EQ(f.weight(a), 1.0f);
    EXPECT_EQ(f.info(r).total, 2.0f);
    // b was followed, so the new root now remembers b.
    EXPECT_EQ(f.t.selection(l), b);
}

TEST(MoveNode, EntersASiblingNextToItsRememberedChild) {
    LayoutFixture f;
    auto l = f.layout();
    auto r = f.root(l);
    auto a = f.leaf(r, 1);
    auto v = f.container(r, ContainerKind::Vertical);
    auto x = f.leaf(v, 2);
    auto y = f.leaf(v, 3);
    // Selecting y then a leaves v remembering y, while the root remembers a.
    f.t.select(y);
    f.t.select(a);
    EXPECT_TRUE(f.t.move_node(l, a, Direction::Right));
    // The root is left with the column alone, which it keeps.
    EXPECT_THAT(f.children(r), ElementsAre(v));
    // v is arranged across the move, so a is inserted before v's remembered child y.
    EXPECT_THAT(f.children(v), ElementsAre(x, a, y));
    EXPECT_EQ(f.t.selection(l), a);

    LayoutFixture g;
    auto l2 = g.layout();
    auto a2 = g.leaf(g.root(l2), 1);
    auto v2 = g.container(g.root(l2), ContainerKind::Vertical);
    auto x2 = g.leaf(v2, 2);
    auto y2 = g.leaf(v2, 3);
    EXPECT_TRUE(g.t.move_node(l2, a2, Direction::Right));
    // With nothing remembered, the first child x is used and a goes before it.
    EXPECT_THAT(g.children(v2), ElementsAre(a2, x2, y2));
}

TEST(MoveNode, LeavesItsContainerAlongTheDirection) {
    LayoutFixture f;
    auto l = f.layout(Orientation::Vertical);
    auto r = f.root(l);
    auto h = f.container(r, ContainerKind::Horizontal);
    auto a = f.leaf(h, 1);
    auto b = f.leaf(h, 2);
    auto c = f.leaf(r, 3);
    // h is horizontal and the move is down, so the climb stops at h under the vertical root and b
    // goes after h.
    EXPECT_TRUE(f.t.move_node(l, b, Direction::Down));
    // Left with only a, h collapses, and the root's three children each weigh 1.
    EXPECT_FALSE(f.t.contains_node(h));
    EXPECT_THAT(f.children(r), ElementsAre(a, b, c));
    EXPECT_EQ(f.info(r).total, 3.0f);
}

TEST(MoveNode, TabsAreHorizontalNeighbours) {
    LayoutFixture f;
    auto l = f.layout();
    auto t = f.container(f.root(l), ContainerKind::Tabbed);
    auto a = f.leaf(t, 1);
    auto b = f.leaf(t, 2);
    f.leaf(f.root(l), 3);
    // Right moves between tabs because the tabbed container counts as horizontal.
    EXPECT_THAT(f.t.traverse(a, Direction::Right), Optional(b));
    EXPECT_TRUE(f.t.move_node(l, a, Direction::Right));
    EXPECT_THAT(f.children(t), ElementsAre(b, a));

    LayoutFixture g;
    auto l2 = g.layout();
    g.t.set_container_kind(g.root(l2), ContainerKind::Tabbed);
    auto a2 = g.leaf(g.root(l2), 1);
    g.leaf(g.root(l2), 2);
    // Down finds no vertical ancestor in a tabbed root, so traversal yields nothing.
    EXPECT_EQ(g.t.traverse(a2, Direction::Down), std::nullopt);
}

TEST(MoveNode, KeepsAShownTabShown) {
    LayoutFixture f;
    auto l = f.layout();
    auto r = f.root(l);
    auto t = f.container(r, ContainerKind::Tabbed);
    f.leaf(t, 1);
    auto b = f.leaf(t, 2);
    auto c = f.leaf(r, 3);
    f.t.select(b);
    // b passes over the first tab. Because t followed b, t is re-pointed to b and b stays the
    // shown tab.
    EXPECT_TRUE(f.t.move_node(l, b, Direction::Left));
    EXPECT_TRUE(f.t.is_visible(b));
    EXPECT_EQ(f.t.selection(l), b);
    // A node that was not followed leaves the selection alone.
    EXPECT_TRUE(f.t.move_node(l, c, Direction::Left));
    EXPECT_EQ(f.t.selection(l), b);
}

TEST(Traverse, EntersContainersFromTheSideOfTheMove) {
    LayoutFixture f;
    auto l = f.layout();
    auto r = f.root(l);
    auto left = f.leaf(r, 1);
    auto h = f.container(r, ContainerKind::Horizontal);
    auto h1 = f.leaf(h, 2);
    auto h2 = f.leaf(h, 3);
    auto right = f.leaf(r, 4);
    // h remembers h2 while the root remembers left.
    f.t.select(h2);
    f.t.select(left);
    // h is arranged along the move, so it is entered at its near end regardless of what it
    // remembers.
    EXPECT_THAT(f.t.traverse(left, Direction::Right), Optional(h1));
    EXPECT_THAT(f.t.traverse(right, Direction::Left), Optional(h2));
    f.t.select(h1);
    // Changing h's remembered child to h1 does not change the result, because the far end h2 is
    // still the near side for a leftward move.
    EXPECT_THAT(f.t.traverse(right, Direction::Left), Optional(h2));
}

TEST(Traverse, IntoAVerticalContainerFromTheSideTakesTheFollowedChild) {
    LayoutFixture f;
    auto l = f.layout();
    auto r = f.root(l);
    auto left = f.leaf(r, 1);
    auto v = f.container(r, ContainerKind::Vertical);
    auto v1 = f.leaf(v, 2);
    auto v2 = f.leaf(v, 3);
    // v is arranged across the move; with no remembered child, its first child is taken.
    EXPECT_THAT(f.t.traverse(left, Direction::Right), Optional(v1));
    f.t.select(v2);
    EXPECT_THAT(f.t.traverse(left, Direction::Right), Optional(v2));
    EXPECT_THAT(f.t.traverse(v2, Direction::Up), Optional(v1));
    // v1 has no previous sibling and the horizontal root is skipped, so the climb reaches the root
    // and yields nothing.
    EXPECT_EQ(f.t.traverse(v1, Direction::Up), std::nullopt);
    // An empty container is a target of its own.
    auto empty = f.container(r, ContainerKind::Vertical);
    // v2's vertical parent offers nothing to the right, so the climb moves to v, whose next
    // sibling is the empty container.
    EXPECT_THAT(f.t.traverse(v2, Direction::Right), Optional(empty));
    f.t.tree.mk_node().push_back(empty);  // give it a child again so invariants hold
    f.t.tree.data.window.set_window(*empty.first_child(f.t.tree.map), win(9));
}

TEST(Traverse, FromARootFindsNothing) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    for (auto d : {Direction::Left, Direction::Right, Direction::Up, Direction::Down}) {
        // A root has no parent, so every direction yields nothing.
        EXPECT_EQ(f.t.traverse(f.root(l), d), std::nullopt);
        EXPECT_EQ(f.t.move_over(f.root(l), d), std::nullopt);
    }
}

// Builds one column per window. Each new window is selected so that the next column is inserted
// after it, keeping windows[i] in column i.
struct ScrollLayout {
    LayoutFixture f;
    LayoutId l;
    std::vector<NodeId> windows;
    explicit ScrollLayout(int columns) {
        l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
        for (int i = 0; i < columns; ++i) {
            windows.push_back(f.t.add_window_to_scroll_column_with_visible(
                l, win(static_cast<uint32_t>(i + 1)), true, 2));
            f.t.select(windows.back());
        }
    }
};

TEST(TraverseScrollWrapping, WrapsBetweenTheFirstAndLastColumn) {
    ScrollLayout s(3);
    auto& t = s.f.t;
    // With three columns, Right from the last column wraps to index (2 + 1) % 3 = 0.
    EXPECT_THAT(t.traverse_scroll_wrapping(s.l, s.windows[2], Direction::Right),
                Optional(s.windows[0]));
    // Left from the first column wraps to index (0 + 2) % 3 = 2.
    EXPECT_THAT(t.traverse_scroll_wrapping(s.l, s.windows[0], Direction::Left),
                Optional(s.windows[2]));
    EXPECT_THAT(t.traverse_scroll_wrapping(s.l, s.windows[0], Direction::Right),
                Optional(s.windows[1]));
    // The column's followed child is where the focus lands.
    auto lower = t.add_window_after(s.l, s.windows[0], win(10));
    // Makes the first column remember lower, then moves the selection back to the last column.
    t.select(lower);
    t.select(s.windows[2]);
    EXPECT_THAT(t.traverse_scroll_wrapping(s.l, s.windows[2], Direction::Right), Optional(lower));
    // The root belongs to no column.
    EXPECT_EQ(t.traverse_scroll_wrapping(s.l, t.root(s.l), Direction::Right), std::nullopt);
}

TEST(TraverseScrollWrapping, OneColumnOnlyMovesUpAndDown) {
    ScrollLayout s(1);
    auto& t = s.f.t;
    auto below = t.add_window_after(s.l, s.windows[0], win(10));
    // With one column the wrapped index equals the current one, so both horizontal moves fail.
    EXPECT_EQ(t.traverse_scroll_wrapping(s.l, s.windows[0], Direction::Left), std::nullopt);
    EXPECT_EQ(t.traverse_scroll_wrapping(s.l, s.windows[0], Direction::Right), std::nullopt);
    // Vertical moves fall through to ordinary traversal inside the column.
    EXPECT_THAT(t.traverse_scroll_wrapping(s.l, s.windows[0], Direction::Down), Optional(below));
}

TEST(NestInContainer, OnlyChildRekindsItsParent) {
    LayoutFixture f;
    auto l = f.layout();
    auto v = f.container(f.root(l), ContainerKind::Vertical);
    auto a = f.leaf(v, 1);
    f.leaf(f.root(l), 2);
    // a is v's only child, so v is re-kinded and returned instead of gaining a level.
    EXPECT_EQ(f.t.nest_in_container(l, a, ContainerKind::Tabbed), v);
    EXPECT_EQ(f.t.container_kind(v), ContainerKind::Tabbed);
    // Changing to the grouped kind keeps the remembered ungrouped kind, Vertical, while Horizontal
    // replaces it.
    EXPECT_EQ(f.t.last_ungrouped_container_kind(v), ContainerKind::Vertical);
    EXPECT_EQ(f.t.nest_in_container(l, a, ContainerKind::Horizontal), v);
    EXPECT_EQ(f.t.last_ungrouped_container_kind(v), ContainerKind::Horizontal);
}

TEST(NestInContainer, RootGetsANewRootAbove) {
    LayoutFixture f;
    auto l = f.layout();
    auto old_root = f.root(l);
    f.leaf(old_root, 1);
    // The root gets a new root above it.
    auto r = f.t.nest_in_container(l, old_root, ContainerKind::Stacked);
    EXPECT_EQ(f.t.root(l), r);
    EXPECT_THAT(f.children(r), ElementsAre(old_root));
    EXPECT_EQ(f.weight(old_root), 1.0f);
    EXPECT_EQ(f.info(r).total, 1.0f);
    EXPECT_EQ(f.t.container_kind(r), ContainerKind::Stacked);
    EXPECT_EQ(f.t.last_ungrouped_container_kind(r), ContainerKind::Horizontal);
    // The new root remembers the old one, keeping the selection path intact.
    EXPECT_EQ(f.sel(r), (selection::SelectionInfo{old_root, false}));
}

TEST(NestInContainer, NodeWithSiblingsTakesItsPlaceAndWeight) {
    LayoutFixture f;
    auto l = f.layout();
    auto r = f.root(l);
    auto a = f.leaf(r, 1);
    auto b = f.leaf(r, 2);
    auto c = f.leaf(r, 3);
    f.set_weight(b, 1.5f);
    f.t.select(b);
    // b has siblings, so a new container is inserted in its place.
    auto box = f.t.nest_in_container(l, b, ContainerKind::Vertical);
    EXPECT_THAT(f.children(r), ElementsAre(a, box, c));
    EXPECT_THAT(f.children(box), ElementsAre(b));
    EXPECT_EQ(f.weight(box), 1.5f);
    EXPECT_EQ(f.weight(b), 1.0f);
    // 1 + 1.5 + 1: the box takes b's 1.5 weight and b gets 1.0 inside it.
    EXPECT_EQ(f.info(r).total, 3.5f);
    EXPECT_EQ(f.t.selection(l), b);
    // The root now remembers the box, and the box remembers b, so the selection is still b.
    EXPECT_EQ(f.sel(r), (selection::SelectionInfo{box, false}));
}

TEST(MoveNodeAfter, CarriesANodeToAnotherLayout) {
    LayoutFixture f;
    auto from = f.layout();
    auto a = f.leaf(f.root(from), 1);
    auto b = f.leaf(f.root(from), 2);
    auto to = f.layout();
    auto x = f.leaf(f.root(to), 3);
    f.t.select(b);
    // b was followed in its old layout, so the new layout's remembered path is pointed at b up to
    // its root.
    f.t.move_node_after(x, b);
    EXPECT_THAT(f.children(f.root(to)), ElementsAre(x, b));
    EXPECT_THAT(f.children(f.root(from)), ElementsAre(a));
    EXPECT_EQ(f.t.selection(to), b);
    // Onto an empty layout's root: the node becomes its last child.
    auto empty = f.layout();
    // The target is a root, so b is pushed as its last child.
    f.t.move_node_after(f.root(empty), b);
    EXPECT_THAT(f.children(f.root(empty)), ElementsAre(b));
}

TEST(MoveNodeAfter, TargetInsideTheMovedSubtreeChangesNothing) {
    LayoutFixture f;
    auto l = f.layout();
    auto v = f.container(f.root(l), ContainerKind::Vertical);
    auto a = f.leaf(v, 1);
    f.leaf(v, 2);
    f.leaf(f.root(l), 3);
    const std::string before = f.t.draw_tree(l);
    // Both calls are refused: a lies inside v, and the second moves v after itself.
    f.t.move_node_after(a, v);
    f.t.move_node_after(v, v);
    EXPECT_EQ(f.t.draw_tree(l), before);
}

TEST(ScrollColumns, NewWindowsMakeColumnsOfOneOverVisibleWidth) {
    LayoutFixture f;
    auto l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    // A visible count of zero gives weight 1.
    auto a = f.t.add_window_to_scroll_column_with_visible(l, win(1), true, 0);
    auto col_a = *f.parent(a);
    EXPECT_EQ(f.weight(col_a), 1.0f);
    EXPECT_EQ(f.t.container_kind(col_a), ContainerKind::Vertical);
    EXPECT_EQ(f.t.last_ungrouped_container_kind(col_a), ContainerKind::Vertical);
    // The root is still the selection: the next column is appended at the end.
    auto b = f.t.add_window_to_scroll_column_with_visible(l, win(2), true, 2);
    EXPECT_EQ(f.weight(*f.parent(b)), 0.5f);
    auto c = f.t.add_window_to_scroll_column_with_visible(l, win(3), true, 3);
    // 1/3 as a float.
    EXPECT_EQ(f.weight(*f.parent(c)), 0.33333334f);
    EXPECT_THAT(f.t.columns(l), ElementsAre(col_a, *f.parent(b), *f.parent(c)));

    // After the selected column, and into it for the same-column placement.
    f.t.select(a);
    // With a selected, the new column goes right after a's column.
    auto d = f.t.add_window_to_scroll_column_with_visible(l, win(4), true, 2);
    EXPECT_THAT(f.t.columns(l), ElementsAre(col_a, *f.parent(d), *f.parent(b), *f.parent(c)));
    // Same-column placement puts e after the selected window a and leaves the selection unchanged.
    auto e = f.t.add_window_to_scroll_column_with_visible(l, win(5), false, 2);
    EXPECT_THAT(f.children(col_a), ElementsAre(a, e));
    EXPECT_EQ(f.t.selection(l), a);
    // A same-column window with only the root selected still makes a column.
    auto empty = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    auto g = f.t.add_window_to_scroll_column_with_visible(empty, win(6), false, 2);
    EXPECT_EQ(f.t.container_kind(*f.parent(g)), ContainerKind::Vertical);
}

TEST(ScrollColumns, ColumnOf) {
    ScrollLayout s(2);
    auto& t = s.f.t;
    auto col = *s.windows[0].parent(t.tree.map);
    // The root is no one's column.
    EXPECT_EQ(t.column_of(s.l, t.root(s.l)), std::nullopt);
    // A column is its own column.
    EXPECT_THAT(t.column_of(s.l, col), Optional(col));
    EXPECT_THAT(t.column_of(s.l, s.windows[0]), Optional(col));
    auto other = s.f.layout();
    auto x = s.f.leaf(t.root(other), 9);
    // x's climb reaches the other layout's root, which is not this layout's root.
    EXPECT_EQ(t.column_of(s.l, x), std::nullopt);
}

}  // namespace
}  // namespace tavro::model::layout_tree
