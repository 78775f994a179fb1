// The reactor's handlers one by one: screens, spaces, focus, the mouse, commands, the layout pass's
// sending rules and window discovery.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "testing/reactor/harness.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "posix/live_heap.h"
#include "testing/log/capture.h"

namespace tavro::actor::reactor {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::rect;
using testing::server_info;
using testing::window_info;

// Two screens side by side at scale 1: the second starts at x 1000, so a frame with x between 1000
// and 2000 lies on it.
const Screen kFirst{rect(0, 0, 1000, 800), SpaceId(1), 1.0};
const Screen kSecond{rect(1000, 0, 1000, 800), SpaceId(2), 1.0};
const WindowId kW1{10, 101};
const WindowId kW2{10, 102};

// Two screens and one application whose window kW1 sits on the first.
struct TwoScreens : Harness {
    // Setup output is drained here (the first layout batch echoed back, the group-bar and raise
    // queues emptied), so each test sees only what its own events produce.
    TwoScreens() {
        screens({kFirst, kSecond}, {server_info(kW1, rect(0, 0, 100, 100))});
        launch(10, {{kW1, window_info(rect(0, 0, 100, 100), 101)}});
        echo(take_batches());
        take_group_bars();
        take_raises();
    }
};

TEST(ReactorScreens, LockStepListsAndTheGroupBars) {
    Harness h;
    Event::ScreenParametersChanged e;
    // Three frames and three spaces but only two scale factors: the screens are cut to two, while
    // the group bars still get the event's three spaces.
    e.frames = {kFirst.frame, kSecond.frame, rect(2000, 0, 10, 10)};
    e.spaces = {SpaceId(1), std::nullopt, SpaceId(3)};
    e.scale_factors = {2.0, 1.0};
    e.converter = CoordinateConverter{800};
    h.handle(std::move(e));
    ASSERT_EQ(h.reactor.screens.size(), 2u) << "the shortest list decides";
    // The second screen keeps its frame and scale from the lists but has no space, from the
    // nullopt entry.
    EXPECT_EQ(h.reactor.screens[1], (Screen{kSecond.frame, std::nullopt, 1.0}));
    // Only the screen that shows a managed space is exposed.
    EXPECT_TRUE(h.reactor.layout.layout_mapping.contains(SpaceId(1)));
    // SpaceId(3) belonged only to the third frame, which was cut.
    EXPECT_FALSE(h.reactor.layout.layout_mapping.contains(SpaceId(3)));
    const group_bars::Event::ScreenParametersChanged* params = nullptr;
    auto bars = h.take_group_bars();
    // If several ScreenParametersChanged events came, the last one is checked.
    for (const auto& bar : bars) {
        if (auto* p = bar.get<group_bars::Event::ScreenParametersChanged>()) params = p;
    }
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->spaces.size(), 3u) << "the event's own list";
}

// The group lists the group bars heard, space by space, as their sizes.
std::vector<std::pair<SpaceId, size_t>> group_lists(Harness& h) {
    std::vector<std::pair<SpaceId, size_t>> out;
    // Draining the queue means each call sees only the events since the one before.
    for (const auto& e : h.take_group_bars()) {
        if (auto* g = e.get<group_bars::Event::GroupsUpdated>())
            out.emplace_back(g->space_id, g->groups.size());
    }
    return out;
}

// A space's list goes to the group bars on every pass that finds groups, and once when they are
// gone; passes that find none after none send nothing.
TEST(ReactorScreens, GroupBarsHearOfASpaceWithoutGroupsOnlyOnce) {
    using List = std::vector<std::pair<SpaceId, size_t>>;
    using layout::LayoutCommand;
    TwoScreens h;
    // The probe counts layout passes through kW1; a button release with no drag still runs exactly
    // one.
    h.probe_passes(kW1);
    h.handle(Event::MouseUp{});
    EXPECT_EQ(h.take_probed_passes(kW1), 1u);
    EXPECT_EQ(group_lists(h), List{}) << "no groups before or after";

    h.focus(kW1);
    // Grouping the focused kW1 makes one group on space 1, sent at once by the command's pass.
    h.handle(Event::Command{
        LayoutCommand{LayoutCommand::Group{LayoutCommand::Orientation::Horizontal}}});
    EXPECT_EQ(group_lists(h), (List{{SpaceId(1), 1}}));
    h.handle(Event::MouseUp{});
    EXPECT_EQ(group_lists(h), (List{{SpaceId(1), 1}})) << "every pass that finds groups";

    // Ungrouping sends space 1 with zero groups once; the MouseUp pass after it finds none again
    // and sends nothing.
    h.handle(Event::Command{LayoutCommand{LayoutCommand::Ungroup{}}});
    EXPECT_EQ(group_lists(h), (List{{SpaceId(1), 0}})) << "the bar is closed";
    h.handle(Event::MouseUp{});
    EXPECT_EQ(group_lists(h), List{});
}

