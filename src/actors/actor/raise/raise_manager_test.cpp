#include "actor/raise/raise_manager.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "posix/injectable_clock.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::raise {
namespace {

using app::Request;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

constexpr int32_t kA = 100;
constexpr int32_t kB = 200;
constexpr int32_t kC = 300;

WindowId wid(int32_t pid, uint32_t idx) { return {pid, idx}; }

// "A1" for window 1 of application A.
std::string name(WindowId w) {
    char app = w.pid == kA ? 'A' : w.pid == kB ? 'B' : w.pid == kC ? 'C' : '?';
    return fmt::format("{}{}", app, w.idx);
}

// Every application's requests land on one queue, so the test sees the order across applications.
struct Apps {
    Apps() {
        auto [tx, rx] = actor::channel<Request>();
        handle.emplace(std::move(tx));
        requests.emplace(std::move(rx));
        auto [gone_tx, gone_rx] = actor::channel<Request>();
        gone.emplace(std::move(gone_tx));  // its receiving end is dropped: the thread has ended
    }

    std::map<int32_t, app::AppThreadHandle> handles(std::vector<int32_t> pids) const {
        std::map<int32_t, app::AppThreadHandle> out;
        for (int32_t pid : pids) out.emplace(pid, *handle);
        return out;
    }

    // "raise [B1] #1 Yes"; the tokens of the raises are kept in order.
    Texts take() {
        Texts out;
        while (auto received = requests->try_recv()) {
            const auto* raise = received->message.get<Request::Raise>();
            if (!raise) {
                ADD_FAILURE() << fmt::format("unexpected request {}", received->message);
                continue;
            }
            std::string windows;
            // The separator on its own: `"," + std::string` makes GCC 12 -O3 report an overlapping
            // copy (-Wrestrict).
            for (auto w : raise->windows) {
                if (!windows.empty()) windows += ',';
                windows += name(w);
            }
            out.push_back(fmt::format("raise [{}] #{} {}", windows, raise->sequence_id,
                                      raise->quiet == app::Quiet::Yes ? "Yes" : "No"));
            tokens.push_back(raise->token);
        }
        return out;
    }

    std::optional<app::AppThreadHandle> handle;
    std::optional<Receiver<Request>> requests;
    std::optional<app::AppThreadHandle> gone;
    std::vector<sys::executor::CancellationToken> tokens;
};

// The manager driven directly on a manual clock; the test plays the reactor, the application
// threads and the mouse actor.
class RaiseManagerTest : public ::testing::Test {
protected:
    RaiseManagerTest() {
        auto [mtx, mrx] = actor::channel<mouse::Request>();
        mouse_rx.emplace(std::move(mrx));
        auto [events_tx, events_rx] = actor::channel<Event>();
        manager.emplace(std::move(events_rx), reactor_tx, std::move(mtx));
    }

    RaiseRequest order(std::vector<std::vector<WindowId>> groups,
                       std::optional<std::pair<WindowId, std::optional<CGPoint>>> focus,
                       std::vector<int32_t> pids = {kA, kB, kC}) {
        return RaiseRequest{std::move(groups), focus, apps.handles(std::move(pids))};
    }
    void send(RaiseRequest r) { manager->handle_message(Event::RaiseRequest{std::move(r)}); }
    void completed(WindowId w, uint64_t seq = 1) {
        manager->handle_message(Event::RaiseCompleted{w, seq});
    }

    Texts warps() {
        Texts out;
        while (auto received = mouse_rx->try_recv()) {
            const auto* warp = received->message.get<mouse::Request::Warp>();
            out.push_back(warp ? fmt::format("warp {},{}", warp->point.x, warp->point.y) : "other");
        }
        return out;
    }
    // The time-outs the reactor received.
    std::vector<uint64_t> timeouts() {
        std::vector<uint64_t> out;
        while (auto received = reactor_rx.try_recv()) {
            const auto* t = received->message.get<reactor::Event::RaiseTimeout>();
            if (t)
                out.push_back(t->sequence_id);
            else
                ADD_FAILURE() << fmt::format("unexpected reactor event {}", received->message);
        }
        return out;
    }
    // What the reactor received, in its printed form.
    Texts reports() {
        Texts out;
        while (auto received = reactor_rx.try_recv())
            out.push_back(fmt::format("{}", received->message));
        return out;
    }
    // What the reactor does with a time-out: it sends it back.
    void echo_timeouts() {
        for (uint64_t seq : timeouts()) manager->handle_message(Event::RaiseTimeout{seq});
    }

