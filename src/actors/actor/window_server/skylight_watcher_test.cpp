/*
 * Tests the watcher against the test host driver. The driver records notify procs and
 * window-notification requests, destroys windows, posts window-server events that pump delivers,
 * and can be told to make one host call fail with a given status. Each fixture has one display,
 * two applications and a watcher. Tests call on_command directly through a borrow, post raw
 * events, or run the receive loop on the executor.
 */
#include "actor/window_server/skylight_watcher.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/executor.h"

namespace tavro::actor::window_server {
namespace {
// This target differs from the watcher's own target, which the receive-loop test expects on its
// records.
constexpr std::string_view kLogTarget = "tavro::actor::window_server::test";

using host::testing::AppRef;
using host::testing::WindowRef;

// One application thread's queue, read by the test.
struct AppThread {
    // The handle wraps the sender. The receiver is optional so a test can drop it and close the
    // queue.
    explicit AppThread(std::pair<Sender<app::Request>, Receiver<app::Request>> ends)
        : handle(std::move(ends.first)), rx(std::move(ends.second)) {}
    AppThread() : AppThread(channel<app::Request>()) {}

    // Every request queued so far; each must be a WindowDestroyed, whose window is returned.
    std::vector<WindowId> destroyed() {
        std::vector<WindowId> out;
        // Drains everything queued so far; a request of any other kind is reported as a failure
        // and skipped.
        while (auto r = rx->try_recv()) {
            auto* d = r->message.get<app::Request::WindowDestroyed>();
            if (!d) {
                ADD_FAILURE() << "unexpected request " << fmt::format("{}", r->message);
                continue;
            }
            out.push_back(d->wid);
        }
        return out;
    }

    app::AppThreadHandle handle;
    std::optional<Receiver<app::Request>> rx;
};

class SkylightWatcherTest : public ::testing::Test {
protected:
    SkylightWatcherTest() {
        d.add_display({{0, 0}, {1440, 900}});
        editor = d.launch_app({.pid = 500, .name = "Editor"});
        viewer = d.launch_app({.pid = 600, .name = "Viewer"});
    }

    // A window of the application with its window-server number and our id for it.
    struct Win {
        WindowRef ref;
        WindowServerId wsid;
        WindowId wid;
    };
    // The WindowId is built from the application's pid and the window number, so here its idx
    // equals the window-server number.
    Win window(AppRef app) {
        auto ref = d.create_window(app, {});
        uint32_t n = *d.window_number(ref);
        return {ref, WindowServerId(n), WindowId{app.pid, n}};
    }
    // In an expression like state()->x, the returned borrow lives only until the end of the full
    // expression. Holding one and taking another is fatal.
    SkylightWatcherCell::Borrow state() { return watcher->cell()->borrow_mut(); }
    void watch(const Win& w, const AppThread& t) {
        state()->on_command(SkylightRequest{w.wsid, w.wid, t.handle});
    }
    // Lays the number out least significant byte first, for example 0x01020304 becomes {4, 3, 2,
    // 1}.
    static std::vector<uint8_t> bytes(uint32_t n) {
        return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    }
    static std::vector<uint32_t> numbers(const std::vector<WindowServerId>& ids) {
        std::vector<uint32_t> out;
        for (auto id : ids) out.push_back(id.get());
        return out;
    }

