/*
 * Tests of the frame computation, run through the layout tree's two entry points. Each test builds
 * a small layout in a LayoutFixture, computes frames for one screen rectangle, and compares them
 * with exact rectangles. make_config takes the outer gap first, then the inner gap, then whether
 * bars are on. frames_of runs both entry points and checks that their frames agree, so most cases
 * cover both at once. The cases cover gaps that are positive, negative or too large, the rounding
 * of child edges, weights, group bars and where they sit, fullscreen nodes, scroll columns, the
 * single-column aspect ratio, and a chain too deep for a recursive walk.
 */
#include "model/frames.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/model/geometry_test_support.h"
#include "config/number_range.h"

namespace tavro::model::layout_tree {
namespace {

using namespace testing;
using size::GroupBarInfo;
using size::WindowFrames;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Returns the frames of calculate_layout. If the second entry point disagrees, EXPECT_EQ records a
// failure but lets the caller go on comparing the returned frames.
WindowFrames frames_of(LayoutFixture& f, LayoutId l, CGRect screen, const config::Config& c) {
    auto frames = f.t.calculate_layout(l, screen, c);
    // Both entry points give the same frames.
    EXPECT_EQ(frames, f.t.calculate_layout_and_groups(l, screen, c).first);
    return frames;
}

// Drops the window ids and keeps preorder, for tests where only the geometry matters.
std::vector<CGRect> rects(const WindowFrames& frames) {
    std::vector<CGRect> out;
    for (const auto& [w, r] : frames) out.push_back(r);
    return out;
}

TEST(Frames, OneWindowFillsTheScreen) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    EXPECT_THAT(frames_of(f, l, rect(0, 25, 1440, 875), make_config()),
                ElementsAre(std::pair{win(1), rect(0, 25, 1440, 875)}));
}

// The 10-point gap comes out of the 1440 points: (1440 - 10) / 2 = 715 each, and the second window
// starts at 715 + 10 = 725.
TEST(Frames, InnerGapBetweenChildren) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    f.leaf(f.root(l), 2);
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 25, 1440, 875), make_config(0, 10))),
                ElementsAre(rect(0, 25, 715, 875), rect(725, 25, 715, 875)));
}

// An outer gap of 8 moves the origin to (8, 8) and takes 16 off each axis: 1000 - 16 = 984 and 800
// - 16 = 784.
TEST(Frames, OuterGapInsetsTheLayout) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 0, 1000, 800), make_config(8))),
                ElementsAre(rect(8, 8, 984, 784)));
}

// The largest gaps and bars the configuration takes are wider than most screens: the windows and
// bars then get an empty size, never a negative one.
TEST(Frames, GapsAndBarsWiderThanTheScreenLeaveNoNegativeSize) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    auto tabs = f.container(f.root(l), ContainerKind::Tabbed);
    f.leaf(tabs, 2);
    auto stack = f.container(f.root(l), ContainerKind::Stacked);
    f.leaf(stack, 3);
    // Both runs set the inner gap and the bar thickness to the maximum. The second run also sets
    // the outer gap to it, so the space gets used up both between children and at the edges.
    for (double outer : {0.0, config::kMaxLength}) {
        auto config = make_config(outer, config::kMaxLength);
        config.settings.group_bars.thickness = config::kMaxLength;
        auto [frames, groups] = f.t.calculate_layout_and_groups(l, rect(0, 0, 1000, 800), config);
        ASSERT_EQ(frames.size(), 3u);
        ASSERT_EQ(groups.size(), 2u);
        std::vector<CGRect> all = rects(frames);
        // The bars' indicator frames are held to the same rule as the window frames.
        for (const auto& group : groups) all.push_back(group.indicator_frame);
        for (const CGRect& r : all) {
            EXPECT_GE(r.size.width, 0) << outer;
            EXPECT_GE(r.size.height, 0) << outer;
        }
    }
}

