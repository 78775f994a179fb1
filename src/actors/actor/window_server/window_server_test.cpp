/*
 * Tests the window-server actor on a simulated desktop from the host testing driver. The fixture
 * builds the actor with channels to the space manager, the controller and the watcher, and with a
 * retry starter that only records each delay and attempt as text, so no retry thread is ever
 * started. Most tests push one event at a time through on_event, then drain what reached the space
 * manager as short strings made by the text overloads and compare them. One test runs the actor's
 * own loop on a thread to show that each batch of queued events takes one look at the displays.
 */
#include "actor/window_server/window_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/host/driver.h"
#include "log/log.h"
#include "sys/executor.h"
#include "testing/log/capture.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::window_server {
namespace {

using host::testing::Driver;
using Texts = std::vector<std::string>;
using Spaces = std::vector<std::optional<SpaceId>>;
using WmEvent = wm_controller::WmEvent;

// The pid the fixture's application is launched with; it is why expectations read "for 500" and
// "launched 500".
constexpr int32_t kPid = 500;

// Renders spaces as "[a,b]", with "-" for a screen that has none; for example {3, none} gives
// "[3,-]".
std::string text(const Spaces& spaces) {
    std::string out;
    // The separator on its own: `"," + std::string` makes GCC 12 -O3 report an overlapping copy
    // (-Wrestrict).
    for (const auto& s : spaces) {
        // A comma goes before every entry but the first, so an empty list renders as "[]".
        if (!out.empty()) out += ',';
        out += s ? fmt::to_string(s->get()) : "-";
    }
    return "[" + out + "]";
}

// Ids keep the order they are given in, so the expected strings also check the order of the
// windows on screen.
std::string text(const std::vector<WindowServerId>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ',';
        out += fmt::to_string(id.get());
    }
    return "[" + out + "]";
}

// A short form of what the space manager received.
std::string text(const space_manager::Event& e) {
    using E = space_manager::Event;
    using R = reactor::Event;
    // A screens' report becomes "screens [ids] spaces [...] windows [...]", with screen ids shown
    // by their numeric value.
    if (const auto* v = e.get<E::ScreenParametersChanged>()) {
        std::string ids;
        for (auto id : v->screens) {
            if (!ids.empty()) ids += ',';
            ids += fmt::to_string(id.value);
        }
        return fmt::format("screens [{}] spaces {} windows {}", ids, text(v->spaces),
                           text(v->on_screen.visible));
    }
    if (const auto* v = e.get<E::SpaceChanged>())
        return fmt::format("spaces {} windows {}", text(v->spaces), text(v->on_screen.visible));
    // Anything that is not a screens' report, a space change or a forwarded reactor event falls
    // back to the event's own formatting.
    const auto* forwarded = e.get<E::ReactorEvent>();
    if (!forwarded) return fmt::format("{}", e);
    const R& r = forwarded->event;
    // A creation says only whether the window server's record was found, since the record itself
    // depends on the driver.
    if (const auto* v = r.get<R::WindowCreated>())
        return fmt::format("created {} {}", v->wid.idx,
                           v->server_info ? "with record" : "without record");
    if (const auto* v = r.get<R::WindowsOnScreenUpdated>())
        return fmt::format("on screen {} for {}", text(v->on_screen.visible), v->pid.value_or(0));
    if (const auto* v = r.get<R::WindowBecameVisible>())
        return fmt::format("visible {}", v->wid.idx);
    if (const auto* v = r.get<R::ApplicationLaunched>()) return fmt::format("launched {}", v->pid);
    // Other reactor events use their own formatting, which the tests match by prefix.
    return fmt::format("{}", r);
}

// A standard window of 400 by 300 at the origin; the window-server id is set only when a number is
// given, so without one the actor looks up no record.
sys::app::WindowInfo window_info(std::optional<uint32_t> number) {
    sys::app::WindowInfo info;
    info.is_standard = true;
    info.frame = {{0, 0}, {400, 300}};
    if (number) info.sys_id = WindowServerId(*number);
    info.ax_role = "AXWindow";
    return info;
}

