#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "layout/layout_manager.h"
#include "testing/layout/test_fixture.h"
#include "common/debug.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "model/invariants.h"

namespace tavro::actor::layout {
namespace {

using namespace testing;
using model::size::ContainerKind;
using model::size::Direction;
using model::size::Orientation;
using ::tavro::log::Level;
using ::tavro::log::testing::Capture;
using C = LayoutCommand;

std::vector<LayoutCommand> all_commands() {
    return {C::NextLayout{},
            C::PrevLayout{},
            C::MoveFocus{Direction::Left},
            C::Ascend{},
            C::Descend{},
            C::MoveNode{Direction::Right},
            C::Split{Orientation::Vertical},
            C::ToggleOrientation{},
            C::Group{Orientation::Horizontal},
            C::Ungroup{},
            C::Balance{},
            C::ToggleFocusFloating{},
            C::ToggleWindowFloating{},
            C::ToggleFullscreen{},
            C::Resize{Direction::Right, 5.0},
            C::CycleColumnWidth{},
            C::ChangeLayoutKind{},
            C::ToggleColumnTabbed{},
            C::FocusNext{},
            C::FocusPrev{}};
}

// A tree layout on space 1 with windows 1..n of process 10, the last one focused.
Desktop tree_desktop(uint32_t n = 3) {
    Desktop d;
    d.expose(kSpace1);
    for (uint32_t i = 1; i <= n; ++i) d.add(kSpace1, wid(10, i));
    d.focus(wid(10, n));
    return d;
}

TEST(LayoutCommands, EveryCommandCountsAsAChange) {
    for (const LayoutCommand& c : all_commands()) {
        Desktop d = tree_desktop();
        const uint64_t before = d.manager.generation;
        d.command(c);
        d.command(c, std::nullopt);
        d.command(c, SpaceId{99});
        EXPECT_EQ(d.manager.generation, before + 3) << fmt::format("{}", c);
        EXPECT_TRUE(model::layout_tree::check_invariants(d.manager.tree).has_value());
    }
}

TEST(LayoutCommands, UnknownSpaceIsRefusedWithAnError) {
    Desktop d = tree_desktop();
    Capture capture;
    EXPECT_TRUE(d.command(C::Balance{}, SpaceId{99}).empty());
    const auto errors = capture.events(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Could not find layout mapping for current space");
    // The context goes with the error itself: the default console shows errors only.
    ASSERT_EQ(errors[0].fields.size(), 2u);
    EXPECT_EQ(errors[0].fields[0], (log::Field{"command", "Balance"}));
    EXPECT_EQ(errors[0].fields[1].name, "self.layout_mapping");
    EXPECT_THAT(errors[0].fields[1].value,
                ::testing::StartsWith(fmt::format("{{{}: SpaceLayoutMapping {{", kSpace1)));
}

TEST(LayoutCommands, LogsTheTreeAndTheFocusStateAsFields) {
    Desktop d = tree_desktop(2);
    Capture capture;
    d.command(C::Balance{});
    const auto events = capture.events(Level::Debug);
    ASSERT_GE(events.size(), 4u);
    EXPECT_THAT(events[0].message, ::testing::StartsWith("Tree:\n"));
    EXPECT_TRUE(events[0].fields.empty());
    const NodeId selected = d.manager.tree.selection(d.active());
    EXPECT_EQ(events[1].message, "");
    EXPECT_EQ(events[1].fields, (log::Fields{{"selection", fmt::format("{}", selected)}}));
    EXPECT_EQ(events[2].message, "");
    EXPECT_EQ(events[2].fields, (log::Fields{{"self.floating_windows", "[]"}}));
    EXPECT_EQ(events[3].message, "");
    EXPECT_EQ(events[3].fields,
              (log::Fields{{"self.focused_window", fmt::format("Some({})", wid(10, 2))},
                           {"self.last_floating_focus", "None"},
                           {"is_floating", "false"}}));
}

// The focus fields are written again only when what they show changed: they must follow every
// change of focus and floating state, also with two managers logging on one thread.
TEST(LayoutCommands, FocusFieldsFollowTheStateOfEachManager) {
    Desktop a = tree_desktop(3);
    Desktop b = tree_desktop(2);
    struct Step {
        const char* what;
        Desktop& desktop;
        std::function<void()> apply;
    };
    const std::vector<Step> steps{
        {"nothing", a, [] {}},
        {"other manager", b, [] {}},
        {"focus moved", a, [&] { a.focus(wid(10, 1)); }},
        {"made floating", a, [&] { a.command(C::ToggleWindowFloating{}); }},
        {"other manager again", b, [] {}},
        {"focus on another", a, [&] { a.focus(wid(10, 2)); }},
        {"floating one focused", a, [&] { a.focus(wid(10, 1)); }},
        {"tiled again", a, [&] { a.command(C::ToggleWindowFloating{}); }},
        {"focus gone", b, [&] { b.manager.focused_window.reset(); }},
    };
    for (const Step& step : steps) {
        step.apply();
        const LayoutManager& m = step.desktop.manager;
        const bool is_floating = m.focused_window && m.floating_windows.contains(*m.focused_window);
        const log::Fields floating{log::field("self.floating_windows", dbg(m.floating_windows))};
        const log::Fields focus{log::field("self.focused_window", dbg(m.focused_window)),
                                log::field("self.last_floating_focus", dbg(m.last_floating_focus)),
                                log::field("is_floating", is_floating)};
        Capture capture;
        step.desktop.command(C::Balance{});
        const auto events = capture.events(Level::Debug);
        ASSERT_GE(events.size(), 4u) << step.what;
        EXPECT_EQ(events[2].fields, floating) << step.what;
        EXPECT_EQ(events[3].fields, focus) << step.what;
    }
}

TEST(LayoutCommands, ScrollOnlyCommandsNeedTheGate) {
    const std::vector<std::pair<LayoutCommand, std::string>> cases = {
        {C::CycleColumnWidth{}, "Ignoring CycleColumnWidth because scroll layout is disabled"},
        {C::ChangeLayoutKind{}, "Ignoring ChangeLayoutKind because scroll layout is disabled"},
        {C::ToggleColumnTabbed{}, "Ignoring ToggleColumnTabbed because scroll layout is disabled"}};
    for (const auto& [command, message] : cases) {
        for (std::optional<SpaceId> space :
             {std::optional<SpaceId>(kSpace1), std::optional<SpaceId>()}) {
            Desktop d = tree_desktop();
            const LayoutId before = d.active();
            Capture capture;
            EXPECT_TRUE(d.command(command, space).empty());
            EXPECT_EQ(capture.messages(Level::Warn), std::vector<std::string>{message});
            EXPECT_EQ(d.active(), before);
        }
    }
}

TEST(LayoutCommands, FocusAndSelection) {
    Desktop d = tree_desktop();
    EventResponse r = d.command(C::MoveFocus{Direction::Left});
    EXPECT_EQ(r.focus_window, wid(10, 2));
    EXPECT_EQ(r.raise_windows, std::vector<WindowId>{wid(10, 2)});
    EXPECT_EQ(d.selected(), wid(10, 2));
    // At the layout's edge with one visible space there is nowhere to go.
    d.command(C::MoveFocus{Direction::Left});
    EXPECT_TRUE(d.command(C::MoveFocus{Direction::Left}).empty());
    EXPECT_TRUE(d.command(C::MoveFocus{Direction::Up}).empty());

    r = d.command(C::FocusPrev{});  // wraps to the last window
    EXPECT_EQ(r.focus_window, wid(10, 3));
    r = d.command(C::FocusNext{});
    EXPECT_EQ(r.focus_window, wid(10, 1));

    d.command(C::Ascend{});
    EXPECT_EQ(d.manager.tree.selection(d.active()), d.manager.tree.root(d.active()));
    d.command(C::Descend{});
    EXPECT_EQ(d.selected(), wid(10, 1));
}

TEST(LayoutCommands, MoveFocusAndMoveNodeCrossToNeighbouringSpaces) {
    Desktop d;
    const SpaceId a{1}, b{2}, c{3};
    for (SpaceId s : {a, b, c}) d.expose(s);
    d.add(a, wid(1, 1));
    d.add(a, wid(1, 2));
    d.add(b, wid(2, 1));
    d.add(c, wid(3, 1));
    d.add(c, wid(3, 2));
    d.focus(wid(3, 2), {a, b, c});
    d.focus(wid(2, 1), {a, b, c});
    d.focus(wid(1, 1), {a, b, c});

    // Left from the first space wraps to the last.
    EventResponse r = d.command(C::MoveFocus{Direction::Left}, a, {a, b, c});
    EXPECT_EQ(r.focus_window, wid(3, 2));  // the selection of c's layout
    // Not among the visible spaces: no neighbour.
    EXPECT_TRUE(d.command(C::MoveFocus{Direction::Left}, a, {b, c}).empty());

    // Moving right off the right edge of c lands after the selection of a's layout.
    d.focus(wid(3, 2), {a, b, c});
    d.command(C::MoveNode{Direction::Right}, c, {a, b, c});
    EXPECT_EQ(d.windows(c), std::vector<WindowId>{wid(3, 1)});
    EXPECT_EQ(d.windows(a), (std::vector<WindowId>{wid(1, 1), wid(3, 2), wid(1, 2)}));
    EXPECT_TRUE(model::layout_tree::check_invariants(d.manager.tree).has_value());
}

TEST(LayoutCommands, ContainerCommands) {
    Desktop d = tree_desktop();
    const auto& tree = d.manager.tree;
    d.command(C::Split{Orientation::Vertical});
    NodeId parent = *tree.selection(d.active()).parent(tree.map());
    EXPECT_EQ(tree.container_kind(parent), ContainerKind::Vertical);
    d.command(C::Group{Orientation::Horizontal});
    EXPECT_EQ(tree.container_kind(parent), ContainerKind::Tabbed);
    d.command(C::ToggleOrientation{});
    EXPECT_EQ(tree.container_kind(parent), ContainerKind::Stacked);
    d.command(C::Ungroup{});
    EXPECT_EQ(tree.container_kind(parent), ContainerKind::Vertical);
    d.command(C::ToggleOrientation{});
    EXPECT_EQ(tree.container_kind(parent), ContainerKind::Horizontal);
    EXPECT_TRUE(model::layout_tree::check_invariants(tree).has_value());
}

TEST(LayoutCommands, FullscreenRaisesTheSubtree) {
    Desktop d = tree_desktop();
    d.command(C::Ascend{});
    EventResponse r = d.command(C::ToggleFullscreen{});
    EXPECT_EQ(r.raise_windows, (std::vector<WindowId>{wid(10, 1), wid(10, 2), wid(10, 3)}));
    EXPECT_TRUE(d.command(C::ToggleFullscreen{}).empty());
}

TEST(LayoutCommands, ResizeClampsAndRefusesOnlyNaN) {
    Desktop d = tree_desktop(2);
    const auto share = [&] {
        const NodeId n = d.manager.tree.selection(d.active());
        return *d.manager.tree.tree.data.size.proportion(d.manager.tree.map(), n);
    };
    EXPECT_DOUBLE_EQ(share(), 0.5);
    d.command(C::Resize{Direction::Left, 10});
    EXPECT_NEAR(share(), 0.6, 1e-6);
    d.command(C::Resize{std::nullopt, -10});  // smart: the last window grows left, so shrinks
    EXPECT_NEAR(share(), 0.5, 1e-6);

    {
        Capture capture;
        EXPECT_TRUE(d.command(C::Resize{Direction::Left, std::nan("")}).empty());
        EXPECT_NEAR(share(), 0.5, 1e-6);
        EXPECT_TRUE(capture.messages(Level::Warn).empty());
    }
    // Out-of-range and infinite percents are clamped to the whole screen, with nothing logged.
    for (double percent : {250.0, std::numeric_limits<double>::infinity()}) {
        Capture capture;
        d.command(C::Resize{Direction::Left, percent});
        EXPECT_DOUBLE_EQ(share(), 1.0) << percent;
        d.command(C::Resize{Direction::Left, -percent});
        EXPECT_DOUBLE_EQ(share(), 0.0) << percent;
        EXPECT_TRUE(capture.messages(Level::Warn).empty());
        d.command(C::Balance{});
        EXPECT_DOUBLE_EQ(share(), 0.5);
    }
}

// Space 1 first shown at 1440 x 900 and changed there, then shown at 1920 x 1080: the one layout
// now serves both sizes.
Desktop shared_layout_desktop() {
    Desktop d = tree_desktop();
    d.command(C::Balance{});  // marks the layout as chosen at this size
    d.expose(kSpace1, {1920, 1080});
    return d;
}

TEST(LayoutCommands, SharedLayoutsAreCopiedBeforeChanges) {
    Desktop d = shared_layout_desktop();
    const LayoutId shared = d.active();
    d.command(C::MoveNode{Direction::Left});
    EXPECT_NE(d.active(), shared);
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 3), wid(10, 2)}));
    // Back at the first size the untouched original shows again.
    d.expose(kSpace1, {1440, 900});
    EXPECT_EQ(d.active(), shared);
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 2), wid(10, 3)}));
}