// The window-server actor hears of a new display and of a window opened on it from two
// producers; the window may come first.
TEST(ReactorScreens, WindowReportedBeforeItsScreenIsLaidOutOnceTheScreenIsReported) {
    Harness h;
    h.screens({kFirst});
    h.launch(10);
    const CGRect on_second = rect(1100, 100, 300, 200);
    // kW2 lies at x 1100, on a screen not yet known, so nothing is laid out and application 10's
    // requests are cleared.
    h.create_window(kW2, on_second);
    EXPECT_TRUE(h.take_batches().empty()) << "no screen holds it yet";
    h.take_requests(10);

    // The new screen comes with a server record placing kW2 on space 2. The reactor asks
    // application 10 for its visible windows, and the discovery reply lays kW2 out over the whole
    // second screen.
    h.screens({kFirst, kSecond}, {server_info(kW2, on_second, 0, {SpaceId(2)})});
    auto requests = h.take_requests(10);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].get<app::Request::GetVisibleWindows>(), nullptr);
    h.handle(Event::WindowsDiscovered{10, {}, {kW2}});
    auto batch = h.take_batches();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].wid, kW2);
    EXPECT_EQ(batch[0].end_frame, kSecond.frame);
}

// A floating window on the second screen, on its way to a frame there (an animation still running
// when the screens change): the system moves it, or leaves it where no screen is, and the window
// must end where it belongs under the new screens, not at the frame asked for before.
TEST(ReactorScreens, FloatingWindowsAreAskedWhereTheyBelongAfterTheScreensChange) {
    const CGRect asked = rect(1100, 100, 300, 200);
    struct Case {
        const char* name;
        std::vector<Screen> after;
        CGRect listed;  // where the window server shows the window after the change
        std::optional<CGRect> sent;
    };
    // In the second case, the asked frame at x 1100, width 300, is pulled into the first screen, 0
    // to 1000: its right edge meets 1000, so x becomes 1000 - 300 = 700.
    const Case cases[] = {
        {"moved by the system onto the first screen",
         {kFirst},
         rect(100, 100, 300, 200),
         rect(100, 100, 300, 200)},
        {"left where no screen is: within the main screen",
         {kFirst},
         asked,
         rect(700, 100, 300, 200)},
        {"still on its screen: no request", {kFirst, kSecond}, asked, std::nullopt},
    };
    for (const Case& c : cases) {
        Harness h;
        h.screens({kFirst, kSecond});
        h.launch(10);
        h.create_window(kW1, asked);
        h.focus(kW1);
        h.handle(
            Event::Command{layout::LayoutCommand{layout::LayoutCommand::ToggleWindowFloating{}}});
        // This target makes the next pass send the frame asked for, so the window is still on its
        // way there when the screens change.
        h.reactor.pending_restore_frames[kW1] = asked;
        h.reactor.update_layout({}, false, h.now);
        h.take_animation();
        ASSERT_TRUE(h.reactor.layout.floating_windows.contains(kW1)) << c.name;

        // The server record gives the window's frame after the change, per case; the last batch
        // entry for kW1 is what gets compared.
        h.screens(c.after, {server_info(kW1, c.listed)});
        std::optional<CGRect> sent;
        for (const auto& w : h.take_batches()) {
            if (w.wid == kW1) sent = w.end_frame;
        }
        EXPECT_EQ(sent, c.sent) << c.name;
    }
}

TEST(ReactorSpaces, SpaceReportThatDoesNotMatchTheScreensChangesNothing) {
    TwoScreens h;
    h.probe_passes(kW1);
    log::testing::Capture capture;
    // One space for two screens: the lengths differ, so the report is logged and the screens keep
    // their spaces.
    h.handle(Event::SpaceChanged{{SpaceId(7)}, {}, ExposeActive(false)});
    EXPECT_EQ(
        capture.messages(log::Level::Warn),
        std::vector<std::string>{"Ignoring space change event: we have 1 spaces, but 2 screens"});
    EXPECT_EQ(h.reactor.screens[0].space, SpaceId(1));
    EXPECT_EQ(h.take_probed_passes(kW1), 0u) << "no layout pass";
}

TEST(ReactorSpaces, AppliedSpaceChangeDropsInteractiveStateAndAsksForWindows) {
    TwoScreens h;
    // Drag state is set by hand to check what an applied space change clears and what it keeps.
    h.reactor.dragging_window = kW1;
    h.reactor.in_drag = true;
    // Two spaces for two screens are applied: the first screen moves to space 5 and the
    // application is asked for its visible windows.
    h.handle(Event::SpaceChanged{{SpaceId(5), SpaceId(2)}, {}, ExposeActive(false)});
    EXPECT_EQ(h.reactor.screens[0].space, SpaceId(5));
    EXPECT_EQ(h.reactor.dragging_window, std::nullopt);
    EXPECT_TRUE(h.reactor.in_drag) << "only the button's release ends a drag";
    auto requests = h.take_requests(10);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].get<app::Request::GetVisibleWindows>(), nullptr);
}

