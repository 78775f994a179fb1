/*
 * Tests that run application threads against a simulated desktop, with the test itself holding the
 * window-server actor's queue. Harness launches simulated applications and windows on a
 * host::testing::Driver and starts each thread through app_thread_main. It drains everything the
 * threads report into one ordered list and keeps each application's handle from its
 * ApplicationLaunched report. Tests check that list together with the driver's journal of
 * accessibility effects and the captured log lines. Timing tests install a ManualClock, read the
 * pending deadlines from posix::clock::sleepers(), and move time forward by hand to step the
 * thread through back-offs, animations and timeouts.
 */
#include "actor/app/app_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actor/app/raise_lock.h"
#include "common/thread_name.h"
#include "host/ax.h"
#include "posix/injectable_clock.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::app {
namespace {

using namespace std::chrono_literals;
using host::testing::AppRef;
using host::testing::WindowRef;
using sys::executor::CancellationToken;
using WsEvent = window_server::Event;
using RxEvent = reactor::Event;

// Bounds every polling wait below, so a condition that never comes true gives a failed expectation
// rather than a test that never finishes.
constexpr auto kDeadline = tavro::testing::kWaitGuard;

// Polls the condition, yielding between tries, and gives up once std::chrono::steady_clock passes
// the deadline. The bound is real time, so it still holds in tests that drive the thread with a
// ManualClock.
bool eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// True only when try_recv reports Ended. The start-up tests read that as the start-up sender
// having been dropped by the thread.
bool closed(Receiver<std::monostate>& rx) {
    std::optional<Received<std::monostate>> out;
    return rx.try_recv(out) == Receiver<std::monostate>::Status::Ended;
}

// The simulated desktop with application threads on it; the test holds the window-server actor's
// queue and collects everything the threads report.
class Harness {
public:
    // Creates the window-server queue, keeping the sender to hand to threads and the receiver for
    // drain. Adds one 1440×900 display at the origin before any application exists.
    Harness() {
        auto [tx, rx] = channel<WsEvent>();
        tx_ = std::move(tx);
        rx_.emplace(std::move(rx));
        d.add_display({{0, 0}, {1440, 900}});
    }
    // Sends Terminate only to applications whose handle was recorded by drain, and ignores the
    // result because the thread may already have ended. Every started thread is then joined, so a
    // thread that never reported must have ended by itself or the join blocks.
    ~Harness() {
        for (auto& [pid, handle] : handles_) (void)handle.send(Request::Terminate{});
        for (auto& t : threads_) t.join();
    }

    // Remembers the bundle id, so start can build the AppInfo that names the thread. Passing
    // std::nullopt launches an application with no bundle id.
    AppRef launch(int32_t pid, std::optional<std::string> bundle_id = "com.example.app") {
        bundles_[pid] = bundle_id;
        return d.launch_app({.pid = pid, .bundle_id = bundle_id, .name = "App"});
    }
    // The frame argument always replaces whatever frame the options carried.
    WindowRef window(AppRef app, CGRect frame = {{100, 100}, {800, 600}},
                     host::testing::WindowOptions options = {}) {
        options.frame = frame;
        return d.create_window(app, options);
    }
    // Builds the identity the thread is expected to use from the pid and the driver's window
    // number. It dereferences that number, so it is only for windows created with one.
    WindowId wid(AppRef app, WindowRef w) { return WindowId{app.pid, *d.window_number(w)}; }

    // The ended flag is shared with the thread, so ended() can be read without joining. The thread
    // is set only after app_thread_main returns.
    void start(AppRef app, std::optional<StartupSender> startup = std::nullopt) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        ended_[app.pid] = ended;
        AppInfo info{bundles_[app.pid], "App"};
        threads_.emplace_back(
            [pid = app.pid, info, tx = tx_, ended, startup = std::move(startup)]() mutable {
                // Names the thread the way spawn_app_thread does. A missing bundle id leaves just
                // "(pid)", which the log tests match against.
                set_current_thread_name(fmt::format("{}({})", info.bundle_id.value_or(""), pid));
                app_thread_main(pid, std::move(info), std::move(tx), std::move(startup));
                *ended = true;
            });
    }
    // Starts the application's thread and waits for its report.
    AppThreadHandle start_and_wait(AppRef app) {
        // drain records the handle when ApplicationLaunched arrives. If it never does, the
        // expectation fails first and handles_.at then throws.
        start(app);
        EXPECT_TRUE(wait([&] { return handles_.contains(app.pid); }));
        return handles_.at(app.pid);
    }
    // Requires start to have been called for this pid, since at() throws otherwise.
    bool ended(AppRef app) const { return ended_.at(app.pid)->load(); }
    bool wait_ended(AppRef app) {
        return eventually([&] { return ended(app); });
    }

    void send(AppRef app, Request request) {
        // An ASSERT here only returns from this helper; the calling test carries on after the
        // recorded failure.
        ASSERT_TRUE(handles_.at(app.pid).send(std::move(request)));
    }

    // Takes in what has arrived until the condition holds.
    bool wait(const std::function<bool()>& condition) {
        // Drains on every poll, so conditions that read events or handles_ see what has arrived so
        // far.
        return eventually([&] {
            drain();
            return condition();
        });
    }
    void drain() {
        // Keeps arrival order in events. emplace keeps the first handle reported for a pid and
        // never overwrites it.
        while (auto m = rx_->try_recv()) {
            if (auto* l = m->message.get<WsEvent::ApplicationLaunched>())
                handles_.emplace(l->pid, l->handle);
            events.push_back(std::move(m->message));
        }
    }

    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (auto* v = e.get<T>()) out.push_back(*v);
        return out;
    }
    template <class T>
    std::vector<T> reactor() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (auto* r = e.get<WsEvent::ReactorEvent>())
                if (auto* v = r->event.get<T>()) out.push_back(*v);
        return out;
    }
    template <class T>
    bool wait_for(size_t n) {
        return wait([&] { return reactor<T>().size() >= n; });
    }

    // Our effects on one application: attribute or action names in order.
    std::vector<std::string> effects(AppRef app, std::optional<uint64_t> window_key = {}) const {
        // Reads the driver's journal for one pid, and for one window if a key is given.
        // SetFrontProcess entries are named by their kind, and other entries with an empty name
        // are skipped. AXEnhancedUserInterface writes get "=1" only for a boolean true; any other
        // value shows as "=0".
        std::vector<std::string> out;
        for (const auto& e : d.journal()) {
            if (e.pid != app.pid) continue;
            if (window_key && e.window_key != *window_key) continue;
            std::string name =
                e.kind == host::EffectKind::SetFrontProcess ? "SetFrontProcess" : e.name;
            if (name.empty()) continue;
            if (e.name == "AXEnhancedUserInterface")
                name += e.value.as_boolean() == true ? "=1" : "=0";
            out.push_back(name);
        }
        return out;
    }

    host::testing::Driver d;
    std::vector<WsEvent> events;