    posix::clock::ManualClock clock{1000.0};
    Apps apps;
    Sender<reactor::Event> reactor_tx;
    Receiver<reactor::Event> reactor_rx = [this] {
        auto [tx, rx] = actor::channel<reactor::Event>();
        reactor_tx = std::move(tx);
        return std::move(rx);
    }();
    std::optional<Receiver<mouse::Request>> mouse_rx;
    std::optional<RaiseManager> manager;
};

// Others first with Yes; the focus group (held back) follows with No, the focus window at its
// end, then the cursor moves.
TEST_F(RaiseManagerTest, FocusGroupGoesLastWithFocusWindowAtItsEnd) {
    send(order({{wid(kA, 1), wid(kA, 2)}, {wid(kB, 1)}, {wid(kC, 1), wid(kC, 2)}},
               std::pair{wid(kA, 1), CGPoint{50, 60}}));
    EXPECT_EQ(apps.take(), (Texts{"raise [B1] #1 Yes", "raise [C1,C2] #1 Yes"}));
    EXPECT_EQ(warps(), Texts{});
    completed(wid(kB, 1));
    completed(wid(kC, 2));
    EXPECT_EQ(apps.take(), Texts{});
    completed(wid(kC, 1));
    EXPECT_EQ(apps.take(), Texts{"raise [A2,A1] #1 No"});
    EXPECT_EQ(warps(), Texts{"warp 50,60"});
    ASSERT_TRUE(manager->active());
    completed(wid(kA, 2));
    completed(wid(kA, 1));
    EXPECT_FALSE(manager->active());
}

TEST_F(RaiseManagerTest, ShapesOfOrders) {
    struct Case {
        const char* what;
        std::vector<std::vector<WindowId>> groups;
        std::optional<std::pair<WindowId, std::optional<CGPoint>>> focus;
        std::vector<int32_t> handles;
        Texts sent;
        Texts warps;
        bool active;
        Texts warnings;
        Texts reported;  // to the reactor: the raises that could not be sent
    };
    WindowId a1 = wid(kA, 1), a2 = wid(kA, 2), b1 = wid(kB, 1), c1 = wid(kC, 1);
    std::vector<Case> cases = {
        {"only the focus group: it goes out at once",
         {{a1, a2}},
         std::pair{a2, CGPoint{1, 2}},
         {kA},
         {"raise [A1,A2] #1 No"},
         {"warp 1,2"},
         true,
         {},
         {}},
        {"focus window in no group: raised alone after the groups",
         {{b1}},
         std::pair{c1, std::nullopt},
         {kB, kC},
         {"raise [B1] #1 Yes"},
         {},
         true,
         {},
         {}},
        {"focus window in two groups: the first is held back, the second still goes first",
         {{a1, a2}, {a1}},
         std::pair{a1, std::nullopt},
         {kA},
         {"raise [A1] #1 Yes"},
         {},
         true,
         {},
         {}},
        {"empty groups are passed over",
         {{}, {b1}, {}},
         std::nullopt,
         {kB},
         {"raise [B1] #1 Yes"},
         {},
         true,
         {},
         {}},
        {"no handles and no focus window: over at once",
         {{b1}, {c1}},
         std::nullopt,
         {},
         {},
         {},
         false,
         {"App not found for pid 200", "App not found for pid 300"},
         {"RaiseRequestFailed { windows: [WindowId { pid: 200, idx: 1 }], sequence_id: 1, "
          "quiet: Yes }",
          "RaiseRequestFailed { windows: [WindowId { pid: 300, idx: 1 }], sequence_id: 1, "
          "quiet: Yes }"}},
        {"no handle for the focus group: nothing sent, no warp, over",
         {{a1}},
         std::pair{a1, CGPoint{5, 5}},
         {},
         {},
         {},
         false,
         {},
         {"RaiseRequestFailed { windows: [WindowId { pid: 100, idx: 1 }], sequence_id: 1, "
          "quiet: No }"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log::testing::Capture capture;
        auto [events_tx, events_rx] = actor::channel<Event>();
        auto [mtx, mrx] = actor::channel<mouse::Request>();
        mouse_rx.emplace(std::move(mrx));
        manager.emplace(std::move(events_rx), reactor_tx, std::move(mtx));
        send(order(c.groups, c.focus, c.handles));
        EXPECT_EQ(apps.take(), c.sent);
        EXPECT_EQ(warps(), c.warps);
        EXPECT_EQ(manager->active().has_value(), c.active);
        EXPECT_EQ(capture.messages(log::Level::Warn), c.warnings);
        EXPECT_EQ(reports(), c.reported);
        // The id is used up either way.
        EXPECT_EQ(manager->next_sequence_id(), 2u);
    }
}

// A group whose application thread has ended adds nothing to wait for; a focus group whose
// thread has ended still moves the cursor and ends the sequence. The reactor hears of both as
// failed raises: it counts the raises sent before the focus raise.
TEST_F(RaiseManagerTest, EndedApplicationThreads) {
    log::testing::Capture capture;
    RaiseRequest r = order({{wid(kB, 1)}, {wid(kA, 1)}}, std::pair{wid(kA, 1), CGPoint{7, 8}}, {});
    r.app_handles.emplace(kA, *apps.gone);
    r.app_handles.emplace(kB, *apps.gone);
    send(std::move(r));
    EXPECT_EQ(warps(), Texts{"warp 7,8"});
    EXPECT_FALSE(manager->active());
    EXPECT_EQ(capture.messages(log::Level::Warn), Texts{"Failed to send focus window request"});
    EXPECT_EQ(reports(),
              (Texts{"RaiseRequestFailed { windows: [WindowId { pid: 200, idx: 1 }], sequence_id: "
                     "1, quiet: Yes }",
                     "RaiseRequestFailed { windows: [WindowId { pid: 100, idx: 1 }], sequence_id: "
                     "1, quiet: No }"}));
}

// B never answers: after 250 ms the reactor gets the time-out, and when it comes back B's raise
// is cancelled and A's focus group goes out with 250 ms of its own.
TEST_F(RaiseManagerTest, TimeOutTravelsThroughTheReactorAndBack) {
    log::testing::Capture capture;
    send(order({{wid(kA, 1)}, {wid(kB, 1)}}, std::pair{wid(kA, 1), std::nullopt}));
    EXPECT_EQ(apps.take(), Texts{"raise [B1] #1 Yes"});
    EXPECT_EQ(manager->time_left(), 250ms);

    clock.advance(0.249);
    manager->on_timer();
    EXPECT_EQ(timeouts(), std::vector<uint64_t>{});
    clock.advance(0.001);
    manager->on_timer();
    EXPECT_EQ(timeouts(), std::vector<uint64_t>{1});
    // On its way: the timer is not armed again, and a second firing sends nothing.
    EXPECT_EQ(manager->time_left(), std::nullopt);
    manager->on_timer();
    EXPECT_EQ(timeouts(), std::vector<uint64_t>{});

    clock.advance(0.010);  // the reactor round trip takes a while
    manager->handle_message(Event::RaiseTimeout{1});
    EXPECT_EQ(
        capture.messages(log::Level::Warn),
        Texts{"Sequence 1 timed out, clearing pending raises: [WindowId { pid: 200, idx: 1 }]"});
    EXPECT_EQ(apps.take(), Texts{"raise [A1] #1 No"});
    ASSERT_EQ(apps.tokens.size(), 2u);
    EXPECT_TRUE(apps.tokens[0].is_cancelled());
    EXPECT_FALSE(apps.tokens[1].is_cancelled());
    EXPECT_EQ(manager->time_left(), 250ms);

    // A late report of B changes nothing; the focus group times out in its turn.
    completed(wid(kB, 1));
    clock.advance(0.250);
    manager->on_timer();
    echo_timeouts();
    EXPECT_FALSE(manager->active());
    EXPECT_TRUE(apps.tokens[1].is_cancelled());
}

// A focus group sent because everything else was reported in time has only what is left.
TEST_F(RaiseManagerTest, FocusGroupSentOnTimeKeepsTheFirstDeadline) {
    send(order({{wid(kA, 1)}, {wid(kB, 1)}}, std::pair{wid(kA, 1), std::nullopt}));
    clock.advance(0.100);
    completed(wid(kB, 1));
    EXPECT_EQ(apps.take(), (Texts{"raise [B1] #1 Yes", "raise [A1] #1 No"}));
    EXPECT_EQ(manager->time_left(), 150ms);
    clock.advance(1.0);
    EXPECT_EQ(manager->time_left(), 0ms);
}

TEST_F(RaiseManagerTest, IdenticalOrdersQueuedBehindAreDropped) {
    auto a = [&](std::optional<CGPoint> point, std::vector<int32_t> pids = {kA, kB}) {
        return order({{wid(kA, 1)}, {wid(kB, 1)}}, std::pair{wid(kA, 1), point}, std::move(pids));
    };
    send(a(CGPoint{1, 1}));
    EXPECT_EQ(manager->queue().size(), 0u);  // the active one
    // Identical to the active one: queued, it runs again afterwards.
    send(a(CGPoint{1, 1}));
    EXPECT_EQ(manager->queue().size(), 1u);
    // Identical to the newest queued one (the handles take no part): dropped, the queued one
    // taking its number, as the reactor counts its orders.
    send(a(CGPoint{1, 1}, {kB}));
    EXPECT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->queue().back().first, 3u);
    // Another cursor point, or none: a different order.
    send(a(CGPoint{1, 2}));
    send(a(std::nullopt));
    EXPECT_EQ(manager->queue().size(), 3u);
    // Other window order within a group: different.
    send(order({{wid(kA, 2), wid(kA, 1)}}, std::nullopt));
    send(order({{wid(kA, 1), wid(kA, 2)}}, std::nullopt));
    EXPECT_EQ(manager->queue().size(), 5u);
}

// Sequences run one after another with ids 1, 2, 3 in the order taken off the queue; reports of
// another sequence change nothing.
TEST_F(RaiseManagerTest, SequencesRunInTurnAndIgnoreStaleReports) {
    send(order({{wid(kB, 1)}}, std::nullopt));
    send(order({{wid(kB, 2)}}, std::nullopt));
    send(order({{wid(kB, 3)}}, std::nullopt));
    EXPECT_EQ(apps.take(), Texts{"raise [B1] #1 Yes"});
    completed(wid(kB, 1), /*seq=*/2);
    manager->handle_message(Event::RaiseFailed{{wid(kB, 1)}, 7});
    manager->handle_message(Event::RaiseTimeout{2});
    EXPECT_EQ(apps.take(), Texts{});
    ASSERT_TRUE(manager->active());
    EXPECT_EQ(manager->active()->pending.size(), 1u);

    manager->handle_message(Event::RaiseFailed{{wid(kB, 1)}, 1});
    EXPECT_EQ(apps.take(), Texts{"raise [B2] #2 Yes"});
    completed(wid(kB, 2), 2);
    EXPECT_EQ(apps.take(), Texts{"raise [B3] #3 Yes"});
    completed(wid(kB, 3), 3);
    completed(wid(kB, 3), 3);
    EXPECT_FALSE(manager->active());
    EXPECT_EQ(manager->next_sequence_id(), 4u);
}

}  // namespace
}  // namespace tavro::actor::raise