TEST(ReactorFocus, ActivationOfTheFrontmostApplicationFocusesItsMainWindowOnce) {
    TwoScreens h;
    h.handle(Event::ApplicationGloballyActivated{10});
    // A main window reported before ApplicationActivated sends no status and sets no active
    // screen.
    h.handle(Event::ApplicationMainWindowChanged{10, kW1, app::Quiet::No});
    EXPECT_TRUE(testing::drain(h.status).empty()) << "not active yet";
    EXPECT_EQ(h.reactor.active_screen, std::nullopt);

    h.handle(Event::ApplicationActivated{10, app::Quiet::No});
    EXPECT_EQ(h.reactor.layout.focused_window, kW1);
    // kW1 sits at the origin, so the active screen is index 0 and one status notice goes out.
    EXPECT_EQ(h.reactor.active_screen, 0);
    EXPECT_EQ(testing::drain(h.status).size(), 1u);
    // Again on the same screen: no second notice.
    h.handle(Event::ApplicationActivated{10, app::Quiet::No});
    EXPECT_TRUE(testing::drain(h.status).empty());
}

TEST(ReactorFocus, QuietActivationAndGlobalDeactivationTellTheLayoutManagerNothing) {
    TwoScreens h;
    h.handle(Event::ApplicationMainWindowChanged{10, kW1, app::Quiet::No});
    h.handle(Event::ApplicationGloballyActivated{10});
    // A quiet activation records the main window but leaves the layout manager's focus empty.
    h.handle(Event::ApplicationActivated{10, app::Quiet::Yes});
    EXPECT_EQ(h.reactor.layout.focused_window, std::nullopt);
    EXPECT_EQ(h.reactor.main_window(), kW1);
    h.probe_passes(kW1);

    // Global deactivation clears the frontmost record, yet the layout pass still runs.
    h.handle(Event::ApplicationGloballyDeactivated{10});
    EXPECT_EQ(h.reactor.main_window_tracker.global_frontmost, std::nullopt);
    EXPECT_EQ(h.reactor.layout.focused_window, std::nullopt);
    EXPECT_EQ(h.take_probed_passes(kW1), 1u) << "the layout pass still runs";
}

TEST(ReactorMouse, FocusFollowsMouseOnlyWhileKeyboardFocusIsWithTheMainWindow) {
    TwoScreens h;
    // Application 20 opens window 201 at x 1100, on the second screen, and it becomes visible.
    h.handle(Event::ApplicationLaunched{20, AppInfo{}, h.app(20).handle, true, std::nullopt, {}});
    h.handle(Event::WindowCreated{WindowId{20, 201}, window_info(rect(1100, 0, 100, 100), 201),
                                  MouseState::Up,
                                  server_info(WindowId{20, 201}, rect(1100, 0, 100, 100))});
    h.handle(Event::WindowBecameVisible{WindowId{20, 201}});
    h.focus(kW1);
    h.take_raises();
    log::testing::Capture capture;

    // The move names process 99, not application 10 whose window kW1 has focus, so it is ignored
    // and nothing is raised.
    h.handle(Event::MouseMovedOverWindow{WindowServerId(201), 99});
    EXPECT_TRUE(
        capture.contains(log::Level::Debug, "Ignoring mouse move; keyboard focus is elsewhere"));
    EXPECT_TRUE(h.take_raises().empty());

    // Named with process 10, the move raises window 201 with focus and no cursor warp.
    h.handle(Event::MouseMovedOverWindow{WindowServerId(201), 10});
    auto raises = h.take_raises();
    ASSERT_EQ(raises.size(), 1u);
    const auto& focus = raises[0].get<raise::Event::RaiseRequest>()->request.focus_window;
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->first, (WindowId{20, 201}));
    EXPECT_EQ(focus->second, std::nullopt) << "focus from the mouse never warps the cursor";

    // A window the reactor cannot place: dropped without a line or a layout pass.
    h.probe_passes(kW1);
    // Window-server number 999 matches no known window, so no pass runs.
    h.handle(Event::MouseMovedOverWindow{WindowServerId(999), std::nullopt});
    EXPECT_EQ(h.take_probed_passes(kW1), 0u);
}

TEST(ReactorMouse, ScrollWheelReachesTheLayoutManagerOnlyWithTheOptionKeyAndScrollLayouts) {
    // One screen with one window laid out, its layout passes probed.
    auto desk = [](bool enabled) {
        // Each desk is built from its own config, with scroll layouts on or off, and one window
        // laid out.
        config::Config base;
        base.settings.experimental.scroll.enable = enabled;
        auto h = std::make_unique<Harness>(base);
        h->screens({kFirst}, {server_info(kW1, rect(0, 0, 100, 100))});
        h->launch(10, {{kW1, window_info(rect(0, 0, 100, 100), 101)}});
        h->echo(h->take_batches());
        h->probe_passes(kW1);
        return h;
    };
    for (bool enabled : {false, true}) {
        auto h = desk(enabled);
        // alt_held is the opposite of enabled: scroll off with Option held, then scroll on without
        // it; neither runs a pass.
        h->handle(Event::ScrollWheel{0, 3, /*alt_held=*/!enabled});
        EXPECT_EQ(h->take_probed_passes(kW1), 0u);
    }
    // Enabled and held: the wheel reaches the layout manager and a layout pass follows.
    auto h = desk(true);
    const uint64_t before = h->reactor.layout.generation;
    h->handle(Event::ScrollWheel{0, 3, true});
    // Only both together reach the layout manager: the generation goes up by exactly one and one
    // pass runs.
    EXPECT_EQ(h->reactor.layout.generation, before + 1);
    EXPECT_EQ(h->take_probed_passes(kW1), 1u);
}

