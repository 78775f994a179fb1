/*
 * Exercises the mouse gestures of LayoutManager on a scroll layout: both hit tests, the move
 * record from begin through the threshold and swaps to its end, edge resizing by pointer deltas,
 * and the dropping of records whose nodes have left the tree. Each test drives the manager's
 * methods directly with screen points and checks the returned values, the window order and the
 * generation counter.
 */
#include <gtest/gtest.h>

#include "layout/layout_manager.h"
#include "testing/layout/test_fixture.h"

namespace tavro::actor::layout {
namespace {

using namespace testing;
using model::scroll_viewport::ViewportOffset;

const CGRect kWide = rect(0, 0, 2000, 900);

// Three columns of 1000 points on a 2000-point screen: windows 1, 2, 3 of process 10.
struct Drag : ::testing::Test {
    Drag() : d(true, LayoutKind::Scroll) {
        d.expose(kSpace1, kWide.size);
        for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace1, wid(10, i));
    }
    NodeId node(uint32_t i) { return *d.manager.tree.window_node(d.active(), wid(10, i)); }
    // A window's column is its node's parent, the same node that hit_test_scroll_edges reports as
    // the root's child.
    NodeId column(uint32_t i) { return *node(i).parent(d.manager.tree.map()); }
    std::optional<std::tuple<NodeId, NodeId, ResizeEdges>> edges_at(double x, double y) {
        return d.manager.hit_test_scroll_edges(kSpace1, kWide, *d.config, d.now, {x, y});
    }
    // The size weight stored for a node, read to measure how far a resize moved it.
    float weight(NodeId n) { return d.manager.tree.tree.data.size.info[n].size; }
    Desktop d;
};

TEST_F(Drag, EdgeBandsAroundAWindow) {
    // With the first frame at 0..1000, its right band spans 992 to 1008.
    ASSERT_EQ(d.frames(kSpace1, kWide)[0].second, rect(0, 0, 1000, 900));
    auto hit = edges_at(1000, 450);  // on the right border line
    ASSERT_TRUE(hit);
    EXPECT_EQ(std::get<0>(*hit), column(1));
    EXPECT_EQ(std::get<1>(*hit), node(1));
    EXPECT_EQ(std::get<2>(*hit).bits, ResizeEdges::Right);
    // 1008 is the outer limit of the band and still counts, because rects are closed.
    ASSERT_TRUE(edges_at(1008, 450));
    EXPECT_EQ(std::get<2>(*edges_at(1008, 450)).bits, ResizeEdges::Right);
    // 1009 is past the first frame's band and inside the second frame's inner rect, which starts
    // at 1008.
    EXPECT_FALSE(edges_at(1009, 450));  // inside the next window's inner area
    // (3, 3) is within 8 points of both the left and top borders, so two bits are set.
    auto corner = edges_at(3, 3);
    ASSERT_TRUE(corner);
    EXPECT_EQ(std::get<2>(*corner).bits, ResizeEdges::Left | ResizeEdges::Up);
    // The middle of a window is no edge, yet the window hit test finds window 1 there.
    EXPECT_FALSE(edges_at(500, 450));
    EXPECT_EQ(d.manager.hit_test_scroll_window(kSpace1, kWide, *d.config, d.now, {500, 450}),
              (std::pair{wid(10, 1), node(1)}));
}

TEST_F(Drag, OppositeEdgesOfANarrowWindowCancel) {
    Desktop narrow(true, LayoutKind::Scroll);
    // The single window fills a 12-point column, narrower than two 8-point bands.
    const CGRect screen = rect(0, 0, 24, 900);  // two visible columns of 12 points
    narrow.expose(kSpace1, screen.size);
    narrow.add(kSpace1, wid(1, 1));
    // At x = 6 both side bands match (6 < 8 and 6 > 4) and cancel, and y = 450 lies in neither
    // vertical band, so no edge remains.
    EXPECT_FALSE(narrow.manager.hit_test_scroll_edges(kSpace1, screen, *narrow.config, narrow.now,
                                                      {6, 450}));
    auto top =
        narrow.manager.hit_test_scroll_edges(kSpace1, screen, *narrow.config, narrow.now, {6, 2});
    ASSERT_TRUE(top);
    EXPECT_EQ(std::get<2>(*top).bits, ResizeEdges::Up);
}

TEST_F(Drag, NothingOutsideOpenScrollLayouts) {
    // With the gate off, both hit tests answer nothing; a space that was never exposed has no
    // layout to search either.
    d.manager.scroll_gate = false;
    EXPECT_FALSE(edges_at(1000, 450));
    EXPECT_FALSE(d.manager.hit_test_scroll_window(kSpace1, kWide, *d.config, d.now, {500, 450}));
    EXPECT_FALSE(
        d.manager.hit_test_scroll_window(SpaceId{42}, kWide, *d.config, d.now, {500, 450}));
}

TEST_F(Drag, SwapsOncePastTheThreshold) {
    ASSERT_TRUE(d.manager.begin_interactive_move(kSpace1, wid(10, 1), node(1), {500, 450}));
    const uint64_t before = d.manager.generation;
    // 9.9 points from the press is under the 10-point threshold: no drag, no swap.
    EXPECT_FALSE(d.manager.update_interactive_move(kWide, *d.config, d.now, {509.9, 450}));
    EXPECT_FALSE(d.manager.interactive_move->dragging);
    EXPECT_EQ(d.manager.generation, before);  // no change, no count

    const NodeId second = node(2), third = node(3);
    // 1500 lies in window 2's frame, so windows 1 and 2 trade places and the record follows window
    // 1 into window 2's old node.
    EXPECT_TRUE(d.manager.update_interactive_move(kWide, *d.config, d.now, {1500, 450}));
    EXPECT_TRUE(d.manager.interactive_move->dragging);
    EXPECT_EQ(d.manager.interactive_move->node, second);
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 2), wid(10, 1), wid(10, 3)}));
    EXPECT_EQ(d.manager.generation, before + 1);
    // Staying over its own new place changes nothing.
    EXPECT_FALSE(d.manager.update_interactive_move(kWide, *d.config, d.now, {1510, 450}));

    // 2500 falls in window 3's frame at 2000..3000, so window 1 moves on to the end.
    EXPECT_TRUE(d.manager.update_interactive_move(kWide, *d.config, d.now, {2500, 450}));
    EXPECT_EQ(d.manager.interactive_move->node, third);
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 2), wid(10, 3), wid(10, 1)}));

    d.manager.end_interactive_move(kSpace1, kWide, *d.config, d.now);
    EXPECT_FALSE(d.manager.interactive_move);
}

