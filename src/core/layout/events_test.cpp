#include <gtest/gtest.h>

#include "layout/layout_manager.h"
#include "testing/layout/test_fixture.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "model/invariants.h"

namespace tavro::actor::layout {
namespace {

using namespace testing;
using ::tavro::log::Level;
using ::tavro::log::testing::Capture;
using E = LayoutEvent;

bool invariants_hold(const LayoutManager& m) {
    auto r = model::layout_tree::check_invariants(m.tree);
    if (!r) ADD_FAILURE() << r.error();
    return r.has_value();
}

bool is_fullscreen(const LayoutManager& m, NodeId node) {
    return m.tree.tree.data.size.info[node].is_fullscreen;
}

TEST(LayoutEvents, EveryEventCountsAsAChange) {
    Desktop d;
    d.expose(kSpace1);
    const uint64_t before = d.manager.generation;
    Capture capture;
    EXPECT_TRUE(d.manager.handle_event(E::WindowRemoved{wid(9, 9)}).empty());
    const auto logged = capture.events(Level::Debug);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].message, "");
    EXPECT_EQ(
        logged[0].fields,
        (log::Fields{{"event", fmt::format("{}", LayoutEvent(E::WindowRemoved{wid(9, 9)}))}}));
    EXPECT_TRUE(d.manager.handle_event(E::WindowFrameChanged{wid(9, 9), rect(0, 0, 1, 1)}).empty());
    EXPECT_EQ(d.manager.generation, before + 2);
}