TEST(ReactorMouse, MouseUpWithoutADragStillLaysOut) {
    TwoScreens h;
    // A dragging window with no drag under way is still cleared on release.
    h.reactor.dragging_window = kW1;
    h.probe_passes(kW1);
    h.handle(Event::MouseUp{});
    EXPECT_EQ(h.reactor.dragging_window, std::nullopt);
    // The window released is laid out too.
    EXPECT_EQ(h.take_probed_passes(kW1), 1u) << "one pass for both screens";
}

// A frame report reaches the reactor through the window-server actor and the space manager, the
// button's release straight from the event tap: a report read while the button was held can come
// after the release.
TEST(ReactorMouse, ButtonHeldInAReportThatFollowsTheReleaseStartsNoDrag) {
    TwoScreens h;
    const WindowId created{10, 103};
    // Builds kW1's current frame shifted by dx in x and widened by dw.
    auto moved = [&](double dx, double dw) {
        CGRect f = h.window(kW1).frame;
        return rect(f.origin.x + dx, f.origin.y, f.size.width + dw, f.size.height);
    };
    // The press and its release both arrive before the frame reports below, which still say the
    // button is down.
    h.handle(Event::LeftMouseDown{{50, 50}});
    h.handle(Event::MouseUp{});

    // A move reported after the release is laid out at once instead of starting a drag.
    h.user_frame(kW1, moved(30, 0), MouseState::Down);
    EXPECT_FALSE(h.reactor.in_drag);
    auto batch = h.take_batches();
    EXPECT_EQ(batch.size(), 1u) << "laid out at once";
    h.echo(batch);
    h.user_frame(kW1, moved(0, -50), MouseState::Down);
    EXPECT_EQ(h.reactor.dragging_window, std::nullopt);
    h.echo(h.take_batches());
    // A window created under a held button after the release starts no drag either; in the space-9
    // test, created with no release before it, one does.
    h.create_window(created, rect(0, 0, 100, 100), MouseState::Down);
    EXPECT_FALSE(h.reactor.in_drag);
    h.echo(h.take_batches());

    // The next press counts again.
    h.handle(Event::LeftMouseDown{{50, 50}});
    h.user_frame(kW1, moved(30, 0), MouseState::Down);
    EXPECT_TRUE(h.reactor.in_drag);
    EXPECT_TRUE(h.take_batches().empty()) << "the layout waits for the release";
}

TEST(ReactorCommands, LayoutCommandWithoutAMainWindowActsOnTheFirstScreensSpace) {
    // The layout manager draws the tree of the space a command acts on.
    auto acted_on_a_space = [](Harness& h) {
        log::testing::Capture capture;
        h.handle(Event::Command{layout::LayoutCommand{layout::LayoutCommand::NextLayout{}}});
        bool drawn = false;
        // A command acted on a space when any debug line starts with "Tree:"; no error may be
        // logged either way.
        for (const auto& m : capture.messages(log::Level::Debug)) drawn |= m.starts_with("Tree:");
        EXPECT_TRUE(capture.messages(log::Level::Error).empty());
        return drawn;
    };
    TwoScreens h;
    EXPECT_EQ(h.reactor.main_window(), std::nullopt);
    EXPECT_TRUE(acted_on_a_space(h));
    // Without screens there is no space to act on, so nothing is drawn, and still no error.
    Harness no_screens;
    EXPECT_FALSE(acted_on_a_space(no_screens));
}

TEST(ReactorCommands, SerializeWritesTheLayoutStateToStandardOutput) {
    TwoScreens h;
    ::testing::internal::CaptureStdout();
    h.handle(Event::Command{ReactorCommand::Serialize});
    // Output must be exactly the serialized layout followed by one newline.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              h.reactor.layout.serialize_to_string() + "\n");
}

TEST(ReactorWindows, DestroyedUnknownWindowIsStillRemovedFromTheLayout) {
    TwoScreens h;
    log::testing::Capture capture;
    // Index 555 is unknown, so a warning names it, but removal from the layout still goes ahead.
    h.handle(Event::WindowDestroyed{WindowId{10, 555}});
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{
                  "Got destroyed event for unknown window WindowId { pid: 10, idx: 555 }"});
    h.reactor.dragging_window = kW1;
    h.take_animation();
    h.handle(Event::WindowDestroyed{kW1});
    EXPECT_EQ(h.reactor.dragging_window, std::nullopt);
    // The animation manager hears of it first: the window takes no more frames.
    auto told = h.take_animation();
    ASSERT_FALSE(told.empty());
    auto* gone = told[0].get<animation::Message::WindowDestroyed>();
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->wid, kW1);
    // 101 is kW1's window-server number; every table keyed by it or by kW1 must be emptied.
    EXPECT_FALSE(h.reactor.frame_attempts.contains(kW1));
    EXPECT_FALSE(h.reactor.window_ids.contains(WindowServerId(101)));
    EXPECT_FALSE(h.reactor.window_server_info.contains(WindowServerId(101)));
}

