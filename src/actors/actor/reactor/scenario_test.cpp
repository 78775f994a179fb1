// The reactor driven through whole scenarios, as a desktop would drive it: screens, applications
// announcing windows, frame requests answered by fake applications, the user moving windows.

#include <algorithm>
#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actor/raise/raise_manager.h"
#include "testing/reactor/harness.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::reactor {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::rect;
using testing::server_info;
using testing::window_info;

const WindowId kA1{10, 101};
const WindowId kA2{10, 102};
const WindowId kB1{20, 201};

// Screen 0 (scale 2) is 1000.3 points wide, so its two halves need snapping.
const Screen kLeft{rect(0, 25, 1000.3, 700), SpaceId(1), 2.0};
const Screen kRight{rect(1000.3, 0, 800, 600), SpaceId(2), 1.0};

std::vector<WindowId> wids(const std::vector<animation::AnimatedWindow>& batch) {
    std::vector<WindowId> out;
    for (const auto& w : batch) out.push_back(w.wid);
    return out;
}

struct Desktop : Harness {
    Desktop() : Harness(config::Config{}) {}

    // Screens first, then the applications with the windows they see, then the focus and the end
    // of start-up: the order in which a desktop announces itself.
    void start() {
        screens({kLeft, kRight},
                {server_info(kA2, rect(50, 50, 300, 300)), server_info(kA1, rect(60, 60, 300, 300)),
                 server_info(kB1, rect(1100, 50, 300, 300))});
        launch(10,
               {{kA2, window_info(rect(50, 50, 300, 300), 102)},
                {kA1, window_info(rect(60, 60, 300, 300), 101)}},
               true, kA2);
        first_batch = take_animation();
        launch(20, {{kB1, window_info(rect(1100, 50, 300, 300), 201)}});
        second_batch = take_animation();
        focus(kA2);
        handle(Event::StartupComplete{});
    }

    std::vector<animation::Message> first_batch;
    std::vector<animation::Message> second_batch;
};

TEST(ReactorScenario, DesktopStartLaysOutEachAnnouncementOnceAndEchoesChangeNothing) {
    Desktop d;
    d.start();

    ASSERT_EQ(d.first_batch.size(), 1u);
    auto* animate = d.first_batch[0].get<animation::Message::Animate>();
    ASSERT_NE(animate, nullptr);
    EXPECT_EQ(animate->interval, 10ms);
    EXPECT_EQ(animate->frames, 30u);
    // Announced 102 first; requested in WindowId order.
    EXPECT_THAT(wids(animate->windows), ::testing::ElementsAre(kA1, kA2));
    for (const auto& w : animate->windows) EXPECT_EQ(w.txid, TransactionId(1));
    // Halves of 1000.3 points, on whole device pixels.
    EXPECT_EQ(animate->windows[0].end_frame, rect(0, 25, 500, 700));
    EXPECT_EQ(animate->windows[1].end_frame, rect(500, 25, 500, 700));
    EXPECT_EQ(animate->windows[0].start_frame, rect(60, 60, 300, 300));

    ASSERT_EQ(d.second_batch.size(), 1u);
    auto b = Harness::batch(d.second_batch[0]);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].wid, kB1);
    EXPECT_EQ(b[0].txid, TransactionId(1));
    EXPECT_EQ(b[0].end_frame, rect(1000, 0, 800, 600));

    // Focus and the end of start-up move nothing.
    EXPECT_TRUE(d.take_animation().empty());

    std::vector<animation::AnimatedWindow> all = animate->windows;
    all.push_back(b[0]);
    auto before = d.reactor.windows;
    d.echo(all);
    // Each record only takes note that its frame was set.
    for (auto& [wid, window] : before) window.last_answered_txid = window.last_sent_txid;
    EXPECT_EQ(d.reactor.windows, before);
    EXPECT_TRUE(d.take_animation().empty());
}

}  // namespace
}  // namespace tavro::actor::reactor

namespace tavro::actor::reactor {
namespace {

// One application with two tiled windows on one screen, started and settled: every request
// answered, so the next report of each window carries its current transaction number.
struct Settled : Harness {
    static constexpr WindowId kW1{10, 101};
    static constexpr WindowId kW2{10, 102};
    const Screen kScreen{rect(0, 0, 1000, 800), SpaceId(1), 1.0};
    const Screen kSecond{rect(1000, 0, 1000, 800), SpaceId(2), 1.0};