// A negative outer gap reaches past the screen's edges, a negative inner gap overlaps neighbours.
TEST(Frames, NegativeGapsReachPastTheEdgesAndOverlap) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    // An outer gap of -8 moves the origin to (-8, -8) and adds 16 to each axis: 1016 by 816.
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 0, 1000, 800), make_config(-8))),
                ElementsAre(rect(-8, -8, 1016, 816)));
    f.leaf(f.root(l), 2);
    // An inner gap of -10 adds 10 to the space that is shared out: (1000 + 10) / 2 = 505 each, and
    // the second starts 10 before the first ends, at 495.
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 0, 1000, 800), make_config(0, -10))),
                ElementsAre(rect(0, 0, 505, 800), rect(495, 0, 505, 800)));
    // The most negative gaps the configuration takes still give every window a positive size.
    const auto most = -config::kMaxLength;
    // EXPECT_GT, not EXPECT_GE: a negative gap may never shrink a window to nothing.
    for (const CGRect& r : rects(frames_of(f, l, rect(0, 0, 1000, 800), make_config(most, most)))) {
        EXPECT_GT(r.size.width, 0);
        EXPECT_GT(r.size.height, 0);
    }
}

// The walk says when the gaps took all the room its windows had: for the screen's edges and
// between neighbours, and anew on every walk with the same workspace.
TEST(Frames, AWalkTellsWhenTheGapsLeaveNoRoom) {
    struct Case {
        double outer, inner;
        int windows;
        bool no_room;
    };
    // On the 1440 by 900 screen, an outer gap of 500 leaves a height of 900 - 1000 < 0, while 449
    // leaves 542 by 2 and still fits. An inner gap of 1438 leaves (1440 - 1438) / 2 = 1 point per
    // window, which is enough, but 1439 leaves 0.5, which is less than a point. A single window
    // has no inner gap to lose. 2000 windows with no gaps are thin only from sharing, so the flag
    // stays false.
    const Case cases[] = {
        {0, 0, 2, false},     {500, 0, 2, true},         {449, 0, 2, false},
        {5000, 0, 2, true},   {-8, 0, 2, false},         {-config::kMaxLength, -5000, 2, false},
        {0, 1438, 2, false},  {0, 1439, 2, true},        {0, 1439, 1, false},
        {0, 5000, 3, true},   {0, 0, 2000, false},  // crowded, but not by the gaps
    };
    // The workspace and the outputs are reused across the cases. Each walk must set
    // gaps_leave_no_room afresh, or a true from one case would carry into the false case after it.
    size::Visitor::Workspace workspace;
    WindowFrames frames;
    std::vector<GroupBarInfo> groups;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.outer << " " << c.inner << " " << c.windows);
        LayoutFixture f;
        auto l = f.layout();
        // Window ids 1 to windows, all children of the root.
        for (int i = 1; i <= c.windows; ++i) f.leaf(f.root(l), i);
        f.t.calculate_layout_and_groups_into(l, rect(0, 0, 1440, 900), make_config(c.outer, c.inner),
                                             workspace, frames, groups);
        EXPECT_EQ(workspace.gaps_leave_no_room, c.no_room);
    }
}

// Each child starts at the previous one's rounded end, and no child ends beyond where it would
// end unrounded: never over the next container.
TEST(Frames, ChildrenStartAtThePreviousRoundedEnd) {
    {
        LayoutFixture f;
        auto l = f.layout();
        for (uint32_t i = 1; i <= 3; ++i) f.leaf(f.root(l), i);
        // 1000 / 3 = 333.33…: each window is 333 wide and starts where the one before it ends, so
        // the third ends at 999, inside the 1000.
        EXPECT_THAT(
            rects(frames_of(f, l, rect(0, 0, 1000, 500), make_config())),
            ElementsAre(rect(0, 0, 333, 500), rect(333, 0, 333, 500), rect(666, 0, 333, 500)));
    }
    // Four windows of 98.5 points each: rounded up one after the other they ran 2 points past
    // the column, over the window below it.
    LayoutFixture f;
    auto l = f.layout(Orientation::Vertical);
    for (uint32_t i = 1; i <= 4; ++i) f.leaf(f.root(l), i);
    // 394 / 4 = 98.5: the heights come out 99, 98, 99 and 98. They add up to exactly 394, so the
    // last window ends at 25 + 394 = 419.
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 25, 288, 394), make_config())),
                ElementsAre(rect(0, 25, 288, 99), rect(0, 124, 288, 98), rect(0, 222, 288, 99),
                            rect(0, 321, 288, 98)));
}

