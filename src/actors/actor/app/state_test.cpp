/*
 * Tests of the application thread's State, driven by the test host driver instead of a live
 * system. The AppState fixture adds a display, launches one application with one window, wires the
 * four channels, builds the State and runs init. Each case then hands requests to
 * handle_request_batch through batch(), or calls the handlers directly, and checks the captured
 * log lines or the state's fields. The log-line cases check error texts, the format of call times,
 * trace names and span fields; the animation case checks that closing a window mid-animation ends
 * quietly.
 */
#include "actor/app/state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actor/app/elapsed.h"
#include "host/ax.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::app {
namespace {

using host::testing::WindowRef;
using ::testing::Contains;

// The pid of the launched application and of its application element; it reappears as "pid=500"
// and "500" in the expected log texts.
constexpr int32_t kPid = 500;

// One application's state, driven on the test's thread: requests and notifications are handed
// to it directly, so a batch holds exactly the requests a case puts in it.
class AppState {
public:
    // The display comes first so the window's frame, at (100, 100) with size 800x600, lies on a
    // screen.
    AppState() {
        d.add_display({{0, 0}, {1440, 900}});
        app = d.launch_app({.pid = kPid, .bundle_id = "com.example.app", .name = "App"});
        window = d.create_window(app, {.frame = {{100, 100}, {800, 600}}});

        // Each receiving end is moved into a member rather than dropped with the locals, so it
        // lives as long as the State that holds the matching sender.
        auto [notifications_tx, notifications_rx] = channel<Notification>();
        notifications_rx_.emplace(std::move(notifications_rx));
        // The observer's callback wraps each element and name in a Notification and sends it on
        // the channel; the cases never read that channel and call handle_notification directly.
        auto observer = sys::observer::Observer::create(
            kPid, [tx = std::move(notifications_tx)](AXUIElement element, std::string name) {
                tx.send(Notification{std::move(element), std::move(name)});
            });
        auto [requests_tx, requests_rx] = channel<Request>();
        requests_rx_.emplace(std::move(requests_rx));
        auto [raises_tx, raises_rx] = channel<RaiseRequest>();
        raises_rx_.emplace(std::move(raises_rx));
        auto [events_tx, events_rx] = channel<window_server::Event>();
        events_rx_.emplace(std::move(events_rx));
        // Built from the request sender; one copy goes to the constructor and another to init.
        AppThreadHandle handle(std::move(requests_tx));
        state.emplace(kPid, "com.example.app", *sys::app::running_application_with_pid(kPid),
                      AXUIElement::application(kPid), std::move(*observer), std::move(events_tx),
                      handle, std::move(raises_tx));
        // No start-up queue is passed; a false result would mean the thread is to end, so the
        // fixture expects true.
        EXPECT_TRUE(state->init(handle, AppInfo{"com.example.app", "App"}, std::nullopt));
    }

    // Pairs the pid with the window's window-server number; the optional is dereferenced, so this
    // works only for a window created with a number.
    WindowId wid() const { return WindowId{kPid, *d.window_number(window)}; }
    AXUIElement element(WindowRef w) const { return AXUIElement(d.element(w).object()); }

    // Each request gets an empty span; the result of handle_request_batch, whether the thread is
    // to end, is ignored.
    void batch(std::vector<Request> requests) {
        std::vector<Received<Request>> items;
        for (auto& r : requests) items.push_back({log::Span(), std::move(r)});
        state->handle_request_batch(std::move(items));
    }