TEST_F(Drag, ColumnsScrolledOutOfViewAreNoTargets) {
    // A static offset of 0 leaves the third column at 2000..3000 outside the 2000-point screen,
    // and the viewport check skips it.
    d.manager.viewport_mut(d.active(), 2000).offset = ViewportOffset::Static{0};
    ASSERT_TRUE(d.manager.begin_interactive_move(kSpace1, wid(10, 1), node(1), {500, 450}));
    // The pointer still crosses the threshold and starts a drag, but it finds no target.
    EXPECT_FALSE(d.manager.update_interactive_move(kWide, *d.config, d.now, {2500, 450}));
    EXPECT_TRUE(d.manager.interactive_move->dragging);
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 2), wid(10, 3)}));
}

TEST_F(Drag, DraggingAnEdgeResizesItsColumn) {
    // 1003 lies in both the first frame's right band and the second frame's left band.
    auto hit = edges_at(1003, 450);  // the left edge of the second column
    ASSERT_TRUE(hit);
    ASSERT_EQ(std::get<2>(*hit).bits, ResizeEdges::Right);  // the first frame decides
    // x = 1009 is clear of both frames' side bands, and y = 3 is in the second frame's top band.
    hit = edges_at(1009, 3);
    ASSERT_TRUE(hit);
    EXPECT_EQ(std::get<2>(*hit).bits, ResizeEdges::Up);

    // The record is set directly rather than through a hit test, holding column 2 by its left edge
    // at x = 1005.
    d.manager.interactive_resize =
        InteractiveResize{column(2), node(2), {1005, 450}, ResizeEdges{ResizeEdges::Left}};
    const float before = weight(column(2));
    const uint64_t generation = d.manager.generation;
    // Moving from 1005 to 905 gives dx = −100, a fraction of −0.05 on the 2000-point screen, which
    // takes 0.05 off column 2's weight.
    EXPECT_TRUE(d.manager.update_interactive_resize(kWide, {905, 450}));
    EXPECT_NEAR(weight(column(2)), before - 0.05, 1e-6);
    EXPECT_EQ(d.manager.generation, generation + 1);
    EXPECT_EQ(d.manager.interactive_resize->last, (CGPoint{905, 450}));
    // A move cannot start while a resize is in progress.
    EXPECT_FALSE(d.manager.begin_interactive_move(kSpace1, wid(10, 1), node(1), {500, 450}));
    d.manager.end_interactive_resize(kSpace1, kWide, *d.config, d.now);
    EXPECT_FALSE(d.manager.interactive_resize);
}

TEST_F(Drag, StaleRecordsAreDroppedSafely) {
    const NodeId first = node(1);
    ASSERT_TRUE(d.manager.begin_interactive_move(kSpace1, wid(10, 1), first, {500, 450}));
    d.manager.tree.remove_window(wid(10, 1));  // gone without a WindowRemoved event
    // The update must notice by itself that the recorded node is gone, return false and clear the
    // record.
    EXPECT_FALSE(d.manager.update_interactive_move(kWide, *d.config, d.now, {1500, 450}));
    EXPECT_FALSE(d.manager.interactive_move);

    d.manager.interactive_resize =
        InteractiveResize{column(2), node(2), {1005, 450}, ResizeEdges{ResizeEdges::Left}};
    // Removing window 2 takes away the node held by the resize record, so the update drops the
    // record without resizing.
    d.manager.tree.remove_window(wid(10, 2));
    EXPECT_FALSE(d.manager.update_interactive_resize(kWide, {905, 450}));
    EXPECT_FALSE(d.manager.interactive_resize);
}

}  // namespace
}  // namespace tavro::actor::layout