// An application launches with three windows; its settings window floats by a rule; the user
// makes one window fill the screen, moves another to a second space, then quits.
TEST(LayoutEvents, ApplicationLifecycleOnARealDesktop) {
    config::Config base;
    config::WindowRule rule;
    rule.conditions.title_substring = "settings";
    rule.float_ = true;
    base.window_rules.push_back(rule);
    Desktop d(false, LayoutKind::Tree, base);
    EventResponse exposed = d.expose(kSpace1);
    EXPECT_TRUE(exposed.empty());
    d.expose(kSpace2);

    const WindowId main_w = wid(500, 1), doc = wid(500, 2), settings = wid(500, 3);
    LayoutWindowInfo settings_info = tiled_info(rect(300, 200, 500, 400));
    settings_info.title = std::string("Settings");
    const std::vector<std::pair<WindowId, LayoutWindowInfo>> listed = {
        {main_w, tiled_info(rect(0, 25, 800, 600))},
        {doc, tiled_info(rect(100, 100, 800, 600))},
        {settings, settings_info}};
    EXPECT_TRUE(d.manager.handle_event(E::WindowsOnScreenUpdated{kSpace1, 500, listed}).empty());
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{main_w, doc}));
    EXPECT_EQ(d.manager.floating_windows, std::set<WindowId>{settings});
    EXPECT_EQ(d.manager.active_floating_windows.in_space(kSpace1), std::vector<WindowId>{settings});
    EXPECT_EQ(d.manager.floating_restore_frames.at(main_w).frame, rect(0, 25, 800, 600));
    EXPECT_EQ(d.manager.floating_restore_frames.at(settings).frame, rect(300, 200, 500, 400));
    EXPECT_EQ(d.frames(),
              (WindowFrames{{main_w, rect(0, 0, 720, 900)}, {doc, rect(720, 0, 720, 900)}}));

    // A second report keeps the first restore frames; a floating window's moves are remembered.
    auto moved = listed;
    moved[0].second.frame = rect(5, 5, 5, 5);
    d.manager.handle_event(E::WindowsOnScreenUpdated{kSpace1, 500, moved});
    EXPECT_EQ(d.manager.floating_restore_frames.at(main_w).frame, rect(0, 25, 800, 600));
    d.manager.handle_event(E::WindowFrameChanged{settings, rect(40, 40, 500, 400)});
    d.manager.handle_event(E::WindowFrameChanged{main_w, rect(1, 1, 1, 1)});
    EXPECT_EQ(d.manager.floating_restore_frames.at(settings).frame, rect(40, 40, 500, 400));
    EXPECT_EQ(d.manager.floating_restore_frames.at(main_w).frame, rect(0, 25, 800, 600));

    // The user resizes the document to exactly the screen: it becomes fullscreen; the next resize
    // only clears the mark.
    const NodeId doc_node = *d.manager.tree.window_node(d.active(), doc);
    const std::vector<std::pair<SpaceId, CGRect>> screens = {{kSpace1, kScreen1},
                                                             {kSpace2, kScreen2}};
    d.manager.handle_event(E::WindowResized{doc, rect(720, 0, 720, 900), kScreen1, screens});
    EXPECT_TRUE(is_fullscreen(d.manager, doc_node));
    EXPECT_EQ(d.frames()[1].second, kScreen1);
    d.manager.handle_event(E::WindowResized{doc, kScreen1, rect(700, 0, 740, 900), screens});
    EXPECT_FALSE(is_fullscreen(d.manager, doc_node));
    EXPECT_EQ(d.frames()[1].second, rect(720, 0, 720, 900));  // sizes untouched
    // A real resize moves the divider.
    d.manager.handle_event(
        E::WindowResized{doc, rect(720, 0, 720, 900), rect(620, 0, 820, 900), screens});
    EXPECT_EQ(d.frames()[1].second, rect(620, 0, 820, 900));
    // A resize taller than the screen is ignored.
    Capture capture;
    d.manager.handle_event(
        E::WindowResized{doc, rect(620, 0, 820, 900), rect(0, 0, 820, 901), screens});
    EXPECT_TRUE(capture.contains(Level::Debug, "Ignoring out-of-bounds resize"));
    EXPECT_EQ(d.frames()[1].second, rect(620, 0, 820, 900));

    // The document moves to the second space; the settings window follows it there.
    d.manager.handle_event(E::WindowSpaceChanged{doc, kSpace2, kSpace1, tiled_info()});
    EXPECT_EQ(d.windows(), std::vector<WindowId>{main_w});
    EXPECT_EQ(d.windows(kSpace2), std::vector<WindowId>{doc});
    d.manager.handle_event(E::WindowSpaceChanged{settings, kSpace2, kSpace1, settings_info});
    EXPECT_TRUE(d.manager.active_floating_windows.in_space(kSpace1).empty());
    EXPECT_EQ(d.manager.active_floating_windows.in_space(kSpace2), std::vector<WindowId>{settings});
    EXPECT_TRUE(invariants_hold(d.manager));

    // Focus on the floating window, then the application quits.
    d.focus(settings, {kSpace1, kSpace2});
    EXPECT_EQ(d.manager.last_floating_focus, settings);
    EXPECT_TRUE(d.manager.handle_event(E::AppClosed{500}).empty());
    EXPECT_TRUE(d.windows().empty());
    EXPECT_TRUE(d.windows(kSpace2).empty());
    EXPECT_TRUE(d.manager.floating_windows.empty());
    EXPECT_TRUE(d.manager.floating_restore_frames.empty());
    // The space's floating set and the focus memory go with the application.
    EXPECT_TRUE(d.manager.active_floating_windows.in_space(kSpace2).empty());
    EXPECT_FALSE(d.manager.last_floating_focus);
    EXPECT_FALSE(d.manager.focused_window);
    EXPECT_TRUE(invariants_hold(d.manager));
}

TEST(LayoutEvents, WindowsOnScreenUpdatedMakesTheListTheApplicationsWindows) {
    Desktop d;
    d.expose(kSpace1);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(1, 2));
    d.add(kSpace1, wid(2, 1));
    d.add(kSpace1, wid(1, 3), floating_info());
    d.focus(wid(1, 3));
    d.manager.handle_event(E::WindowsOnScreenUpdated{kSpace1, 1, {}});
    EXPECT_EQ(d.windows(), std::vector<WindowId>{wid(2, 1)});
    EXPECT_TRUE(d.manager.active_floating_windows.in_space(kSpace1).empty());
    EXPECT_FALSE(d.manager.last_floating_focus);
    EXPECT_TRUE(d.manager.floating_windows.contains(wid(1, 3)));  // still floating, elsewhere
}

