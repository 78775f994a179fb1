/*
 * Exercises the mouse actor against the host testing Driver, which simulates displays, apps,
 * windows, cursor calls and injected faults and keeps a journal of effects. Most tests build a
 * Mouse with make(), feed it synthetic events through on_event and requests through on_request.
 * They then read what reached the reactor with sent() and what reached the platform with
 * cursor_effects() or the driver's counters. The last two tests start Mouse::run instead, so
 * events arrive through the real event tap and requests through a queue. Mouse::state() exposes
 * the hide count and the window under the cursor for checks.
 */
#include "actor/mouse/mouse.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/actor/main_thread.h"
#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "config/config.h"
#include "host/input.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::mouse {
namespace {

using host::EffectKind;

// All three settings default to on, so make() with no argument tests the fully enabled actor.
struct Settings {
    bool focus_follows_mouse = true;
    bool mouse_follows_focus = true;
    bool mouse_hides_on_focus = true;
};

// Starts from the default configuration so only these three settings vary between tests.
SharedConfig config_with(Settings s) {
    auto config = config::Config::default_config();
    config.settings.focus_follows_mouse = s.focus_follows_mouse;
    config.settings.mouse_follows_focus = s.mouse_follows_focus;
    config.settings.mouse_hides_on_focus = s.mouse_hides_on_focus;
    return std::make_shared<const config::Config>(std::move(config));
}

class MouseTest : public ::testing::Test {
protected:
    // One 1440×900 display and two apps, the editor with pid 500 and the viewer with pid 600; the
    // pids show up in MouseMovedOverWindow reports.
    MouseTest() {
        d.add_display({{0, 0}, {1440, 900}});
        editor = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
        viewer = d.launch_app({.pid = 600, .name = "Viewer"});
        d.pump();
    }

    // emplace replaces any earlier Mouse, so a test can rebuild the actor with other settings and
    // a fresh State while keeping the driver and channel.
    void make(Settings s = {}) { mouse.emplace(reactor_tx, config_with(s)); }

    void event(uint32_t type, CGPoint at, int64_t axis1 = 0, int64_t axis2 = 0,
               uint64_t flags = 0) {
        // The event's two integer fields carry axis1 and axis2 so scroll cases can set both
        // deltas, which the actor reads back through CGEvent.
        host::InputEvent e{type, at, {{11, axis1}, {12, axis2}}, flags};
        mouse->on_event(type, sys::event::CGEvent(e));
    }
    void move(CGPoint at) { event(host::input::kMouseMoved, at); }
    // The screens as the space manager reports them: below a 25-point menu bar.
    void report_screens() {
        // Until this request the actor has no frames or converter it can use, so moves find no
        // window.
        mouse->on_request(Request::ScreenParametersChanged{{{{0, 25}, {1440, 875}}}, {900}});
    }

    // Drains everything queued to the reactor, so each call returns only what was sent since the
    // last one; tests also call it just to discard.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        while (auto e = reactor_rx.try_recv()) out.push_back(fmt::format("{}", e->message));
        return out;
    }
    // Connection-property effects are filtered out, leaving only cursor calls; the journal is
    // cleared so the next call starts fresh.
    std::vector<EffectKind> cursor_effects() {
        std::vector<EffectKind> out;
        for (const auto& e : d.journal())
            if (e.kind != EffectKind::ConnectionProperty) out.push_back(e.kind);
        d.clear_journal();
        return out;
    }
    // Returns the window server's number for the new window, which is the id that
    // MouseMovedOverWindow reports.
    uint32_t window(host::testing::AppRef app, CGRect frame, int32_t layer = 0) {
        return *d.window_number(d.create_window(app, {.frame = frame, .layer = layer}));
    }