    host::testing::Driver d;
    host::testing::AppRef app;
    WindowRef window;
    std::optional<State> state;

private:
    std::optional<Receiver<Notification>> notifications_rx_;
    std::optional<Receiver<Request>> requests_rx_;
    std::optional<Receiver<RaiseRequest>> raises_rx_;
    std::optional<Receiver<window_server::Event>> events_rx_;
};

// Number 9999 is never registered, so every request for this id fails with "element not found".
const WindowId kUnknown{kPid, 9999};
const CGRect kFrame{{0, 0}, {640, 480}};

// Texts of the accessibility errors the cases provoke.
const std::string kSystemError = "accessibility error: a system error occurred (kAXErrorFailure)";
const std::string kBusy =
    "accessibility error: the application is busy or unresponsive (kAXErrorCannotComplete)";
const std::string kUnsupported =
    "accessibility error: the element does not support this notification "
    "(kAXErrorNotificationUnsupported)";
const std::string kNotRegistered =
    "accessibility error: the notification is not registered (kAXErrorNotificationNotRegistered)";

// The lines that carry an accessibility error show its text, as a user reads it; the line of a
// notification nobody handles shows the element over several lines.
TEST(AppStateLogLines, ErrorsAreShownByTheirText) {
    using host::AxCall;
    using log::Level;
    // `what` labels the SCOPED_TRACE, and `level` is the level at which the expected line must
    // appear.
    struct Case {
        const char* what;
        Level level;
        // Provokes the line and answers it.
        std::function<std::string(AppState&)> act;
    };
    const Case cases[] = {
        {"a window without a window-server number", Level::Info,
         [](AppState& s) {
             // A window created without a window-server number: registering it logs the lookup
             // failure at Info.
             auto w = s.d.create_window(s.app, {.has_number = false});
             s.state->register_window(s.element(w));
             return fmt::format("Could not get window server id for {}: {}", s.element(w),
                                kSystemError);
         }},
        {"a window that cannot be watched", Level::Warn,
         [](AppState& s) {
             // One failure, of the next add of AXWindowMoved, so registering the new window cannot
             // watch its moves.
             s.d.fail_next(s.app, "AXWindowMoved", host::ax::kNotificationUnsupported, 1,
                           AxCall::AddNotification);
             s.state->register_window(s.element(s.d.create_window(s.app, {})));
             return "Watching window failed: " + kUnsupported;
         }},
        {"an unreadable main window", Level::Error,
         [](AppState& s) {
             // The read of AXMainWindow reports busy, which on_main_window_changed logs at Error.
             s.d.fail_next(s.app, "AXMainWindow", host::ax::kCannotComplete);
             s.state->on_main_window_changed(std::nullopt);
             return "Failed to read main window: " + kBusy;
         }},
        {"a frame for a window that is not registered", Level::Warn,
         [](AppState& s) {
             s.batch({Request::SetWindowFrame{kUnknown, kFrame, reactor::TransactionId(1)}});
             return std::string("Error handling request: element not found");
         }},
        {"an animation frame for a window that is not registered", Level::Warn,
         [](AppState& s) {
             // Unlike the SetWindowFrame case, an animation frame logs its failure under its own
             // message.
             s.batch({Request::AnimationFrame{kUnknown, kFrame, true, reactor::TransactionId(1)}});
             return std::string("Failed to apply animation frame: element not found");
         }},
        {"an animation frame flushed at the end of an animation", Level::Warn,
         [](AppState& s) {
             // The frame for the unknown window is held back, and the end of the animation flushes
             // it, giving the third message for the same failure.
             s.batch({Request::AnimationFrame{kUnknown, kFrame, true, reactor::TransactionId(1)},
                      Request::EndWindowAnimation{kUnknown}});
             return std::string("Failed to flush animation frame on end: element not found");
         }},
        {"move notifications that cannot be removed", Level::Debug,
         [](AppState& s) {
             s.d.fail_next(s.app, "AXWindowMoved", host::ax::kNotificationNotRegistered, 1,
                           AxCall::RemoveNotification);
             // Beginning an animation removes the move notification; the failed removal is logged
             // only at Debug.
             s.batch({Request::BeginWindowAnimation{s.wid()}});
             return "Removing notification failed with error " + kNotRegistered;
         }},
        {"move notifications that cannot be added again", Level::Debug,
         [](AppState& s) {
             // The animation begins first so the notification is removed; only the add at the
             // animation's end is made to fail.
             s.batch({Request::BeginWindowAnimation{s.wid()}});
             s.d.fail_next(s.app, "AXWindowMoved", host::ax::kNotificationUnsupported, 1,
                           AxCall::AddNotification);
             s.batch({Request::EndWindowAnimation{s.wid()}});
             return "Adding notification failed with error " + kUnsupported;
         }},
        {"a fix-up frame that cannot be set", Level::Warn,
         [](AppState& s) {
             // An animation frame with set_size true records the fix-up frame that the end of the
             // animation sets again; the failed AXSize write then makes that fix-up fail.
             s.batch({Request::BeginWindowAnimation{s.wid()},
                      Request::AnimationFrame{s.wid(), kFrame, true, reactor::TransactionId(1)}});
             s.d.fail_next(s.app, "AXSize", host::ax::kCannotComplete);
             s.batch({Request::EndWindowAnimation{s.wid()}});
             return "Failed to apply frame fixup after animation: " + kBusy;
         }},
        {"a notification nobody handles", Level::Error,
         [](AppState& s) {
             // The application element with a notification that has no handler; the expected text
             // shows the element's multi-line debug form.
             s.state->handle_notification(AXUIElement::application(kPid),
                                          "AXFocusedUIElementChanged");
             return std::string(
                 "Unhandled notification \"AXFocusedUIElementChanged\" on "
                 "AXUIElement(\n    <AXUIElement Application pid=500>,\n)");
         }},
    };
    // Each case gets a fresh AppState, so failures one case arranges do not reach another, and the
    // capture starts after construction, so lines from init are not counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppState s;
        log::testing::Capture capture;
        std::string expected = c.act(s);
        EXPECT_THAT(capture.messages(c.level), Contains(expected));
    }
}