    explicit Settled(bool two_screens = false) {
        std::vector<Screen> all{kScreen};
        if (two_screens) all.push_back(kSecond);
        screens(all,
                {server_info(kW1, rect(0, 0, 100, 100)), server_info(kW2, rect(0, 0, 100, 100))});
        launch(10,
               {{kW1, window_info(rect(0, 0, 100, 100), 101)},
                {kW2, window_info(rect(0, 0, 100, 100), 102)}},
               true, kW1);
        focus(kW1);
        echo(take_batches());
        take_raises();
        EXPECT_EQ(window(kW1).frame, rect(0, 0, 500, 800));
        EXPECT_EQ(window(kW2).frame, rect(500, 0, 500, 800));
    }

    std::vector<layout::LayoutEvent> layout_events;
};

TEST(ReactorScenario, StaleReportIsIgnoredAndRunsNoLayout) {
    Settled d;
    d.probe_passes(Settled::kW2);
    log::testing::Capture capture;
    // A report from before the latest request: nothing moves, no layout pass follows.
    d.handle(Event::WindowFrameChanged{Settled::kW1, rect(3, 3, 200, 200), TransactionId(0),
                                       Requested(false), MouseState::Up});
    EXPECT_EQ(d.window(Settled::kW1).frame, rect(0, 0, 500, 800));
    EXPECT_EQ(d.take_probed_passes(Settled::kW2), 0u);
    EXPECT_TRUE(capture.contains(log::Level::Debug, "Ignoring resize"));
}

TEST(ReactorScenario, UserMoveWithinTheScreenIsUndoneByTheLayout) {
    Settled d;
    d.probe_passes(Settled::kW2);
    d.user_frame(Settled::kW1, rect(40, 30, 500, 800));
    auto messages = d.take_animation();
    ASSERT_EQ(messages.size(), 1u) << "one layout pass";
    // Button up, only the origin changed: animated back into place.
    auto* animate = messages[0].get<animation::Message::Animate>();
    ASSERT_NE(animate, nullptr);
    ASSERT_EQ(animate->windows.size(), 2u);
    EXPECT_EQ(animate->windows[1].wid, Settled::kW2) << "the probe";
    EXPECT_EQ(animate->windows[0].wid, Settled::kW1);
    EXPECT_EQ(animate->windows[0].start_frame, rect(40, 30, 500, 800));
    EXPECT_EQ(animate->windows[0].end_frame, rect(0, 0, 500, 800));
    EXPECT_EQ(animate->windows[0].txid, TransactionId(2));
}

TEST(ReactorScenario, UserResizeWithTheButtonDownResizesTheNeighbourAtOnce) {
    Settled d;
    d.user_frame(Settled::kW1, rect(0, 0, 600, 800), MouseState::Down);
    EXPECT_EQ(d.reactor.dragging_window, Settled::kW1);
    auto messages = d.take_animation();
    ASSERT_EQ(messages.size(), 1u);
    auto* set = messages[0].get<animation::Message::SetFrames>();
    ASSERT_NE(set, nullptr) << "a resize is followed without animation";
    // The dragged window is left alone; its neighbour takes the rest of the screen.
    ASSERT_EQ(set->windows.size(), 1u);
    EXPECT_EQ(set->windows[0].wid, Settled::kW2);
    EXPECT_EQ(set->windows[0].end_frame, rect(600, 0, 400, 800));

    // Releasing the button (a report with the button up) ends the resize.
    d.echo(set->windows);
    d.user_frame(Settled::kW1, rect(0, 0, 600, 800), MouseState::Up);
    EXPECT_EQ(d.reactor.dragging_window, std::nullopt);
}

TEST(ReactorScenario, DragDefersTheLayoutUntilTheButtonIsReleased) {
    Settled d;
    d.user_frame(Settled::kW1, rect(300, 100, 500, 800), MouseState::Down);
    EXPECT_TRUE(d.reactor.in_drag);
    EXPECT_TRUE(d.take_animation().empty()) << "no layout pass: it would put the window back";
    // Other events still update the records, but lay nothing out.
    d.user_frame(Settled::kW1, rect(350, 120, 500, 800), MouseState::Down);
    EXPECT_EQ(d.window(Settled::kW1).frame, rect(350, 120, 500, 800));
    d.handle(Event::RaiseTimeout{7});
    EXPECT_TRUE(d.take_animation().empty());

    d.handle(Event::MouseUp{});
    EXPECT_FALSE(d.reactor.in_drag);
    auto batch = d.take_batches();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].wid, Settled::kW1);
    EXPECT_EQ(batch[0].end_frame, rect(0, 0, 500, 800));
}

