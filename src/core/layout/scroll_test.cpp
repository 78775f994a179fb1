/*
 * Tests how the layout manager handles scroll-wheel events and keeps its per-layout viewport
 * records. Each WheelCase builds a scroll-layout desktop with some columns and focuses a start
 * column. It then sends wheel deltas through handle_scroll_wheel and checks the last response, the
 * selection, the leftover scroll remainder and the recorded viewport width. The other tests check
 * three things: the handler answers nothing outside scroll layouts or with the gate closed,
 * update_viewport_for_focus follows the selected column, and a viewport goes away with the layout
 * that a screen-size switch collects.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "layout/layout_manager.h"
#include "testing/layout/test_fixture.h"

namespace tavro::actor::layout {
namespace {

using namespace testing;

// One wheel scenario: the desktop to build, the deltas to send in order, and what must hold after
// the last one.
struct WheelCase {
    std::string name;
    uint32_t columns;
    double screen_width;
    double sensitivity;
    bool invert = false;
    bool infinite_loop = false;
    // Used directly as the index of wid(10, i), so column 1 is the first window added.
    uint32_t start_column = 1;  // 1-based
    std::vector<double> deltas;
    // With a value, the last response must focus and raise that column's window. Without one, the
    // response must be empty and the selection must stay on start_column.
    std::optional<uint32_t> focused_column;  // of the last response; none: empty response
    // The scroll_remainder expected after the last delta, compared with EXPECT_DOUBLE_EQ.
    double remainder = 0;
};

// Lets the test framework print a case by its name instead of dumping the struct's bytes.
void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.name; }

class Wheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(Wheel, StepsColumnByColumn) {
    const WheelCase& c = GetParam();
    config::Config base;
    base.settings.experimental.scroll.scroll_sensitivity = c.sensitivity;
    base.settings.experimental.scroll.invert_scroll_direction = c.invert;
    base.settings.experimental.scroll.infinite_loop = c.infinite_loop;
    // Fixed at 3 for every case. With 4 columns on 1200 points, a step of 400 matches
    // "three_moves_at_once": 12.5 × 100 = 1250 makes three moves from column 4 to column 1 and
    // leaves 50.
    base.settings.experimental.scroll.visible_columns = 3;
    // The first argument opens the scroll gate. The last test below closes it to get the declining
    // path.
    Desktop d(true, LayoutKind::Scroll, base);
    const CGRect screen = rect(0, 0, c.screen_width, 900);
    d.expose(kSpace1, screen.size);
    // Windows wid(10, 1) through wid(10, columns) become the columns, in that order.
    for (uint32_t i = 1; i <= c.columns; ++i) d.add(kSpace1, wid(10, i));
    d.focus(wid(10, c.start_column));

    EventResponse last;
    for (double delta : c.deltas) {
        // Every wheel call advances the generation by exactly one, including calls whose response
        // is empty.
        const uint64_t before = d.manager.generation;
        last = d.manager.handle_scroll_wheel(kSpace1, screen, *d.config, delta);
        EXPECT_EQ(d.manager.generation, before + 1);
    }
    if (c.focused_column) {
        EXPECT_EQ(last.focus_window, wid(10, *c.focused_column));
        EXPECT_EQ(d.selected(), wid(10, *c.focused_column));
        EXPECT_FALSE(last.raise_windows.empty());
    } else {
        // An empty answer must leave the selection where the test put it.
        EXPECT_TRUE(last.empty());
        EXPECT_EQ(d.selected(), wid(10, c.start_column));
    }
    // at() throws when the active layout has no viewport, so a viewport must exist after any wheel
    // event on a scroll layout with windows.
    const double remainder = d.manager.viewports.at(d.active()).scroll_remainder;
    // Guards the 1e308 case: 1e308 × 100 overflows a double, yet the remainder must stay finite,
    // and that case expects 0.
    EXPECT_TRUE(std::isfinite(remainder));
    EXPECT_DOUBLE_EQ(remainder, c.remainder);
    // The width comes from the screen rectangle passed to the handler, not from the exposed size.
    EXPECT_EQ(d.manager.viewports.at(d.active()).viewport_width, c.screen_width);
}

// Used as a sensitivity. A notch still moves one step with it, but a fractional delta adds nothing
// to the remainder.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// Each instance is named after its case's name field. In "sixteen_move_cap", 5000.5 × 100 = 500050
// covers 1000 steps of 500. Only 16 moves happen (column 20 to 4), and 50 is kept.
INSTANTIATE_TEST_SUITE_P(
    LayoutManager, Wheel,
    ::testing::Values(
        // Two columns on 1600 points: a step is 800; a notch is one step whatever the sensitivity.
        WheelCase{"notch_moves_left", 2, 1600, 20, false, false, 2, {3}, 1},
        WheelCase{"negative_notch_moves_right", 2, 1600, 20, false, false, 1, {-1}, 2},
        WheelCase{"inverted_notch_moves_right", 2, 1600, 20, true, false, 1, {3}, 2},
        WheelCase{"sensitivity_zero_notch_still_moves", 2, 1600, 0, false, false, 2, {1}, 1},
        WheelCase{"sensitivity_nan_notch_still_moves", 2, 1600, kNotANumber, false, false, 2, {1}, 1},
        // Fractional or large deltas accumulate delta x sensitivity.
        WheelCase{
            "fraction_accumulates", 2, 1600, 20, false, false, 2, {12, 12, 12}, std::nullopt, 720},
        WheelCase{"fourth_event_moves", 2, 1600, 20, false, false, 2, {12, 12, 12, 12}, 1, 160},
        WheelCase{"three_moves_at_once", 4, 1200, 100, false, false, 4, {12.5}, 1, 50},
        WheelCase{"sensitivity_nan_adds_nothing",
                  4,
                  1200,
                  kNotANumber,
                  false,
                  false,
                  4,
                  {12.5},
                  std::nullopt,
                  0},
        // Walks that end where they began answer nothing.
        WheelCase{"one_column_no_wrap", 1, 1440, 20, false, false, 1, {1}, std::nullopt, 0},
        WheelCase{"first_column_left_edge", 3, 1440, 20, false, false, 1, {1}, std::nullopt, 0},
        WheelCase{"wrap_reaches_last_column", 3, 1440, 20, false, true, 1, {1}, 3},
        WheelCase{"wrap_full_circle", 3, 1440, 20, false, true, 1, {1, 1, 1}, 1},
        // At most 16 moves; the excess is dropped, the remainder stays below one step.
        WheelCase{"sixteen_move_cap",
                  20,
                  1500,
                  100,
                  false,
                  false,
                  20,
                  {5000.5},
                  4,
                  500050 - 1000.0 * 500},
        WheelCase{
            "huge_delta_keeps_remainder_finite", 20, 1500, 100, false, false, 20, {1e308}, 4, 0}),
    [](const auto& info) { return info.param.name; });

// Three ways the handler answers with an empty response.
TEST(LayoutManagerWheel, DeclinesOutsideScrollLayouts) {
    Desktop tree_desktop(true, LayoutKind::Tree);
    tree_desktop.expose(kSpace1);
    tree_desktop.add(kSpace1, wid(1, 1));
    tree_desktop.add(kSpace1, wid(1, 2));
    EXPECT_TRUE(tree_desktop.manager.handle_scroll_wheel(kSpace1, kScreen1, *tree_desktop.config, 1)
                    .empty());
    // A tree layout gets no viewport record at all.
    EXPECT_TRUE(tree_desktop.manager.viewports.empty());

    Desktop empty(true, LayoutKind::Scroll);
    empty.expose(kSpace1);
    const uint64_t before = empty.manager.generation;
    EXPECT_TRUE(empty.manager.handle_scroll_wheel(kSpace1, kScreen1, *empty.config, 1).empty());
    // A scroll layout with no windows answers nothing but still counts as a handled event.
    EXPECT_EQ(empty.manager.generation, before + 1);

    Desktop closed(true, LayoutKind::Scroll);
    closed.expose(kSpace1);
    closed.add(kSpace1, wid(1, 1));
    closed.add(kSpace1, wid(1, 2));
    // With the gate closed, the handler neither answers nor creates a viewport, even on a scroll
    // layout that has windows.
    closed.manager.scroll_gate = false;
    EXPECT_TRUE(closed.manager.handle_scroll_wheel(kSpace1, kScreen1, *closed.config, 1).empty());
    EXPECT_TRUE(closed.manager.viewports.empty());
}

// update_viewport_for_focus records the 0-based column of the focused window, the screen's width
// and the offset target.
TEST(LayoutManagerViewport, FollowsTheSelectedColumn) {
    Desktop d(true, LayoutKind::Scroll);
    d.expose(kSpace1);
    for (uint32_t i = 1; i <= 4; ++i) d.add(kSpace1, wid(10, i));
    d.focus(wid(10, 4));
    d.manager.update_viewport_for_focus(kSpace1, kScreen1, *d.config, d.now);
    const auto& v = d.manager.viewports.at(d.active());
    // The fourth window is column index 3.
    EXPECT_EQ(v.active_column, 3u);
    EXPECT_EQ(v.viewport_width, 1440.0);
    EXPECT_DOUBLE_EQ(v.offset.target(), 1440.0);

    // Selecting the root leaves the offset alone and only refreshes the width.
    d.manager.tree.ascend_selection(d.active());
    d.manager.tree.ascend_selection(d.active());
    // Two ascents from the focused window must reach the layout's root, so that the next call sees
    // the root selected.
    ASSERT_EQ(d.manager.tree.selection(d.active()), d.manager.tree.root(d.active()));
    // A narrower screen is passed here, so the width change shows while the offset target stays at
    // 1440.
    d.manager.update_viewport_for_focus(kSpace1, rect(0, 0, 1000, 900), *d.config, d.now);
    EXPECT_EQ(v.viewport_width, 1000.0);
    EXPECT_DOUBLE_EQ(v.offset.target(), 1440.0);
}

// A layout that a size switch collects takes its scroll position with it: a server that has its
// displays plugged in and out all day keeps no position for a layout that is gone.
TEST(LayoutManagerViewport, GoesWithTheLayoutASwitchCollects) {
    Desktop d(true, LayoutKind::Scroll);
    // Switching between these two sizes makes the manager copy or reuse a layout for each size.
    const CGSize wide{1440, 900}, small{1000, 800};
    // Adds a window to the active layout, changes it, then creates its viewport record. The ASSERT
    // inside the lambda returns only from the lambda.
    const auto scrolled = [&](uint32_t window) {
        d.add(kSpace1, wid(10, window));
        d.command(LayoutCommand::Balance{});  // a change a layout another size keeps would see
        d.manager.update_viewport_for_focus(kSpace1, kScreen1, *d.config, d.now);
        ASSERT_TRUE(d.manager.viewports.contains(d.active()));
    };
    d.expose(kSpace1, wide);
    scrolled(1);
    // The layout of the wide size before any switch. It is expected to be collected by the end.
    const LayoutId first = d.active();
    // The switch to the small size gives the space another layout, the copy noted at the next
    // call.
    d.expose(kSpace1, small);
    scrolled(2);  // a copy of the first layout, which the wide size keeps
    d.expose(kSpace1, wide);
    scrolled(3);  // another copy; the wide size now keeps it in the first one's place
    // One more exposure at the wide size, after which the first layout must no longer be in the
    // tree.
    d.expose(kSpace1, wide);

    ASSERT_FALSE(d.manager.tree.contains_layout(first));
    // Its viewport must have gone with it.
    EXPECT_FALSE(d.manager.viewports.contains(first));
    // No viewport may outlive its layout: every key still in viewports must be a layout the tree
    // contains.
    for (const auto& [layout, viewport] : d.manager.viewports) {
        EXPECT_TRUE(d.manager.tree.contains_layout(layout)) << fmt::format("{}", layout);
    }
    // The current layout keeps its own record.
    EXPECT_TRUE(d.manager.viewports.contains(d.active()));
}

}  // namespace
}  // namespace tavro::actor::layout