// The time of an accessibility call reads as "{:.3f}µs" of its microseconds would write it, also
// where the three decimals have zeros to carry or to keep.
TEST(AppStateLogLines, CallTimesAreMicrosecondsWithThreeDecimals) {
    // Around the rounding points of a microsecond and the three decimals: 999 ns reads "0.999µs",
    // 1000 ns "1.000µs", 1001 ns "1.001µs", 4000000005 ns "4000000.005µs", and the same values
    // negated.
    const std::int64_t cases[] = {
        0,          1,    9,    10,    99,    100,        999,           1000,
        1001,       1010, 1100, 9999,  10000, 999999,     1000000,       123456789,
        4000000005, -1,   -999, -1000, -1001, -123456789, 86400000000000};
    for (std::int64_t ns : cases) {
        SCOPED_TRACE(ns);
        const std::chrono::nanoseconds elapsed(ns);
        const std::string old_form =
            fmt::format("{:.3f}µs", std::chrono::duration<double, std::micro>(elapsed).count());
        // print_elapsed writes into the buffer and returns the length written, used here as the
        // string's length.
        char text[kPrintedElapsedSize];
        EXPECT_EQ(std::string(text, print_elapsed(text, Elapsed{elapsed})), old_form);
        EXPECT_EQ(fmt::format("{}", Elapsed{elapsed}), old_form);
    }
    // The widest form fits the room the event makes for it.
    char text[kPrintedElapsedSize];
    // The most negative nanosecond count gives the longest text: the sign, sixteen integer digits
    // and three decimals.
    const Elapsed widest{std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min())};
    EXPECT_EQ(std::string(text, print_elapsed(text, widest)), "-9223372036854775.808µs");
}

// Every traced call writes a TRACE line: its name in 12 columns, longer names whole, and the time
// it took as the field `time`.
TEST(AppStateLogLines, TracedCallsShowTheirNameAndTime) {
    AppState s;
    // With the enhanced user interface on, setting a frame turns it off around the size and
    // position writes and then back on.
    s.d.set_enhanced_user_interface(s.app, host::Value::boolean(true));
    log::testing::Capture capture;
    const CGRect frame{{200, 200}, {640, 480}};
    // Expected order: the interface off, size before position, a read-back, the interface on, and
    // a second read of the frame. "set_position" fills the 12 columns exactly, and shorter names
    // are padded with spaces.
    s.batch({Request::SetWindowFrame{s.wid(), frame, reactor::TransactionId(1)}});
    std::vector<std::string> messages;
    for (const log::Record& r : capture.events(log::Level::Trace)) {
        // A trace line carries exactly one field, `time`.
        ASSERT_EQ(r.fields.size(), 1u) << r.message;
        EXPECT_EQ(r.fields[0].name, "time");
        EXPECT_THAT(r.fields[0].value, ::testing::MatchesRegex("[0-9]+\\.[0-9][0-9][0-9]µs"));
        messages.push_back(r.message);
    }
    EXPECT_THAT(messages, ::testing::ElementsAre(
                              "set_enhanced_user_interface(false)", "set_size    ", "set_position",
                              "frame       ", "set_enhanced_user_interface(true)", "frame       "));
}