    host::testing::Driver d;
    AppRef editor, viewer;
    // Declared after d, so the host exists when create registers. It is optional so a test can
    // drop the watcher.
    std::optional<SkylightWatcher> watcher{SkylightWatcher::create()};
};

TEST_F(SkylightWatcherTest, RegistersOneDestroyedWindowNotificationOnTheMainConnection) {
    EXPECT_EQ(d.notify_proc_count(), 1u);
    EXPECT_EQ(state()->connection, sys::window_server::default_connection_for_thread());
    EXPECT_EQ(state()->notifiers.size(), 1u);
    EXPECT_EQ(state()->notifiers[0].event(), 804u);
    EXPECT_TRUE(state()->watched_ids.empty());
    // Dropping the watcher drops the last shared pointer, and its notifier removes the
    // registration.
    watcher.reset();
    EXPECT_EQ(d.notify_proc_count(), 0u);
}

TEST_F(SkylightWatcherTest, RefusedRegistrationIsFatalWithTheStatus) {
    // The fixture's watcher is dropped first so that the final count reflects only the failed
    // create. FatalTrap turns fatal into a thrown FatalError.
    watcher.reset();
    tavro::testing::FatalTrap trap;
    d.inject(host::Fault::RegisterNotify, -3);
    try {
        SkylightWatcher::create();
        ADD_FAILURE() << "no fatal error";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "Initializing SkylightNotifier: -3");
    }
    EXPECT_EQ(d.notify_proc_count(), 0u);
}

// Windows a and b belong to the editor and c to the viewer. The expected lists show that a and b
// have lower numbers than c.
TEST_F(SkylightWatcherTest, EachDestroyedWindowReachesOnlyItsOwnApplicationThreadOnce) {
    AppThread editor_thread, viewer_thread;
    Win a = window(editor), b = window(editor), c = window(viewer);
    // Registered out of order: the list the window server sees is ascending every time.
    watch(c, viewer_thread);
    watch(a, editor_thread);
    watch(b, editor_thread);
    EXPECT_EQ(d.window_notification_requests(),
              (std::vector<std::vector<uint32_t>>{{c.wsid.get()},
                                                  {a.wsid.get(), c.wsid.get()},
                                                  {a.wsid.get(), b.wsid.get(), c.wsid.get()}}));

    // The destruction is delivered to the callback only when pump runs.
    d.destroy_window(b.ref);
    d.pump();
    EXPECT_EQ(editor_thread.destroyed(), std::vector<WindowId>{b.wid});
    EXPECT_TRUE(viewer_thread.destroyed().empty());
    EXPECT_EQ(numbers(state()->watched_ids), (std::vector<uint32_t>{a.wsid.get(), c.wsid.get()}));
    EXPECT_EQ(state()->windows.count(b.wsid), 0u);

    // Closing the application destroys its remaining windows through the window server too.
    d.terminate_app(viewer);
    d.pump();
    EXPECT_EQ(viewer_thread.destroyed(), std::vector<WindowId>{c.wid});
    EXPECT_TRUE(editor_thread.destroyed().empty());

    // A repeated notification for a handled window changes nothing.
    d.post_window_server_event(804, bytes(b.wsid.get()));
    d.post_window_server_event(804, bytes(c.wsid.get()));
    d.pump();
    EXPECT_TRUE(editor_thread.destroyed().empty());
    EXPECT_TRUE(viewer_thread.destroyed().empty());
    EXPECT_EQ(numbers(state()->watched_ids), std::vector<uint32_t>{a.wsid.get()});
    // The window server is asked again only with the next registration.
    EXPECT_EQ(d.window_notification_requests().size(), 3u);
}

TEST_F(SkylightWatcherTest, RegisteringAWindowAgainKeepsOneEntryAndTheNewerHandle) {
    AppThread first, second;
    Win a = window(editor);
    watch(a, first);
    watch(a, second);
    EXPECT_EQ(numbers(state()->watched_ids), std::vector<uint32_t>{a.wsid.get()});
    // The second registration sends the same one-element list again.
    EXPECT_EQ(d.window_notification_requests(),
              (std::vector<std::vector<uint32_t>>{{a.wsid.get()}, {a.wsid.get()}}));
    d.destroy_window(a.ref);
    d.pump();
    EXPECT_TRUE(first.destroyed().empty());
    EXPECT_EQ(second.destroyed(), std::vector<WindowId>{a.wid});
}

TEST_F(SkylightWatcherTest, NotificationsThatNameNoWatchedWindowAreDropped) {
    AppThread t;
    Win a = window(editor);
    watch(a, t);
    struct Case {
        const char* what;
        uint32_t event;
        std::vector<uint8_t> data;
        std::vector<std::string> warnings;
    };
    // The first two numbers miss the map. Event 805 never reaches the handler. Only wrong data
    // lengths produce a warning.
    const std::vector<Case> cases = {
        {"window never registered", 804, bytes(a.wsid.get() + 1), {}},
        {"window of a foreign process", 804, bytes(9999), {}},
        {"another event number", 805, bytes(a.wsid.get()), {}},
        {"data too short", 804, {uint8_t(a.wsid.get()), 0, 0}, {"data should be a CGWindowID"}},
        {"data too long",
         804,
         {uint8_t(a.wsid.get()), 0, 0, 0, 0, 0, 0, 0},
         {"data should be a CGWindowID"}},
        {"no data", 804, {}, {"data should be a CGWindowID"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case keeps each case's warnings apart.
        log::testing::Capture one;
        d.post_window_server_event(c.event, c.data);
        d.pump();
        EXPECT_EQ(one.messages(log::Level::Warn), c.warnings);
        EXPECT_TRUE(t.destroyed().empty());
        EXPECT_EQ(numbers(state()->watched_ids), std::vector<uint32_t>{a.wsid.get()});
    }
    // The watched window is still reported afterwards.
    d.destroy_window(a.ref);
    d.pump();
    EXPECT_EQ(t.destroyed(), std::vector<WindowId>{a.wid});
}

// Calling the recorded proc directly skips the driver's dispatch, so the event-number check is
// shown to happen inside the registered entry point itself.
TEST_F(SkylightWatcherTest, OtherEventNumbersAreIgnoredAtTheEntryPoint) {
    AppThread t;
    Win a = window(editor);
    watch(a, t);
    auto desktop = host::Desktop::instance().lock();
    ASSERT_EQ(desktop->notify_procs.size(), 1u);
    auto record = desktop->notify_procs[0];
    auto data = bytes(a.wsid.get());
    for (uint32_t event : {0u, 803u, 805u, 1204u}) {
        record.proc(event, data.data(), data.size(), record.context);
    }
    EXPECT_TRUE(t.destroyed().empty());
    record.proc(804, data.data(), data.size(), record.context);
    EXPECT_EQ(t.destroyed(), std::vector<WindowId>{a.wid});
}

TEST_F(SkylightWatcherTest, RefusedWindowListWarnsKeepsTheStateAndIsRetriedWhole) {
    AppThread t;
    Win a = window(editor), b = window(viewer);
    log::testing::Capture capture;
    // The next window-notification request fails with -25 and is not recorded as sent.
    d.inject(host::Fault::RequestWindowNotifications, -25);
    watch(a, t);
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{"Failed to update SkylightConnection window list: -25"});
    EXPECT_TRUE(d.window_notification_requests().empty());
    EXPECT_EQ(numbers(state()->watched_ids), std::vector<uint32_t>{a.wsid.get()});
    // The retry carries both ids, including the one whose request failed.
    watch(b, t);
    EXPECT_EQ(d.window_notification_requests(),
              (std::vector<std::vector<uint32_t>>{{a.wsid.get(), b.wsid.get()}}));
    // The window registered during the refusal is still reported.
    d.destroy_window(a.ref);
    d.pump();
    EXPECT_EQ(t.destroyed(), std::vector<WindowId>{a.wid});
}

TEST_F(SkylightWatcherTest, AnEndedApplicationThreadLosesItsRequestQuietly) {
    AppThread t;
    Win a = window(editor);
    watch(a, t);
    // Dropping the receiver makes send fail. The entry is still removed and nothing is logged at
    // warn level.
    t.rx.reset();
    log::testing::Capture capture;
    d.destroy_window(a.ref);
    d.pump();
    EXPECT_TRUE(state()->windows.empty());
    EXPECT_TRUE(state()->watched_ids.empty());
    EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
}

TEST_F(SkylightWatcherTest, ANotificationAfterTheStateIsGoneOnlyWarns) {
    AppThread t;
    Win a = window(editor);
    watch(a, t);
    // The window server refuses to remove the registration: the callback stays live.
    d.inject(host::Fault::RemoveNotify, 4);
    log::testing::Capture capture;
    watcher.reset();
    ASSERT_EQ(d.notify_proc_count(), 1u);
    d.destroy_window(a.ref);
    d.pump();
    EXPECT_EQ(capture.messages(log::Level::Warn),
              (std::vector<std::string>{"Failed to release SLS connection 21255: 4",
                                        "could not upgrade state in callback"}));
    EXPECT_TRUE(t.destroyed().empty());
    // Give the registration that outlived the state back by hand.
    auto desktop = host::Desktop::instance().lock();
    // The context is freed and the list cleared by hand, so the driver holds no proc when the test
    // ends.
    sys::window_server::SkylightNotifier::destruct(
        static_cast<sys::window_server::SkylightNotifier::Context*>(
            desktop->notify_procs[0].context));
    desktop->notify_procs.clear();
}

// The held borrow makes the second borrow_mut hit the check in Borrow's constructor.
TEST_F(SkylightWatcherTest, ASecondBorrowOfTheStateIsABrokenInvariant) {
    tavro::testing::FatalTrap trap;
    auto held = state();
    EXPECT_THROW(watcher->cell()->borrow_mut(), tavro::testing::FatalError);
}

sys::executor::Task<void> noop() { co_return; }

// Both requests are sent inside a span and the sender is dropped before the loop starts. The loop
// therefore handles both and ends, freeing the state.
TEST_F(SkylightWatcherTest,
       ReceiveLoopHandlesEachRequestInItsSpanAndRemovesTheRegistrationAtTheEnd) {
    AppThread t;
    Win a = window(editor), b = window(viewer);
    log::testing::Capture capture;
    auto [tx, rx] = channel<SkylightRequest>();
    {
        auto span = TAVRO_INFO_SPAN("register_windows");
        auto entered = span.enter();
        tx.send(SkylightRequest{b.wsid, b.wid, t.handle});
        tx.send(SkylightRequest{a.wsid, a.wid, t.handle});
    }
    { auto gone = std::move(tx); }
    // The weak pointer observes when the loop releases the state, without keeping it alive.
    auto cell = std::weak_ptr(watcher->cell());
    auto task = std::move(*watcher).run(std::move(rx));
    watcher.reset();
    ASSERT_FALSE(cell.expired());  // the loop holds the state now
    // Joined with noop so the task runs on the executor until the loop returns.
    sys::executor::Executor::run(sys::executor::join(std::move(task), noop()));

    EXPECT_TRUE(cell.expired());
    EXPECT_EQ(d.notify_proc_count(), 0u);
    // Requests are handled in send order, b then a, and the second list is already ascending.
    EXPECT_EQ(d.window_notification_requests(),
              (std::vector<std::vector<uint32_t>>{{b.wsid.get()}, {a.wsid.get(), b.wsid.get()}}));
    std::vector<std::string> registered;
    for (const auto& r : capture.records()) {
        if (!r.message.starts_with("Window registered")) continue;
        registered.push_back(r.message);
        auto names = tavro::log::testing::span_names(r.span);
        EXPECT_NE(std::find(names.begin(), names.end(), "register_windows"), names.end());
        EXPECT_EQ(r.target, "tavro::actor::window_server");
    }
    EXPECT_EQ(registered, (std::vector<std::string>{
                              fmt::format("Window registered: WindowServerId({})", b.wsid.get()),
                              fmt::format("Window registered: WindowServerId({})", a.wsid.get())}));
}

TEST_F(SkylightWatcherTest, DestroyedWindowsAreLoggedWhetherKnownOrNot) {
    AppThread t;
    Win a = window(editor);
    watch(a, t);
    log::testing::Capture capture;
    // Number 77 was never registered; the debug log comes before the lookup, so it is logged
    // anyway.
    d.post_window_server_event(804, bytes(77));
    d.destroy_window(a.ref);
    d.pump();
    EXPECT_EQ(capture.messages(log::Level::Debug),
              (std::vector<std::string>{
                  "Window destroyed: WindowServerId(77)",
                  fmt::format("Window destroyed: WindowServerId({})", a.wsid.get())}));
}

}  // namespace
}  // namespace tavro::actor::window_server