// A window manager runs for weeks: applications that launch and quit and windows that open and
// close, hundreds of times, leave the reactor's tables, and the live heap, where the first ones
// left them. Each cycle also has a window list taken before a close come after it.
TEST(ReactorWindows, ApplicationsAndWindowsThatGoLeaveNothingBehind) {
    TwoScreens h;
    const WindowServerInfo kept = server_info(kW1, rect(0, 0, 100, 100));
    // Each cycle uses fresh ids: for i = 3, process 1003 with windows 10006 and 10007.
    auto cycle = [&](uint32_t i) {
        const int32_t pid = 1000 + static_cast<int32_t>(i);
        const WindowId first{pid, 10'000 + 2 * i};
        const WindowId second{pid, 10'001 + 2 * i};
        h.launch(pid, {{first, window_info(rect(200, 0, 300, 300), first.idx)}});
        h.create_window(second, rect(500, 0, 300, 300));
        const auto both = Harness::windows_on_screen(
            {kept, server_info(first, rect(200, 0, 300, 300)),
             server_info(second, rect(500, 0, 300, 300))});
        h.handle(Event::WindowsOnScreenUpdated{pid, both});
        h.handle(Event::WindowDestroyed{second});
        // The same list again still names the closed window, as a list read before the close
        // would.
        h.handle(Event::WindowsOnScreenUpdated{pid, both});  // taken before the close
        h.handle(Event::ApplicationTerminated{pid});
        h.handle(Event::ApplicationThreadTerminated{pid});
        // A full list with only kW1 left, after both the application and its thread are gone.
        h.handle(Event::WindowsOnScreenUpdated{std::nullopt, Harness::windows_on_screen({kept})});
        h.echo(h.take_batches());
        h.take_raises();
        h.take_group_bars();
        // The harness keeps its own record of each application; erasing it keeps the harness from
        // growing.
        h.apps.erase(pid);
    };
    auto tables = [&] {
        const Reactor& r = h.reactor;
        return std::vector<size_t>{r.apps.size(),         r.windows.size(),
                                   r.window_ids.size(),   r.window_server_info.size(),
                                   r.frame_attempts.size(), r.visible_window_ids.size()};
    };
    // The first cycles grow what is kept at its high-water mark (table buckets, working lists).
    for (uint32_t i = 0; i < 50; ++i) cycle(i);
    const auto first_tables = tables();
    const size_t first_heap = posix::live_heap_bytes();
    for (uint32_t i = 50; i < 450; ++i) cycle(i);
    EXPECT_EQ(tables(), first_tables);
    // 4096 bytes of slack: 400 more cycles may not grow the heap beyond that.
    EXPECT_LE(posix::live_heap_bytes(), first_heap + 4096)
        << "after 400 more cycles, from " << first_heap;
}

// An application that quits or dies while its windows go ends its thread before the window
// server's reports of the windows reach it: the records must not outlive the process.
TEST(ReactorWindows, TheEndOfAnApplicationsThreadDropsItsWindows) {
    TwoScreens h;
    h.launch(20, {{WindowId{20, 201}, window_info(rect(500, 0, 100, 100), 201)}});
    h.take_animation();
    h.reactor.dragging_window = kW1;
    // The end of application 10's thread drops kW1, its frame attempts and the drag, and the
    // animation manager is told first.
    h.handle(Event::ApplicationThreadTerminated{10});
    EXPECT_FALSE(h.reactor.windows.contains(kW1));
    EXPECT_FALSE(h.reactor.frame_attempts.contains(kW1));
    EXPECT_EQ(h.reactor.dragging_window, std::nullopt);
    EXPECT_TRUE(h.reactor.windows.contains(WindowId(20, 201))) << "another application's";
    auto told = h.take_animation();
    ASSERT_FALSE(told.empty());
    auto* gone = told[0].get<animation::Message::WindowDestroyed>();
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->wid, kW1);
}

TEST(ReactorWindows, WindowTheServerListsOnAnotherSpaceIsNotLaidOut) {
    TwoScreens h;
    // Created under a held button, the window sets in_drag; the server lists it on space 9, which
    // no screen shows.
    h.handle(Event::WindowCreated{kW2, window_info(rect(0, 0, 100, 100), 102), MouseState::Down,
                                  server_info(kW2, rect(0, 0, 100, 100), 0, {SpaceId(9)})});
    EXPECT_TRUE(h.reactor.in_drag) << "created under a held button";
    // Clearing the drag by hand means the empty batch below comes from space 9, not from a layout
    // waiting for a release.
    h.reactor.in_drag = false;
    h.handle(Event::WindowBecameVisible{kW2});
    EXPECT_TRUE(h.take_batches().empty());
}

TEST(ReactorWindows, RaiseResultsAreForwardedToTheRaiseManager) {
    TwoScreens h;
    // Each raise result is passed on as its own event, in the order received, with its sequence or
    // windows.
    h.handle(Event::RaiseCompleted{kW1, 4});
    h.handle(Event::RaiseRequestFailed{{kW1}, 5, app::Quiet::Yes});
    h.handle(Event::RaiseTimeout{6});
    auto raises = h.take_raises();
    ASSERT_EQ(raises.size(), 3u);
    EXPECT_EQ(raises[0].get<raise::Event::RaiseCompleted>()->sequence_id, 4u);
    EXPECT_EQ(raises[1].get<raise::Event::RaiseFailed>()->windows, std::vector<WindowId>{kW1});
    EXPECT_EQ(raises[2].get<raise::Event::RaiseTimeout>()->sequence_id, 6u);
}

TEST(ReactorDiscovery, ReportedWindowsGetFreshRecordsAndOnlyVisibleOnesAreLaidOut) {
    Harness h;
    h.screens({kFirst, kSecond}, {server_info(WindowId{10, 10}, rect(0, 0, 100, 100))});
    const WindowId a{10, 10};
    // b has the synthetic bit and no window-server number, so it is recorded but has nothing to be
    // found by on screen.
    const WindowId b{10, WindowId::kSyntheticBit | 1};
    h.launch(10,
             {{a, window_info(rect(0, 0, 100, 100), 10)}, {b, window_info(rect(0, 0, 50, 50))}});
    EXPECT_EQ(h.reactor.window_ids.at(WindowServerId(10)), a);
    EXPECT_TRUE(h.reactor.windows.contains(b));
    auto batch = h.take_batches();
    ASSERT_EQ(batch.size(), 1u);
    // Only a, which the server lists, gets a frame.
    EXPECT_EQ(batch[0].wid, a);

    // Reported again: a fresh record, its transaction number starting over.
    h.handle(Event::WindowsDiscovered{10, {{a, window_info(rect(5, 5, 60, 60), 10)}}, {}});
    EXPECT_EQ(h.window(a).last_sent_txid, TransactionId(1)) << "laid out again at once";
    EXPECT_EQ(h.take_batches().at(0).start_frame, rect(5, 5, 60, 60));
}

TEST(ReactorDiscovery, CompleteWindowListSetsFramesOfNormalLayerWindowsOnly) {
    TwoScreens h;
    h.handle(Event::WindowsOnScreenUpdated{
        std::nullopt, Harness::windows_on_screen({server_info(kW1, rect(7, 7, 70, 70), 25)})});
    EXPECT_NE(h.window(kW1).frame, rect(7, 7, 70, 70));
    EXPECT_EQ(h.reactor.window_server_info.at(WindowServerId(101)).layer, 25);
    h.handle(Event::WindowsOnScreenUpdated{
        std::nullopt, Harness::windows_on_screen({server_info(kW1, rect(7, 7, 70, 70))})});
    // A default-layer record of the same window counts as visible.
    EXPECT_EQ(h.reactor.visible_window_ids.size(), 1u);
}

TEST(ReactorFrames, SnappingAndTheTolerance) {
    struct Case {
        const char* name;
        CGRect known;
        CGRect target;
        double scale;
        std::optional<CGRect> sent;
    };
    // Edges are snapped, not sizes. At scale 1, x 10.3 rounds to 10 and the right edge 310.7 to
    // 311, giving width 301. At scale 2 the steps are halves: 10.5 and 310.5, giving 300.
    const Case cases[] = {
        {"scale 2", rect(0, 0, 1, 1), rect(10.3, 20, 300.4, 200), 2.0, rect(10.5, 20, 300, 200)},
        {"scale 1", rect(0, 0, 1, 1), rect(10.3, 20, 300.4, 200), 1.0, rect(10, 20, 301, 200)},
        {"halves away from zero", rect(0, 0, 1, 1), rect(-0.5, 0.5, 1, 1), 1.0, rect(-1, 1, 2, 1)},
        {"0.09 off everywhere", rect(10.09, 20.09, 300.09, 200.09), rect(10, 20, 300, 200), 1.0,
         std::nullopt},
        {"0.1 off once, exactly", rect(0.1, 20, 300, 200), rect(0, 20, 300, 200), 1.0,
         rect(0, 20, 300, 200)},
    };
    for (const Case& c : cases) {
        Harness h;
        // A screen from -100 to 1900 holds every case's frame, so snapping alone decides.
        h.screens({Screen{rect(-100, -100, 2000, 2000), SpaceId(1), c.scale}});
        h.launch(10);
        h.reactor.windows.emplace(kW1, WindowState::from(window_info(c.known)));
        h.reactor.pending_restore_frames[kW1] = c.target;
        h.reactor.update_layout({}, false, h.now);
        auto batch = h.take_batches();
        if (!c.sent) {
            EXPECT_TRUE(batch.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(batch.size(), 1u) << c.name;
        EXPECT_EQ(batch[0].end_frame, *c.sent) << c.name;
    }
}

// A floating window's kept frame comes back when it floats again; kept under other screens, it may
// lie where no screen is now, and then comes back within the screen that shows the window.
TEST(ReactorFrames, AKeptFrameOnNoScreenComesBackWithinTheWindowsScreen) {
    struct Case {
        const char* name;
        CGRect kept;
        CGRect window;  // where the window is shown now
        CGRect sent;
    };
    // Second case: the kept x 2100 lies past the second screen's right edge at 2000, so x becomes
    // 2000 - 300 = 1700. Third: the window is on no screen either, so the main screen gives x 0
    // and y 800 - 200 = 600.
    const Case cases[] = {
        {"on a screen: as kept", rect(1100, 100, 300, 200), rect(0, 0, 100, 100),
         rect(1100, 100, 300, 200)},
        {"on none: within the window's screen", rect(2100, 100, 300, 200), rect(1200, 0, 100, 100),
         rect(1700, 100, 300, 200)},
        {"on none, nor the window: within the main screen", rect(-900, 700, 300, 200),
         rect(-500, 0, 100, 100), rect(0, 600, 300, 200)},
    };
    for (const Case& c : cases) {
        TwoScreens h;
        h.reactor.windows.at(kW1).frame = c.window;
        h.reactor.pending_restore_frames[kW1] = c.kept;
        h.reactor.update_layout({}, false, h.now);
        auto batch = h.take_batches();
        ASSERT_EQ(batch.size(), 1u) << c.name;
        EXPECT_EQ(batch[0].end_frame, c.sent) << c.name;
    }
}

// Gaps that leave a display's windows no room are told once for that display, not on every
// pass, and again only when the gaps or the displays change; a display without windows is left
// out.
TEST(ReactorFrames, GapsThatLeaveNoRoomAreToldOncePerDisplay) {
    auto gaps = [](double outer, double inner) {
        config::Config c;
        c.settings.outer_gap = outer;
        c.settings.inner_gap = inner;
        return std::make_shared<const config::Config>(c);
    };
    // An outer gap of 500 on each side of a 1000-wide screen leaves 0 width.
    Harness h(gaps(500, 0));
    log::testing::Capture capture;
    auto warned = [&] {
        std::vector<std::string> out;
        for (const auto& m : capture.messages(log::Level::Warn)) {
            if (m.starts_with("The gaps leave")) out.push_back(m);
        }
        return out;
    };
    const std::string first = "The gaps leave the windows on display 1 no room";
    const std::string second = "The gaps leave the windows on display 2 no room";
    const WindowId other{20, 201};
    h.screens({kFirst, kSecond}, {server_info(kW1, rect(0, 0, 100, 100)),
                                  server_info(other, rect(1100, 0, 100, 100))});
    EXPECT_THAT(warned(), ::testing::IsEmpty()) << "no windows yet";
    h.launch(10, {{kW1, window_info(rect(0, 0, 100, 100), 101)}});
    // Three passes over the same display and gaps give one warning.
    for (int pass = 0; pass < 3; ++pass) h.reactor.update_layout({}, false, h.now);
    EXPECT_THAT(warned(), ::testing::ElementsAre(first));

    h.launch(20, {{other, window_info(rect(1100, 0, 100, 100), 201)}});
    h.reactor.update_layout({}, false, h.now);
    EXPECT_THAT(warned(), ::testing::ElementsAre(first, second));
    // The last window on a display replaced by another: the same display, the same gaps.
    h.handle(Event::WindowDestroyed{other});
    h.reactor.update_layout({}, false, h.now);
    h.create_window(WindowId{20, 202}, rect(1100, 0, 100, 100));
    h.reactor.update_layout({}, false, h.now);
    // Display 2 still has exactly one window to lay out when the warnings are counted.
    ASSERT_EQ(h.reactor.layout.calculate_layout(SpaceId(2), kSecond.frame, {}, h.now).size(), 1u);
    EXPECT_THAT(warned(), ::testing::ElementsAre(first, second));

    const auto events = capture.events(log::Level::Warn);
    ASSERT_FALSE(events.empty());
    // The last warning carries the display number, its frame and the outer gap as fields.
    EXPECT_THAT(events.back().fields,
                ::testing::IsSupersetOf({log::Field{"display", "2"},
                                         log::Field{"frame", fmt::format("{}", kSecond.frame)},
                                         log::Field{"outer_gap", "500"}}));

    // A gap that leaves room again warns of nothing new. A later outer gap of 5000 warns for both
    // displays from the config change alone, before any pass of the test's own.
    h.handle(Event::ConfigChanged{gaps(0, -10)});
    h.reactor.update_layout({}, false, h.now);
    EXPECT_EQ(warned().size(), 2u) << "room again";
    h.handle(Event::ConfigChanged{gaps(5000, 0)});
    EXPECT_EQ(warned().size(), 4u) << "both again";
    h.handle(Event::ConfigChanged{gaps(0, 5000)});
    h.reactor.update_layout({}, false, h.now);
    EXPECT_EQ(warned().size(), 4u) << "one window on each display: no gap between windows";
}

TEST(ReactorFrames, WithoutAnAnimationManagerFramesGoStraightToTheApplication) {
    for (bool closed : {false, true}) {
        TwoScreens h;
        log::testing::Capture capture;
        if (closed) {
            // The sender of a channel whose other end is dropped at once: sending fails and an
            // error is logged, while a reset sender logs nothing.
            h.reactor.animation_tx = actor::channel<animation::Message>().first;
        } else {
            h.reactor.animation_tx.reset();
        }
        h.reactor.pending_restore_frames[kW1] = rect(0, 0, 300, 300);
        h.reactor.update_layout({}, false, h.now);
        auto requests = h.take_requests(10);
        ASSERT_EQ(requests.size(), 1u);
        auto* set = requests[0].get<app::Request::SetWindowFrame>();
        ASSERT_NE(set, nullptr);
        // Transaction 2: the setup's first layout already used 1 for kW1.
        EXPECT_EQ(set->txid, TransactionId(2));
        EXPECT_EQ(capture.contains(log::Level::Error, "Animation manager exited unexpectedly"),
                  closed);
    }
}

// A layout pass runs in a span that names its new windows, whether it animates and its time;
// the lines within carry it.
TEST(ReactorFrames, TheLayoutPassIsASpanWithItsArguments) {
    TwoScreens h;
    log::testing::Capture capture;
    // Index 2147483648 is 2^31 and pid -1 is negative, so the span shows both printed as numbers
    // in full.
    h.reactor.update_layout({kW1, WindowId{-1, 2147483648u}}, true, h.now);
    log::Span pass;
    for (const auto& record : capture.records()) {
        const log::SpanData* span = record.span.data();
        if (span && span->name == "update_layout") pass = record.span;
    }
    ASSERT_TRUE(pass);
    EXPECT_EQ(
        pass.data()->fields,
        (log::Fields{
            {"new_wids", "[WindowId { pid: 10, idx: 101 }, WindowId { pid: -1, idx: 2147483648 }]"},
            {"skip_anim", "true"},
            {"now", fmt::format("{}", h.now.time_since_epoch().count())}}));
}

TEST(ReactorRecording, EveryHandledEventIsRecordedFirstEvenWhenItsHandlingEndsEarly) {
    host::testing::TempDir dir;
    auto path = (dir / "events.txt").string();
    TwoScreens h;
    h.reactor.record = std::move(*replay::Record::open(path));
    // A frame report with a transaction number never sent ends its handling early, yet it is
    // recorded before the raise time-out that follows.
    h.handle(Event::WindowFrameChanged{kW1, rect(0, 0, 1, 1), TransactionId(9), Requested(false),
                                       MouseState::Up});  // stale: ends early
    h.handle(Event::RaiseTimeout{3});
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(
        text.str(),
        "WindowFrameChanged((pid:10,idx:101),(origin:(x:0.0,y:0.0),size:(width:1.0,height:1.0)),"
        "(9),(false),Some(Up))\nRaiseTimeout(sequence_id:3)\n");
}

TEST(ReactorLogging, FrameReportsAndMouseButtonEventsAreLoggedAtTrace) {
    TwoScreens h;
    log::testing::Capture capture;
    h.handle(Event::MouseUp{});
    h.handle(Event::LeftMouseDown{CGPoint{1, 1}});
    h.handle(Event::LeftMouseDragged{CGPoint{2, 2}});
    h.handle(Event::WindowFrameChanged{kW1, rect(0, 0, 1, 1), TransactionId(9), Requested(false),
                                       MouseState::Up});
    h.handle(Event::RaiseTimeout{3});
    std::vector<std::pair<log::Level, std::string>> events;
    for (const auto& r : capture.records()) {
        if (r.message == "Event") events.emplace_back(r.level, r.fields.at(0).value);
    }
    // Five events logged: mouse buttons and frame reports at trace, the raise time-out at debug.
    ASSERT_EQ(events.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(events[i].first, log::Level::Trace) << events[i].second;
    EXPECT_EQ(events[4],
              (std::pair{log::Level::Debug, std::string("RaiseTimeout { sequence_id: 3 }")}));
}

TEST(ReactorLayoutManager, EchoesAndStaleReportsLeaveTheChangeCounterAlone) {
    // The saver reads an unchanged counter as nothing to save.
    TwoScreens h;
    const uint64_t before = h.reactor.layout.generation;
    const WindowState& w = h.window(kW1);
    // Echoes of the reactor's own last frame and stale reports must not touch the counter, or
    // every echo would trigger a save.
    h.handle(
        Event::WindowFrameChanged{kW1, w.frame, w.last_sent_txid, Requested(true), std::nullopt});
    h.handle(Event::WindowFrameChanged{kW1, rect(1, 1, 1, 1), TransactionId(77), Requested(false),
                                       MouseState::Up});
    h.handle(Event::LeftMouseDragged{CGPoint{5, 5}});  // no interactive state: nothing changes
    EXPECT_EQ(h.reactor.layout.generation, before);
    // A layout command changes the layout, so the counter goes up by exactly one.
    h.handle(Event::Command{layout::LayoutCommand{layout::LayoutCommand::Balance{}}});
    EXPECT_EQ(h.reactor.layout.generation, before + 1);
}

TEST(ReactorSaveAndExit, WithoutASaverTheProcessEndsWithStatusZero) {
    // With no saver, SaveAndExit ends the process at once with status zero, checked in a child
    // process.
    EXPECT_EXIT(
        {
            Harness h;
            h.handle(Event::SaveAndExit{space_manager::SpaceState{}});
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavro::actor::reactor