// The actor driven one event at a time on a simulated desktop; retries are recorded, not started.
class WindowServerTest : public ::testing::Test {
protected:
    // The channels are made here and their receivers are kept in optionals, because each pair only
    // exists inside the constructor body.
    WindowServerTest() {
        auto [sm_tx, sm_rx] = actor::channel<space_manager::Event>();
        auto [wm_tx, wm_rx] = actor::channel<WmEvent>();
        auto [sky_tx, sky_rx] = actor::channel<SkylightRequest>();
        space_manager_rx.emplace(std::move(sm_rx));
        skylight_rx.emplace(std::move(sky_rx));
        actor.emplace(
            std::move(sm_tx), std::move(wm_tx), std::move(sky_tx),
            [this](Sender<WmEvent>, std::chrono::nanoseconds delay, uint8_t attempt) {
                // The recorded form is "<delay in ms>ms #<attempt>"; for example a 250 ms delay on
                // attempt 1 is recorded as "250ms #1".
                retries.push_back(fmt::format(
                    "{}ms #{}",
                    std::chrono::duration_cast<std::chrono::milliseconds>(delay).count(), attempt));
            });
    }

    // Drains everything queued so far, so each call sees only what was sent since the previous
    // one.
    Texts sent() {
        Texts out;
        while (auto received = space_manager_rx->try_recv()) out.push_back(text(received->message));
        return out;
    }
    // Hands back the recorded retries and leaves the list empty for the next step.
    Texts take_retries() { return std::exchange(retries, {}); }

    // AppKit's screens as the desktop has them now.
    std::vector<sys::screen::NSScreenInfo> ns_screens() { return sys::screen::get_ns_screens(); }
    // One screen more than there are displays.
    std::vector<sys::screen::NSScreenInfo> mismatch() {
        auto screens = ns_screens();
        // The extra screen, id 99, matches no display, so there is one AppKit screen more than
        // there are displays and reconciliation fails.
        screens.push_back({{{0, 0}, {10, 10}}, {{0, 0}, {10, 10}}, sys::screen::ScreenId(99), 1.0});
        return screens;
    }
    void screen_parameters(std::vector<sys::screen::NSScreenInfo> screens) {
        // on_event clears the actor's view of the displays after each event, so every call here
        // looks at the displays afresh.
        actor->on_event(Event::ScreenParametersChanged{std::move(screens)});
    }
    void retry(uint8_t attempt, std::vector<sys::screen::NSScreenInfo> screens) {
        actor->on_event(Event::RetryScreenParameters{attempt, std::move(screens)});
    }

    // The driver is declared before the application because the application is launched from it
    // during member initialization.
    Driver d;
    host::testing::AppRef app =
        d.launch_app({.pid = kPid, .bundle_id = "com.example.editor", .name = "Editor"});
    std::optional<Receiver<space_manager::Event>> space_manager_rx;
    std::optional<Receiver<SkylightRequest>> skylight_rx;
    Texts retries;
    std::optional<WindowServer> actor;
};

// An unchanged configuration is reported once; a change of the windows on screen or of a space
// makes it new.
TEST_F(WindowServerTest, ScreenConfigurationIsReportedWhenItChanges) {
    // The main display has two spaces and the side one has a single space at scale 1.0; display
    // ids follow the order the displays are added, hence "screens [1,2]".
    auto main = d.add_display({{0, 0}, {1440, 900}}, 2);
    auto side = d.add_display({{1440, 0}, {1920, 1080}}, 1, {.scale = 1.0});
    auto s = d.space_ids(main);
    auto s3 = d.space_ids(side)[0];
    d.create_window(app, {.frame = {{10, 10}, {400, 300}}, .number = 700u});

    screen_parameters(ns_screens());
    Texts expected{fmt::format("screens [1,2] spaces [{},{}] windows [700]", s[0], s3)};
    EXPECT_EQ(sent(), expected);
    log::testing::Capture capture;
    // The same screens, spaces and windows make the same configuration, so nothing is sent and
    // only the debug line is logged.
    screen_parameters(ns_screens());
    EXPECT_EQ(sent(), Texts{});
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Screen configuration is unchanged"));

    // The windows on screen are part of the compared configuration, so a new window alone makes
    // the report new; 701, created later, is listed before 700.
    d.create_window(app, {.number = 701u});
    screen_parameters(ns_screens());
    EXPECT_EQ(sent(),
              Texts{fmt::format("screens [1,2] spaces [{},{}] windows [701,700]", s[0], s3)});
    // Switching the main display to its second space changes that display's space, and the window
    // no longer shows.
    d.switch_space(main, 1);
    screen_parameters(ns_screens());
    // The windows stay on the space they were on.
    EXPECT_EQ(sent(), Texts{fmt::format("screens [1,2] spaces [{},{}] windows []", s[1], s3)});
}

