/*
 * Tests for the layout manager: the clamping of scroll settings, a new manager keeping the
 * built-in settings and a closed scroll gate until set_config, the conversion of scroll layouts
 * when the gate closes, and the frames and group bars the queries return. Most tests build a
 * Desktop fixture, expose spaces, add windows and read frames on kScreen1 (1440 by 900) or
 * kScreen2, which starts at x = 1440. Scroll frames depend on the viewport, so those tests refresh
 * it and move the fixture's clock before they read frames.
 */
#include "layout/layout_manager.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "testing/layout/test_fixture.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::layout {
namespace {

using namespace testing;
using ::tavro::log::Level;
using ::tavro::log::testing::Capture;

// ---- Clamped scroll settings ----

struct ClampCase {
    // Each input sits beside the value clamp_scroll_config must turn it into.
    uint32_t visible_columns;
    uint32_t expected_columns;
    std::vector<double> presets;
    std::vector<double> expected_presets;
    double sensitivity;
    double expected_sensitivity;
};

class ScrollClamp : public ::testing::TestWithParam<ClampCase> {};

// Only three settings are varied; infinite_loop is set so the test can show that a field the clamp
// does not touch is copied through.
TEST_P(ScrollClamp, KeepsValuesInRange) {
    config::ScrollConfig in;
    in.visible_columns = GetParam().visible_columns;
    in.column_width_presets = GetParam().presets;
    in.scroll_sensitivity = GetParam().sensitivity;
    in.infinite_loop = true;
    const config::ScrollConfig out = clamp_scroll_config(in);
    EXPECT_EQ(out.visible_columns, GetParam().expected_columns);
    EXPECT_EQ(out.column_width_presets, GetParam().expected_presets);
    EXPECT_EQ(out.scroll_sensitivity, GetParam().expected_sensitivity);
    EXPECT_TRUE(out.infinite_loop);  // everything else is copied
}

// NaN goes in as both a preset and a sensitivity; it never appears in an expected value, so
// EXPECT_EQ still compares normally.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Column counts are clamped into 1..5 (0 gives 1, while 6 and 9 give 5). Presets outside (0, 1]
// are dropped and the rest keep their order, so {0.0, 0.5, 1.5, 1.0, -0.2} gives {0.5, 1.0} and a
// NaN preset is dropped. Sensitivity is clamped into 0..100, so -3 gives 0 and 250 gives 100, and
// NaN of either sign gives 0.
INSTANTIATE_TEST_SUITE_P(
    LayoutManager, ScrollClamp,
    ::testing::Values(ClampCase{0, 1, {0.0, 0.5, 1.5, 1.0, -0.2}, {0.5, 1.0}, -3, 0},
                      ClampCase{9, 5, {2.0, -1.0, kNaN}, {}, 250, 100},
                      ClampCase{3, 3, {0.333, 0.5}, {0.333, 0.5}, 20, 20},
                      ClampCase{5, 5, {1.0}, {1.0}, kNaN, 0}, ClampCase{6, 5, {}, {}, -kNaN, 0}));

// ---- Construction and configuration ----

TEST(LayoutManager, NewManagerWaitsForTheRealConfiguration) {
    // The configuration asks for four visible columns and holds one float rule, so any of its
    // settings that the constructor applied would show.
    config::Config base;
    base.settings.experimental.scroll.enable = true;
    base.settings.experimental.scroll.visible_columns = 4;
    config::WindowRule rule;
    rule.float_ = true;
    base.window_rules.push_back(rule);
    auto cfg = std::make_shared<const config::Config>(base);
    LayoutManager manager(cfg);
    EXPECT_EQ(manager.config, cfg);
    EXPECT_FALSE(manager.scroll_gate);
    EXPECT_TRUE(manager.window_rules.empty());
    EXPECT_EQ(manager.generation, 0u);
    EXPECT_EQ(manager.default_layout_kind, LayoutKind::Tree);
    // The constructor keeps the pointer but runs on the built-in column count, not the configured
    // 4.
    EXPECT_EQ(manager.scroll_config.visible_columns,
              config::ScrollConfig::default_config().visible_columns);

    // The same configuration, now applied: the gate opens, the rule is taken and the columns
    // become 4.
    manager.set_config(cfg);
    EXPECT_TRUE(manager.scroll_gate);
    EXPECT_EQ(manager.window_rules.size(), 1u);
    EXPECT_EQ(manager.scroll_config.visible_columns, 4u);
    EXPECT_EQ(manager.generation, 0u);  // an open gate converts nothing
}

TEST(LayoutManager, ClosingTheGateConvertsScrollLayouts) {
    // The gate is open and scroll is the default kind, so every exposed space starts with a scroll
    // layout.
    Desktop d(true, LayoutKind::Scroll);
    d.expose(kSpace1);
    d.expose(kSpace2);
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace1, wid(10, i));
    d.focus(wid(10, 2));
    const LayoutId scroll_layout = d.active();
    // A viewport entry is planted so the test can check that the conversion drops it.
    d.manager.viewport_mut(scroll_layout, 1440);
    ASSERT_EQ(d.manager.tree.layout_kind(scroll_layout), LayoutKind::Scroll);