TEST(ReactorScenario, MoveToAnotherScreenTellsTheLayoutManagerOfTheSpaceChange) {
    Settled d(/*two_screens=*/true);
    d.user_frame(Settled::kW2, rect(1200, 100, 500, 800));
    // The window now lives alone on the second screen's space; the first keeps the other one.
    auto batch = d.take_batches();
    std::map<WindowId, CGRect> targets;
    for (const auto& w : batch) targets[w.wid] = w.end_frame;
    EXPECT_EQ(targets.at(Settled::kW1), rect(0, 0, 1000, 800));
    EXPECT_EQ(targets.at(Settled::kW2), rect(1000, 0, 1000, 800));
}

TEST(ReactorScenario, FrameBudgetGivesUpAfterFiveRequestsUntilTheRetryWindowHasPassed) {
    Settled d;
    log::testing::Capture capture;
    d.advance(3s);  // the burst of the first placement is over
    // The application keeps putting the window somewhere else.
    double x = 40;
    auto refuse = [&] {
        d.user_frame(Settled::kW1, rect(x++, 30, 500, 800));
        auto batch = d.take_batches();
        if (!batch.empty()) d.apps.at(10).applied[Settled::kW1] = batch[0].txid;
        return batch.size();
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(refuse(), 1u) << "request " << i + 1;
        d.advance(500ms);
    }
    EXPECT_EQ(refuse(), 0u);
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{"Giving up on window frame"});
    d.advance(2s);  // exactly two seconds still counts as the same burst
    EXPECT_EQ(refuse(), 0u);
    EXPECT_EQ(capture.messages(log::Level::Warn).size(), 1u) << "warned once";
    d.advance(2001ms);
    EXPECT_EQ(refuse(), 1u) << "the budget returns after the retry window";
}

TEST(ReactorScenario, FrameReportForAnUnknownWindowIsLoggedAndDropped) {
    Settled d;
    log::testing::Capture capture;
    d.reactor.dragging_window = Settled::kW2;
    d.handle(Event::WindowFrameChanged{WindowId{99, 9}, rect(0, 0, 10, 10), TransactionId(0),
                                       Requested(false), MouseState::Up});
    EXPECT_TRUE(capture.contains(
        log::Level::Error, "Got frame change for unknown window WindowId { pid: 99, idx: 9 }"));
    EXPECT_FALSE(d.reactor.windows.contains(WindowId{99, 9}));
    EXPECT_EQ(d.reactor.dragging_window, std::nullopt) << "the button state still counts";
}

TEST(ReactorScenario, MissionControlHoldsLayoutsAndKeepsRestoreFrames) {
    Settled d;
    d.handle(Event::SpaceChanged{{SpaceId(1)}, {}, ExposeActive(true)});
    auto finish = d.take_animation();
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_NE(finish[0].get<animation::Message::Finish>(), nullptr);
    d.handle(Event::SpaceChanged{{SpaceId(1)}, {}, ExposeActive(true)});
    EXPECT_TRUE(d.take_animation().empty()) << "finished once";

    // A restore frame left by a response waits; nothing is laid out while Mission Control shows.
    d.reactor.handle_layout_response_with_context(
        layout::EventResponse{{{Settled::kW2, rect(10.3, 20, 300.4, 200)}}, {}, std::nullopt}, {});
    d.user_frame(Settled::kW1, rect(40, 30, 500, 800));
    d.reactor.update_layout({}, false, d.now);
    EXPECT_TRUE(d.take_animation().empty());
    EXPECT_EQ(d.reactor.pending_restore_frames.size(), 1u) << "no pass took the restore frame";

    d.handle(Event::SpaceChanged{{SpaceId(1)}, {}, ExposeActive(false)});
    std::map<WindowId, CGRect> targets;
    for (const auto& w : d.take_batches()) targets[w.wid] = w.end_frame;
    EXPECT_EQ(targets.at(Settled::kW2), rect(10, 20, 301, 200)) << "snapped at scale 1";
    EXPECT_TRUE(d.reactor.pending_restore_frames.empty());
}

}  // namespace
}  // namespace tavro::actor::reactor