TEST(LayoutCommands, SomeCommandsChangeSharedLayoutsInPlace) {
    Desktop d = shared_layout_desktop();
    const LayoutId shared = d.active();
    d.command(C::Split{Orientation::Vertical});
    EXPECT_EQ(d.active(), shared);
    d.expose(kSpace1, {1440, 900});
    EXPECT_EQ(d.active(), shared);
}

TEST(LayoutCommands, FloatingFocusStopsCommandsAfterTheCopy) {
    Desktop d = shared_layout_desktop();
    const LayoutId shared = d.active();
    d.add(kSpace1, wid(20, 1), floating_info());
    d.focus(wid(20, 1));
    d.command(C::Resize{Direction::Left, 10});
    EXPECT_TRUE(d.command(C::Balance{}).empty());
    EXPECT_NE(d.active(), shared);  // the private copy was made all the same
    EXPECT_TRUE(d.command(C::MoveFocus{Direction::Left}).empty());
}

TEST(LayoutCommands, ToggleWindowFloatingRoundTrip) {
    Desktop d = tree_desktop();
    d.focus(wid(10, 2));
    EventResponse r = d.command(C::ToggleWindowFloating{});
    ASSERT_EQ(r.restore_frames.size(), 1u);
    EXPECT_EQ(r.restore_frames[0], (std::pair{wid(10, 2), tiled_info().frame}));
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 3)}));
    EXPECT_TRUE(d.manager.floating_windows.contains(wid(10, 2)));
    EXPECT_EQ(d.manager.last_floating_focus, wid(10, 2));

    d.focus(wid(10, 1));
    d.focus(wid(10, 2));
    EXPECT_TRUE(d.command(C::ToggleWindowFloating{}).empty());
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 2), wid(10, 3)}));
    EXPECT_EQ(d.selected(), wid(10, 2));
    EXPECT_FALSE(d.manager.floating_windows.contains(wid(10, 2)));
    EXPECT_FALSE(d.manager.last_floating_focus);

    // Without a space a floating window just stops floating.
    d.command(C::ToggleWindowFloating{});
    d.command(C::ToggleWindowFloating{}, std::nullopt);
    EXPECT_FALSE(d.manager.floating_windows.contains(wid(10, 2)));
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 3)}));
}