    // Scroll is asked for as the default kind while the gate is off; set_config warns and falls
    // back to tree.
    config::Config closed;
    closed.settings.default_layout_kind = LayoutKind::Scroll;
    const uint64_t before = d.manager.generation;
    Capture capture;
    d.manager.set_config(make_config(false, closed));

    EXPECT_EQ(capture.messages(Level::Warn),
              std::vector<std::string>{
                  "Ignoring default_layout_kind=scroll because experimental.scroll.enable=false"});
    std::multiset<std::string> converted;  // one event per space, in map order
    for (const log::Record& r : capture.events(Level::Debug)) {
        if (r.message == "Converting scroll layout to tree because scroll gate is disabled") {
            ASSERT_EQ(r.fields.size(), 1u);
            EXPECT_EQ(r.fields[0].name, "space");
            converted.insert(r.fields[0].value);
        }
    }
    // Both exposed spaces are converted, each exactly once, even though only space 1 holds
    // windows.
    EXPECT_EQ(converted,
              (std::multiset<std::string>{fmt::format("{}", kSpace1), fmt::format("{}", kSpace2)}));
    // The whole conversion across both spaces raises the generation by one, not once per space.
    EXPECT_EQ(d.manager.generation, before + 1);
    EXPECT_EQ(d.manager.default_layout_kind, LayoutKind::Tree);
    // The conversion gives the space a new tree layout rather than changing the kind of the old
    // one.
    EXPECT_NE(d.active(), scroll_layout);
    EXPECT_EQ(d.manager.tree.layout_kind(d.active()), LayoutKind::Tree);
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 2), wid(10, 3)}));
    EXPECT_EQ(d.selected(), wid(10, 2));  // the focused window stays selected
    EXPECT_FALSE(d.manager.viewports.contains(scroll_layout));
    EXPECT_EQ(d.manager.tree.layout_kind(d.active(kSpace2)), LayoutKind::Tree);
    // The emptied scroll layout stays in the space's table with its count lowered.
    EXPECT_TRUE(d.manager.tree.contains_layout(scroll_layout));
}

// ---- Frame queries ----

TEST(LayoutManager, TreeLayoutFramesAndGroupBars) {
    // The default fixture has the gate closed, so spaces get tree layouts.
    Desktop d;
    d.expose(kSpace1);
    d.expose(kSpace2);
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace1, wid(10, i));
    d.add(kSpace2, wid(20, 1));
    // Three side-by-side windows share the 1440-wide screen: 1440 / 3 = 480 each, at full height.
    EXPECT_EQ(d.frames(), (WindowFrames{{wid(10, 1), rect(0, 0, 480, 900)},
                                        {wid(10, 2), rect(480, 0, 480, 900)},
                                        {wid(10, 3), rect(960, 0, 480, 900)}}));
    EXPECT_EQ(d.frames(kSpace2, kScreen2), (WindowFrames{{wid(20, 1), kScreen2}}));

    // Group the last two windows: one bar, drawn on top while a tiled window has the focus.
    d.focus(wid(10, 3));
    // These commands build a container of the last two windows and group it, which is the one bar
    // checked below.
    d.command(LayoutCommand::Split{model::size::Orientation::Vertical});
    d.focus(wid(10, 2));
    d.command(LayoutCommand::MoveNode{model::size::Direction::Right});
    d.command(LayoutCommand::Group{model::size::Orientation::Horizontal});
    auto [frames, groups] =
        d.manager.calculate_layout_and_groups(kSpace1, kScreen1, *d.config, d.now);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].is_on_top);

    // A floating window takes the focus. The tiled frames stay the same, and the bar is no longer
    // drawn on top.
    d.add(kSpace1, wid(30, 1), floating_info());
    d.focus(wid(30, 1));
    auto [frames2, groups2] =
        d.manager.calculate_layout_and_groups(kSpace1, kScreen1, *d.config, d.now);
    EXPECT_EQ(frames2, frames);
    ASSERT_EQ(groups2.size(), 1u);
    EXPECT_FALSE(groups2[0].is_on_top);
}