    host::testing::Driver d;
    host::testing::AppRef editor, viewer;
    // The two reference members below bind to this pair, so it must be declared before them.
    std::pair<Sender<reactor::Event>, Receiver<reactor::Event>> ends = channel<reactor::Event>();
    Sender<reactor::Event>& reactor_tx = ends.first;
    Receiver<reactor::Event>& reactor_rx = ends.second;
    std::optional<Mouse> mouse;
};

TEST_F(MouseTest, ButtonsDragsAndScrollsBecomeReactorEvents) {
    make();
    struct Case {
        const char* what;
        uint32_t type;
        int64_t axis1, axis2;
        uint64_t flags;
        std::vector<std::string> sent;
    };
    const CGPoint at{300.5, 40};
    const std::string point = fmt::format("{}", at);
    // Each case sends one event and expects exactly these reactor events, an empty list meaning
    // the event is dropped; a scroll with no deltas sends nothing even with the option flag.
    const std::vector<Case> cases = {
        {"left down", host::input::kLeftMouseDown, 0, 0, 0, {"LeftMouseDown(" + point + ")"}},
        {"left dragged",
         host::input::kLeftMouseDragged,
         0,
         0,
         0,
         {"LeftMouseDragged(" + point + ")"}},
        {"left up", host::input::kLeftMouseUp, 0, 0, 0, {"MouseUp"}},
        {"right down", host::input::kRightMouseDown, 0, 0, 0, {}},
        {"right dragged", host::input::kRightMouseDragged, 0, 0, 0, {}},
        {"right up", host::input::kRightMouseUp, 0, 0, 0, {}},
        // Axis 2 is horizontal, axis 1 vertical.
        {"scroll",
         host::input::kScrollWheel,
         3,
         -7,
         0,
         {"ScrollWheel { delta_x: -7.0, delta_y: 3.0, alt_held: false }"}},
        {"scroll with option",
         host::input::kScrollWheel,
         0,
         2,
         1u << 19,
         {"ScrollWheel { delta_x: 2.0, delta_y: 0.0, alt_held: true }"}},
        {"scroll with other modifiers",
         host::input::kScrollWheel,
         -1,
         0,
         (1u << 20) | (1u << 18),
         {"ScrollWheel { delta_x: 0.0, delta_y: -1.0, alt_held: false }"}},
        {"scroll without deltas", host::input::kScrollWheel, 0, 0, 1u << 19, {}},
        {"a type of the tap's own", 0xFFFFFFFE, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        event(c.type, at, c.axis1, c.axis2, c.flags);
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(MouseTest, WarpsHideTheCursorOnceAndMouseActivityOtherThanScrollingShowsIt) {
    make();
    mouse->on_request(Request::Warp{{700, 450}});
    mouse->on_request(Request::Warp{{100, 100}});
    // One hide between the two warps: the second warp finds the cursor already hidden.
    EXPECT_EQ(cursor_effects(),
              (std::vector<EffectKind>{EffectKind::WarpCursor, EffectKind::HideCursor,
                                       EffectKind::WarpCursor}));
    EXPECT_EQ(d.mouse_position(), (CGPoint{100, 100}));
    EXPECT_EQ(mouse->state().hidden_count, 1u);

    // An application activated meanwhile: hidden once more, so one show undoes both.
    mouse->on_request(Request::EnforceHidden{});
    EXPECT_EQ(mouse->state().hidden_count, 2u);
    // A scroll is the one event that leaves a hidden cursor hidden.
    event(host::input::kScrollWheel, {}, 4, 0);
    EXPECT_EQ(mouse->state().hidden_count, 2u);
    // Discards the scroll's report and the journal so the next checks see only the right click's
    // effects.
    sent();
    cursor_effects();

    // A right click shows it (as often as it was hidden) and reports nothing.
    event(host::input::kRightMouseDown, {});
    EXPECT_EQ(cursor_effects(),
              (std::vector<EffectKind>{EffectKind::ShowCursor, EffectKind::ShowCursor}));
    // The driver's own hide count back at zero shows both shows balanced both hides.
    EXPECT_EQ(d.cursor_hide_count(), 0u);
    EXPECT_EQ(mouse->state().hidden_count, 0u);
    EXPECT_TRUE(sent().empty());

    // Shown, EnforceHidden does nothing and activity shows nothing.
    mouse->on_request(Request::EnforceHidden{});
    move({5, 5});
    EXPECT_TRUE(cursor_effects().empty());
}

TEST_F(MouseTest, OnlyAWarpWithBothCursorSettingsOnHidesTheCursor) {
    struct Case {
        bool follows, hides, hidden;
    };
    // Only follows and hides both on leads to a hide; hidden_count and the driver's count must
    // agree in every case.
    for (auto c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                   Case{false, false, false}}) {
        SCOPED_TRACE(fmt::format("follows {} hides {}", c.follows, c.hides));
        make({.mouse_follows_focus = c.follows, .mouse_hides_on_focus = c.hides});
        mouse->on_request(Request::Warp{{10, 10}});
        EXPECT_EQ(mouse->state().hidden_count, c.hidden ? 1u : 0u);
        EXPECT_EQ(d.cursor_hide_count(), c.hidden ? 1u : 0u);
        // Releasing the left button shows the cursor, returning the driver's count to zero before
        // the next case rebuilds the actor.
        event(host::input::kLeftMouseUp, {});
        EXPECT_EQ(d.cursor_hide_count(), 0u);
        sent();
    }
}

TEST_F(MouseTest, RefusedCursorCallsAreLoggedAndTheCountStillFollowsTheRules) {
    make();
    log::testing::Capture capture;
    // The warp fails with -1 and the first hide with 1003; both are only logged.
    d.inject(host::Fault::WarpCursor, -1);
    d.inject(host::Fault::HideCursor, 1003);
    mouse->on_request(Request::Warp{{10, 10}});
    mouse->on_request(Request::EnforceHidden{});
    // Both hides are counted: the refused one after the warp and the one from EnforceHidden.
    EXPECT_EQ(mouse->state().hidden_count, 2u);
    d.inject(host::Fault::ShowCursor, 1004, 2);
    event(host::input::kLeftMouseDown, {});
    // The count clears although both shows were refused with 1004.
    EXPECT_EQ(mouse->state().hidden_count, 0u);
    EXPECT_EQ(
        capture.messages(log::Level::Warn),
        (std::vector<std::string>{"Failed to warp mouse: -1", "Failed to hide mouse: 1003",
                                  "Failed to show mouse: 1004", "Failed to show mouse: 1004"}));
    // The warp went on to hide the cursor, and the second hide reached the platform.
    EXPECT_EQ(d.cursor_hide_count(), 1u);
}

TEST_F(MouseTest, FocusFollowsMouseReportsEnteringANormalWindowOnce) {
    make();
    uint32_t a = window(editor, {{0, 25}, {700, 875}});
    uint32_t b = window(viewer, {{700, 25}, {740, 875}});
    d.activate_app(editor);
    d.pump();

    // Before the first screen report the window under the cursor is unknown.
    move({100, 100});
    EXPECT_TRUE(sent().empty());

    report_screens();
    move({100, 100});
    // Staying inside a sends nothing; moving onto b reports pid 500, the process with key focus,
    // not b's owner.
    move({200, 300});
    move({800, 300});
    // With the key-focus lookup failing, the next report carries None instead of a pid.
    d.inject(host::Fault::KeyFocusProcess, -600);
    move({100, 300});
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          fmt::format("MouseMovedOverWindow(WindowServerId({}), Some(500))", a),
                          fmt::format("MouseMovedOverWindow(WindowServerId({}), Some(500))", b),
                          fmt::format("MouseMovedOverWindow(WindowServerId({}), None)", a)}));

    // Off the windows (nothing there), then back.
    move({100, 10});
    // No window lies under the menu bar strip here, so state holds no window at the lowest level
    // and nothing is sent.
    EXPECT_EQ(mouse->state().above_window, std::nullopt);
    EXPECT_EQ(mouse->state().above_window_level, kUnknownLevel);
    move({800, 300});
    // Coming from the unknown level, the move onto b is reported.
    EXPECT_EQ(sent().size(), 1u);

    // A new actor with focus_follows_mouse off ignores moves even after a screen report.
    make({.focus_follows_mouse = false});
    report_screens();
    move({100, 300});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(mouse->state().above_window, std::nullopt);
}