private:
    // Copied into every thread, so each thread reports on the same queue that drain reads.
    Sender<WsEvent> tx_;
    std::optional<Receiver<WsEvent>> rx_;
    std::map<int32_t, AppThreadHandle> handles_;
    std::map<int32_t, std::optional<std::string>> bundles_;
    // One flag per pid, written by the thread when it returns and read by ended().
    std::map<int32_t, std::shared_ptr<std::atomic<bool>>> ended_;
    // Joined by the destructor in start order.
    std::vector<std::thread> threads_;
};

// The token goes second in Request::Raise, although it is the last argument here and defaults to
// an empty token.
Request::Raise raise(std::vector<WindowId> windows, uint64_t sequence, Quiet quiet,
                     CancellationToken token = {}) {
    return Request::Raise{std::move(windows), std::move(token), sequence, quiet};
}

// ---- Start ----

TEST(AppThreadStart, ReportsTheApplicationAfterRegisteringItsWindows) {
    // Two windows and an active application before the thread starts. The thread must report
    // exactly three events: two registrations, then the launch.
    Harness h;
    auto app = h.launch(500, "com.example.editor");
    auto w1 = h.window(app);
    auto w2 = h.window(app, {{0, 0}, {400, 300}});
    h.d.activate_app(app);
    log::testing::Capture cap;
    h.start_and_wait(app);

    // Each window is registered with the window server before the application is reported.
    ASSERT_EQ(h.events.size(), 3u);
    auto* r1 = h.events[0].get<WsEvent::RegisterWindow>();
    auto* r2 = h.events[1].get<WsEvent::RegisterWindow>();
    auto* launched = h.events[2].get<WsEvent::ApplicationLaunched>();
    ASSERT_TRUE(r1 && r2 && launched);
    EXPECT_EQ(r1->wid, h.wid(app, w2));  // front-most first, as the application lists them
    EXPECT_EQ(r2->wid, h.wid(app, w1));
    EXPECT_EQ(r1->wsid.get(), *h.d.window_number(w2));
    EXPECT_EQ(launched->pid, 500);
    EXPECT_TRUE(launched->is_frontmost);
    // w1 is expected as the main window, while w2 is listed first among the visible windows.
    EXPECT_EQ(launched->main_window, h.wid(app, w1));
    ASSERT_EQ(launched->visible_windows.size(), 2u);
    EXPECT_EQ(launched->visible_windows[0].first, h.wid(app, w2));
    EXPECT_EQ(launched->info.bundle_id, "com.example.editor");

    // "Initialized" follows the report, so it may still be on its way.
    std::string initialized_on;
    // The log line is searched until it appears, because the thread may log it just after the
    // launch report the test already received.
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : cap.records())
            if (r.message == "Initialized") initialized_on = r.thread;
        return !initialized_on.empty();
    }));
    EXPECT_EQ(initialized_on, "com.example.editor(500)");
}

TEST(AppThreadStart, ThreadIsNamedByBundleIdAndPidAndEndsOnTerminate) {
    // Uses its own Driver and queue with start_app_thread directly, so the join below proves that
    // Terminate ends the thread.
    host::testing::Driver d;
    d.launch_app({.pid = 501, .name = "No bundle"});
    auto [tx, rx] = channel<WsEvent>();
    log::testing::Capture cap;
    auto thread = start_app_thread(501, AppInfo{std::nullopt, "No bundle"}, tx);
    std::optional<AppThreadHandle> handle;
    ASSERT_TRUE(eventually([&] {
        while (auto m = rx.try_recv())
            if (auto* l = m->message.get<WsEvent::ApplicationLaunched>()) handle = l->handle;
        return handle.has_value();
    }));
    ASSERT_TRUE(handle->send(Request::Terminate{}));
    thread.join();
    std::string name;
    for (const auto& r : cap.records())
        if (r.message == "Initialized") name = r.thread;
    // With no bundle id, only the pid in parentheses is left of the name.
    EXPECT_EQ(name, "(501)");
    // Once the thread has ended, a request cannot be queued.
    EXPECT_FALSE(handle->send(Request::GetVisibleWindows{}));
}

TEST(AppThreadStart, ProcessesThatAreNotManagedEndTheThreadAndReleaseTheStartupSender) {
    // Each case must end the thread before any launch report, and must release the start-up
    // sender. line is the log record expected for that case.
    struct Case {
        const char* what;
        std::function<AppRef(Harness&)> setup;
        std::pair<log::Level, std::string> line;
    };
    std::vector<Case> cases = {
        {"not running",
         [](Harness&) { return AppRef{777}; },
         {log::Level::Info, "Making NSRunningApplication failed; exiting app thread"}},
        {"XPC service",
         [](Harness& h) { return h.d.launch_app({.pid = 500, .bundle_id = "x.y", .xpc = true}); },
         {log::Level::Debug, "Filtering out XPC process"}},
        {"observer refused",
         [](Harness& h) {
             auto a = h.launch(500);
             // Only the next observer creation fails, with a count of one, and that single failure
             // is enough to end the thread.
             h.d.fail_next(a, std::string(host::kCreateObserverCall), host::ax::kCannotComplete, 1,
                           host::AxCall::CreateObserver);
             return a;
         },
         {log::Level::Info, "Making observer failed; exiting app thread"}},
        {"ignored bundle id",
         [](Harness& h) { return h.launch(500, "com.apple.dock"); },
         {log::Level::Debug, "Ignoring known app"}},
        {"windows unreadable",
         [](Harness& h) {
             auto a = h.launch(500);
             // The window list cannot be read, so the thread ends without a report and without
             // ever logging "Initialized".
             h.d.fail_next(a, "AXWindows", host::ax::kCannotComplete);
             return a;
         },
         {log::Level::Debug, "Initialized"}},  // must not appear
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        auto app = c.setup(h);
        auto [startup_tx, startup_rx] = channel<std::monostate>();
        log::testing::Capture cap;
        h.start(app, std::move(startup_tx));
        // The thread is waited for first, so closed() sees the sender gone rather than racing with
        // the thread.
        ASSERT_TRUE(h.wait_ended(app));
        EXPECT_TRUE(closed(startup_rx));
        h.drain();
        EXPECT_TRUE(h.all<WsEvent::ApplicationLaunched>().empty());
        bool logged = cap.contains(c.line.first, c.line.second);
        // Only the "windows unreadable" case expects its line to be absent.
        EXPECT_EQ(logged, std::string(c.what) != "windows unreadable");
    }
}