// Space 77 was never exposed, so every query must come back empty.
TEST(LayoutManager, UnknownSpaceHasNoFrames) {
    Desktop d;
    const uint64_t before = d.manager.generation;
    EXPECT_FALSE(d.manager.layout(SpaceId{77}));
    EXPECT_TRUE(d.manager.calculate_layout(SpaceId{77}, kScreen1, *d.config, d.now).empty());
    auto [frames, groups] =
        d.manager.calculate_layout_and_groups(SpaceId{77}, kScreen1, *d.config, d.now);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(d.manager.generation, before);  // queries never count as changes
}

// Scroll layouts on two screens, so the second viewport's offset can be checked against a screen
// that does not start at x = 0.
TEST(LayoutManager, ScrollViewportShiftsFramesOnlyWithTheGateOpen) {
    Desktop d(true, LayoutKind::Scroll);
    d.expose(kSpace1);
    d.expose(kSpace2);
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace1, wid(10, i));
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace2, wid(20, i));
    // Two visible columns: each column is half the screen wide.
    EXPECT_EQ(d.frames(), (WindowFrames{{wid(10, 1), rect(0, 0, 720, 900)},
                                        {wid(10, 2), rect(720, 0, 720, 900)},
                                        {wid(10, 3), rect(1440, 0, 720, 900)}}));

    d.focus(wid(10, 3));
    d.focus(wid(20, 3), {kSpace2});
    d.manager.update_viewport_for_focus(kSpace1, kScreen1, *d.config, d.now);
    d.manager.update_viewport_for_focus(kSpace2, kScreen2, *d.config, d.now);
    ASSERT_TRUE(d.manager.viewports.contains(d.active()));
    d.now += std::chrono::seconds(10);  // the spring has settled

    // The viewport has moved one 720-wide column right, so the third window now sits at 720 and
    // the second at 0.
    const WindowFrames shifted = d.frames();
    ASSERT_EQ(shifted.size(), 3u);
    EXPECT_EQ(shifted[2].second, rect(720, 0, 720, 900));
    EXPECT_EQ(shifted[1].second, rect(0, 0, 720, 900));
    EXPECT_LE(shifted[0].second.max_x(), 0.0);  // parked beyond the left edge

    // The second screen starts at x = 1440; its viewport keeps the windows on it.
    const WindowFrames second = d.frames(kSpace2, kScreen2);
    // The same shift on the second screen, added to its origin of 1440: 1440 + 720 = 2160.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[2].second, rect(2160, 0, 720, 900));
    EXPECT_EQ(second[1].second, rect(1440, 0, 720, 900));

    // Closing the gate: the layouts become tree layouts and no viewport applies.
    d.manager.set_config(make_config(false));
    // Once the gate is closed the layouts are tree layouts again, and the frames go back to thirds
    // of the screen.
    EXPECT_EQ(d.frames(), (WindowFrames{{wid(10, 1), rect(0, 0, 480, 900)},
                                        {wid(10, 2), rect(480, 0, 480, 900)},
                                        {wid(10, 3), rect(960, 0, 480, 900)}}));
}

TEST(LayoutManager, ClosedGateIgnoresViewportOfAScrollLayout) {
    // A scroll layout read back while the gate is closed keeps its unshifted frames.
    Desktop d(true, LayoutKind::Scroll);
    d.expose(kSpace1);
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace1, wid(10, i));
    // A static offset of 720 is set directly, so the test does not depend on the spring.
    d.manager.viewport_mut(d.active(), 1440).offset =
        model::scroll_viewport::ViewportOffset::Static{720};
    // With the gate open the second window moves from 720 to 0.
    EXPECT_EQ(d.frames()[1].second, rect(0, 0, 720, 900));
    // The field is cleared directly instead of through set_config, so the layout stays a scroll
    // layout and only the offset is ignored.
    d.manager.scroll_gate = false;
    EXPECT_EQ(d.frames()[0].second, rect(0, 0, 720, 900));
    EXPECT_EQ(d.frames()[2].second, rect(1440, 0, 720, 900));
}

}  // namespace
}  // namespace tavro::actor::layout