TEST(LayoutCommands, ToggleFocusFloating) {
    Desktop d = tree_desktop(2);
    d.add(kSpace1, wid(20, 1), floating_info());
    d.add(kSpace1, wid(20, 2), floating_info());
    d.focus(wid(20, 1));
    d.focus(wid(10, 1));
    EventResponse r = d.command(C::ToggleFocusFloating{});
    EXPECT_EQ(r.focus_window, wid(20, 1));
    EXPECT_EQ(r.raise_windows, std::vector<WindowId>{wid(20, 2)});

    d.focus(wid(20, 1));
    r = d.command(C::ToggleFocusFloating{});
    EXPECT_EQ(r.focus_window, wid(10, 1));
    // Depth first from the root's last child.
    EXPECT_EQ(r.raise_windows, (std::vector<WindowId>{wid(10, 2), wid(10, 1)}));
}

TEST(LayoutCommands, NextLayoutSkipsScrollLayoutsWhileTheGateIsClosed) {
    Desktop d(true);
    d.expose(kSpace1);
    d.add(kSpace1, wid(10, 1));
    d.focus(wid(10, 1));
    // A single layout: nothing to switch to; the focused window is selected again.
    d.command(C::Ascend{});
    d.command(C::NextLayout{});
    EXPECT_EQ(d.selected(), wid(10, 1));

    // Layouts [T1, S1, T2]: T1 active.
    const LayoutId t1 = d.active();
    auto& m = d.manager.layout_mapping.at(kSpace1);
    const LayoutId s1 =
        d.manager.tree.create_layout_with_kind(LayoutKind::Scroll, Orientation::Horizontal);
    const LayoutId t2 =
        d.manager.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    m.increment_ref(s1);
    m.increment_ref(t2);
    d.manager.scroll_gate = false;
    d.command(C::NextLayout{});
    EXPECT_EQ(d.active(), t2);
    d.command(C::NextLayout{});
    EXPECT_EQ(d.active(), t1);
    d.command(C::PrevLayout{});
    EXPECT_EQ(d.active(), t2);
    d.manager.scroll_gate = true;
    d.command(C::PrevLayout{});
    EXPECT_EQ(d.active(), s1);
}