TEST_F(WindowServerTest, ReportCarriesFlippedFramesScalesAndConverter) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    d.add_display({{1440, 0}, {1920, 1080}}, 1, {.scale = 1.0});
    // The report's frames, scale factors and converter come from the reconciled screens and not
    // from the events.
    screen_parameters(ns_screens());
    auto received = space_manager_rx->try_recv();
    ASSERT_TRUE(received);
    const auto* report = received->message.get<space_manager::Event::ScreenParametersChanged>();
    ASSERT_TRUE(report);
    // Visible frames below the 25-point menu bar, in top-left coordinates.
    EXPECT_EQ(report->frames,
              (std::vector<CGRect>{{{0, 25}, {1440, 875}}, {{1440, 25}, {1920, 1055}}}));
    EXPECT_EQ(report->scale_factors, (std::vector<double>{2.0, 1.0}));
    // The converter's height is the main display's, 900, which flips y between the two coordinate
    // systems.
    EXPECT_EQ(report->converter.screen_height, 900.0);
}

TEST_F(WindowServerTest, FullscreenSpaceAndNoSpaceAreNone) {
    auto main = d.add_display({{0, 0}, {1440, 900}}, 2);
    auto side = d.add_display({{1440, 0}, {1920, 1080}}, 1);
    // The main display's second space is marked fullscreen, so once it is shown screen_spaces
    // reports none for it.
    d.set_space_type(d.space_ids(main)[1], sys::screen::kFullscreenSpaceType);
    screen_parameters(ns_screens());
    // Drains the first report so that only the space change's message is compared.
    sent();
    d.switch_space(main, 1);
    actor->on_event(Event::SpaceChanged{});
    EXPECT_EQ(sent(), Texts{fmt::format("spaces [-,{}] windows []", d.space_ids(side)[0])});
    // An identifier that no display has also gives none.
    EXPECT_EQ(actor->screen_spaces({"no such display"}), Spaces{std::nullopt});
}

TEST_F(WindowServerTest, OnlyLayersZeroThreeAndEightAreOnScreen) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    // Layers include negative and very large values; of all of them only 0, 3 and 8 pass
    // is_on_screen_layer.
    std::vector<int32_t> layers = {0, 1, 2, 3, 4, 7, 8, 9, 20, 24, 25, 101, -1, -2147483628};
    uint32_t number = 800;
    for (int32_t layer : layers) d.create_window(app, {.layer = layer, .number = number++});
    auto on_screen = actor->get_windows_on_screen();
    std::vector<int32_t> kept;
    for (const auto& info : on_screen.info) kept.push_back(info.layer);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<int32_t>{0, 3, 8}));
    ASSERT_EQ(on_screen.visible.size(), 3u);
    // Ids and records are pushed together, so the two lists stay aligned index by index.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(on_screen.visible[i], on_screen.info[i].id);
}