// Halves round away from zero: 0.49999999999999994 to 0 (it is below a half), 100.5 to 101 and
// -2.5 to -3; rint would give 100 and -2, floor(x + 0.5) would give 1 for the first.
TEST(Frames, RoundingHalvesAwayFromZero) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    // The edges are rounded, not the width. In double arithmetic 0.49999999999999994 + 100 is
    // exactly 100.5, so the right edge rounds to 101 while the left edge rounds to 0, giving a
    // width of 101. The top and bottom, 2.5 and 102.5, round to 3 and 103.
    EXPECT_THAT(rects(frames_of(f, l, rect(0.49999999999999994, 2.5, 100, 100), make_config())),
                ElementsAre(rect(0, 3, 101, 100)));
    // Top -2.5 rounds to -3 and bottom 97.5 rounds to 98, so the height becomes 101.
    EXPECT_THAT(rects(frames_of(f, l, rect(0, -2.5, 100, 100), make_config())),
                ElementsAre(rect(0, -3, 100, 101)));
    auto v = f.layout(Orientation::Vertical);
    f.leaf(f.root(v), 2);
    // In a vertical layout the same rounding applies on both axes: x from -3 to 98, and y from 0
    // to the rounded 100.5, which is 101.
    EXPECT_THAT(rects(frames_of(f, v, rect(-2.5, 0.49999999999999994, 100, 100), make_config())),
                ElementsAre(rect(-3, 0, 101, 101)));
}

TEST(Frames, NaNWeightCountsAsATenth) {
    LayoutFixture f;
    auto l = f.layout();
    auto a = f.leaf(f.root(l), 1);
    f.leaf(f.root(l), 2);
    f.info(a).size = std::numeric_limits<float>::quiet_NaN();
    // Weights 0.1 and 1 share 1100 points: 0.1 / 1.1 × 1100 = 100 and 1 / 1.1 × 1100 = 1000.
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 0, 1100, 500), make_config())),
                ElementsAre(rect(0, 0, 100, 500), rect(100, 0, 1000, 500)));
    // Keep the invariant checker happy at the end of the test.
    f.info(a).size = 1.0f;
    f.info(f.root(l)).total = 2.0f;
}

// bar is the expected indicator frame, or nullopt when no bar may be reported. children is the
// frame that both windows of the group must get.
struct GroupCase {
    const char* name;
    ContainerKind kind;
    bool bars;
    config::HorizontalPlacement horizontal;
    config::VerticalPlacement vertical;
    std::optional<CGRect> bar;
    CGRect children;
};

class GroupFrames : public ::testing::TestWithParam<GroupCase> {};

// Selecting the second leaf sets selected_index to 1. Both windows get the same frame, because a
// tabbed or stacked group gives its hidden child the shown child's frame.
TEST_P(GroupFrames, CutsTheBarOffTheGroup) {
    const auto& p = GetParam();
    LayoutFixture f;
    auto l = f.layout();
    auto g = f.container(f.root(l), p.kind);
    f.leaf(g, 1);
    auto second = f.leaf(g, 2);
    f.t.select(second);
    auto config = make_config(0, 0, p.bars);
    config.settings.group_bars.horizontal_placement = p.horizontal;
    config.settings.group_bars.vertical_placement = p.vertical;
    auto [frames, groups] = f.t.calculate_layout_and_groups(l, rect(0, 0, 800, 600), config);
    EXPECT_THAT(rects(frames), ElementsAre(p.children, p.children));
    if (!p.bar) {
        EXPECT_THAT(groups, IsEmpty());
        return;
    }
    EXPECT_THAT(groups, ElementsAre(GroupBarInfo{.node_id = g,
                                                 .container_kind = p.kind,
                                                 .total_count = 2,
                                                 .selected_index = 1,
                                                 .is_visible = true,
                                                 .is_selected = true,
                                                 .indicator_frame = *p.bar,
                                                 .is_on_top = true}));
}

using config::HorizontalPlacement;
using config::VerticalPlacement;