namespace tavro::actor::reactor {
namespace {

// A row of five windows, two of application 10 and three of application 20 (whose main window is
// its last), the first focused; the user presses focus keys faster than the applications report
// what the raises did.
struct Row : Harness {
    static constexpr WindowId kRow[5] = {{10, 101}, {10, 102}, {20, 201}, {20, 202}, {20, 203}};

    Row() {
        std::vector<WindowServerInfo> infos;
        std::vector<std::pair<WindowId, WindowInfo>> known[2];
        for (WindowId wid : kRow) {
            infos.push_back(server_info(wid, rect(0, 0, 100, 100)));
            known[wid.pid == 10 ? 0 : 1].emplace_back(wid,
                                                      window_info(rect(0, 0, 100, 100), wid.idx));
        }
        screens({Screen{rect(0, 0, 1000, 800), SpaceId(1), 1.0}}, infos);
        launch(10, known[0], true, kRow[0]);
        launch(20, known[1], false, kRow[4]);
        focus(kRow[0]);
        echo(take_batches());
        take_raises();
    }

    // Presses a focus key; the window the reactor asks to raise for it.
    std::optional<WindowId> press(model::size::Direction direction) {
        handle(Event::Command{layout::LayoutCommand{layout::LayoutCommand::MoveFocus{direction}}});
        std::optional<WindowId> focus;
        for (const auto& e : take_raises()) {
            if (auto* r = e.get<raise::Event::RaiseRequest>(); r && r->request.focus_window) {
                focus = r->request.focus_window->first;
                sequence_of[*focus] = reactor.raise_orders_sent;
            }
        }
        return focus;
    }
    // The application has raised the window and reports it as its main window.
    void raised(WindowId wid) {
        handle(Event::RaiseCompleted{wid, sequence_of[wid]});
        handle(Event::ApplicationMainWindowChanged{wid.pid, wid, app::Quiet::No});
    }
    // The application becomes the active one, as our raise makes it before raising the window:
    // its main window is still the one it had.
    void activated(int32_t pid) {
        handle(Event::ApplicationGloballyDeactivated{pid == 10 ? 20 : 10});
        handle(Event::ApplicationGloballyActivated{pid});
        handle(Event::ApplicationDeactivated{pid == 10 ? 20 : 10});
        handle(Event::ApplicationActivated{pid, app::Quiet::No});
    }
    std::optional<WindowId> focused() const { return reactor.layout.focused_window; }