// 100, 250 and 500 ms, then the give-up; one retry pending at a time, and only the answer to it
// moves on.
TEST_F(WindowServerTest, InconsistentConfigurationRetries) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    // Each step is one action and the state expected after it: the retries recorded, the pending
    // flag, the attempt and the number of reports sent.
    struct Step {
        const char* what;
        std::function<void()> act;
        Texts retries;
        bool pending;
        uint8_t attempt;
        size_t reports;
    };
    // Trace: a mismatch schedules 100ms #0; another mismatch while it is pending adds nothing;
    // answer 1 is stale while attempt is 0; answer 0 raises attempt to 1 and schedules 250ms #1;
    // answer 1 schedules 500ms #2; answer 2 raises attempt to 3, which reaches the three delays,
    // so it warns, resets to 0 and stops.
    std::vector<Step> steps = {
        {"mismatch", [&] { screen_parameters(mismatch()); }, {"100ms #0"}, true, 0, 0},
        {"again while pending", [&] { screen_parameters(mismatch()); }, {}, true, 0, 0},
        {"a stale answer", [&] { retry(1, mismatch()); }, {}, true, 0, 0},
        {"first answer, still wrong", [&] { retry(0, mismatch()); }, {"250ms #1"}, true, 1, 0},
        {"second answer, still wrong", [&] { retry(1, mismatch()); }, {"500ms #2"}, true, 2, 0},
        {"third answer, still wrong: give up", [&] { retry(2, mismatch()); }, {}, false, 0, 0},
        {"a later notification starts afresh",
         [&] { screen_parameters(mismatch()); },
         {"100ms #0"},
         true,
         0,
         0},
        {"consistent while pending: applied",
         [&] { screen_parameters(ns_screens()); },
         {},
         false,
         0,
         1},
        {"the late answer is ignored", [&] { retry(0, ns_screens()); }, {}, false, 0, 0},
        {"mismatch", [&] { screen_parameters(mismatch()); }, {"100ms #0"}, true, 0, 0},
        {"a consistent answer",
         [&] {
             // A new window makes this configuration differ from the last one sent; without it the
             // consistent answer would be dropped as unchanged and no report would be counted.
             d.create_window(app, {.number = 900u});
             retry(0, ns_screens());
         },
         {},
         false,
         0,
         1},
    };
    // The capture spans all steps, so exactly one give-up warning must have been logged across the
    // whole table.
    log::testing::Capture capture;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(take_retries(), step.retries);
        EXPECT_EQ(actor->retry_pending(), step.pending);
        EXPECT_EQ(actor->retry_attempt(), step.attempt);
        EXPECT_EQ(sent().size(), step.reports);
    }
    std::vector<log::Record> give_ups;
    for (const auto& r : capture.records())
        if (r.message == "Giving up on inconsistent screen configuration") give_ups.push_back(r);
    ASSERT_EQ(give_ups.size(), 1u);
    EXPECT_EQ(give_ups[0].level, log::Level::Warn);
    // The warning carries attempt 3, the value reached when the three delays were used up, before
    // it is reset.
    EXPECT_EQ(give_ups[0].fields, (log::Fields{{"attempt", "3"}}));
    // The reconciliation's own warning names the counts that disagreed: two AppKit screens against
    // one display.
    EXPECT_TRUE(
        capture.contains(log::Level::Warn,
                         "Ignoring screen config change: There are 2 ns_screens but 1 cg_screens"));
}

// A display that AppKit does not list is left out together with its space, so every later screen
// keeps its own display's space; with no screens at all no spaces are reported.
TEST_F(WindowServerTest, ScreensAndSpacesStayPaired) {
    auto a = d.add_display({{0, 0}, {1440, 900}}, 1);
    auto b = d.add_display({{1440, 0}, {1440, 900}}, 1);
    auto c = d.add_display({{2880, 0}, {1440, 900}}, 1);
    auto sb = d.space_ids(b)[0], sc = d.space_ids(c)[0];
    auto screens = ns_screens();
    ASSERT_EQ(screens.size(), 3u);
    // Display 1 now has no matching AppKit screen, so reconciliation drops it together with its
    // identifier, and screens 2 and 3 keep their own spaces.
    screens[0].cg_id = sys::screen::ScreenId(99);  // the main display has no AppKit screen

    log::testing::Capture capture;
    screen_parameters(screens);
    EXPECT_EQ(sent(), Texts{fmt::format("screens [2,3] spaces [{},{}] windows []", sb, sc)});
    EXPECT_TRUE(
        capture.contains(log::Level::Warn, "Can't find NSScreen corresponding to ScreenId(1)"));
    actor->on_event(Event::SpaceChanged{});
    EXPECT_EQ(sent(), Texts{fmt::format("spaces [{},{}] windows []", sb, sc)});

    // With every display gone and no AppKit screens, the report is empty and the converter has no
    // main screen height, which shows as NaN.
    d.remove_display(a);
    d.remove_display(b);
    d.remove_display(c);
    screen_parameters({});
    auto received = space_manager_rx->try_recv();
    ASSERT_TRUE(received);
    const auto* report = received->message.get<space_manager::Event::ScreenParametersChanged>();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->screens.empty());
    EXPECT_TRUE(report->spaces.empty());
    EXPECT_TRUE(std::isnan(report->converter.screen_height));
    // A refresh request with no displays still sends a space change, with empty lists.
    actor->on_event(Event::RequestSpaceRefresh{});
    EXPECT_EQ(sent(), Texts{"spaces [] windows []"});
}