TEST(LayoutCommands, SwitchingLayoutsBringsTheSpacesWindowsAlong) {
    // A layout saved before windows opened on the space gets them when it is shown again: none is
    // left out of the layout on screen, and none is placed twice.
    Desktop d(true);
    d.expose(kSpace1);
    d.add(kSpace1, wid(10, 1));
    auto& m = d.manager.layout_mapping.at(kSpace1);
    const LayoutId t1 = d.active();
    const LayoutId t2 =
        d.manager.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    m.increment_ref(t2);
    d.manager.tree.add_window_after(t2, d.manager.tree.root(t2), wid(10, 1));
    d.add(kSpace1, wid(10, 2));
    d.add(kSpace1, wid(20, 1));
    d.focus(wid(20, 1));

    d.command(C::NextLayout{});
    ASSERT_EQ(d.active(), t2);
    std::vector<WindowId> shown = d.windows();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<WindowId>{wid(10, 1), wid(10, 2), wid(20, 1)}));
    EXPECT_EQ(d.selected(), wid(20, 1));

    d.command(C::PrevLayout{});
    ASSERT_EQ(d.active(), t1);
    EXPECT_EQ(d.windows().size(), 3u);
}

// ---- Scroll layouts ----

Desktop scroll_desktop(uint32_t n, std::vector<double> presets = {0.333, 0.5, 0.667, 1.0}) {
    config::Config base;
    base.settings.experimental.scroll.column_width_presets = std::move(presets);
    Desktop d(true, LayoutKind::Scroll, base);
    d.expose(kSpace1);
    for (uint32_t i = 1; i <= n; ++i) d.add(kSpace1, wid(10, i));
    d.focus(wid(10, n));
    return d;
}