TEST_F(MouseTest, LayerRulesDecideWhichWindowChangesAreReported) {
    make();
    report_screens();
    // Menu bar at layer 24 along the top and pop-up at 101; the window below loses its layer
    // entry, so its level stays unknown.
    uint32_t menu_bar = window(viewer, {{0, 0}, {1440, 25}}, 24);
    uint32_t a = window(editor, {{0, 25}, {700, 875}});
    uint32_t pop_up = window(viewer, {{300, 300}, {100, 100}}, 101);
    auto undescribed = d.create_window(viewer, {.frame = {{1200, 300}, {100, 100}}});
    d.set_list_field(undescribed, "kCGWindowLayer", host::Value());  // an incomplete entry
    uint32_t unknown = *d.window_number(undescribed);
    uint32_t b = window(viewer, {{700, 600}, {740, 300}});
    d.pump();
    // No application is in front: the reports name no key-focus process.
    auto over = [](uint32_t n) {
        return fmt::format("MouseMovedOverWindow(WindowServerId({}), None)", n);
    };

    // Each step is one move, and sent, above and level must hold after it; every step depends on
    // the state the previous one left.
    struct Step {
        const char* what;
        CGPoint at;
        std::vector<std::string> sent;
        std::optional<uint32_t> above;
        int64_t level;
    };
    // Layer 24 counts as normal, so entering the menu bar is reported. The top-edge step is held
    // on the menu bar. The pop-up at 101 fails the new-layer test, and leaving it fails the
    // old-layer test.
    const std::vector<Step> steps = {
        {"onto the menu bar", {100, 10}, {over(menu_bar)}, menu_bar, 24},
        {"from the menu bar onto the screen's top edge", {100, 25.5}, {}, menu_bar, 24},
        {"below the edge, against the menu bar", {100, 200}, {over(a)}, a, 0},
        {"a pop-up menu is recorded, not reported", {350, 350}, {}, pop_up, 101},
        {"nothing is reported coming from a pop-up", {100, 200}, {}, a, 0},
        {"a window the server does not describe", {1250, 350}, {}, unknown, kUnknownLevel},
        {"from an unknown level onto a normal window", {100, 200}, {over(a)}, a, 0},
        {"onto the top edge from a normal window", {800, 25.5}, {}, std::nullopt, kUnknownLevel},
        {"and on to another window", {800, 700}, {over(b)}, b, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        move(s.at);
        EXPECT_EQ(sent(), s.sent);
        EXPECT_EQ(mouse->state().above_window,
                  s.above ? std::optional(WindowServerId(*s.above)) : std::nullopt);
        EXPECT_EQ(mouse->state().above_window_level, s.level);
    }
}

TEST_F(MouseTest, MouseHidingInTheBackgroundIsAllowedWhenConfiguredAndNeverUndone) {
    make({.mouse_hides_on_focus = false});
    mouse->apply_config();
    // With the setting off, apply_config returns before asking the platform, so the property is
    // never set.
    EXPECT_FALSE(d.connection_property("SetsCursorInBackground"));

    log::testing::Capture capture;
    // The connection-property call fails with 1000, so this update only logs the error.
    d.inject(host::Fault::ConnectionProperty, 1000);
    mouse->on_request(Request::ConfigUpdated{config_with({})});
    EXPECT_EQ(capture.messages(log::Level::Error),
              std::vector<std::string>{"Could not enable mouse hiding: 1000. mouse_hides_on_focus "
                                       "will have no effect."});
    // The same update without the fault now sets the property.
    mouse->on_request(Request::ConfigUpdated{config_with({})});
    EXPECT_EQ(d.connection_property("SetsCursorInBackground"), host::Value::boolean(true));
    // Turning the setting off leaves the property as it was.
    mouse->on_request(Request::ConfigUpdated{config_with({.mouse_hides_on_focus = false})});
    EXPECT_EQ(d.connection_property("SetsCursorInBackground"), host::Value::boolean(true));
}

TEST_F(MouseTest, TheRunningActorTapsTheMainRunLoopAndDropsTheTapWhenItsQueueCloses) {
    uint32_t a = window(editor, {{0, 25}, {700, 875}});
    d.activate_app(editor);
    auto [tx, rx] = channel<Request>();
    // run installs the tap and applies the configuration before handing back the task, so the
    // property is already set below.
    auto task = Mouse::run(Mouse(reactor_tx, config_with({})), std::move(rx));
    // Configured at once.
    EXPECT_EQ(d.connection_property("SetsCursorInBackground"), host::Value::boolean(true));
    // Screens are reported first so the later move can find window a.
    tx.send(Request::ScreenParametersChanged{{{{0, 25}, {1440, 875}}}, {900}});
    tx.send(Request::Warp{{350, 450}});
    std::vector<std::string> got;
    bool moved = false;
    auto done = [&] {
        for (auto& e : sent()) got.push_back(e);
        // Once the warp has hidden the cursor, both requests are handled: the user takes over.
        if (!moved && d.cursor_hide_count() == 1) {
            moved = true;
            d.move_mouse({100, 100});
            d.left_mouse_down({100, 100});
            d.left_mouse_dragged({120, 110});
            d.left_mouse_up({120, 110});
            // A scroll with no deltas sends nothing, so the four expected events are the move's
            // report and the three left-button events.
            d.scroll(0, 0);
        }
        return got.size() >= 4;
    };
    ASSERT_TRUE(testing::run_until(std::move(task), done));
    EXPECT_EQ(got, (std::vector<std::string>{
                       fmt::format("MouseMovedOverWindow(WindowServerId({}), Some(500))", a),
                       fmt::format("LeftMouseDown({})", CGPoint{100, 100}),
                       fmt::format("LeftMouseDragged({})", CGPoint{120, 110}), "MouseUp"}));
    EXPECT_EQ(d.cursor_hide_count(), 0u);  // shown again by the move

    // Closing the queue ends the actor; its tap goes with it.
    auto [tx2, rx2] = channel<Request>();
    // The sender is dropped at once, so serve's first recv fails and the task ends, dropping its
    // tap.
    auto closing = Mouse::run(Mouse(reactor_tx, config_with({})), std::move(rx2));
    { auto gone = std::move(tx2); }
    sys::executor::Executor::run(std::move(closing));
    // Input after the task ended reaches no actor, so nothing is sent.
    d.move_mouse({100, 100});
    d.left_mouse_down({100, 100});
    d.pump();
    EXPECT_TRUE(sent().empty());
}

TEST_F(MouseTest, ATapThePlatformRefusesIsFatal) {
    ::tavro::testing::FatalTrap trap;
    // Tap creation is made to fail; FatalTrap turns fatal into a thrown FatalError carrying its
    // message, caught below.
    d.inject(host::Fault::EventTapCreate);
    auto [tx, rx] = channel<Request>();
    try {
        auto task = Mouse::run(Mouse(reactor_tx, config_with({})), std::move(rx));
        // Reached only if run returned without calling fatal.
        ADD_FAILURE() << "no fatal error";
    } catch (const ::tavro::testing::FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "Could not create event tap");
    }
}

}  // namespace
}  // namespace tavro::actor::mouse