TEST_F(WindowServerTest, WindowCreatedIsEnrichedAndFollowedByVisibility) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    // Taking the list now records it as empty, so the creation below finds the list changed and
    // sends it.
    actor->get_windows_on_screen();
    d.create_window(app, {.number = 700u});
    actor->on_event(
        Event::WindowCreated{WindowId{kPid, 700}, window_info(700), sys::event::MouseState::Down});
    // The order is fixed: the creation, then the changed list, then the visibility.
    EXPECT_EQ(sent(), (Texts{"created 700 with record", "on screen [700] for 500", "visible 700"}));

    // No window-server number, and nothing new on screen: no record, no list.
    actor->on_event(Event::WindowCreated{WindowId{kPid, 0x8000'0001}, window_info(std::nullopt),
                                         sys::event::MouseState::Up});
    EXPECT_EQ(sent(), (Texts{"created 2147483649 without record", "visible 2147483649"}));
    // A number the window server does not list: no record either.
    actor->on_event(
        Event::WindowCreated{WindowId{kPid, 4242}, window_info(4242), sys::event::MouseState::Up});
    EXPECT_EQ(sent(), (Texts{"created 4242 without record", "visible 4242"}));
}

TEST_F(WindowServerTest, VisibilityChangeSendsTheListOnlyWhenItChanged) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    auto w = d.create_window(app, {.number = 700u});
    // The first change is sent because no list had been taken; the repeat finds the same list and
    // sends nothing.
    actor->on_event(Event::WindowVisibilityChanged{WindowId{kPid, 700}});
    EXPECT_EQ(sent(), Texts{"on screen [700] for 500"});
    actor->on_event(Event::WindowVisibilityChanged{WindowId{kPid, 700}});
    EXPECT_EQ(sent(), Texts{});
    // Minimizing takes the window off screen, so the list changes to empty.
    d.minimize(w);
    actor->on_event(Event::WindowVisibilityChanged{WindowId{kPid, 700}});
    EXPECT_EQ(sent(), Texts{"on screen [] for 500"});
}

// A launch is always preceded by the windows on screen, even when they did not change.
TEST_F(WindowServerTest, LaunchIsPrecededByTheWindowsOnScreen) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    d.create_window(app, {.number = 700u});
    // The list is taken first, so it has not changed; the launch sends it anyway.
    actor->get_windows_on_screen();
    auto [tx, rx] = actor::channel<app::Request>();
    app::AppThreadHandle handle(std::move(tx));
    actor->on_event(Event::ApplicationLaunched{kPid, handle, {}, true, WindowId{kPid, 700}, {}});
    EXPECT_EQ(sent(), (Texts{"on screen [700] for 500", "launched 500"}));
}

// A window an application's list registers first gets no creation report of its own, and the
// reactor lays it out by the windows on screen: the list it holds may be from before the window
// (a screen change's), so a discovery of new windows comes after a list taken now.
TEST_F(WindowServerTest, ADiscoveryOfNewWindowsIsPrecededByTheWindowsOnScreen) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    // The screens' report is taken before the window exists, so its list lacks 700.
    screen_parameters(ns_screens());
    EXPECT_EQ(sent(), Texts{"screens [1] spaces [1] windows []"});
    d.create_window(app, {.number = 700u});

    // The discovery has a new window, so a fresh list naming 700 is forwarded ahead of it.
    actor->on_event(Event::ReactorEvent{reactor::Event::WindowsDiscovered{
        kPid, {{WindowId{kPid, 700}, window_info(700)}}, {}}});
    auto forwarded = sent();
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0], "on screen [700] for 500");
    EXPECT_TRUE(forwarded[1].starts_with("WindowsDiscovered { pid: 500,")) << forwarded[1];

    // Only known windows: the lists the reactor already has serve.
    actor->on_event(Event::ReactorEvent{
        reactor::Event::WindowsDiscovered{kPid, {}, {WindowId{kPid, 700}}}});
    forwarded = sent();
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_TRUE(forwarded[0].starts_with("WindowsDiscovered { pid: 500,")) << forwarded[0];
}