double column_share(Desktop& d) {
    const auto& tree = d.manager.tree;
    const NodeId col = *tree.column_of(d.active(), tree.selection(d.active()));
    return *tree.tree.data.size.proportion(tree.map(), col);
}

double column_weight(Desktop& d) {
    const auto& tree = d.manager.tree;
    const NodeId col = *tree.column_of(d.active(), tree.selection(d.active()));
    return tree.tree.data.size.info[col].size;
}

TEST(LayoutCommands, CycleColumnWidth) {
    Desktop d = scroll_desktop(2);
    d.focus(wid(10, 1));
    EXPECT_NEAR(column_share(d), 0.5, 1e-6);
    d.command(C::CycleColumnWidth{});
    // A column of a scroll layout measures its weight in screen widths.
    EXPECT_NEAR(column_weight(d), 0.667, 1e-4);

    Desktop single = scroll_desktop(2, {0.5});
    single.focus(wid(10, 1));
    single.command(C::CycleColumnWidth{});
    EXPECT_NEAR(column_share(single), 0.5, 1e-6);
}

TEST(LayoutCommands, ChangeLayoutKindBothWays) {
    Desktop d = scroll_desktop(3);
    const LayoutId scroll = d.active();
    d.manager.viewport_mut(scroll, 1440);
    d.command(C::ChangeLayoutKind{});
    EXPECT_NE(d.active(), scroll);
    EXPECT_EQ(d.manager.tree.layout_kind(d.active()), LayoutKind::Tree);
    EXPECT_EQ(d.manager.tree.container_kind(d.manager.tree.root(d.active())),
              ContainerKind::Horizontal);
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(10, 1), wid(10, 2), wid(10, 3)}));
    EXPECT_EQ(d.selected(), wid(10, 3));
    EXPECT_FALSE(d.manager.viewports.contains(scroll));
    const auto& layouts = d.manager.layout_mapping.at(kSpace1).layouts;
    EXPECT_EQ(layouts.size(), 2u);

    d.command(C::ChangeLayoutKind{});
    EXPECT_EQ(d.manager.tree.layout_kind(d.active()), LayoutKind::Scroll);
    EXPECT_EQ(d.manager.tree.columns(d.active()).size(), 3u);
    EXPECT_TRUE(model::layout_tree::check_invariants(d.manager.tree).has_value());
}