// With the 6-point bar these cases use, tabbed bars run across the 800-point width at the top or
// bottom, and stacked bars run down the 600-point height at the right or left. The children get
// the rest of the group on the other side. With bars off they keep all of 800 by 600 and no bar is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Frames, GroupFrames,
    ::testing::Values(
        GroupCase{"TabbedTop", ContainerKind::Tabbed, true, HorizontalPlacement::Top,
                  VerticalPlacement::Right, rect(0, 0, 800, 6), rect(0, 6, 800, 594)},
        GroupCase{"TabbedBottom", ContainerKind::Tabbed, true, HorizontalPlacement::Bottom,
                  VerticalPlacement::Right, rect(0, 594, 800, 6), rect(0, 0, 800, 594)},
        GroupCase{"StackedRight", ContainerKind::Stacked, true, HorizontalPlacement::Top,
                  VerticalPlacement::Right, rect(794, 0, 6, 600), rect(0, 0, 794, 600)},
        GroupCase{"StackedLeft", ContainerKind::Stacked, true, HorizontalPlacement::Top,
                  VerticalPlacement::Left, rect(0, 0, 6, 600), rect(6, 0, 794, 600)},
        GroupCase{"BarsOff", ContainerKind::Tabbed, false, HorizontalPlacement::Top,
                  VerticalPlacement::Right, std::nullopt, rect(0, 0, 800, 600)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frames, FullscreenNodeGetsTheContentRectangle) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    auto v = f.container(f.root(l), ContainerKind::Vertical);
    f.leaf(v, 2);
    auto deep = f.leaf(v, 3);
    f.t.toggle_fullscreen(deep);
    // The content rectangle is (10, 10, 980, 780). Window 1 gets half of it, 490 wide. Window 2 is
    // the upper half of the vertical container, 390 high. The fullscreen window 3 gets the whole
    // content rectangle instead of the lower half.
    EXPECT_THAT(
        rects(frames_of(f, l, rect(0, 0, 1000, 800), make_config(10))),
        ElementsAre(rect(10, 10, 490, 780), rect(500, 10, 490, 390), rect(10, 10, 980, 780)));
}

TEST(Frames, FullscreenNodeHidesTheBarsOfOtherGroups) {
    LayoutFixture f;
    auto l = f.layout();
    auto g = f.container(f.root(l), ContainerKind::Tabbed);
    f.leaf(g, 1);
    auto other = f.leaf(f.root(l), 2);
    auto screen = rect(0, 0, 1000, 800);
    auto config = make_config();
    // The only bar is the tabbed group's; it shows until some node outside the group is
    // fullscreen.
    EXPECT_TRUE(f.t.calculate_layout_and_groups(l, screen, config).second.at(0).is_visible);
    f.t.toggle_fullscreen(other);
    EXPECT_FALSE(f.t.calculate_layout_and_groups(l, screen, config).second.at(0).is_visible);
    // A fullscreen group keeps its own bar.
    f.t.toggle_fullscreen(g);
    auto bar = f.t.calculate_layout_and_groups(l, screen, config).second.at(0);
    EXPECT_TRUE(bar.is_visible);
    // With no outer gap the group's content is the whole screen, so its top bar runs across all
    // 1000 points.
    EXPECT_EQ(bar.indicator_frame, rect(0, 0, 1000, 6));
}

TEST(Frames, BarsOfNestedGroupsComeAfterTheirSubtreeAndFollowTheShownTab) {
    LayoutFixture f;
    auto l = f.layout();
    auto outer = f.container(f.root(l), ContainerKind::Tabbed);
    auto shown = f.leaf(outer, 1);
    auto inner = f.container(outer, ContainerKind::Stacked);
    f.leaf(inner, 2);
    f.leaf(inner, 3);
    f.t.select(shown);
    auto [frames, groups] =
        f.t.calculate_layout_and_groups(l, rect(0, 0, 1000, 800), make_config());
    ASSERT_EQ(groups.size(), 2u);
    // The nested group's bar comes first; it is hidden and not selected, and its selection sits at
    // its first child.
    EXPECT_EQ(groups[0].node_id, inner);
    EXPECT_FALSE(groups[0].is_visible);
    EXPECT_FALSE(groups[0].is_selected);
    EXPECT_EQ(groups[0].selected_index, 0u);
    EXPECT_EQ(groups[1].node_id, outer);
    EXPECT_TRUE(groups[1].is_visible);
    EXPECT_TRUE(groups[1].is_selected);
    EXPECT_EQ(groups[1].total_count, 2u);
    // Hidden tabs get the shown tab's frame.
    EXPECT_THAT(rects(frames),
                ElementsAre(rect(0, 6, 1000, 794), rect(0, 6, 994, 794), rect(0, 6, 994, 794)));
}

TEST(Frames, ScrollColumnsRunPastTheRightEdge) {
    LayoutFixture f;
    auto l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    for (uint32_t i = 1; i <= 3; ++i) {
        f.t.add_window_to_scroll_column_with_visible(l, win(i), true, 2);
    }
    // Each column is half the 1000-point screen, so the third column starts at x 1000, past the
    // right edge.
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 0, 1000, 800), make_config())),
                ElementsAre(rect(0, 0, 500, 800), rect(500, 0, 500, 800), rect(1000, 0, 500, 800)));
}