TEST_F(WindowServerTest, PassesTheRestOn) {
    auto [tx, rx] = actor::channel<app::Request>();
    app::AppThreadHandle handle(std::move(tx));
    // A registration goes only to the watcher's channel and nothing reaches the space manager.
    actor->on_event(Event::RegisterWindow{WindowServerId(700), WindowId{kPid, 700}, handle});
    auto request = skylight_rx->try_recv();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->message.wsid, WindowServerId(700));
    EXPECT_EQ(request->message.wid, (WindowId{kPid, 700}));
    EXPECT_EQ(sent(), Texts{});

    actor->on_event(
        Event::ApplicationMainWindowChanged{kPid, WindowId{kPid, 700}, app::Quiet::Yes});
    actor->on_event(Event::ReactorEvent{reactor::Event::WindowDestroyed{WindowId{kPid, 700}}});
    auto forwarded = sent();
    ASSERT_EQ(forwarded.size(), 2u);
    // Forwarded events keep their own formatting, so only the start and end are checked.
    EXPECT_TRUE(forwarded[0].starts_with("ApplicationMainWindowChanged(500, Some("))
        << forwarded[0];
    EXPECT_TRUE(forwarded[0].ends_with(", Yes)")) << forwarded[0];
    EXPECT_TRUE(forwarded[1].starts_with("WindowDestroyed(")) << forwarded[1];
}