TEST(LayoutCommands, ToggleColumnTabbed) {
    Desktop d = scroll_desktop(2);
    const auto& tree = d.manager.tree;
    const NodeId col = *tree.column_of(d.active(), tree.selection(d.active()));
    d.command(C::ToggleColumnTabbed{});
    EXPECT_EQ(tree.container_kind(col), ContainerKind::Tabbed);
    d.command(C::ToggleColumnTabbed{});
    EXPECT_EQ(tree.container_kind(col), ContainerKind::Vertical);
}

TEST(LayoutCommands, MoveFocusWrapsInScrollLayoutsWithInfiniteLoop) {
    config::Config base;
    base.settings.experimental.scroll.infinite_loop = true;
    Desktop d(true, LayoutKind::Scroll, base);
    d.expose(kSpace1);
    for (uint32_t i = 1; i <= 3; ++i) d.add(kSpace1, wid(10, i));
    d.focus(wid(10, 3));
    EXPECT_EQ(d.command(C::MoveFocus{Direction::Right}).focus_window, wid(10, 1));
}

// The drawing is written straight into the log line; it must still be the layout's drawing
// without the blank before the root and the line break after the last node.
TEST(LayoutCommands, LoggedTreeIsTheDrawingWithoutSurroundingBlanks) {
    Desktop d = tree_desktop(3);
    const std::string drawing = d.manager.tree.draw_tree(d.active());
    ASSERT_TRUE(drawing.starts_with(" NodeId(") && drawing.ends_with("]\n"));
    const std::string trimmed = drawing.substr(1, drawing.size() - 2);
    Capture capture;
    d.manager.debug_tree_desc(kSpace1, "after event", true);
    d.command(C::Balance{});
    EXPECT_EQ(capture.messages(Level::Warn),
              (std::vector<std::string>{"Tree after event\n" + trimmed}));
    EXPECT_EQ(capture.messages(Level::Debug).at(0), "Tree:\n" + trimmed);
}

TEST(LayoutCommands, DebugTreeDescription) {
    Desktop d = tree_desktop(1);
    d.add(kSpace1, wid(20, 1), floating_info());
    Capture capture;
    d.manager.debug_tree_desc(kSpace1, "after event", true);
    d.manager.debug_tree_desc(SpaceId{5}, "", false);
    const auto warns = capture.messages(Level::Warn);
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(warns[0].rfind("Tree after event\n", 0), 0u);
    EXPECT_EQ(warns[1], "Floating [WindowId { pid: 20, idx: 1 }]");
    EXPECT_TRUE(capture.contains(Level::Debug, "No layout for space SpaceId(5)"));
}

// Found by the property test: a split on a space without windows nested the empty root, leaving
// a windowless leaf that took half the screen from the next window.
TEST(LayoutCommands, CommandsOnAnEmptyLayoutLeaveItEmpty) {
    for (LayoutKind kind : {LayoutKind::Tree, LayoutKind::Scroll}) {
        Desktop plain(true, kind);
        plain.expose(kSpace1);
        plain.add(kSpace1, wid(10, 1));
        for (const LayoutCommand& c : all_commands()) {
            Desktop d(true, kind);
            d.expose(kSpace1);
            d.command(c);
            const NodeId root = d.manager.tree.root(d.active());
            EXPECT_FALSE(root.first_child(d.manager.tree.map())) << fmt::format("{} {}", kind, c);
            auto ok = model::layout_tree::check_invariants(d.manager.tree);
            EXPECT_TRUE(ok.has_value()) << fmt::format("{} {}: {}", kind, c, ok.error());
            d.add(kSpace1, wid(10, 1));
            if (c.is<C::ChangeLayoutKind>()) continue;  // the other kind frames differently
            EXPECT_EQ(d.frames(), plain.frames()) << fmt::format("{} {}", kind, c);
        }
    }
}

// Found by the property test: a window the neighbouring space's layout already showed (its
// application had listed it there) got a second node in that layout when moved across.
TEST(LayoutCommands, MoveNodeAcrossSpacesNeverDuplicatesAWindow) {
    for (bool selected_there : {false, true}) {
        Desktop d;
        const SpaceId a{1}, b{2};
        d.expose(a);
        d.expose(b);
        const WindowId w = wid(1, 1);
        d.add(a, wid(2, 1));
        d.add(b, w);
        d.add(a, w);  // listed on both spaces
        d.focus(selected_there ? w : wid(2, 1), {a, b});
        d.focus(w, {b});
        d.command(C::MoveNode{Direction::Left}, b, {a, b});
        EXPECT_TRUE(d.windows(b).empty());
        EXPECT_EQ(d.windows(a), (std::vector<WindowId>{wid(2, 1), w})) << selected_there;
        auto ok = model::layout_tree::check_invariants(d.manager.tree);
        EXPECT_TRUE(ok.has_value()) << ok.error();
    }
}