TEST(LayoutEvents, AppsRunningUpdatedKeepsFloatingWindows) {
    Desktop d;
    d.expose(kSpace1);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(2, 1));
    d.add(kSpace1, wid(3, 1), floating_info());
    d.manager.handle_event(E::AppsRunningUpdated{{2}});
    EXPECT_EQ(d.windows(), std::vector<WindowId>{wid(2, 1)});
    EXPECT_EQ(d.manager.floating_restore_frames.size(), 1u);
    d.manager.handle_event(E::AppsRunningUpdated{{}});
    EXPECT_TRUE(d.windows().empty());
    EXPECT_TRUE(d.manager.floating_restore_frames.empty());
    EXPECT_TRUE(d.manager.floating_windows.contains(wid(3, 1)));
}

TEST(LayoutEvents, PlacementFollowsTheSelectionAndTheScrollSetting) {
    Desktop d;
    d.expose(kSpace1);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(1, 2));
    d.focus(wid(1, 1));
    d.add(kSpace1, wid(1, 3));
    EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(1, 1), wid(1, 3), wid(1, 2)}));

    for (auto placement :
         {config::NewWindowPlacement::NewColumn, config::NewWindowPlacement::SameColumn}) {
        config::Config base;
        base.settings.experimental.scroll.new_window_in_column = placement;
        Desktop s(true, LayoutKind::Scroll, base);
        s.expose(kSpace1);
        s.add(kSpace1, wid(1, 1));
        s.focus(wid(1, 1));
        s.add(kSpace1, wid(1, 2));
        const size_t expected = placement == config::NewWindowPlacement::NewColumn ? 2 : 1;
        EXPECT_EQ(s.manager.tree.columns(s.active()).size(), expected);
    }
}

TEST(LayoutEvents, AWindowNeverGetsASecondNodeInOneLayout) {
    Desktop d;
    d.expose(kSpace1);
    d.expose(kSpace2);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(1, 1));  // reported visible again
    EXPECT_EQ(d.windows(), std::vector<WindowId>{wid(1, 1)});
    // Shown on a space whose layout already holds it, and named as both new and old space.
    d.manager.handle_event(E::WindowSpaceChanged{wid(1, 1), kSpace1, std::nullopt, tiled_info()});
    d.manager.handle_event(E::WindowSpaceChanged{wid(1, 1), kSpace1, kSpace1, tiled_info()});
    EXPECT_EQ(d.windows(), std::vector<WindowId>{wid(1, 1)});
    // Tiled already: it is tiled on the new space without classifying it again.
    LayoutWindowInfo unmanaged = tiled_info();
    unmanaged.layer = 8;
    d.manager.handle_event(E::WindowSpaceChanged{wid(1, 1), kSpace2, std::nullopt, unmanaged});
    EXPECT_EQ(d.windows(kSpace2), std::vector<WindowId>{wid(1, 1)});
    // ... and only there: tiled on two spaces it would be tiled on two screens at once.
    EXPECT_TRUE(d.windows().empty());
    EXPECT_TRUE(invariants_hold(d.manager));
}

TEST(LayoutEvents, WindowRemovedEndsItsInteraction) {
    Desktop d(true, LayoutKind::Scroll);
    d.expose(kSpace1);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(1, 2));
    const NodeId n = *d.manager.tree.window_node(d.active(), wid(1, 1));
    ASSERT_TRUE(d.manager.begin_interactive_move(kSpace1, wid(1, 1), n, {10, 10}));
    d.manager.interactive_resize = InteractiveResize{n, n, {0, 0}, ResizeEdges{ResizeEdges::Left}};
    d.manager.handle_event(E::WindowRemoved{wid(1, 2)});
    EXPECT_TRUE(d.manager.interactive_move);
    d.manager.handle_event(E::WindowRemoved{wid(1, 1)});
    EXPECT_FALSE(d.manager.interactive_move);
    EXPECT_FALSE(d.manager.interactive_resize);
}