// The system moves windows off a display that goes before the screens' report says so: those moves
// are not the user's and do not reach the reactor until the new screens are reported. A change
// made with the button down is the user's gesture and goes on at once.
TEST_F(WindowServerTest, FrameChangesWhileTheDisplaysChangeStayBack) {
    using sys::event::MouseState;
    d.add_display({{0, 0}, {1440, 900}}, 1);
    auto side = d.add_display({{1440, 0}, {1920, 1080}}, 1);
    auto w = d.create_window(app, {.frame = {{1600, 100}, {1800, 900}}, .number = 700u});
    // The window's frame as the application reports it, as a user's change or as an answer.
    auto reported = [&](bool requested, std::optional<MouseState> button) {
        actor->on_event(Event::ReactorEvent{reactor::Event::WindowFrameChanged{
            WindowId{kPid, 700}, d.frame(w), reactor::TransactionId{},
            reactor::Requested(requested), button}});
        auto forwarded = sent();
        return forwarded.size() == 1 && forwarded[0].starts_with("WindowFrameChanged(");
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool requested;
        std::optional<MouseState> button;
        bool forwarded;
    };
    // Trace: with no report yet there is nothing to compare, so it goes on; after the report the
    // displays match; unplugging makes them differ, so it is held; an answer or the button down
    // always goes on; a failed reconciliation leaves a retry pending, so it is held; a consistent
    // answer clears the retry and the displays match again.
    std::vector<Step> steps = {
        {"before any screens' report", [] {}, false, MouseState::Up, true},
        {"on the reported displays",
         [&] {
             screen_parameters(ns_screens());
             // Drains the report so that the frame change is the only thing forwarded by the step.
             sent();
         },
         false, MouseState::Up, true},
        {"moved off an unplugged display", [&] { d.remove_display(side); }, false, MouseState::Up,
         false},
        {"an answer to a request", [] {}, true, std::nullopt, true},
        {"the user's drag before the screens' report",
         [&] {
             d.set_frame(w, {{200, 0}, {1000, 900}});
         },
         false, MouseState::Down, true},
        {"while the screens' report is retried", [&] { screen_parameters(mismatch()); }, false,
         MouseState::Up, false},
        {"the user's drag while the report is retried", [] {}, false, MouseState::Down, true},
        {"once the new screens are reported",
         [&] {
             retry(0, ns_screens());
             sent();
         },
         false, MouseState::Up, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(reported(step.requested, step.button), step.forwarded);
    }
}

// Run as on the reactor thread, the events queued together share one look at the displays and the
// next ones look again: a display unplugged between two batches holds back the second's moves.
TEST_F(WindowServerTest, EachBatchOfQueuedEventsLooksAtTheDisplaysAgain) {
    d.add_display({{0, 0}, {1440, 900}}, 1);
    auto side = d.add_display({{1440, 0}, {1920, 1080}}, 1);
    auto w = d.create_window(app, {.frame = {{1600, 100}, {1800, 900}}, .number = 700u});
    auto [tx, rx] = actor::channel<Event>();
    // The actor moves onto its own thread and runs its loop there until the queue is closed.
    std::thread thread([actor = std::move(*actor), rx = std::move(rx)]() mutable {
        sys::executor::Executor::run(WindowServer::run(std::move(actor), std::move(rx)));
    });
    // Queues the events with a closing mark behind them; what was forwarded once the mark is.
    auto batch = [&](std::vector<Event> events) {
        for (auto& event : events) tx.send(std::move(event));
        // The closing mark is handled in order after the batch, so once it is forwarded everything
        // before it has been handled.
        tx.send(Event::ReactorEvent{reactor::Event::WindowDestroyed{WindowId{kPid, 1}}});
        Texts forwarded;
        // The deadline turns a hang into a failed comparison instead of a blocked test.
        auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
        while (forwarded.empty() || !forwarded.back().starts_with("WindowDestroyed(")) {
            if (std::chrono::steady_clock::now() > deadline) break;
            for (auto& text : sent()) forwarded.push_back(std::move(text));
            std::this_thread::yield();
        }
        return forwarded;
    };
    auto moved = [&] {
        return Event::ReactorEvent{reactor::Event::WindowFrameChanged{
            WindowId{kPid, 700}, d.frame(w), reactor::TransactionId{}, reactor::Requested(false),
            sys::event::MouseState::Up}};
    };
    auto moves = [](const Texts& forwarded) {
        return std::count_if(forwarded.begin(), forwarded.end(), [](const std::string& text) {
            return text.starts_with("WindowFrameChanged(");
        });
    };

    // The report taken first in the batch records the two displays, which match the displays now,
    // so both moves go on.
    EXPECT_EQ(moves(batch([&] {
                  std::vector<Event> events;
                  events.push_back(Event::ScreenParametersChanged{ns_screens()});
                  events.push_back(moved());
                  events.push_back(moved());
                  return events;
              }())),
              2);
    // After the unplug the whole batch shares one look, which differs from the recorded displays,
    // so both moves are held.
    d.remove_display(side);
    EXPECT_EQ(moves(batch([&] {
                  std::vector<Event> events;
                  events.push_back(moved());
                  events.push_back(moved());
                  return events;
              }())),
              0);
    // The new screens' report looks at the displays again for the moves behind it.
    EXPECT_EQ(moves(batch([&] {
                  std::vector<Event> events;
                  events.push_back(moved());
                  events.push_back(Event::ScreenParametersChanged{ns_screens()});
                  events.push_back(moved());
                  return events;
              }())),
              1);
    // Replacing the sender closes the queue, so the loop ends and the thread can be joined.
    tx = Sender<Event>();
    thread.join();
}

// Each event is handled in a span that names it, which the events it sends on carry along.
TEST_F(WindowServerTest, EachEventIsHandledInASpanNamingIt) {
    log::testing::Capture capture;
    actor->on_event(
        Event::ReactorEvent{reactor::Event::WindowFrameChanged{WindowId{kPid, 700},
                                                               {{1, 2}, {3, 4}},
                                                               reactor::TransactionId(5),
                                                               reactor::Requested(true),
                                                               std::nullopt}});
    auto received = space_manager_rx->try_recv();
    ASSERT_TRUE(received);
    // The forwarded event keeps the span it was sent in, which is the handling span.
    const log::SpanData* span = received->span.data();
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->name, "on_event");
    EXPECT_EQ(span->target, "tavro::actor::window_server");
    // The span's field is the whole event in its own formatting, requested flag and mouse state
    // included.
    EXPECT_EQ(span->fields,
              (log::Fields{{"event",
                            "ReactorEvent(WindowFrameChanged(WindowId { pid: 500, idx: 700 }, "
                            "CGRect { origin: CGPoint { x: 1.0, y: 2.0 }, size: CGSize { width: "
                            "3.0, height: 4.0 } }, TransactionId(5), Requested(true), None))"}}));
}

}  // namespace
}  // namespace tavro::actor::window_server