// With the application refusing its first notifications, the thread waits 20, 40, 80 and 160 ms;
// the delay is shared by all four notifications, so a failure of the second then waits 320 ms.
TEST(AppThreadStart, RegistrationBacksOffWithOneDelayForAllNotifications) {
    // Installing the ManualClock makes the thread's sleeps wait on time that the loop below sets
    // by hand.
    posix::clock::ManualClock clock;
    Harness h;
    auto app = h.launch(500);
    h.window(app);
    // Trace of the expected sleeps: four refusals of the activation notification wait 20, 40, 80
    // and 160 ms. The single deactivation refusal continues the same delay and waits 320 ms.
    // "Already registered" for the main-window notification adds no sleep, so five sleeps in all.
    h.d.fail_next(app, "AXApplicationActivated", host::ax::kCannotComplete, 4,
                  host::AxCall::AddNotification);
    h.d.fail_next(app, "AXApplicationDeactivated", host::ax::kCannotComplete, 1,
                  host::AxCall::AddNotification);
    h.d.fail_next(app, "AXMainWindowChanged", host::ax::kNotificationAlreadyRegistered, 1,
                  host::AxCall::AddNotification);
    h.start(app);
    std::vector<double> slept;
    // Each pass drops deadlines already reached, records the gap to the earliest one still
    // pending, and sets the clock to it to release that sleeper. It stops once nothing sleeps and
    // the launch has been reported.
    while (true) {
        std::vector<double> sleepers;
        ASSERT_TRUE(h.wait([&] {
            sleepers = posix::clock::sleepers();
            while (!sleepers.empty() && sleepers.front() <= clock.now())
                sleepers.erase(sleepers.begin());
            return !sleepers.empty() || !h.all<WsEvent::ApplicationLaunched>().empty();
        }));
        if (sleepers.empty()) break;
        slept.push_back(sleepers.front() - clock.now());
        clock.set(sleepers.front());
    }
    std::vector<double> expected = {0.020, 0.040, 0.080, 0.160, 0.320};
    ASSERT_EQ(slept.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(slept[i], expected[i], 1e-6) << i;
}

TEST(AppThreadStart, RegistrationGivesUpAtItsDeadline) {
    struct Case {
        std::optional<std::string> bundle_id;
        double deadline;
    };
    // Some bundle ids get 60 s, the rest 2 s. A bare "com.jetbrains" is expected to get the
    // default, and so does an application with no bundle id.
    std::vector<Case> cases = {
        {"com.example.editor", 2.0}, {std::nullopt, 2.0},     {"com.jetbrains.idea", 60.0},
        {"com.jetbrains", 2.0},      {"org.gnu.Emacs", 60.0}, {"com.apple.dt.Xcode", 60.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle_id.value_or("<none>"));
        posix::clock::ManualClock clock;
        Harness h;
        auto app = h.launch(500, c.bundle_id);
        // A count of -1 makes every registration of this notification fail, so only the deadline
        // can end the attempts.
        h.d.fail_next(app, "AXApplicationActivated", host::ax::kCannotComplete, -1,
                      host::AxCall::AddNotification);
        log::testing::Capture cap;
        auto [startup_tx, startup_rx] = channel<std::monostate>();
        h.start(app, std::move(startup_tx));
        double slept = 0, longest = 0;
        // Sums the sleeps until the thread ends. The total must equal the deadline and no single
        // sleep may exceed one second. With the 20 ms doubling delay, six sleeps make 1.26 s, so
        // at most 0.74 s can remain for a 2 s deadline.
        while (true) {
            std::vector<double> sleepers;
            ASSERT_TRUE(eventually([&] {
                sleepers = posix::clock::sleepers();
                while (!sleepers.empty() && sleepers.front() <= clock.now())
                    sleepers.erase(sleepers.begin());
                return !sleepers.empty() || h.ended(app);
            }));
            if (sleepers.empty()) break;
            double step = sleepers.front() - clock.now();
            slept += step;
            longest = std::max(longest, step);
            clock.set(sleepers.front());
        }
        EXPECT_NEAR(slept, c.deadline, 1e-6);
        EXPECT_LE(longest, 1.0 + 1e-9);
        EXPECT_TRUE(cap.contains(log::Level::Info, "Failed to register app notifications"));
        // Giving up also drops the start-up sender, just as in the unmanaged cases.
        EXPECT_TRUE(closed(startup_rx));
    }
}

// ---- Notifications and windows ----

TEST(AppThreadWindows, NewWindowsGetTheirIdentityAndNumberlessOnesACounter) {
    struct Case {
        const char* what;
        host::testing::WindowOptions options;
        bool counter;  // a counter identity, no RegisterWindow
        bool warns;
    };
    // Windows with no number, number 0, or number 2^31+5 get counter identities 0x80000001,
    // 0x80000002 … for each application, and no RegisterWindow. Only the high number warns, once
    // per window, which makes two warnings.
    std::vector<Case> cases = {
        {"window number", {}, false, false},
        {"no window number", {.has_number = false}, true, false},
        {"window number 0", {.number = 0u}, true, false},
        {"window number 2^31 + 5", {.number = 0x8000'0005u}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        auto app = h.launch(500);
        h.start_and_wait(app);
        log::testing::Capture cap;
        auto w = h.window(app, {{10, 10}, {300, 200}}, c.options);
        auto other = h.window(app, {{20, 20}, {300, 200}}, c.options);
        // Both windows are created after the launch report, so they reach the test as
        // WindowCreated.
        ASSERT_TRUE(h.wait([&] { return h.all<WsEvent::WindowCreated>().size() == 2; }));
        auto created = h.all<WsEvent::WindowCreated>();
        if (c.counter) {
            EXPECT_EQ(created[0].wid, (WindowId{500, 0x8000'0001u}));
            EXPECT_EQ(created[1].wid, (WindowId{500, 0x8000'0002u}));
            EXPECT_TRUE(h.all<WsEvent::RegisterWindow>().empty());
        } else {
            EXPECT_EQ(created[0].wid, h.wid(app, w));
            EXPECT_EQ(created[1].wid, h.wid(app, other));
            EXPECT_EQ(h.all<WsEvent::RegisterWindow>().size(), 2u);
        }
        // The driver's mouse button was never pressed in this test.
        EXPECT_EQ(created[0].mouse_state, sys::event::MouseState::Up);
        EXPECT_EQ(cap.messages(log::Level::Warn).size(), c.warns ? 2u : 0u);

        // The user destroys the first: reported once, under the identity it was created with.
        h.d.destroy_window(w);
        // Holds for counter identities too, so a destroyed numberless window is matched to the id
        // it was given at creation.
        ASSERT_TRUE(h.wait_for<RxEvent::WindowDestroyed>(1));
        EXPECT_EQ(h.reactor<RxEvent::WindowDestroyed>()[0].wid, created[0].wid);
    }
}

TEST(AppThreadWindows, ASecondWindowWithTheSameNumberKeepsTheFirstAndWarns) {
    Harness h;
    auto app = h.launch(500);
    // Both windows carry number 4242, so both map to one WindowId.
    auto first = h.window(app, {{0, 0}, {300, 200}}, {.number = 4242u});
    h.window(app, {{50, 50}, {300, 200}}, {.number = 4242u});
    log::testing::Capture cap;
    h.start_and_wait(app);
    auto launched = h.all<WsEvent::ApplicationLaunched>();
    ASSERT_EQ(launched.size(), 1u);
    ASSERT_EQ(launched[0].visible_windows.size(), 1u);
    // The one visible window reported has the frame of the window created second. first is only
    // kept for the (void) below.
    EXPECT_EQ(launched[0].visible_windows[0].second.frame, (CGRect{{50, 50}, {300, 200}}));
    EXPECT_EQ(cap.messages(log::Level::Warn),
              std::vector<std::string>{"Duplicate window id WindowId { pid: 500, idx: 4242 }"});
    (void)first;
}

// The title change and the minimize bring no frame report. The move happens with the button
// pressed, so its report carries Down.
TEST(AppThreadWindows, UserMovesMinimizesAndTitlesAreReported) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    h.d.set_title(w, "Other");
    h.d.mouse_button(true);
    h.d.move_window(w, {200, 150});
    h.d.minimize(w);
    // The visibility change comes after the move, so once it is seen, the move's single frame
    // report has arrived.
    ASSERT_TRUE(h.wait([&] { return h.all<WsEvent::WindowVisibilityChanged>().size() == 1; }));
    auto moved = h.reactor<RxEvent::WindowFrameChanged>();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].wid, h.wid(app, w));
    EXPECT_EQ(moved[0].frame, (CGRect{{200, 150}, {800, 600}}));
    // A user move answers no transaction, so last_seen stays 0 and requested is false.
    EXPECT_EQ(moved[0].last_seen, reactor::TransactionId(0));
    EXPECT_EQ(moved[0].requested, reactor::Requested(false));
    EXPECT_EQ(moved[0].mouse_state, sys::event::MouseState::Down);
}

TEST(AppThreadWindows, NoMainWindowIsNotAWarning) {
    Harness h;
    auto app = h.launch(500);
    h.start_and_wait(app);
    log::testing::Capture cap;
    // Activated with no window at all: the main window reads "no value".
    h.d.activate_app(app);
    // The activation itself must still be reported, even though the main window cannot be read.
    ASSERT_TRUE(h.wait_for<RxEvent::ApplicationActivated>(1));
    EXPECT_TRUE(h.all<WsEvent::ApplicationMainWindowChanged>().empty());
    EXPECT_TRUE(cap.messages(log::Level::Warn).empty());
    EXPECT_TRUE(cap.messages(log::Level::Error).empty());
    // A deactivation is told once.
    auto other = h.launch(600);
    // Activating another application is what deactivates this one.
    h.d.activate_app(other);
    ASSERT_TRUE(h.wait_for<RxEvent::ApplicationDeactivated>(1));
}

TEST(AppThreadWindows, VisibleWindowsAreToldApartIntoKnownAndNew) {
    Harness h;
    auto app = h.launch(500);
    auto w1 = h.window(app), w2 = h.window(app);
    h.start_and_wait(app);
    auto w3 = h.window(app);
    h.send(app, Request::GetVisibleWindows{});
    // w3 was created after the launch, so it counts either as new or as already known, depending
    // on whether its creation notification got there first.
    ASSERT_TRUE(h.wait_for<RxEvent::WindowsDiscovered>(1));
    auto found = h.reactor<RxEvent::WindowsDiscovered>()[0];
    // The new window may have been registered through its creation notification already.
    std::vector<WindowId> all = found.known_visible;
    for (auto& [wid, info] : found.new_) all.push_back(wid);
    std::sort(all.begin(), all.end());
    std::vector<WindowId> expected = {h.wid(app, w1), h.wid(app, w2), h.wid(app, w3)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    EXPECT_LE(found.new_.size(), 1u);
}

// A failing accessibility read warns once per operation and error text on each thread.
TEST(AppThreadWindows, RepeatedFailuresWarnOncePerThread) {
    Harness h;
    auto a = h.launch(500), b = h.launch(600);
    h.start_and_wait(a);
    h.start_and_wait(b);
    log::testing::Capture cap;
    // Every frontmost read on both threads fails from here on, with a count of -1.
    h.d.fail_next(a, "AXFrontmost", host::ax::kCannotComplete, -1);
    h.d.fail_next(b, "AXFrontmost", host::ax::kCannotComplete, -1);
    for (auto app : {a, b, a, b}) h.d.activate_app(app);
    std::map<std::string, int> per_thread;
    // per_thread counts warnings by thread name, and the return value counts trace lines across
    // both threads. The wait stops once all seven reads have been traced.
    auto count = [&] {
        per_thread.clear();
        int traced = 0;
        for (const auto& r : cap.records()) {
            if (r.level == log::Level::Warn && r.message.starts_with("is_frontmost failed with "))
                ++per_thread[r.thread];
            if (r.level == log::Level::Trace && r.message == "is_frontmost") ++traced;
        }
        return traced;
    };
    // a hears activated, deactivated, activated; b the same less one.
    ASSERT_TRUE(eventually([&] { return count() >= 7; }));
    EXPECT_EQ(per_thread, (std::map<std::string, int>{{"com.example.app(500)", 1},
                                                      {"com.example.app(600)", 1}}));
}

// ---- Frames ----

TEST(AppThreadFrames, SizeIsSetBeforePositionAndTheFrameReadBackIsReported) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    // Clearing the journal leaves only the effects of the request below.
    h.d.clear_journal();
    CGRect target{{10, 20}, {640, 480}};
    h.send(app, Request::SetWindowFrame{h.wid(app, w), target, reactor::TransactionId(7)});
    ASSERT_TRUE(h.wait_for<RxEvent::WindowFrameChanged>(1));
    EXPECT_EQ(h.effects(app), (std::vector<std::string>{"AXSize", "AXPosition"}));
    auto report = h.reactor<RxEvent::WindowFrameChanged>()[0];
    // requested is true and last_seen carries the request's transaction 7. No mouse state is
    // attached to a report of our own write.
    EXPECT_EQ(report.frame, target);
    EXPECT_EQ(report.last_seen, reactor::TransactionId(7));
    EXPECT_EQ(report.requested, reactor::Requested(true));
    EXPECT_FALSE(report.mouse_state.has_value());
}

// The frame read back after the write is the report: the window is not read again for it (here
// a second reading would fail).
TEST(AppThreadFrames, TheReportIsTheFrameReadBackAfterTheWrite) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    // Skips one AXFrame read and fails the next. The read that follows the write succeeds, and any
    // second read for the report would get the error.
    h.d.fail_after(app, "AXFrame", -25212, /*skip=*/1, /*count=*/1, host::AxCall::CopyAttribute);
    CGRect target{{10, 20}, {640, 480}};
    h.send(app, Request::SetWindowFrame{h.wid(app, w), target, reactor::TransactionId(7)});
    // Skips the user-move reports and looks only for the answer to the request.
    auto requested = [&] {
        for (const auto& e : h.reactor<RxEvent::WindowFrameChanged>())
            if (e.requested.value) return true;
        return false;
    };
    ASSERT_TRUE(h.wait(requested));
    EXPECT_EQ(h.reactor<RxEvent::WindowFrameChanged>()[0].frame, target);
}

// Setting a frame brings a resize and a move notification of the frame written: beside the
// request's answer the reactor hears of them at most once; a later change by the user is still
// reported.
TEST(AppThreadFrames, TheNotificationsOfOneFrameWriteAreReportedOnce) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    CGRect target{{10, 20}, {640, 480}};
    h.send(app, Request::SetWindowFrame{h.wid(app, w), target, reactor::TransactionId(7)});
    ASSERT_TRUE(h.wait_for<RxEvent::WindowFrameChanged>(1));
    // Delivered after the notifications of the write.
    h.d.move_window(w, {300, 200});
    CGRect moved{{300, 200}, {640, 480}};
    auto frames = [&] {
        std::vector<std::pair<CGRect, bool>> out;
        for (const auto& e : h.reactor<RxEvent::WindowFrameChanged>())
            out.emplace_back(e.frame, e.requested.value);
        return out;
    };
    // Waits until the newest report is the user's move, so everything from the write has been
    // received.
    ASSERT_TRUE(h.wait([&] { return frames().back().first == moved; }));
    // The answer to the request comes first and the user's move last; of the write's two
    // notifications at most one is reported between them.
    auto seen = frames();
    EXPECT_EQ(seen.front(), std::make_pair(target, true));
    EXPECT_EQ(seen.back(), std::make_pair(moved, false));
    EXPECT_LE(std::count(seen.begin(), seen.end(), std::make_pair(target, false)), 1);
    EXPECT_LE(seen.size(), 3u);
}

TEST(AppThreadFrames, AnApplicationThatAdjustsTheFrameGetsThreeAttempts) {
    struct Case {
        const char* what;
        std::function<void(Harness&, AppRef)> profile;
        CGRect observed;
    };
    // The simulated application adjusts every size it is given. With a minimum of 700×500, a
    // 640×480 request becomes 700×500. With steps of 7×13, each side is rounded down to a whole
    // step: 640 → 637 (7×91) and 480 → 468 (13×36).
    std::vector<Case> cases = {
        {"minimum size",
         [](Harness& h, AppRef a) {
             h.d.set_size_limits(a, CGSize{700, 500}, std::nullopt);
         },
         {{10, 20}, {700, 500}}},
        {"size steps",
         [](Harness& h, AppRef a) {
             h.d.set_size_step(a, CGSize{7, 13});
         },
         {{10, 20}, {637, 468}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        auto app = h.launch(500);
        auto w = h.window(app);
        c.profile(h, app);
        h.start_and_wait(app);
        h.d.clear_journal();
        log::testing::Capture cap;
        h.send(app, Request::SetWindowFrame{
                        h.wid(app, w), {{10, 20}, {640, 480}}, reactor::TransactionId(3)});
        ASSERT_TRUE(h.wait_for<RxEvent::WindowFrameChanged>(1));
        // Three size-then-position writes: the first attempt and two retries.
        EXPECT_EQ(h.effects(app), (std::vector<std::string>{"AXSize", "AXPosition", "AXSize",
                                                            "AXPosition", "AXSize", "AXPosition"}));
        std::vector<std::string> attempts;
        for (const auto& r : cap.records()) {
            if (r.message !=
                "Retrying window frame set because observed frame differs from requested frame")
                continue;
            // Collects the "attempt" field of each retry record; only attempts 1 and 2 are
            // expected.
            for (const auto& f : r.fields)
                if (f.name == "attempt") attempts.push_back(f.value);
        }
        EXPECT_EQ(attempts, (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(cap.messages(log::Level::Warn),
                  std::vector<std::string>{
                      "Window frame still differs from requested frame after retries"});
        auto report = h.reactor<RxEvent::WindowFrameChanged>()[0];
        // The report gives the frame the application settled on, not the requested one, and is
        // still marked requested.
        EXPECT_EQ(report.frame, c.observed);
        EXPECT_EQ(report.requested, reactor::Requested(true));
    }
}

TEST(AppThreadFrames, EnhancedInterfaceIsTurnedOffAroundAPlainFrame) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    // With the interface on, the simulated application animates each frame it is given over one
    // second.
    h.d.set_enhanced_user_interface(app, host::Value::boolean(true));
    // With the interface on, the application animates what it is given (it lands late).
    h.d.set_eui_animation(app, 1.0);
    h.start_and_wait(app);
    h.d.clear_journal();
    CGRect target{{0, 0}, {500, 400}};
    h.send(app, Request::SetWindowFrame{h.wid(app, w), target, reactor::TransactionId(1)});
    ASSERT_TRUE(h.wait_for<RxEvent::WindowFrameChanged>(1));
    EXPECT_EQ(h.effects(app),
              (std::vector<std::string>{"AXEnhancedUserInterface=0", "AXSize", "AXPosition",
                                        "AXEnhancedUserInterface=1"}));
    // The target is reported at once, because the interface was off while the frame was written.
    EXPECT_EQ(h.reactor<RxEvent::WindowFrameChanged>()[0].frame, target);
}

// Requests queued while the thread is busy form one batch: of each window only the newest
// animation frame is applied, after the batch's other requests.
TEST(AppThreadFrames, AnimationFramesOfOneBatchAreCoalescedPerWindow) {
    posix::clock::ManualClock clock;
    Harness h;
    auto app = h.launch(500);
    auto w1 = h.window(app, {{0, 0}, {100, 100}});
    auto w2 = h.window(app, {{0, 0}, {100, 100}});
    h.start_and_wait(app);
    auto id1 = h.wid(app, w1), id2 = h.wid(app, w2);
    h.send(app, Request::BeginWindowAnimation{id1});
    h.send(app, Request::BeginWindowAnimation{id2});
    // Hold the thread inside an accessibility call while the frames are queued.
    h.d.set_slow(app, 0.05);
    h.send(app, Request::GetVisibleWindows{});
    // A pending sleeper shows the thread is inside the slow call, so every frame sent next lands
    // in one batch.
    ASSERT_TRUE(eventually([&] { return !posix::clock::sleepers().empty(); }));
    h.d.clear_journal();
    using F = Request::AnimationFrame;
    h.send(app, F{id1, {{10, 10}, {200, 200}}, true, reactor::TransactionId(1)});
    h.send(app, F{id2, {{20, 20}, {300, 300}}, true, reactor::TransactionId(2)});
    h.send(app, F{id1, {{30, 30}, {200, 200}}, false, reactor::TransactionId(3)});
    h.send(app, F{id1, {{40, 40}, {200, 200}}, false, reactor::TransactionId(4)});
    // The thread is released only after all four frames are queued.
    h.d.set_slow(app, 0);
    clock.advance(0.05);
    ASSERT_TRUE(h.wait_for<RxEvent::WindowsDiscovered>(1));
    ASSERT_TRUE(eventually([&] { return h.effects(app).size() >= 3; }));
    auto key1 = h.d.element(w1).as_element()->id, key2 = h.d.element(w2).as_element()->id;
    // Only id1's newest frame (40,40) is applied. It is sent with false and writes only the
    // position, so w1 keeps its 100×100 size.
    EXPECT_EQ(h.effects(app, key1), std::vector<std::string>{"AXPosition"});
    // id2's single frame is sent with true and writes size then position.
    EXPECT_EQ(h.effects(app, key2), (std::vector<std::string>{"AXSize", "AXPosition"}));
    EXPECT_EQ(h.d.frame(w1), (CGRect{{40, 40}, {100, 100}}));

    // The end sets the last sized frame again and reports the final frame once, with the
    // newest transaction.
    h.send(app, Request::EndWindowAnimation{id1});
    h.send(app, Request::EndWindowAnimation{id2});
    ASSERT_TRUE(h.wait_for<RxEvent::WindowFrameChanged>(2));
    auto reports = h.reactor<RxEvent::WindowFrameChanged>();
    EXPECT_EQ(reports[0].wid, id1);
    // id1's final report carries transaction 4, from its newest frame.
    EXPECT_EQ(reports[0].last_seen, reactor::TransactionId(4));
    EXPECT_EQ(reports[1].wid, id2);
    EXPECT_EQ(reports[1].frame, (CGRect{{20, 20}, {300, 300}}));
    EXPECT_EQ(reports[1].requested, reactor::Requested(true));
}

// With the interface on, it is turned off once before the first animation and back on once after
// the last. With it off, nothing is written at all.
TEST(AppThreadFrames, EnhancedInterfaceIsWrittenOnceAroundAllAnimations) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        Harness h;
        auto app = h.launch(500);
        auto w1 = h.window(app), w2 = h.window(app);
        h.d.set_enhanced_user_interface(app, host::Value::boolean(on));
        h.start_and_wait(app);
        h.d.clear_journal();
        auto id1 = h.wid(app, w1), id2 = h.wid(app, w2);
        h.send(app, Request::BeginWindowAnimation{id1});
        h.send(app, Request::BeginWindowAnimation{id2});
        h.send(app, Request::EndWindowAnimation{id1});
        h.send(app, Request::EndWindowAnimation{id2});
        ASSERT_TRUE(h.wait_for<RxEvent::WindowFrameChanged>(2));
        std::vector<std::string> expected;
        if (on) expected = {"AXEnhancedUserInterface=0", "AXEnhancedUserInterface=1"};
        EXPECT_EQ(h.effects(app), expected);
    }
}

// ---- Raising ----

TEST(AppThreadRaise, QuietRulesForOneAndSeveralWindows) {
    struct Case {
        const char* what;
        size_t windows;
        Quiet quiet;
        Quiet activation;
        std::vector<Quiet> main_changes;  // one per window that became main
    };
    // Quiet applies to a single window as given. With three windows, the activation and every
    // main-window change but the last are quiet, and only the last takes the request's Quiet::No.
    std::vector<Case> cases = {
        {"one window, not quiet", 1, Quiet::No, Quiet::No, {Quiet::No}},
        {"one window, quiet", 1, Quiet::Yes, Quiet::Yes, {Quiet::Yes}},
        {"three windows, not quiet", 3, Quiet::No, Quiet::Yes, {Quiet::Yes, Quiet::Yes, Quiet::No}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        auto other = h.launch(400);
        auto app = h.launch(500);
        std::vector<WindowRef> refs;
        for (size_t i = 0; i < 3; ++i) refs.push_back(h.window(app));
        // Another application is active first, so the raise has to activate this one.
        h.d.activate_app(other);
        h.start_and_wait(app);
        // The application's main window is the first one it opened; raise the others first.
        std::vector<WindowId> ids;
        // Windows are taken newest first, so the main window, the first opened, is raised last.
        for (size_t i = 0; i < c.windows; ++i) ids.push_back(h.wid(app, refs[refs.size() - 1 - i]));
        h.d.clear_journal();
        // Clearing the events leaves only the reports caused by the raise.
        h.events.clear();
        h.send(app, raise(ids, 9, c.quiet));
        ASSERT_TRUE(h.wait_for<RxEvent::RaiseCompleted>(c.windows));
        ASSERT_TRUE(h.wait_for<RxEvent::ApplicationActivated>(1));
        // The main window is read after each window's completion has gone out.
        ASSERT_TRUE(h.wait([&] {
            return h.all<WsEvent::ApplicationMainWindowChanged>().size() >= c.main_changes.size();
        }));
        EXPECT_EQ(h.reactor<RxEvent::ApplicationActivated>()[0].quiet, c.activation);
        std::vector<WindowId> completed;
        for (auto& r : h.reactor<RxEvent::RaiseCompleted>()) {
            completed.push_back(r.window_id);
            EXPECT_EQ(r.sequence_id, 9u);
        }
        EXPECT_EQ(completed, ids);
        std::vector<Quiet> main_changes;
        for (auto& m : h.all<WsEvent::ApplicationMainWindowChanged>())
            main_changes.push_back(m.quiet);
        EXPECT_EQ(main_changes, c.main_changes);
        // Made key through the window server first, then raised in the job's order.
        auto effects = h.effects(app);
        EXPECT_EQ(effects.front(), "SetFrontProcess");
        // One AXRaise for each window in the job, after the SetFrontProcess.
        EXPECT_EQ(std::count(effects.begin(), effects.end(), "AXRaise"), long(c.windows));
        // The process-wide raise lock must be free once the job is done.
        EXPECT_FALSE(RaiseLock::process().is_held());
    }
}

// Activation is waited for only while it can be ours: by the deadline (one second) it is the
// user's doing.
TEST(AppThreadRaise, LateActivationCountsAsTheUsers) {
    for (double late : {0.5, 1.5}) {
        SCOPED_TRACE(late);
        posix::clock::ManualClock clock;
        Harness h;
        auto other = h.launch(400);
        auto app = h.launch(500);
        auto w = h.window(app);
        h.d.activate_app(other);
        // The simulated activation arrives late seconds after it is asked for.
        h.d.set_activation(app, host::Activation::Late, late);
        h.start_and_wait(app);
        log::testing::Capture cap;
        h.send(app, raise({h.wid(app, w)}, 1, Quiet::Yes));
        ASSERT_TRUE(
            eventually([&] { return cap.contains(log::Level::Trace, "Awaiting activation"); }));
        // Both the thread's clock and the driver's time move forward, so the activation lands at
        // the same moment for both.
        clock.advance(late);
        h.d.advance_time(late);
        ASSERT_TRUE(h.wait_for<RxEvent::ApplicationActivated>(1));
        ASSERT_TRUE(h.wait_for<RxEvent::RaiseCompleted>(1));
        // 0.5 s is before the one-second deadline, so quiet stays as requested. 1.5 s is past it,
        // so the activation is reported as not quiet.
        EXPECT_EQ(h.reactor<RxEvent::ApplicationActivated>()[0].quiet,
                  late < 1.0 ? Quiet::Yes : Quiet::No);
        ASSERT_TRUE(eventually([&] { return !RaiseLock::process().is_held(); }));
    }
}

TEST(AppThreadRaise, TwoApplicationsRaisingAtOnceGoOneAfterTheOther) {
    Harness h;
    auto other = h.launch(400);
    auto a = h.launch(500);
    auto b = h.launch(600);
    auto wa = h.window(a), wb = h.window(b);
    h.d.activate_app(other);
    // a's activation arrives only after 1.0 s of driver time, so a keeps the raise lock until
    // then.
    h.d.set_activation(a, host::Activation::Late, 1.0);
    h.start_and_wait(a);
    h.start_and_wait(b);
    h.d.clear_journal();
    h.send(a, raise({h.wid(a, wa)}, 1, Quiet::Yes));
    ASSERT_TRUE(eventually([&] { return !h.effects(a).empty(); }));  // a holds the lock, waiting
    h.send(b, raise({h.wid(b, wb)}, 1, Quiet::No));
    // b's raise is queued behind a's, and b's journal stays empty.
    ASSERT_TRUE(eventually([&] { return RaiseLock::process().waiting() == 1; }));
    EXPECT_TRUE(h.effects(b).empty());
    h.d.advance_time(1.0);  // a becomes active
    ASSERT_TRUE(h.wait_for<RxEvent::RaiseCompleted>(2));
    auto done = h.reactor<RxEvent::RaiseCompleted>();
    EXPECT_EQ(done[0].window_id, h.wid(a, wa));
    EXPECT_EQ(done[1].window_id, h.wid(b, wb));
    std::vector<std::string> order;
    // Journal order: a becomes front and raises before b does either.
    for (const auto& e : h.d.journal())
        if (e.kind == host::EffectKind::SetFrontProcess || e.name == "AXRaise")
            order.push_back(fmt::format("{} {}", e.pid, e.name.empty() ? "front" : e.name));
    EXPECT_EQ(order,
              (std::vector<std::string>{"500 front", "500 AXRaise", "600 front", "600 AXRaise"}));
}

// The lock is given back on every way out: a cancelled wait, a thread that ends while it holds
// the lock, and a thread that ends while it waits for it.
TEST(AppThreadRaise, NoRaiseWaitsBehindACancelledOrEndedOne) {
    Harness h;
    auto other = h.launch(400);
    auto a = h.launch(500), b = h.launch(600), c = h.launch(700);
    auto wa = h.window(a), wb = h.window(b), wc = h.window(c);
    h.d.activate_app(other);
    // a and b never activate, so their raises can only end by cancellation or by their threads
    // ending.
    for (auto app : {a, b}) h.d.set_activation(app, host::Activation::Never);
    h.start_and_wait(a);
    h.start_and_wait(b);
    h.start_and_wait(c);
    log::testing::Capture cap;

    // a holds the lock waiting for an activation that never comes; b waits for the lock.
    CancellationToken token_a;
    h.send(a, raise({h.wid(a, wa)}, 1, Quiet::No, token_a));
    // A journal entry for a shows that its raise has started and holds the lock.
    ASSERT_TRUE(eventually([&] { return !h.effects(a).empty(); }));
    h.send(b, raise({h.wid(b, wb)}, 1, Quiet::No));
    ASSERT_TRUE(eventually([&] { return RaiseLock::process().waiting() == 1; }));

    // b ends while it waits: it leaves the queue.
    h.send(b, Request::Terminate{});
    ASSERT_TRUE(h.wait_ended(b));
    // b's entry leaves the lock's queue once its thread has ended.
    EXPECT_EQ(RaiseLock::process().waiting(), 0u);

    // a's sequence is given up: the lock is released, nothing is reported as failed.
    token_a.cancel();
    ASSERT_TRUE(eventually([&] { return !RaiseLock::process().is_held(); }));
    ASSERT_TRUE(
        eventually([&] { return cap.contains(log::Level::Debug, "Raise request cancelled"); }));
    EXPECT_TRUE(cap.contains(log::Level::Debug, "Raise cancelled while awaiting activation event"));

    // a raises again and waits; then a's thread ends while it holds the lock.
    h.send(a, raise({h.wid(a, wa)}, 2, Quiet::No));
    ASSERT_TRUE(eventually([&] { return RaiseLock::process().is_held(); }));
    h.send(c, raise({h.wid(c, wc)}, 3, Quiet::No));
    ASSERT_TRUE(eventually([&] { return RaiseLock::process().waiting() == 1; }));
    h.send(a, Request::Terminate{});
    ASSERT_TRUE(h.wait_ended(a));
    // c gets the lock after a's thread ends holding it, so c's completion is the only one.
    ASSERT_TRUE(h.wait_for<RxEvent::RaiseCompleted>(1));
    EXPECT_EQ(h.reactor<RxEvent::RaiseCompleted>()[0].window_id, h.wid(c, wc));
    EXPECT_TRUE(h.reactor<RxEvent::RaiseRequestFailed>().empty());
    // Terminated threads report their end once, and nothing after it.
    h.drain();
    auto terminated = h.reactor<RxEvent::ApplicationThreadTerminated>();
    // One termination each for a and b, whose threads were ended. c's thread is still running
    // here.
    ASSERT_EQ(terminated.size(), 2u);
}

TEST(AppThreadRaise, AFailingRaiseReportsTheWholeJob) {
    Harness h;
    auto app = h.launch(500);
    auto w1 = h.window(app), w2 = h.window(app), w3 = h.window(app);
    h.d.activate_app(app);
    h.start_and_wait(app);
    std::vector<WindowId> ids = {h.wid(app, w3), h.wid(app, w2), h.wid(app, w1)};
    // Skips the first raise and fails the second, so one window completes before the job fails.
    h.d.fail_after(app, "AXRaise", host::ax::kCannotComplete, 1);
    h.send(app, raise(ids, 2, Quiet::No));
    ASSERT_TRUE(h.wait_for<RxEvent::RaiseRequestFailed>(1));
    auto failed = h.reactor<RxEvent::RaiseRequestFailed>()[0];
    // The failure lists every window of the job, in job order, including the one already raised.
    EXPECT_EQ(failed.windows, ids);
    EXPECT_EQ(failed.sequence_id, 2u);
    EXPECT_EQ(failed.quiet, Quiet::No);
    auto completed = h.reactor<RxEvent::RaiseCompleted>();
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].window_id, ids[0]);
    EXPECT_FALSE(RaiseLock::process().is_held());
}

// ---- The end of a thread ----

TEST(AppThreadEnd, TerminateEndsTheBatchAndLaterSendsFail) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    auto handle = h.start_and_wait(app);
    h.d.clear_journal();
    // Whether or not the two land in one batch, the frame after the terminate is never set.
    ASSERT_TRUE(handle.send(Request::Terminate{}));
    (void)handle.send(
        Request::SetWindowFrame{h.wid(app, w), {{0, 0}, {10, 10}}, reactor::TransactionId(1)});
    ASSERT_TRUE(h.wait_ended(app));
    h.drain();
    EXPECT_EQ(h.reactor<RxEvent::ApplicationThreadTerminated>().size(), 1u);
    EXPECT_TRUE(h.effects(app).empty());
    EXPECT_FALSE(handle.send(Request::GetVisibleWindows{}));
}

TEST(AppThreadEnd, AnApplicationThatDiesSilentlyEndsItsThreadOnAFrameForAClosedWindow) {
    // The animation still sends frames for a window that closed as its application died; no
    // accessibility call is made for them, yet the thread must notice the death.
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    log::testing::Capture cap;
    // The thread learns the window is gone, so a later frame for it needs no accessibility call.
    h.send(app, Request::WindowDestroyed{h.wid(app, w)});
    // The discovery reply proves the destruction was handled before the application dies.
    h.send(app, Request::GetVisibleWindows{});
    ASSERT_TRUE(h.wait_for<RxEvent::WindowsDiscovered>(1));
    h.d.die_silently(app);
    h.send(app, Request::AnimationFrame{
                    h.wid(app, w), {{0, 0}, {10, 10}}, false, reactor::TransactionId(1)});
    ASSERT_TRUE(h.wait_ended(app));
    h.drain();
    EXPECT_EQ(h.reactor<RxEvent::ApplicationThreadTerminated>().size(), 1u);
    EXPECT_TRUE(cap.contains(log::Level::Warn, "Application terminated without notification"));
}

TEST(AppThreadEnd, AnApplicationThatDiesSilentlyEndsItsThread) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    log::testing::Capture cap;
    h.d.die_silently(app);
    // The write fails against the dead process, and the thread then ends with a warning.
    h.send(app,
           Request::SetWindowFrame{h.wid(app, w), {{0, 0}, {10, 10}}, reactor::TransactionId(1)});
    ASSERT_TRUE(h.wait_ended(app));
    h.drain();
    EXPECT_EQ(h.reactor<RxEvent::ApplicationThreadTerminated>().size(), 1u);
    EXPECT_TRUE(cap.contains(log::Level::Warn, "Application terminated without notification"));
}

// The window server's report of its windows may be the last that reaches the thread of an
// application that died: the thread ends on it, also when the workspace says nothing.
TEST(AppThreadEnd, AnApplicationWhoseWindowsGoWithItsProcessEndsItsThread) {
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    h.d.die_silently(app);
    // Only a destruction from the window server follows the silent death, and the thread still
    // notices the death and ends.
    h.send(app, Request::WindowDestroyed{h.wid(app, w)});
    ASSERT_TRUE(h.wait_ended(app));
    h.drain();
    EXPECT_EQ(h.reactor<RxEvent::ApplicationThreadTerminated>().size(), 1u);
}

// A hung application answers nothing until the messaging timeout; the request fails, but the
// process is alive, so the thread goes on.
TEST(AppThreadEnd, AHungApplicationKeepsItsThread) {
    posix::clock::ManualClock clock;
    Harness h;
    auto app = h.launch(500);
    auto w = h.window(app);
    h.start_and_wait(app);
    log::testing::Capture cap;
    // From here each accessibility call blocks for 6 s of manual-clock time.
    h.d.set_hung(app, true, 6.0);
    h.send(app,
           Request::SetWindowFrame{h.wid(app, w), {{0, 0}, {10, 10}}, reactor::TransactionId(1)});
    // True once a sleeper is pending past the current time, that is, the thread is blocked in its
    // next call.
    auto next_sleeper = [&] {
        return eventually([&] {
            auto s = posix::clock::sleepers();
            return !s.empty() && s.back() > clock.now();
        });
    };
    ASSERT_TRUE(next_sleeper());  // reading the enhanced user interface
    clock.advance(6.0);
    ASSERT_TRUE(next_sleeper());  // writing the size
    // The application answers again before the second timeout runs out, but the write already
    // under way still fails.
    h.d.set_hung(app, false);
    clock.advance(6.0);
    ASSERT_TRUE(eventually([&] {
        for (const auto& m : cap.messages(log::Level::Warn))
            if (m.starts_with("Error handling request: ")) return true;
        return false;
    }));
    // The thread still answers requests after the failure, and it neither ended nor reported a
    // termination.
    h.send(app, Request::GetVisibleWindows{});
    ASSERT_TRUE(h.wait_for<RxEvent::WindowsDiscovered>(1));
    EXPECT_FALSE(h.ended(app));
    EXPECT_TRUE(h.reactor<RxEvent::ApplicationThreadTerminated>().empty());
}

}  // namespace
}  // namespace tavro::actor::app