// The lines of a request and of a notification, and the spans they open, carry their fields as
// the reader of the log knows them.
TEST(AppStateLogLines, RequestsAndNotificationsCarryTheirFields) {
    using Fields = std::vector<log::Field>;
    AppState s;
    // The application element's form that every span's `app` field must show.
    const std::string app = "<AXUIElement Application pid=500>";
    const CGRect frame{{200, 200}, {640, 480}};
    // The request's debug form, expected both in the request line and in the span.
    const std::string request =
        fmt::format("SetWindowFrame({}, {}, TransactionId(7))", s.wid(), frame);
    log::testing::Capture capture;
    s.batch({Request::SetWindowFrame{s.wid(), frame, reactor::TransactionId(7)}});
    s.state->handle_notification(s.element(s.window), "AXTitleChanged");

    // The first Debug line is the request line, with the bundle id in its debug form and the pid.
    const auto debug = capture.events(log::Level::Debug);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0].message, "Got request");
    EXPECT_EQ(debug[0].fields, (Fields{{"this.bundle_id", "Some(\"com.example.app\")"},
                                       {"this.pid", "500"},
                                       {"request", request}}));
    const auto trace = capture.events(log::Level::Trace);
    ASSERT_FALSE(trace.empty());
    // The first TRACE line is written inside the handle_request span, and the last, "Got
    // notification", inside the handle_notification span.
    ASSERT_TRUE(trace.front().span);
    EXPECT_EQ(trace.front().span.data()->name, "handle_request");
    EXPECT_EQ(trace.front().span.data()->fields, (Fields{{"app", app}, {"request", request}}));
    EXPECT_EQ(trace.back().message, "Got notification");
    EXPECT_EQ(trace.back().fields, (Fields{{"notif", "AXTitleChanged"},
                                           {"elem", fmt::format("{}", s.element(s.window))}}));
    ASSERT_TRUE(trace.back().span);
    EXPECT_EQ(trace.back().span.data()->name, "handle_notification");
    EXPECT_EQ(trace.back().span.data()->fields,
              (Fields{{"app", app}, {"notif", "AXTitleChanged"}}));
}

// A window closed while it animates: the animation manager still ends its animation, and the
// frame that was waiting for it, or that it sent before it heard of the close, in the same batch
// or the next, has nothing left to move.
TEST(AppStateAnimation, AWindowClosedWhileItAnimatesEndsWithoutAWarning) {
    struct Case {
        const char* what;
        // Together the two flags give the four orders listed below.
        bool frame_first;  // the frame comes before the close, or after it
        bool same_batch;   // the end of the animation comes in the batch of the close
    };
    const Case cases[] = {
        {"frame, close and end in one batch", true, true},
        {"frame and close, then the end", true, false},
        {"close, frame and end in one batch", false, true},
        {"close and frame, then the end", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState s;
        const WindowId wid = s.wid();
        // The animation begins before the capture starts, so animation_count is 1 and only the
        // lines of the closing requests are checked.
        s.batch({Request::BeginWindowAnimation{wid}});
        log::testing::Capture capture;
        std::vector<Request> closing;
        Request frame = Request::AnimationFrame{wid, kFrame, true, reactor::TransactionId(1)};
        if (c.frame_first) closing.push_back(frame);
        closing.push_back(Request::WindowDestroyed{wid});
        if (!c.frame_first) closing.push_back(frame);
        if (c.same_batch) {
            closing.push_back(Request::EndWindowAnimation{wid});
            s.batch(std::move(closing));
        } else {
            s.batch(std::move(closing));
            s.batch({Request::EndWindowAnimation{wid}});
        }
        // No warning for a frame held back for, or sent to, a window already closed, and the count
        // drops back to 0, so the end of the animation was still counted after the close.
        EXPECT_TRUE(capture.messages(log::Level::Warn).empty());
        EXPECT_EQ(s.state->animation_count, 0u);
    }
}

}  // namespace
}  // namespace tavro::actor::app
