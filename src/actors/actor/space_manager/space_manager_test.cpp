/*
 * Tests the space manager by feeding it one event at a time through the fixture and reading back
 * what it put on each of its six outgoing queues. Reactor messages become short texts through the
 * text overloads, and all other messages their fmt form, so every expectation is a string
 * comparison. Each call to start builds fresh queues and a fresh manager, so every table case
 * inside a loop begins from nothing. Tests that check one queue first empty the others with
 * clear_others and reactor_texts. Most tests walk a table of cases under SCOPED_TRACE, so a
 * failure names its case.
 */
#include "actor/space_manager/space_manager.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/overloaded.h"
#include "config/config.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::space_manager {
namespace {

using Texts = std::vector<std::string>;
using Spaces = std::vector<std::optional<SpaceId>>;

constexpr std::nullopt_t kNone = std::nullopt;
// Distinct space ids whose numbers show up in the expected texts, e.g. S2 prints as 2 in "[-,2]".
const SpaceId S1{1}, S2{2}, S3{3};

// Renders a report position by position, a space as its number and none as "-", so {kNone, S2}
// becomes "[-,2]".
std::string text(const Spaces& spaces) {
    std::string out;
    // The separator on its own: `"," + std::string` makes GCC 12 -O3 report an overlapping copy
    // (-Wrestrict).
    for (const auto& s : spaces) {
        if (!out.empty()) out += ',';
        out += s ? fmt::to_string(s->get()) : "-";
    }
    return "[" + out + "]";
}

// Same format for a persistent set; std::set iterates in ascending order, so {S3, S1} prints
// "[1,3]".
std::string text(const std::set<SpaceId>& spaces) {
    std::string out;
    for (const auto& s : spaces) {
        if (!out.empty()) out += ',';
        out += fmt::to_string(s.get());
    }
    return "[" + out + "]";
}

// The state {{S2}, {S1}, false} prints "+[2] -[1] off": the enabled set, the disabled set, then
// the global switch.
std::string text(const SpaceState& s) {
    return fmt::format("+{} -{} {}", text(s.enabled), text(s.disabled),
                       s.globally_enabled ? "on" : "off");
}

// A short form of what the reactor received.
std::string text(const reactor::Event& e) {
    using E = reactor::Event;
    // Screen reports show the filtered spaces and only the counts of frames and visible windows;
    // the screens helper gives one frame per screen and two windows.
    if (const auto* v = e.get<E::ScreenParametersChanged>())
        return fmt::format("screens {} frames={} windows={}", text(v->spaces), v->frames.size(),
                           v->on_screen.visible.size());
    // " expose" marks the report sent on ExposeActive{true}, the only one in these tests with the
    // flag set.
    if (const auto* v = e.get<E::SpaceChanged>())
        return fmt::format("spaces {} windows={}{}", text(v->spaces), v->on_screen.visible.size(),
                           v->expose.value ? " expose" : "");
    if (const auto* v = e.get<E::SpaceStateChanged>()) return "state " + text(v->state);
    if (const auto* v = e.get<E::SaveAndExit>()) return "save " + text(v->state);
    if (e.get<E::ConfigChanged>()) return "config";
    // Any other event falls back to its fmt form, e.g. "ApplicationTerminated(42)".
    return fmt::format("{}", e);
}

// Empties a queue without blocking: try_recv yields nothing once the queue is empty, so the result
// lists what was sent since the last drain, in order.
template <class T>
Texts drain(Receiver<T>& rx) {
    Texts out;
    while (auto received = rx.try_recv()) {
        if constexpr (std::is_same_v<T, reactor::Event>)
            out.push_back(text(received->message));
        else
            out.push_back(fmt::format("{}", received->message));
    }
    return out;
}

// Fake on-screen list with ids 1..count, each also described in info; only the count of visible
// ids reaches the texts, as windows=1 or windows=2.
sys::window_server::WindowsOnScreen windows(uint32_t count) {
    sys::window_server::WindowsOnScreen w;
    for (uint32_t i = 1; i <= count; ++i) {
        w.visible.push_back(sys::window_server::WindowServerId(i));
        w.info.push_back({sys::window_server::WindowServerId(i), 1, 0, {}, {}});
    }
    return w;
}

// default_disable decides whether a space in neither persistent set is managed; true leaves it
// unmanaged, as the "default off" case of ActiveSpacesPrecedence shows.
std::shared_ptr<const config::Config> make_config(bool default_disable) {
    auto config = config::Config::default_config();
    config.settings.default_disable = default_disable;
    return std::make_shared<const config::Config>(std::move(config));
}

// The manager driven one event at a time; the test reads every queue it sends to.
class SpaceManagerTest : public ::testing::Test {
protected:
    // Replaces the manager and every queue, so calling it again inside a loop drops all messages
    // of the previous case. The constructor already sends GlobalEnabledChanged to the status
    // queue.
    void start(bool one, bool default_disable, std::optional<SpaceState> restored = std::nullopt) {
        Senders senders;
        std::tie(senders.reactor, reactor) = pair<reactor::Event>();
        std::tie(window_server_tx, window_server) = pair<window_server::Event>();
        // Downgraded as in Senders, while the strong window_server_tx stays with the fixture.
        senders.window_server = window_server_tx.downgrade();
        std::tie(senders.wm_controller, wm) = pair<wm_controller::WmEvent>();
        std::tie(senders.status, status) = pair<status::Event>();
        std::tie(senders.group_bars, group_bars) = pair<group_bars::Event>();
        std::tie(senders.mouse, mouse) = pair<mouse::Request>();
        manager.emplace(one, make_config(default_disable), std::move(senders), std::move(restored));
    }
    template <class T>
    static std::pair<Sender<T>, std::optional<Receiver<T>>> pair() {
        auto [tx, rx] = actor::channel<T>();
        return {std::move(tx), std::optional<Receiver<T>>(std::move(rx))};
    }