// With the selection climbed to the root, the whole layout is selected: it has no place to take
// after the neighbour's selection, and its windows stay where they are, tiled.
TEST(LayoutCommands, MoveNodeOfTheRootToANeighbouringSpaceKeepsItsWindows) {
    for (bool neighbour_empty : {true, false}) {
        Desktop d;
        const SpaceId a{1}, b{2};
        d.expose(a);
        d.expose(b);
        d.add(a, wid(1, 1));
        d.add(a, wid(1, 2));
        if (!neighbour_empty) d.add(b, wid(2, 1));
        d.focus(wid(1, 2), {a, b});
        d.command(C::Ascend{}, a, {a, b});
        ASSERT_EQ(d.manager.tree.selection(d.active(a)), d.manager.tree.root(d.active(a)));
        d.command(C::MoveNode{Direction::Right}, a, {a, b});
        EXPECT_EQ(d.windows(a), (std::vector<WindowId>{wid(1, 1), wid(1, 2)})) << neighbour_empty;
        EXPECT_EQ(d.windows(b).size(), neighbour_empty ? 0u : 1u);
        auto ok = model::layout_tree::check_invariants(d.manager.tree);
        EXPECT_TRUE(ok.has_value()) << ok.error();
    }
}

// A tiled window belongs to one space. Every way it reaches another space must take it out of all
// of the old space's layouts: one kept for the layout cycle or for another screen size would show
// it again on the old space when it is shown, tiled on two screens at once.
TEST(LayoutCommands, AWindowThatReachesAnotherSpaceLeavesEveryLayoutOfTheOldOne) {
    const SpaceId a{1}, b{2};
    const CGSize size{1440, 900}, other_size{1280, 800};
    const WindowId stays = wid(1, 1), moves = wid(1, 2);
    using Act = std::function<void(Desktop&)>;
    const Act by_command = [&](Desktop& d) {
        d.focus(moves, {a, b});
        d.command(C::MoveNode{Direction::Right}, a, {a, b});
    };
    const Act by_report = [&](Desktop& d) { d.add(b, moves); };
    const Act by_list = [&](Desktop& d) {
        d.manager.handle_event(
            LayoutEvent::WindowsOnScreenUpdated{b, moves.pid, {{moves, tiled_info()}}});
    };
    // The old space shows its other layout: the previous one of the cycle, or the one of the
    // screen size it had before (the moving window's layout is shared with that size until a
    // command changes it).
    const Act cycle_back = [&](Desktop& d) { d.command(C::PrevLayout{}, a, {a, b}); };
    const Act size_back = [&](Desktop& d) { d.expose(a, size); };
    struct Case {
        const char* name;
        bool next_layout;  // else a second screen size
        Act move;
        Act back;
    };
    const Case cases[] = {
        {"moved by a command, the layout cycle", true, by_command, cycle_back},
        {"moved by a command, the other screen size", false, by_command, size_back},
        {"reported on the other space", true, by_report, cycle_back},
        {"listed on the other space by its application", true, by_list, cycle_back},
        {"listed on the other space, the other screen size", false, by_list, size_back},
    };
    for (const Case& c : cases) {
        Desktop d;
        d.expose(a, size);
        d.expose(b);
        d.add(a, stays);
        d.add(a, moves);
        if (c.next_layout) {
            d.command(C::NextLayout{}, a, {a, b});
        } else {
            // A command keeps the layout for this size; the next size shares it until changed.
            d.command(C::Balance{}, a, {a, b});
            d.expose(a, other_size);
        }
        ASSERT_EQ(d.windows(a), (std::vector<WindowId>{stays, moves})) << c.name;
        c.move(d);
        EXPECT_EQ(d.windows(b), std::vector<WindowId>{moves}) << c.name;
        c.back(d);
        EXPECT_EQ(d.windows(a), std::vector<WindowId>{stays}) << c.name;
        auto ok = model::layout_tree::check_invariants(d.manager.tree);
        EXPECT_TRUE(ok.has_value()) << ok.error();
    }
}

}  // namespace
}  // namespace tavro::actor::layout