TEST(LayoutEvents, FocusSelectsInEveryShownSpace) {
    Desktop d;
    d.expose(kSpace1);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(1, 2));
    d.focus(wid(1, 1), {kSpace1, kSpace2});
    EXPECT_EQ(d.selected(), wid(1, 1));
    EXPECT_EQ(d.manager.focused_window, wid(1, 1));
    d.add(kSpace1, wid(2, 1), floating_info());
    d.focus(wid(2, 1));
    EXPECT_EQ(d.selected(), wid(1, 1));
    EXPECT_EQ(d.manager.last_floating_focus, wid(2, 1));
}

TEST(LayoutEvents, SpaceExposedChoosesTheRootByOrientationAndRaises) {
    const struct {
        CGSize size;
        model::size::ContainerKind root;
    } cases[] = {{{1080, 1920}, model::size::ContainerKind::Vertical},
                 {{1920, 1080}, model::size::ContainerKind::Horizontal},
                 {{1000, 1000}, model::size::ContainerKind::Horizontal}};
    for (const auto& c : cases) {
        Desktop d;
        d.expose(kSpace1, c.size);
        EXPECT_EQ(d.manager.tree.container_kind(d.manager.tree.root(d.active())), c.root);
    }
    Desktop d;
    d.expose(kSpace1);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(1, 2));
    EXPECT_EQ(d.expose(kSpace1).raise_windows, (std::vector<WindowId>{wid(1, 2), wid(1, 1)}));
    d.add(kSpace1, wid(2, 1), floating_info());
    d.focus(wid(2, 1));
    EXPECT_TRUE(d.expose(kSpace1).empty());
}