    // Each id gets a 100x100 frame at the origin and scale 2, and the report shows two windows, so
    // the reactor text ends in "frames=N windows=2"; spaces is passed on as reported, one per id.
    void screens(std::vector<uint32_t> ids, Spaces spaces) {
        Event::ScreenParametersChanged e;
        for (uint32_t id : ids) {
            e.screens.push_back(sys::screen::ScreenId(id));
            e.frames.push_back({{0, 0}, {100, 100}});
            e.scale_factors.push_back(2.0);
        }
        e.spaces = std::move(spaces);
        e.converter = sys::screen::CoordinateConverter{900};
        e.on_screen = windows(2);
        manager->on_event(std::move(e));
    }
    void space_changed(Spaces spaces) {
        // One window on screen, so forwarded reports read "windows=1".
        manager->on_event(Event::SpaceChanged{std::move(spaces), windows(1)});
    }

    Texts reactor_texts() { return drain(*reactor); }
    // Everything but the reactor, which most tests look at alone.
    void clear_others() {
        drain(*window_server);
        drain(*wm);
        drain(*status);
        drain(*group_bars);
        drain(*mouse);
    }

    std::optional<SpaceManager> manager;
    std::optional<Receiver<reactor::Event>> reactor;
    Sender<window_server::Event> window_server_tx;  // the others that keep its queue open
    std::optional<Receiver<window_server::Event>> window_server;
    std::optional<Receiver<wm_controller::WmEvent>> wm;
    std::optional<Receiver<status::Event>> status;
    std::optional<Receiver<group_bars::Event>> group_bars;
    std::optional<Receiver<mouse::Request>> mouse;
};

// Which spaces reach the reactor: global switch first, then the login window, then `--one`,
// then the per-space sets (disabled before enabled), then the default.
TEST_F(SpaceManagerTest, ActiveSpacesPrecedence) {
    // restored is {enabled, disabled, globally_enabled}, in the order text(SpaceState) prints
    // them.
    struct Case {
        const char* what;
        bool one;
        bool default_disable;
        SpaceState restored;
        bool login;
        std::vector<Spaces> reports;  // the first one fixes the start space
        Spaces expected;
    };
    // No per-space choice and management on, so only the default decides.
    SpaceState none{{}, {}, true};
    // Traces: in "disabled against the default", S1 is disabled while spaces are managed by
    // default, so [1,2] reaches the reactor as [-,2]. In "--one: the start space on another
    // screen", [1] fixes S1, so the later [3,1] becomes [-,1]. A first report of [-,2] fixes no
    // start space, so with --one nothing is managed.
    std::vector<Case> cases = {
        {"default on", false, false, none, false, {{S1, S2}}, {S1, S2}},
        {"default off", false, true, none, false, {{S1, S2}}, {kNone, kNone}},
        {"enabled against the default",
         false,
         true,
         {{S2}, {}, true},
         false,
         {{S1, S2}},
         {kNone, S2}},
        {"disabled against the default",
         false,
         false,
         {{}, {S1}, true},
         false,
         {{S1, S2}},
         {kNone, S2}},
        {"in both sets: disabled",
         false,
         false,
         {{S1}, {S1}, true},
         false,
         {{S1, S2}},
         {kNone, S2}},
        {"globally off beats enabled",
         false,
         false,
         {{S1}, {}, false},
         false,
         {{S1, S2}},
         {kNone, kNone}},
        {"login window beats enabled",
         false,
         false,
         {{S1}, {}, true},
         true,
         {{S1, S2}},
         {kNone, kNone}},
        {"fullscreen stays none", false, false, none, false, {{kNone, S2}}, {kNone, S2}},
        {"--one: only the start space", true, false, none, false, {{S1, S2}}, {S1, kNone}},
        {"--one: the start space on another screen",
         true,
         false,
         none,
         false,
         {{S1}, {S3, S1}},
         {kNone, S1}},
        {"--one: a disabled start space",
         true,
         false,
         {{}, {S1}, true},
         false,
         {{S1, S2}},
         {kNone, kNone}},
        {"--one: an enabled start space against the default",
         true,
         true,
         {{S1}, {}, true},
         false,
         {{S1, S2}},
         {S1, kNone}},
        {"--one under the global switch", true, false, {{}, {}, false}, false, {{S1}}, {kNone}},
        {"--one: no start space while the first screen is fullscreen",
         true,
         false,
         none,
         false,
         {{kNone, S2}},
         {kNone, kNone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh manager per case, so the start space comes from this case's first report.
        start(c.one, c.default_disable, c.restored);
        if (c.login) manager->on_event(Event::LoginWindowActive{true});
        for (const auto& r : c.reports) space_changed(r);
        EXPECT_EQ(text(manager->active_spaces()), text(c.expected));
        auto sent = reactor_texts();
        // Searched from the back because state reports come between the space reports.
        auto last = std::find_if(sent.rbegin(), sent.rend(),
                                 [](const auto& t) { return t.starts_with("spaces"); });
        ASSERT_NE(last, sent.rend());
        // The last report reached the reactor filtered, but the status icon saw it as reported.
        EXPECT_EQ(*last, fmt::format("spaces {} windows=1", text(c.expected)));
        auto status_texts = drain(*status);
        // tavro::dbg gives the Some(...) form that the status icon's SpaceChanged message uses.
        EXPECT_NE(std::find(status_texts.begin(), status_texts.end(),
                            fmt::format("SpaceChanged({})", tavro::dbg(c.reports.back()))),
                  status_texts.end());
    }
}

// Key bindings turn on with the first report whose first screen shows an ordinary space, and
// stay on; with `--one` they follow the start space. Only changes are sent.
TEST_F(SpaceManagerTest, KeyBindingState) {
    struct Case {
        const char* what;
        bool one;
        std::vector<Spaces> reports;
        Texts sent;
        std::optional<SpaceId> start_space;
    };
    // Traces: in the first case [1] sends true, and [2], [-] and the empty report send nothing. In
    // the --one case, [1,2] sends true, [2,1] false though S1 is still visible, [3] nothing, [1]
    // true, the empty report false, and [1] true again: five changes for six reports.
    std::vector<Case> cases = {
        {"on with the first space, then left alone",
         false,
         {{S1}, {S2}, {kNone}, {}},
         {"HotkeysActive(true)"},
         S1},
        {"an empty first report decides nothing",
         false,
         {{}, {S2, S1}},
         {"HotkeysActive(true)"},
         S2},
        {"a fullscreen first screen keeps them off",
         false,
         {{kNone, S1}, {kNone}, {S3}},
         {"HotkeysActive(true)"},
         S3},
        {"--one follows the start space",
         true,
         {{S1, S2}, {S2, S1}, {S3}, {S1}, {}, {S1}},
         {"HotkeysActive(true)", "HotkeysActive(false)", "HotkeysActive(true)",
          "HotkeysActive(false)", "HotkeysActive(true)"},
         S1},
        {"no report with a space: off", true, {{kNone}, {}}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.one, false);
        for (const auto& r : c.reports) space_changed(r);
        EXPECT_EQ(drain(*wm), c.sent);
        // The start space is the first screen's space in the first report that shows one there; in
        // the second case [2,1] makes it S2.
        EXPECT_EQ(manager->start_space(), c.start_space);
    }
}

// The global switch and the login window leave the bindings alone; a new configuration sends
// their state again although it did not change.
TEST_F(SpaceManagerTest, KeyBindingsIgnoreSwitchesAndAreResentWithANewConfiguration) {
    start(false, false);
    space_changed({S1});
    EXPECT_EQ(drain(*wm), Texts{"HotkeysActive(true)"});
    manager->on_event(Event::SetGlobalEnabled{false});
    manager->on_event(Event::LoginWindowActive{true});
    space_changed({S1});
    // Neither switch turned the bindings off, and the following report sends nothing because their
    // state did not change.
    EXPECT_EQ(drain(*wm), Texts{});
    manager->on_event(Event::ConfigUpdated{make_config(true)});
    manager->on_event(Event::ConfigUpdated{make_config(true)});
    // The same configuration twice, and the state is sent both times.
    EXPECT_EQ(drain(*wm), (Texts{"HotkeysActive(true)", "HotkeysActive(true)"}));
    EXPECT_EQ(reactor_texts().back(), "config");
    // One refresh each for the global switch, the login window and the two configurations: four in
    // all.
    EXPECT_EQ(drain(*window_server), (Texts{"RequestSpaceRefresh", "RequestSpaceRefresh",
                                            "RequestSpaceRefresh", "RequestSpaceRefresh"}));
}

// Each case toggles the focused space twice; no screen is focused, so that is the first screen's
// S1. With default_disable false a space in neither set is managed, so the first toggle puts S1 in
// the disabled set, whatever the case's name says.
TEST_F(SpaceManagerTest, ToggleRules) {
    struct Case {
        const char* what;
        bool default_disable;
        SpaceState restored;
        std::vector<std::string> after;  // the state after each toggle
        // Only the toggle that leaves S1 unmanaged sends SpaceDisabled: the first one when
        // default_disable is false, the second one otherwise.
        Texts group_bars;
    };
    std::vector<Case> cases = {
        {"default off: disabled, then back to the default",
         false,
         {{}, {}, true},
         {"+[] -[1] on", "+[] -[] on"},
         {"SpaceDisabled(SpaceId(1))"}},
        {"default on: enabled, then back to the default",
         true,
         {{}, {}, true},
         {"+[1] -[] on", "+[] -[] on"},
         {"SpaceDisabled(SpaceId(1))"}},
        {"in both sets: counts as disabled, so enabled by the default",
         false,
         {{S1}, {S1}, true},
         {"+[] -[] on", "+[] -[1] on"},
         {"SpaceDisabled(SpaceId(1))"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(false, c.default_disable, c.restored);
        screens({7, 8}, {S1, S2});
        // Drops the screen report's messages and the first state report, so only the toggles'
        // messages remain.
        clear_others();
        reactor_texts();
        for (const auto& expected : c.after) {
            manager->on_event(Event::ToggleFocusedSpace{});
            EXPECT_EQ(text(manager->space_state()), expected);
        }
        EXPECT_EQ(drain(*group_bars), c.group_bars);
        // One refresh per toggle.
        EXPECT_EQ(drain(*window_server), (Texts{"RequestSpaceRefresh", "RequestSpaceRefresh"}));
        // Every toggle changed the persistent state, so each is reported.
        EXPECT_EQ(reactor_texts(), (Texts{"state " + c.after[0], "state " + c.after[1]}));
    }
}

// The focused screen decides which space a toggle means; when it shows a fullscreen space (or is
// not known) the first screen's space is used.
TEST_F(SpaceManagerTest, FocusedSpaceFallsBackToTheFirstScreen) {
    struct Case {
        std::optional<uint32_t> focused;
        Spaces spaces;
        std::optional<SpaceId> expected;
    };
    // Screen 9 is not among the reported screens 7 and 8, so it counts as unknown; with both
    // spaces none, no space is focused.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, {S1, S2}, S1},
             {8, {S1, S2}, S2},
             {8, {S1, kNone}, S1},
             {9, {S1, S2}, S1},
             {8, {kNone, kNone}, std::nullopt},
         }) {
        start(false, false);
        screens({7, 8}, c.spaces);
        if (c.focused)
            manager->on_event(Event::FocusedScreenChanged{sys::screen::ScreenId(*c.focused)});
        EXPECT_EQ(manager->focused_space(), c.expected) << text(c.spaces);
    }
    // A toggle without a focused space does nothing at all.
    clear_others();
    manager->on_event(Event::ToggleFocusedSpace{});
    EXPECT_EQ(drain(*window_server), Texts{});
    EXPECT_EQ(drain(*status), Texts{});
}

// A screen report goes to the reactor filtered, to the status icon as reported, then the focused
// space's state, then the frames to the mouse actor.
TEST_F(SpaceManagerTest, ScreenReportReachesEveryone) {
    start(false, false, SpaceState{{}, {S2}, true});
    EXPECT_EQ(drain(*status), Texts{"GlobalEnabledChanged(true)"});
    // S2 is on the first screen and disabled, so the reactor sees [-,1]; the state report follows
    // because this is the manager's first event.
    screens({7, 8}, {S2, S1});
    EXPECT_EQ(reactor_texts(), (Texts{"screens [-,1] frames=2 windows=2", "state +[] -[2] on"}));
    // SpaceEnabledChanged(false) because no screen is focused yet, so the first screen's disabled
    // S2 decides.
    EXPECT_EQ(drain(*status), (Texts{"SpaceChanged([Some(SpaceId(2)), Some(SpaceId(1))])",
                                     "SpaceEnabledChanged(false)"}));
    auto mouse_texts = drain(*mouse);
    ASSERT_EQ(mouse_texts.size(), 1u);
    EXPECT_TRUE(mouse_texts[0].starts_with("ScreenParametersChanged(")) << mouse_texts[0];
    // Bindings turn on although S2 is disabled: they depend on the first screen showing a space,
    // not on that space being managed.
    EXPECT_EQ(drain(*wm), Texts{"HotkeysActive(true)"});
    // The enabled state goes to the status icon with every report, changed or not.
    manager->on_event(Event::FocusedScreenChanged{sys::screen::ScreenId(8)});
    space_changed({S2, S1});
    // Focusing screen 8 makes the enabled S1 the focused space, hence the first
    // SpaceEnabledChanged(true), before the report repeats it.
    EXPECT_EQ(drain(*status), (Texts{"SpaceEnabledChanged(true)",
                                     "SpaceChanged([Some(SpaceId(2)), Some(SpaceId(1))])",
                                     "SpaceEnabledChanged(true)"}));
}

// Only a real change of the global switch has effects; turning it off notifies the group bars,
// turning it on does not.
TEST_F(SpaceManagerTest, GlobalSwitch) {
    start(false, false);
    screens({7}, {S1});
    clear_others();
    reactor_texts();
    // The current value: nothing at all.
    manager->on_event(Event::SetGlobalEnabled{true});
    EXPECT_EQ(drain(*status), Texts{});
    EXPECT_EQ(drain(*window_server), Texts{});
    EXPECT_EQ(reactor_texts(), Texts{});

    // Turning it off reaches the group bars, the status icon (the switch, then the focused space's
    // state), the window server as a refresh and the reactor as a state report ending in "off".
    manager->on_event(Event::ToggleGlobalEnabled{});
    EXPECT_EQ(drain(*group_bars), Texts{"GlobalDisabled"});
    EXPECT_EQ(drain(*status), (Texts{"GlobalEnabledChanged(false)", "SpaceEnabledChanged(false)"}));
    EXPECT_EQ(drain(*window_server), Texts{"RequestSpaceRefresh"});
    EXPECT_EQ(reactor_texts(), Texts{"state +[] -[] off"});
    // The refresh's answer carries the spaces as none.
    space_changed({S1});
    EXPECT_EQ(reactor_texts(), Texts{"spaces [-] windows=1"});
    drain(*status);

    // Back on: the status icon hears of both changes, the group bars of nothing.
    manager->on_event(Event::SetGlobalEnabled{true});
    EXPECT_EQ(drain(*group_bars), Texts{});
    EXPECT_EQ(drain(*status), (Texts{"GlobalEnabledChanged(true)", "SpaceEnabledChanged(true)"}));
}

TEST_F(SpaceManagerTest, MissionControlAndLoginWindow) {
    start(false, false);
    screens({7, 8}, {S1, S2});
    clear_others();
    reactor_texts();
    // Expose sends the last known spaces [1,2] to the reactor at once, with no windows and the
    // expose flag, and requests no refresh.
    manager->on_event(Event::ExposeActive{true});
    EXPECT_EQ(reactor_texts(), Texts{"spaces [1,2] windows=0 expose"});
    EXPECT_EQ(drain(*window_server), Texts{});
    // Leaving expose sends the reactor nothing itself; the refresh it requests brings the next
    // ordinary report.
    manager->on_event(Event::ExposeActive{false});
    EXPECT_EQ(reactor_texts(), Texts{});
    EXPECT_EQ(drain(*window_server), Texts{"RequestSpaceRefresh"});
    space_changed({S1, S2});
    EXPECT_EQ(reactor_texts(), Texts{"spaces [1,2] windows=1"});

    log::testing::Capture capture;
    // The login window turns every space into none until it goes away; each change requests a
    // refresh, and the manager logs both transitions at info level.
    manager->on_event(Event::LoginWindowActive{true});
    EXPECT_EQ(drain(*window_server), Texts{"RequestSpaceRefresh"});
    space_changed({S1, S2});
    EXPECT_EQ(reactor_texts(), Texts{"spaces [-,-] windows=1"});
    manager->on_event(Event::LoginWindowActive{false});
    space_changed({S1, S2});
    EXPECT_EQ(reactor_texts(), Texts{"spaces [1,2] windows=1"});
    EXPECT_EQ(capture.messages(log::Level::Info),
              (Texts{"Login window activated", "Login window deactivated"}));
    // Not persistent: no state report came of any of it.
}

// Events meant for the reactor pass unchanged; the state is reported after the first event and
// after every change, and handed over with save-and-exit.
TEST_F(SpaceManagerTest, ForwardingAndStateReports) {
    // Restored with S3 enabled. The first forwarded event triggers the state report, later
    // unchanged events trigger none, and SaveAndExit carries the same state.
    start(false, false, SpaceState{{S3}, {}, true});
    manager->on_event(Event::ReactorEvent{reactor::Event::ApplicationTerminated{42}});
    manager->on_event(Event::ReactorEvent{reactor::Event::StartupComplete{}});
    manager->on_event(Event::ReactorCommand{reactor::Command{reactor::ReactorCommand::Debug}});
    manager->on_event(Event::SaveAndExit{});
    auto sent = reactor_texts();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "ApplicationTerminated(42)");
    EXPECT_EQ(sent[1], "state +[3] -[] on");
    EXPECT_EQ(sent[2], "StartupComplete");
    EXPECT_TRUE(sent[3].starts_with("Command(")) << sent[3];
    EXPECT_EQ(sent[4], "save +[3] -[] on");
}

// Each event is handled in a span that names it, which the events it sends on carry along.
TEST_F(SpaceManagerTest, EachEventIsHandledInASpanNamingIt) {
    // The span travels with the forwarded message, so it can be read back from what the reactor
    // received.
    start(false, false);
    log::testing::Capture capture;
    manager->on_event(Event::ReactorEvent{reactor::Event::ApplicationMainWindowChanged{
        502, sys::window_server::WindowId{502, 120}, app::Quiet::No}});
    auto received = reactor->try_recv();
    ASSERT_TRUE(received);
    const log::SpanData* span = received->span.data();
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->name, "on_event");
    EXPECT_EQ(span->target, "tavro::actor::space_manager");
    // The field holds the event's debug form, nested event included.
    EXPECT_EQ(span->fields,
              (log::Fields{{"event",
                            "ReactorEvent(ApplicationMainWindowChanged(502, Some(WindowId { pid: "
                            "502, idx: 120 }), No))"}}));
}

}  // namespace
}  // namespace tavro::actor::space_manager
