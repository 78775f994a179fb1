/*
 * Exercises the layout tree's resize path end to end: `resize`, `resize_smart` and
 * `resize_by_pixels` all find a neighbour with `resize_target`, turn their input into a weight
 * delta and hand it to `apply_resize`. Split parents trade the delta between the two siblings,
 * clamped so neither goes below zero. Scroll roots change only the one column, with a floor and a
 * finiteness check. `set_frame_from_resize` turns a user's edge drag into `resize_by_pixels`
 * calls, and `balance` resets weights. Each test builds a fresh `LayoutFixture`, so no state is
 * shared between tests.
 */
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/model/geometry_test_support.h"

namespace tavro::model::layout_tree {
namespace {

using namespace testing;
using ::testing::ElementsAre;

TEST(Resize, TradesWeightWithTheNeighbour) {
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto b = f.leaf(f.root(l), 2);
    // With the root as parent, `d` stays 1 and the fraction is scaled by the root's total of 2:
    // 0.05 × 2 = 0.1 moves from b to a, and the total is unchanged.
    EXPECT_TRUE(f.t.resize(a, Direction::Right, 0.05));
    EXPECT_FLOAT_EQ(f.weight(a), 1.1f);
    EXPECT_FLOAT_EQ(f.weight(b), 0.9f);
    EXPECT_EQ(f.info(f.root(l)).total, 2.0f);
    // There is no neighbour on the left, and no neighbour along the vertical axis. The climb stops
    // at the root, which has no parent, so `resize` returns false and changes nothing.
    EXPECT_FALSE(f.t.resize(a, Direction::Left, 0.05));
    EXPECT_FALSE(f.t.resize(a, Direction::Up, 0.05));
}

TEST(Resize, AWindowInAColumnResizesTheColumn) {
    LayoutFixture f;
    auto l = f.layout();
    auto v = f.container(f.root(l), ContainerKind::Vertical);
    auto top = f.leaf(v, 1);
    f.leaf(v, 2);
    auto right = f.leaf(f.root(l), 3);
    // top has no neighbour to its right inside the vertical container v, so the climb moves up to
    // v. The 0.1 is then traded between v and `right`, and top's own weight stays as it was.
    EXPECT_TRUE(f.t.resize(top, Direction::Right, 0.05));
    EXPECT_FLOAT_EQ(f.weight(v), 1.1f);
    EXPECT_FLOAT_EQ(f.weight(right), 0.9f);
    EXPECT_EQ(f.weight(top), 1.0f);
}

TEST(Resize, ScaleFollowsTheAncestorsAlongTheAxis) {
    // The inner horizontal container spans half the screen's width, so 5 % of the screen is 10 %
    // of the container: weight 0.2 out of its total of 2.
    LayoutFixture f;
    auto l = f.layout();
    auto h = f.container(f.root(l), ContainerKind::Horizontal);
    auto a = f.leaf(h, 1);
    auto b = f.leaf(h, 2);
    f.leaf(f.root(l), 3);
    // `d` becomes h's proportion of the root, 0.5, so the delta is 0.1 / 0.5 = 0.2.
    EXPECT_TRUE(f.t.resize(a, Direction::Right, 0.05));
    EXPECT_FLOAT_EQ(f.weight(a), 1.2f);
    EXPECT_FLOAT_EQ(f.weight(b), 0.8f);
}

TEST(Resize, ClampedByTheNeighboursWeight) {
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto b = f.leaf(f.root(l), 2);
    f.set_weight(a, 1.5f);
    f.set_weight(b, 0.5f);
    // A fraction of 0.6 asks for a delta of 1.2, but `apply_resize` clamps it to b's 0.5. b ends
    // at zero and a at 2.0.
    EXPECT_TRUE(f.t.resize(a, Direction::Right, 0.6));
    EXPECT_EQ(f.weight(a), 2.0f);
    EXPECT_EQ(f.weight(b), 0.0f);
    EXPECT_EQ(f.info(f.root(l)).total, 2.0f);
}

TEST(Resize, ForwardAndBackRestoresTheWeights) {
    LayoutFixture f;
    auto l = f.layout();
    auto v = f.container(f.root(l), ContainerKind::Vertical);
    auto a = f.leaf(v, 1);
    auto b = f.leaf(v, 2);
    f.leaf(f.root(l), 3);
    // v lies under a horizontal root, so `d` stays 1. Each call trades 0.1 × 2 = 0.2, and the
    // opposite signs cancel up to float rounding.
    EXPECT_TRUE(f.t.resize(a, Direction::Down, 0.1));
    EXPECT_TRUE(f.t.resize(a, Direction::Down, -0.1));
    EXPECT_NEAR(f.weight(a), 1.0f, 1e-6);
    EXPECT_NEAR(f.weight(b), 1.0f, 1e-6);
    EXPECT_EQ(f.info(v).total, 2.0f);
}

TEST(Resize, GroupsAreClimbedThrough) {
    LayoutFixture f;
    auto l = f.layout();
    auto t = f.container(f.root(l), ContainerKind::Tabbed);
    auto a = f.leaf(t, 1);
    f.leaf(t, 2);
    auto right = f.leaf(f.root(l), 3);
    // A tabbed container is a group, not a split, so the climb passes through it. The pair
    // returned is the group itself and the group's neighbour, not a and its sibling.
    auto target = f.t.resize_target(a, Direction::Right);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->first, t);
    EXPECT_EQ(target->second, right);
}

TEST(ResizeSmart, GrowsTowardsTheNeighbourThatExists) {
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto b = f.leaf(f.root(l), 2);
    auto c = f.leaf(f.root(l), 3);
    // The root is horizontal, so forward is Right. c has no right neighbour, so Left is used. 0.05
    // × total 3 = 0.15 goes from b to c.
    EXPECT_TRUE(f.t.resize_smart(c, 0.05));
    EXPECT_FLOAT_EQ(f.weight(c), 1.15f);
    EXPECT_FLOAT_EQ(f.weight(b), 0.85f);
    // a does have a right neighbour, so it grows forward and takes another 0.15 from b, leaving b
    // at 0.7.
    EXPECT_TRUE(f.t.resize_smart(a, 0.05));
    EXPECT_FLOAT_EQ(f.weight(a), 1.15f);
    EXPECT_FLOAT_EQ(f.weight(b), 0.7f);
}

TEST(ResizeSmart, OnlyGroupsAboveFindsNothing) {
    LayoutFixture f;
    auto l = f.layout();
    f.t.set_container_kind(f.root(l), ContainerKind::Tabbed);
    auto t = f.container(f.root(l), ContainerKind::Stacked);
    auto a = f.leaf(t, 1);
    f.leaf(t, 2);
    // Only a tabbed and a stacked container lie above a, so no split axis is found. The root has
    // no parent at all, so the search ends at once.
    EXPECT_FALSE(f.t.resize_smart(a, 0.05));
    EXPECT_FALSE(f.t.resize_smart(f.root(l), 0.05));
}

TEST(Resize, ScrollColumnGrowsAlone) {
    LayoutFixture f;
    auto l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    // With two visible columns, each new column starts at a weight of 0.5.
    auto a = f.t.add_window_to_scroll_column_with_visible(l, win(1), true, 2);
    auto b = f.t.add_window_to_scroll_column_with_visible(l, win(2), true, 2);
    auto col_a = *f.parent(a);
    auto col_b = *f.parent(b);
    // At a scroll root the fraction is used as it is, without multiplying by the total. col_a
    // alone grows by 0.1, col_b is untouched, and the root's total rises by the same 0.1.
    EXPECT_TRUE(f.t.resize(a, Direction::Right, 0.1));
    EXPECT_EQ(f.weight(col_a), 0.5f + 0.1f);
    EXPECT_EQ(f.weight(col_b), 0.5f);
    EXPECT_EQ(f.info(f.root(l)).total, 1.0f + 0.1f);
    // b's column is the rightmost, so there is no neighbour to the right.
    EXPECT_FALSE(f.t.resize(b, Direction::Right, 0.1));
}

// Many visible columns start narrower than the floor: a shrink still narrows them, never widens,
// and a grow never narrows; weights stay positive and finite.
TEST(Resize, ScrollColumnsNarrowerThanTheFloorFollowTheSign) {
    for (uint32_t visible : {20u, 50u}) {
        SCOPED_TRACE(visible);
        LayoutFixture f;
        auto l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
        auto a = f.t.add_window_to_scroll_column_with_visible(l, win(1), true, visible);
        f.t.add_window_to_scroll_column_with_visible(l, win(2), true, visible);
        auto col = *f.parent(a);
        const float start = 1.0f / static_cast<float>(visible);
        ASSERT_FLOAT_EQ(f.weight(col), start);

        // With 20 visible columns the start is 0.05, already below the floor of 0.1. The shrink to
        // 0.04 stays positive, so it is allowed.
        EXPECT_TRUE(f.t.resize(a, Direction::Right, -0.01));
        EXPECT_FLOAT_EQ(f.weight(col), start - 0.01f);
        EXPECT_TRUE(f.t.resize(a, Direction::Right, 0.001));
        EXPECT_FLOAT_EQ(f.weight(col), start - 0.009f);
        const float before = f.weight(col);
        // 0.041 - 1.0 is negative. The column is already under the floor, so
        // `scroll_column_weight` returns the old weight.
        EXPECT_TRUE(f.t.resize(a, Direction::Right, -1.0));  // would go below zero: kept
        EXPECT_EQ(f.weight(col), before);
        for (int i = 0; i < 10; ++i) {
            const float w = f.weight(col);
            EXPECT_TRUE(f.t.resize(a, Direction::Right, -0.002));
            EXPECT_LE(f.weight(col), w);
            EXPECT_GT(f.weight(col), 0.0f);
        }
        EXPECT_TRUE(f.t.resize(a, Direction::Right, 0.5));
        EXPECT_GT(f.weight(col), 0.5f);
        // A grow that would overflow the weights is refused.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(f.t.resize(a, Direction::Right, 3e38));
        EXPECT_TRUE(std::isfinite(f.weight(col)));
        EXPECT_TRUE(std::isfinite(f.info(f.root(l)).total));
        EXPECT_GT(f.weight(col), 0.5f);
    }
}

// Repeated shrinking from a wide column stops at the floor, never at zero or below.
TEST(Resize, ScrollColumnWeightHasAFloor) {
    LayoutFixture f;
    auto l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    auto a = f.t.add_window_to_scroll_column_with_visible(l, win(1), true, 2);
    f.t.add_window_to_scroll_column_with_visible(l, win(2), true, 2);
    auto col_a = *f.parent(a);
    // The weight goes 0.5, 0.4, 0.3, 0.2. A shrink that would cross the floor lands exactly on
    // 0.1, and every later shrink keeps it there.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(f.t.resize(a, Direction::Right, -0.1));
    EXPECT_EQ(f.weight(col_a), 0.1f);
    EXPECT_TRUE(
        f.t.resize_by_pixels(a, Direction::Right, rect(0, 0, 1000, 800), make_config(), -5000));
    EXPECT_EQ(f.weight(col_a), 0.1f);
    auto frames = f.t.calculate_layout(l, rect(0, 0, 1000, 800), make_config());
    // On a 1000-point screen a weight of 1.0 is the full width, so 0.1 gives 100 points and
    // col_b's 0.5 gives 500.
    EXPECT_EQ(frames[0].second, rect(0, 0, 100, 800));
    EXPECT_EQ(frames[1].second, rect(100, 0, 500, 800));
}

TEST(Resize, NonFiniteDeltaChangesNothing) {
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto b = f.leaf(f.root(l), 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each of these calls returns true because a target exists. `apply_resize` drops the
    // non-finite delta, and 1e300 becomes infinite once it is cast to float.
    EXPECT_TRUE(f.t.resize(a, Direction::Right, nan));
    EXPECT_TRUE(f.t.resize(a, Direction::Right, inf));
    EXPECT_TRUE(f.t.resize(a, Direction::Right, 1e300));  // finite, but not as a 32-bit weight
    f.t.apply_resize(a, b, f.root(l), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(f.weight(a), 1.0f);
    EXPECT_EQ(f.weight(b), 1.0f);

    auto s = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    auto c = f.t.add_window_to_scroll_column_with_visible(s, win(3), true, 2);
    f.t.add_window_to_scroll_column_with_visible(s, win(4), true, 2);
    // NaN plus the old weight is not finite, so the column keeps 0.5.
    EXPECT_TRUE(f.t.resize(c, Direction::Right, nan));
    EXPECT_EQ(f.weight(*f.parent(c)), 0.5f);
}

TEST(ResizeByPixels, ConvertsPixelsWithTheParentsScale) {
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto b = f.leaf(f.root(l), 2);
    // 1000 wide, a gap of 20 between the two: 980 points for a total of 2, 490 per unit.
    auto config = make_config(0, 20);
    EXPECT_TRUE(f.t.resize_by_pixels(a, Direction::Right, rect(0, 0, 1000, 800), config, 49));
    EXPECT_FLOAT_EQ(f.weight(a), 1.1f);
    EXPECT_FLOAT_EQ(f.weight(b), 0.9f);
    // a has no left neighbour, so the call returns false before any measuring.
    EXPECT_FALSE(f.t.resize_by_pixels(a, Direction::Left, rect(0, 0, 1000, 800), config, 49));
    // Gaps wider than the parent leave nothing to convert against.
    EXPECT_FALSE(
        f.t.resize_by_pixels(a, Direction::Right, rect(0, 0, 1000, 800), make_config(0, 2000), 5));
}

TEST(SetFrameFromResize, EachMovedEdgeResizesTowardsItsSide) {
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto v = f.container(f.root(l), ContainerKind::Vertical);
    auto b = f.leaf(v, 2);
    auto c = f.leaf(v, 3);
    const auto screen = rect(0, 0, 1000, 800);
    const auto config = make_config();
    // a spans 0..500: its right edge moved by 100 points, 500 points per weight unit.
    f.t.set_frame_from_resize(a, rect(0, 0, 500, 800), rect(0, 0, 600, 800), screen, config);
    EXPECT_FLOAT_EQ(f.weight(a), 1.2f);
    EXPECT_FLOAT_EQ(f.weight(v), 0.8f);
    // b: left edge in by 50 (shrinks against a) and bottom edge down by 40 (grows against c).
    f.t.set_frame_from_resize(b, rect(600, 0, 400, 400), rect(650, 0, 350, 440), screen, config);
    EXPECT_FLOAT_EQ(f.weight(v), 0.7f);
    EXPECT_FLOAT_EQ(f.weight(a), 1.3f);
    EXPECT_FLOAT_EQ(f.weight(b), 1.1f);
    EXPECT_FLOAT_EQ(f.weight(c), 0.9f);
}

TEST(SetFrameFromResize, BothEdgesOfAnAxisIsRefusedWithAWarning) {
    log::testing::Capture capture;
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto b = f.leaf(f.root(l), 2);
    // left_by is -10 and right_by is +10. Both are at least a point, so both edges count, the call
    // warns and no weights change.
    f.t.set_frame_from_resize(a, rect(0, 0, 500, 800), rect(10, 0, 500, 800), rect(0, 0, 1000, 800),
                              make_config());
    EXPECT_EQ(f.weight(a), 1.0f);
    EXPECT_EQ(f.weight(b), 1.0f);
    EXPECT_THAT(capture.messages(log::Level::Warn),
                ElementsAre("Only resizing in 2 directions is supported, but was asked to resize "
                            "from CGRect { origin: CGPoint { x: 0.0, y: 0.0 }, size: CGSize { "
                            "width: 500.0, height: 800.0 } } to CGRect { origin: CGPoint { x: "
                            "10.0, y: 0.0 }, size: CGSize { width: 500.0, height: 800.0 } }"));
}

// The layout's frame of a window mid-slide is fractional while the application reports whole
// points: a drag of one edge is still that edge alone.
TEST(SetFrameFromResize, ADragDuringASlideResizesAsAtRest) {
    const auto screen = rect(0, 0, 1000, 800);
    const auto dragged = rect(430, 0, 570, 800);  // b's left edge out by 70 points
    const auto weights_after = [&](const CGRect& old_frame) {
        log::testing::Capture capture;
        LayoutFixture f;
        auto l = f.layout();
        auto a = f.leaf(f.root(l), 1);
        auto b = f.leaf(f.root(l), 2);
        f.t.set_frame_from_resize(b, old_frame, dragged, screen, make_config());
        EXPECT_THAT(capture.messages(log::Level::Warn), ::testing::IsEmpty());
        return std::pair{f.weight(a), f.weight(b)};
    };
    // left_by = 500 - 430 = 70 and right_by = 0. 70 / 500 points per unit = 0.14.
    const auto at_rest = weights_after(rect(500, 0, 500, 800));
    EXPECT_FLOAT_EQ(at_rest.second, 1.14f);
    const std::pair<const char*, CGRect> sliding[] = {
        {"top and bottom both off by 0.08", rect(500, -0.08, 500, 800)},
        {"the top alone", rect(500, 0.08, 500, 799.92)},
        {"the right edge short of the drag's by 0.9", rect(500, 0, 499.1, 800)},
        {"every other edge off by under a point", rect(500, 0.5, 500.999, 799.01)},
    };
    for (const auto& [name, old_frame] : sliding) {
        SCOPED_TRACE(name);
        // In each case the other edges differ by under a quarter point, or by under a point while
        // their opposite edge moved 70. So only the left edge counts.
        EXPECT_EQ(weights_after(old_frame), at_rest);
    }
}

// A display at twice the density reports a drag in half points, each report against the one
// before: every step is a move, at rest and during a slide alike.
TEST(SetFrameFromResize, ADragInHalfPointStepsResizes) {
    const std::pair<const char*, double> cases[] = {
        {"at rest", 0.0},
        {"every other edge in by 0.08", 0.08},
        {"every other edge out by 0.08", -0.08},
    };
    for (const auto& [name, off] : cases) {
        SCOPED_TRACE(name);
        log::testing::Capture capture;
        LayoutFixture f;
        auto l = f.layout();
        auto a = f.leaf(f.root(l), 1);
        auto b = f.leaf(f.root(l), 2);
        // b's left edge out by 70 points in 140 steps.
        for (int step = 0; step < 140; ++step) {
            // On each step left_by is 0.5, while right_by, up_by and down_by all equal `off`, at
            // most 0.08. Only the left edge counts. 140 steps × 0.5 = 70 points, the same as a
            // single drag.
            const double x = 500 - 0.5 * step;
            f.t.set_frame_from_resize(b, rect(x, off, 1000 - x - off, 800 - 2 * off),
                                      rect(x - 0.5, 0, 1000 - x + 0.5, 800), rect(0, 0, 1000, 800),
                                      make_config());
        }
        EXPECT_NEAR(f.weight(b), 1.14f, 1e-4);
        EXPECT_NEAR(f.weight(a), 0.86f, 1e-4);
        EXPECT_THAT(capture.messages(log::Level::Warn), ::testing::IsEmpty());
    }
}

TEST(SetFrameFromResize, ABothEdgesMoveOfAPointIsStillRefused) {
    log::testing::Capture capture;
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    auto b = f.leaf(f.root(l), 2);
    // The right edge moved by 1001 - 1000 = 1 point, which reaches the one-point threshold. So
    // both edges count, the resize is refused and one warning is logged.
    f.t.set_frame_from_resize(b, rect(500, 0, 500, 800), rect(430, 0, 571, 800),
                              rect(0, 0, 1000, 800), make_config());
    EXPECT_EQ(f.weight(a), 1.0f);
    EXPECT_EQ(f.weight(b), 1.0f);
    EXPECT_THAT(capture.messages(log::Level::Warn), ::testing::SizeIs(1));
}

TEST(Balance, EveryDescendantGetsWeightOne) {
    LayoutFixture f;
    auto l = f.layout();
    auto r = f.root(l);
    auto a = f.leaf(r, 1);
    auto v = f.container(r, ContainerKind::Vertical);
    auto b = f.leaf(v, 2);
    auto c = f.leaf(v, 3);
    auto d = f.leaf(v, 4);
    f.t.resize(a, Direction::Right, 0.2);
    f.t.resize(b, Direction::Down, 0.1);
    f.set_weight(r, 3.0f);  // the root's own weight is left alone
    // `balance` writes only children of the containers it walks: every descendant gets 1.0, and
    // each container's total becomes its child count (root 2, v 3).
    f.t.balance(r);
    for (auto n : {a, v, b, c, d}) EXPECT_EQ(f.weight(n), 1.0f);
    EXPECT_EQ(f.info(r).total, 2.0f);
    EXPECT_EQ(f.info(v).total, 3.0f);
    EXPECT_EQ(f.weight(r), 3.0f);
}

}  // namespace
}  // namespace tavro::model::layout_tree