    std::map<WindowId, uint64_t> sequence_of;  // the raise sequence of each press's window
};

TEST(ReactorFocus, ReportsOfFocusRaisesDoNotPullTheSelectionBack) {
    using model::size::Direction;
    Row r;
    for (size_t i = 1; i < 5; ++i)
        ASSERT_GT(r.window(Row::kRow[i]).frame.origin.x, r.window(Row::kRow[i - 1]).frame.origin.x);

    // The second press comes before the first raise's report, which arrives, twice, after it.
    EXPECT_EQ(r.press(Direction::Right), Row::kRow[1]);
    EXPECT_EQ(r.press(Direction::Right), Row::kRow[2]);
    r.raised(Row::kRow[1]);
    r.handle(Event::ApplicationActivated{10, app::Quiet::No});
    // The other application, activated by the raise, still names its old main window.
    r.activated(20);
    EXPECT_EQ(r.press(Direction::Right), Row::kRow[3]) << "from the window the user is on";

    // The reports of the raises catch up, the replaced one last.
    r.raised(Row::kRow[2]);
    r.raised(Row::kRow[3]);
    EXPECT_EQ(r.focused(), Row::kRow[3]);
    r.handle(Event::ApplicationMainWindowChanged{20, Row::kRow[2], app::Quiet::No});
    EXPECT_EQ(r.focused(), Row::kRow[3]);
    EXPECT_EQ(r.press(Direction::Left), Row::kRow[2]);
    r.raised(Row::kRow[2]);

    // Once the raises are over, a window the user picks moves the selection.
    r.advance(FocusRaises::kLifetime + 1ms);
    r.handle(Event::ApplicationMainWindowChanged{20, Row::kRow[4], app::Quiet::No});
    EXPECT_EQ(r.focused(), Row::kRow[4]);
    EXPECT_EQ(r.press(Direction::Left), Row::kRow[3]);
}

TEST(ReactorFocus, AFocusRaiseThatFailsOrIsDoneLeavesTheUsersChoiceToTheReports) {
    using model::size::Direction;
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case c : {Case{"raised", false}, Case{"failed", true}}) {
        SCOPED_TRACE(c.name);
        Row r;
        EXPECT_EQ(r.press(Direction::Right), Row::kRow[1]);
        if (c.fails) {
            r.handle(Event::RaiseRequestFailed{{Row::kRow[1]}, 1, app::Quiet::No});
        } else {
            r.handle(Event::RaiseCompleted{Row::kRow[1], 1});
        }
        // The user clicks a window of the other application at once.
        r.activated(20);
        EXPECT_EQ(r.focused(), Row::kRow[4]);
        EXPECT_EQ(r.press(Direction::Left), Row::kRow[3]);
    }
}

// A raise cancelled at its time-out reports nothing; the user's choice made meanwhile, or the
// window the raise never left, is where the next key starts.
TEST(ReactorFocus, ARaiseThatEndsWithoutAWordLeavesTheSelectionOnTheMainWindow) {
    using model::size::Direction;
    struct Case {
        const char* name;
        std::function<void(Row&)> after_press;
        WindowId next;  // the next key's window: left of the click, or right without one
        bool clicked;
    };
    const Case cases[] = {
        {"a click, then the time-out",
         [](Row& r) {
             r.activated(20);
             r.handle(Event::RaiseTimeout{r.sequence_of.at(Row::kRow[1])});
         },
         Row::kRow[3], true},
        {"the time-out, then a click",
         [](Row& r) {
             r.handle(Event::RaiseTimeout{r.sequence_of.at(Row::kRow[1])});
             r.activated(20);
         },
         Row::kRow[3], true},
        {"a click, and no word of the raise for its lifetime",
         [](Row& r) {
             r.activated(20);
             r.advance(FocusRaises::kLifetime + 1ms);
         },
         Row::kRow[3], true},
        {"no click: the window the raise did not leave",
         [](Row& r) { r.handle(Event::RaiseTimeout{r.sequence_of.at(Row::kRow[1])}); },
         Row::kRow[1], false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row r;
        EXPECT_EQ(r.press(Direction::Right), Row::kRow[1]);
        c.after_press(r);
        EXPECT_EQ(r.press(c.clicked ? Direction::Left : Direction::Right), c.next);
    }
}

// A focus raise ends at its own sequence's time-out, once the raises sent before it are out of
// the way; a time-out before that (the focus raise then goes out) or of an earlier sequence
// leaves it on its way, and the window its application had before the raise, reported when the
// raise activates it, does not pull the selection back.
TEST(ReactorFocus, ATimeOutEndsOnlyTheFocusRaiseItCancels) {
    using model::size::Direction;
    struct Case {
        const char* name;
        std::function<void(Row&, uint64_t earlier, uint64_t latest)> time_out;
        bool ended;
    };
    const Case cases[] = {
        {"an earlier sequence, while the latest is queued",
         [](Row& r, uint64_t earlier, uint64_t) { r.handle(Event::RaiseTimeout{earlier}); }, false},
        {"the raises sent before it",
         [](Row& r, uint64_t, uint64_t latest) { r.handle(Event::RaiseTimeout{latest}); }, false},
        {"the raises before it, then itself",
         [](Row& r, uint64_t, uint64_t latest) {
             r.handle(Event::RaiseTimeout{latest});
             r.handle(Event::RaiseTimeout{latest});
         },
         true},
        {"itself, the raises before it reported",
         [](Row& r, uint64_t, uint64_t latest) {
             r.handle(Event::RaiseCompleted{Row::kRow[1], latest});
             r.handle(Event::RaiseTimeout{latest});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row r;
        EXPECT_EQ(r.press(Direction::Right), Row::kRow[1]);
        EXPECT_EQ(r.press(Direction::Right), Row::kRow[2]);
        // The layout asks for the window again, with application 10's window raised first.
        r.reactor.handle_layout_response_with_context(
            layout::EventResponse{{}, {Row::kRow[1], Row::kRow[2]}, Row::kRow[2]}, {});
        r.take_raises();
        r.sequence_of[Row::kRow[2]] = r.reactor.raise_orders_sent;
        c.time_out(r, r.sequence_of.at(Row::kRow[1]), r.sequence_of.at(Row::kRow[2]));
        // The raise activates application 20, whose main window is still its last.
        r.activated(20);
        if (c.ended) {
            EXPECT_EQ(r.focused(), Row::kRow[4]) << "the raise is over: the selection follows";
            EXPECT_EQ(r.press(Direction::Left), Row::kRow[3]);
            continue;
        }
        EXPECT_NE(r.focused(), Row::kRow[4]) << "held back while the focus raise is on its way";
        r.raised(Row::kRow[2]);
        EXPECT_EQ(r.focused(), Row::kRow[2]);
        EXPECT_EQ(r.press(Direction::Right), Row::kRow[3]) << "from the raised window";
    }
}

// A raise the manager could not send (its application's thread has ended) is not waited for: the
// focus raise it sends at once ends at its own time-out, and the window of the application that
// raise activated then takes the selection.
TEST(ReactorFocus, ARaiseThatCouldNotBeSentIsNotWaitedFor) {
    Row r;
    auto [reports_tx, reports] = actor::channel<Event>();
    auto [orders_tx, orders] = actor::channel<raise::Event>();
    raise::RaiseManager manager(std::move(orders), reports_tx, std::nullopt);
    // The manager numbers orders as they come: it is given as many as the reactor sent so far.
    for (uint64_t i = 0; i < r.reactor.raise_orders_sent; ++i)
        manager.handle_message(raise::Event::RaiseRequest{});
    // The reactor's raise orders go to the manager, and what the manager reports comes back.
    auto relay = [&] {
        for (raise::Event& e : r.take_raises()) manager.handle_message(std::move(e));
        while (auto report = reports.try_recv()) r.handle(std::move(report->message));
    };
    // Application 10's thread has ended.
    r.apps.at(10).requests = actor::channel<app::Request>().second;

    // Application 10's window raised first, then application 20's focused.
    r.reactor.handle_layout_response_with_context(
        layout::EventResponse{{}, {Row::kRow[1], Row::kRow[2]}, Row::kRow[2]}, {});
    const uint64_t sequence = r.reactor.raise_orders_sent;
    relay();
    const auto requests = r.take_requests(20);
    ASSERT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const app::Request& q) { return q.get<app::Request::Raise>(); }),
              1)
        << "the focus raise goes out at once";
    r.handle(Event::RaiseTimeout{sequence});
    relay();
    r.activated(20);
    EXPECT_EQ(r.focused(), Row::kRow[4]) << "the focus raise is over: the selection follows";
}

// Reports of a replaced raise may still come after the next raise's, so a click on its window
// within the raise's lifetime is held back; it is kept, and is where the next key starts once
// the lifetime is over.
TEST(ReactorFocus, AClickOnTheWindowOfAReplacedRaiseIsKept) {
    using model::size::Direction;
    Row r;
    EXPECT_EQ(r.press(Direction::Right), Row::kRow[1]);
    EXPECT_EQ(r.press(Direction::Right), Row::kRow[2]);
    r.raised(Row::kRow[1]);
    r.activated(20);
    r.raised(Row::kRow[2]);
    ASSERT_EQ(r.focused(), Row::kRow[2]);

    // The user clicks the window the first press went to.
    r.activated(10);
    EXPECT_EQ(r.focused(), Row::kRow[2]) << "held back while the replaced raise may report";
    r.advance(FocusRaises::kLifetime + 1ms);
    EXPECT_EQ(r.press(Direction::Right), Row::kRow[2]) << "from the window clicked";
}

}  // namespace
}  // namespace tavro::actor::reactor