// The screen of a space changes size and the space shows the layout kept for the new size: every
// window tiled on the space comes along, also one that opened since that layout was last shown,
// and whichever layout held its only node, the one shown before or the one kept for the old size
// that the screen change drops.
TEST(LayoutEvents, AScreenSizeChangeKeepsEveryTiledWindowOfTheSpace) {
    const CGSize small{1440, 900}, large{1920, 1080};
    const struct {
        const char* name;
        bool arranged_before_opening;  // a command makes the layout shown its own copy first
    } cases[] = {{"the kept layout is shown as it was", false},
                 {"the shown layout is a copy of the kept one", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop d;
        d.expose(kSpace1, small);
        d.add(kSpace1, wid(1, 1));
        d.command(LayoutCommand::Balance{});  // each size keeps its own arrangement
        d.expose(kSpace1, large);
        d.command(LayoutCommand::Balance{});
        d.expose(kSpace1, small);
        if (c.arranged_before_opening) d.command(LayoutCommand::Balance{});
        d.add(kSpace1, wid(1, 2));
        ASSERT_EQ(d.windows(), (std::vector<WindowId>{wid(1, 1), wid(1, 2)}));
        for (CGSize size : {large, small, large}) {
            d.expose(kSpace1, size);
            EXPECT_EQ(d.windows(), (std::vector<WindowId>{wid(1, 1), wid(1, 2)}))
                << size.width << " x " << size.height;
        }
        EXPECT_TRUE(invariants_hold(d.manager));
    }
}

TEST(LayoutEvents, FocusFollowsTheMouseOnlyBetweenVisibleTiledWindows) {
    Desktop d;
    d.expose(kSpace1);
    d.add(kSpace1, wid(1, 1));
    d.add(kSpace1, wid(1, 2));
    d.add(kSpace1, wid(1, 3));
    d.add(kSpace1, wid(2, 1), floating_info());
    const auto over = [&](WindowId w, std::optional<WindowId> main) {
        std::optional<std::pair<SpaceId, WindowId>> current;
        if (main) current = std::pair{kSpace1, *main};
        return d.manager.handle_event(E::MouseMovedOverWindow{{kSpace1, w}, current});
    };
    EXPECT_EQ(over(wid(1, 2), wid(1, 1)).focus_window, wid(1, 2));
    EXPECT_TRUE(over(wid(1, 2), std::nullopt).empty());
    EXPECT_TRUE(over(wid(1, 2), wid(2, 1)).empty());  // the main window floats
    EXPECT_TRUE(over(wid(2, 1), wid(1, 1)).empty());  // the window under the pointer floats
    // Hidden behind a tab.
    d.focus(wid(1, 3));
    d.command(LayoutCommand::Group{model::size::Orientation::Horizontal});
    EXPECT_TRUE(over(wid(1, 1), wid(1, 3)).empty());
    EXPECT_EQ(over(wid(1, 3), wid(1, 3)).focus_window, wid(1, 3));
}

// Found by the property test: the focus memory outlived its window, so toggling floating twice
// after the focused window was gone tiled a window that no longer existed, for good.
TEST(LayoutEvents, FocusMemoryEndsWithItsWindow) {
    const struct {
        const char* what;
        LayoutEvent gone;
    } cases[] = {{"closed", E::WindowRemoved{wid(1, 1)}},
                 {"application quit", E::AppClosed{1}},
                 {"application no longer running", E::AppsRunningUpdated{{2}}}};
    for (const auto& c : cases) {
        for (bool floating : {false, true}) {
            Desktop d;
            d.expose(kSpace1);
            d.add(kSpace1, wid(1, 1), floating ? floating_info() : tiled_info());
            d.add(kSpace1, wid(2, 1));
            d.focus(wid(1, 1));
            d.manager.handle_event(c.gone);
            EXPECT_FALSE(d.manager.focused_window) << c.what;
            EXPECT_FALSE(d.manager.last_floating_focus) << c.what;
            d.command(LayoutCommand::ToggleWindowFloating{});
            d.command(LayoutCommand::ToggleWindowFloating{});
            EXPECT_EQ(d.windows(), std::vector<WindowId>{wid(2, 1)}) << c.what;
            EXPECT_FALSE(d.manager.tree.tree.data.window.has_nodes(wid(1, 1))) << c.what;
        }
    }
}

// An application's floating sets end with it: kept, they offered its gone windows for raising and
// grew with every application that ever ran.
TEST(LayoutEvents, FloatingSetsEndWithTheirApplication) {
    const struct {
        const char* what;
        LayoutEvent gone;
    } cases[] = {{"application quit", E::AppClosed{1}},
                 {"application no longer running", E::AppsRunningUpdated{{2}}}};
    for (const auto& c : cases) {
        Desktop d;
        d.expose(kSpace1);
        d.add(kSpace1, wid(1, 1), floating_info());
        d.add(kSpace1, wid(2, 1), floating_info());
        d.manager.handle_event(c.gone);
        EXPECT_EQ(d.manager.active_floating_windows.in_space(kSpace1),
                  std::vector<WindowId>{wid(2, 1)})
            << c.what;
        EXPECT_FALSE(d.manager.active_floating_windows.spaces.at(kSpace1).contains(1)) << c.what;
    }
}

// Found by the property test: a window its class floats, tiled by the user, was floated again by
// the next report of a layout that did not hold it, and was then floating and tiled at once.
TEST(LayoutEvents, AWindowTiledByTheUserStaysTiledInOtherLayouts) {
    for (LayoutKind kind : {LayoutKind::Tree, LayoutKind::Scroll}) {
        Desktop d(true, kind);
        d.expose(kSpace1);
        const WindowId w = wid(1, 1);
        d.command(LayoutCommand::ChangeLayoutKind{});  // the first layout stays, empty
        d.add(kSpace1, w, floating_info());
        d.focus(w);
        d.command(LayoutCommand::ToggleWindowFloating{});
        ASSERT_EQ(d.windows(), std::vector<WindowId>{w});
        // The space shows its other layout, one that never saw the window (as one saved for
        // another screen size), and the application reports its window. (Stepping there with
        // "next_layout" would bring the window along at once.)
        auto& m = d.manager.layout_mapping.at(kSpace1);
        for (const auto& [layout, count] : m.layouts) {
            if (layout == d.active()) continue;
            m.set_active_layout(layout);
            break;
        }
        ASSERT_TRUE(d.windows().empty());
        d.manager.handle_event(E::WindowsOnScreenUpdated{kSpace1, 1, {{w, floating_info()}}});
        EXPECT_FALSE(d.manager.floating_windows.contains(w)) << fmt::format("{}", kind);
        EXPECT_EQ(d.windows(), std::vector<WindowId>{w}) << fmt::format("{}", kind);
        EXPECT_TRUE(invariants_hold(d.manager));
    }
}

}  // namespace
}  // namespace tavro::actor::layout