// Only the root holds columns: a horizontal container inside a column shares that column's width
// and never overlaps the next column.
TEST(Frames, NestedHorizontalContainerStaysInsideItsColumn) {
    LayoutFixture f;
    auto l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    auto a = f.t.add_window_to_scroll_column_with_visible(l, win(1), true, 2);
    f.t.add_window_to_scroll_column_with_visible(l, win(2), true, 2);
    f.t.nest_in_container(l, a, ContainerKind::Horizontal);  // re-kinds the first column
    f.t.add_window_after(l, a, win(3));
    // The first column keeps its 500 points and splits them 250 and 250 between windows 1 and 3.
    // The second column starts at 500.
    EXPECT_THAT(rects(frames_of(f, l, rect(0, 0, 1000, 800), make_config())),
                ElementsAre(rect(0, 0, 250, 800), rect(250, 0, 250, 800), rect(500, 0, 500, 800)));
}

TEST(Frames, ScrollColumnBelowItsMinimumsSharesByWeight) {
    LayoutFixture f;
    auto l = f.layout(Orientation::Horizontal, LayoutKind::Scroll);
    auto first = f.t.add_window_to_scroll_column_with_visible(l, win(1), true, 1);
    f.t.select(first);
    for (uint32_t i = 2; i <= 20; ++i) {
        f.t.add_window_to_scroll_column_with_visible(l, win(i), false, 1);
    }
    auto frames = frames_of(f, l, rect(0, 0, 1000, 900), make_config());
    ASSERT_EQ(frames.size(), 20u);
    // All 20 windows share one column's 900 points of height by equal weight: 900 / 20 = 45 each,
    // so the last row starts at 19 × 45 = 855.
    EXPECT_EQ(frames[0].second, rect(0, 0, 1000, 45));
    EXPECT_EQ(frames[19].second, rect(0, 855, 1000, 45));
}

TEST(Frames, AspectRatioCapsAnOnlyChild) {
    LayoutFixture f;
    auto l = f.layout();
    f.leaf(f.root(l), 1);
    auto config = make_config();
    config.settings.experimental.scroll.single_column_aspect_ratio = "16:9";
    const auto screen = rect(0, 0, 2560, 1080);
    // A 16:9 cap at a height of 1080 gives a width of 1080 × 16 / 9 = 1920, placed at x 0.
    EXPECT_THAT(rects(frames_of(f, l, screen, config)), ElementsAre(rect(0, 0, 1920, 1080)));
    config.settings.experimental.scroll.single_column_aspect_ratio = "16x9";
    // Written as "16x9", the setting leaves the only child the full 2560.
    EXPECT_THAT(rects(frames_of(f, l, screen, config)), ElementsAre(rect(0, 0, 2560, 1080)));
    config.settings.experimental.scroll.single_column_aspect_ratio = "16:9";
    f.leaf(f.root(l), 2);
    // With two children the cap does not apply: 2560 / 2 = 1280 each.
    EXPECT_THAT(rects(frames_of(f, l, screen, config)),
                ElementsAre(rect(0, 0, 1280, 1080), rect(1280, 0, 1280, 1080)));
}

TEST(Frames, EmptyContainerContributesNothing) {
    LayoutFixture f;
    auto l = f.layout();
    // A root with no children gives no frames at all, not an empty frame.
    EXPECT_THAT(frames_of(f, l, rect(0, 0, 100, 100), make_config()), IsEmpty());
}

TEST(Frames, DeepChainDoesNotRecurse) {
    LayoutFixture f;
    auto l = f.layout();
    NodeId at = f.root(l);
    // Each level holds a leaf and the next container, and the kinds alternate. The result is 10000
    // nested containers and 10001 windows, a depth a recursive walk could overflow the stack on.
    for (int i = 0; i < 10000; ++i) {
        f.leaf(at, static_cast<uint32_t>(i + 1));
        at = f.container(at, i % 2 ? ContainerKind::Horizontal : ContainerKind::Vertical);
    }
    f.leaf(at, 20000);
    auto frames = f.t.calculate_layout(l, rect(0, 0, 1000, 1000), make_config());
    EXPECT_EQ(frames.size(), 10001u);
}

}  // namespace
}  // namespace tavro::model::layout_tree
