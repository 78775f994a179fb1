/*
 * Exercises the window-server bindings against the test host Driver, which keeps a desktop of
 * displays, spaces, applications and windows and records the effects each call makes. Each fixture
 * test starts with one display and one application with pid 500, creates windows, may corrupt
 * their list fields or inject a fault, then checks what the bindings return, log or leave in the
 * driver's journal. A few tests call pure helpers such as key_window_event_record or the
 * notifier's entry point directly, without the fixture.
 */
#include <gtest/gtest.h>

#include "accessibility/ui_element.h"
#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "host/desktop.h"
#include "testing/host/driver.h"
#include "host/window_server.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/window_server.h"
#include "sys/window_server_platform.h"

namespace tavro::sys::window_server {
namespace {

using host::Value;
using host::testing::Driver;
using screen::SpaceId;

class WindowListTest : public ::testing::Test {
protected:
    WindowListTest() {
        display = d.add_display({{0, 0}, {1440, 900}}, 2);
        app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
    }
    Driver d;
    host::testing::DisplayRef display;
    host::testing::AppRef app;
};

TEST_F(WindowListTest, OnScreenWindowsFrontToBackWithSpaces) {
    auto spaces = d.space_ids(display);
    // Five windows are made but only back and front should be listed: other_space is on a space
    // that is not shown, minimized is off screen, and the last has no window number.
    auto back = d.create_window(app, {.frame = {{0, 0}, {100, 100}}});
    auto front = d.create_window(app, {.frame = {{10, 20}, {300, 200}}, .layer = 3});
    auto other_space = d.create_window(app, {.spaces = std::vector<uint64_t>{spaces[1]}});
    auto minimized = d.create_window(app, {});
    d.minimize(minimized);
    d.create_window(app, {.has_number = false});
    d.set_window_spaces(back, {spaces[0], spaces[1]});
    (void)other_space;

    auto windows = get_visible_windows_with_layer(std::nullopt);
    // Front, made later and at layer 3, is listed first with its frame as created; back reports
    // both spaces it was put on.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0], (WindowServerInfo{WindowServerId(*d.window_number(front)),
                                            500,
                                            3,
                                            CGRect{{10, 20}, {300, 200}},
                                            {SpaceId(spaces[0])}}));
    EXPECT_EQ(windows[1].id, WindowServerId(*d.window_number(back)));
    EXPECT_EQ(windows[1].spaces, (std::vector{SpaceId(spaces[0]), SpaceId(spaces[1])}));

    // The layer filter keeps only front, the one window at layer 3.
    auto layer3 = get_visible_windows_with_layer(3);
    ASSERT_EQ(layer3.size(), 1u);
    EXPECT_EQ(layer3[0].id, windows[0].id);
}

// A window moved onto another display joins that display's shown space (so a display that goes
// later takes it along to the one that remains).
TEST_F(WindowListTest, AWindowMovedOntoAnotherDisplayJoinsItsShownSpace) {
    auto second = d.add_display({{1440, 0}, {1920, 1080}}, 2);
    uint64_t first_shown = d.space_ids(display)[0];
    uint64_t second_shown = d.space_ids(second)[0];
    auto spaces_of = [&](host::testing::WindowRef w) {
        return get_window(WindowServerId(*d.window_number(w)))->spaces;
    };
    auto w = d.create_window(app, {.frame = {{100, 100}, {400, 300}}});
    auto hidden = d.create_window(
        app, {.frame = {{100, 100}, {400, 300}}, .spaces = std::vector{d.space_ids(display)[1]}});
    ASSERT_EQ(spaces_of(w), std::vector{SpaceId(first_shown)});

    // At x 1200 the 400-wide window spans 1200..1600: 240 points on the first display, which ends
    // at 1440, against 160 on the second, so it stays.
    d.move_window(w, {1200, 100});  // most of it still on the first display
    EXPECT_EQ(spaces_of(w), std::vector{SpaceId(first_shown)});
    d.move_window(w, {2000, 100});
    EXPECT_EQ(spaces_of(w), std::vector{SpaceId(second_shown)});
    d.move_window(w, {9000, 100});  // off every display: stays where it was
    EXPECT_EQ(spaces_of(w), std::vector{SpaceId(second_shown)});
    // A window on the first display's other space keeps that space when moved onto the second
    // display, unlike w.
    d.move_window(hidden, {2000, 100});
    EXPECT_EQ(spaces_of(hidden), std::vector{SpaceId(d.space_ids(display)[1])});
}

TEST_F(WindowListTest, MalformedEntriesAreSkippedInOrder) {
    struct Case {
        std::string key;
        Value value;
        bool kept;
    };
    const Case cases[] = {
        {"kCGWindowOwnerPID", Value(), false},
        {"kCGWindowOwnerPID", Value::string("500"), false},
        {"kCGWindowOwnerPID", Value::number(int64_t{1} << 31), false},
        {"kCGWindowNumber", Value::number(-1), false},
        {"kCGWindowNumber", Value::number(int64_t{1} << 32), false},
        {"kCGWindowNumber", Value::number(0), true},
        {"kCGWindowNumber", Value::number_f64(3.5), false},
        {"kCGWindowNumber", Value::number(0xFFFF'FFFFll), true},
        {"kCGWindowLayer", Value::number(int64_t{1} << 40), false},
        {"kCGWindowLayer", Value(), false},
        {"kCGWindowBounds", Value::string("0,0,1,1"), false},
        {"kCGWindowBounds", Value::dictionary({{"X", Value::number(0)}}), false},
    };
    // The probe sits between first and last, so the list reads last, probe, first; each case
    // corrupts one probe field and expects the probe dropped or kept in the middle.
    auto first = d.create_window(app, {});
    auto probe = d.create_window(app, {});
    auto last = d.create_window(app, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value.description());
        d.set_list_field(probe, c.key, c.value);
        auto windows = get_visible_windows_with_layer(std::nullopt);
        std::vector<WindowServerId> ids;
        for (const auto& w : windows) ids.push_back(w.id);
        std::vector<WindowServerId> expected{WindowServerId(*d.window_number(last))};
        // When kept, the probe's id is taken from the list, because a case such as number 0 or
        // 0xFFFF'FFFF changes it.
        if (c.kept) expected.push_back(windows[1].id);
        expected.push_back(WindowServerId(*d.window_number(first)));
        EXPECT_EQ(ids, expected);
        // A layer that does not fit is left out with or without a filter.
        if (c.key == "kCGWindowLayer") {
            // 2^40 has zero low 32 bits, so a truncating cast would give layer 0 and match this
            // filter; the count of 2 shows the range check comes first.
            EXPECT_EQ(get_visible_windows_with_layer(0).size(), 2u);
        }
        // The field is put back to a valid value before the next case: the real number, pid 500,
        // layer 0, or an empty rectangle.
        d.set_list_field(probe, c.key,
                         c.key == "kCGWindowNumber"     ? Value::number(*d.window_number(probe))
                         : c.key == "kCGWindowOwnerPID" ? Value::number(500)
                         : c.key == "kCGWindowLayer"    ? Value::number(0)
                                                        : host::rect_dictionary({}));
    }
}

TEST_F(WindowListTest, GetNumRefusesLossyNumbers) {
    Value dict = Value::dictionary({{"a", Value::number_f64(3.5)},
                                    {"b", Value::number_f64(4.0)},
                                    {"c", Value::string("4")},
                                    {"d", Value::number_u64(~uint64_t{0})}});
    EXPECT_EQ(get_num(dict, "a"), std::nullopt);
    // 4.0 converts exactly and is accepted; 2^64 - 1 does not fit in int64_t.
    EXPECT_EQ(get_num(dict, "b"), 4);
    EXPECT_EQ(get_num(dict, "c"), std::nullopt);
    EXPECT_EQ(get_num(dict, "d"), std::nullopt);
    EXPECT_EQ(get_num(dict, "missing"), std::nullopt);
}

TEST_F(WindowListTest, GetWindow) {
    auto w = d.create_window(app, {.frame = {{5, 6}, {7, 8}}});
    // get_window asks for descriptions by number, so a minimized window is still found, and an
    // unknown number yields nothing.
    d.minimize(w);  // not on screen, but the window server still describes it
    auto info = get_window(WindowServerId(*d.window_number(w)));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frame, (CGRect{{5, 6}, {7, 8}}));
    EXPECT_EQ(get_window(WindowServerId(99999)), std::nullopt);
}

TEST_F(WindowListTest, WindowNumbersFromAccessibilityElements) {
    auto w = d.create_window(app, {.number = 0x8000'0005u});
    auto only_ax = d.create_window(app, {.has_number = false});
    accessibility::AXUIElement element(d.element(w).object());
    // try_from passes a top-bit number through unchanged; it is assign_window_id that treats such
    // numbers as unknown.
    EXPECT_EQ(WindowServerId::try_from(element).value(), WindowServerId(0x8000'0005u));
    auto missing =
        WindowServerId::try_from(accessibility::AXUIElement(d.element(only_ax).object()));
    ASSERT_FALSE(missing.has_value());
    // A window without a number makes the accessibility query fail, reported as AXError::Failure.
    EXPECT_EQ(missing.error(), accessibility::Error(accessibility::AXError::Failure));
}

TEST_F(WindowListTest, PlatformRefusalsAreBrokenInvariants) {
    struct Case {
        host::Fault fault;
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {host::Fault::WindowList, [] { (void)get_visible_windows_with_layer(std::nullopt); },
         "CGWindowListCopyWindowInfo returned NULL"},
        {host::Fault::WindowDescriptions, [] { (void)get_window(WindowServerId(1)); },
         "CGWindowListCreateDescriptionFromArray returned NULL"},
        {host::Fault::ArrayCreate, [] { (void)get_window(WindowServerId(1)); },
         "CFArrayCreate returned NULL"},
        {host::Fault::StringCreate, [] { (void)allow_hide_mouse(); }, "failed creating CFString"},
    };
    // The trap turns a failed TAVRO_CHECK into a thrown FatalError carrying the check's message,
    // so each case can go on to the next.
    tavro::testing::FatalTrap trap;
    for (const auto& c : cases) {
        // Each injected fault makes the matching platform call return NULL; with ArrayCreate the
        // check fails before the descriptions call is reached.
        d.inject(c.fault);
        try {
            c.call();
            ADD_FAILURE() << "no broken invariant for " << c.message;
        } catch (const tavro::testing::FatalError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(KeyWindow, RecordLayout) {
    auto record = key_window_event_record(WindowServerId(0x12345678), 0x01);
    // The window number 0x12345678 is expected least significant byte first at 0x3C..0x3F; the two
    // records differ only in the byte at 0x08.
    std::array<uint8_t, 256> expected{};
    expected[0x04] = 0xF8;
    expected[0x08] = 0x01;
    for (int i = 0x20; i < 0x30; ++i) expected[i] = 0xFF;
    expected[0x3A] = 0x10;
    expected[0x3C] = 0x78;
    expected[0x3D] = 0x56;
    expected[0x3E] = 0x34;
    expected[0x3F] = 0x12;
    EXPECT_EQ(record, expected);
    auto second = key_window_event_record(WindowServerId(0x12345678), 0x02);
    expected[0x08] = 0x02;
    EXPECT_EQ(second, expected);
}

TEST_F(WindowListTest, MakeKeyWindowPostsTheTwoRecords) {
    auto w = d.create_window(app, {.number = 0x12345678});
    ASSERT_TRUE(make_key_window(500, WindowServerId(0x12345678)));
    auto journal = d.journal();
    // The pid lookup is not journaled, so three effects: front process with option 0x200 for that
    // window, then the two records in order.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].kind, host::EffectKind::SetFrontProcess);
    EXPECT_EQ(journal[0].window, 0x12345678u);
    EXPECT_EQ(journal[0].options, 0x200u);
    auto first = key_window_event_record(WindowServerId(0x12345678), 0x01);
    auto second = key_window_event_record(WindowServerId(0x12345678), 0x02);
    EXPECT_EQ(journal[1].kind, host::EffectKind::PostEventRecord);
    EXPECT_EQ(journal[1].bytes, std::vector<uint8_t>(first.begin(), first.end()));
    EXPECT_EQ(journal[2].bytes, std::vector<uint8_t>(second.begin(), second.end()));
    EXPECT_EQ(d.key_window(), 0x12345678u);
    EXPECT_EQ(d.front_pid(), 500);
    (void)w;
}

TEST_F(WindowListTest, MakeKeyWindowStopsAtTheFirstFailure) {
    d.create_window(app, {.number = 700});
    // Pid 4242 has no process, so make_key_window stops at the lookup and nothing reaches the
    // journal.
    EXPECT_FALSE(make_key_window(4242, WindowServerId(700)));  // no such process
    EXPECT_TRUE(d.journal().empty());
    d.inject(host::Fault::PostEventRecord, -50);
    EXPECT_FALSE(make_key_window(500, WindowServerId(700)));
    // The injected -50 fails the first post, so the second is never attempted and the failed post
    // leaves no entry.
    ASSERT_EQ(d.journal().size(), 1u);  // the front-process call only
    EXPECT_EQ(d.journal()[0].kind, host::EffectKind::SetFrontProcess);
}

TEST_F(WindowListTest, AllowHideMouse) {
    ASSERT_TRUE(allow_hide_mouse().has_value());
    EXPECT_EQ(d.connection_property("SetsCursorInBackground"), Value::boolean(true));
    // The injected status 1000 comes back unchanged as the error.
    d.inject(host::Fault::ConnectionProperty, 1000);
    EXPECT_EQ(allow_hide_mouse().error(), 1000);
}

TEST_F(WindowListTest, NotifierReceivesDestroyedWindowsOnItsLoop) {
    auto w = d.create_window(app, {.number = 0x01020304});
    std::vector<std::vector<uint8_t>> received;
    auto notifier = SkylightNotifier::new_for_event(
        default_connection_for_thread(), 804,
        [&](std::span<const uint8_t> data) { received.emplace_back(data.begin(), data.end()); });
    ASSERT_TRUE(notifier.has_value());
    d.destroy_window(w);
    // Delivery waits for the pump, so the callable never runs inside destroy_window.
    EXPECT_TRUE(received.empty());  // never inside the call that caused it
    d.pump();
    ASSERT_EQ(received.size(), 1u);
    // The payload is the destroyed window's number 0x01020304, least significant byte first.
    EXPECT_EQ(received[0], (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    // Replacing the held notifier destroys it, which removes the registration from the driver.
    notifier = unexpected(0);  // dropping it unregisters
    EXPECT_EQ(d.notify_proc_count(), 0u);
}

TEST(SkylightNotifierEntry, IgnoresOtherEvents) {
    int calls = 0;
    SkylightNotifier::Context context{[&](std::span<const uint8_t> data) {
                                          ++calls;
                                          EXPECT_EQ(data.size(), 4u);
                                      },
                                      804};
    uint8_t data[4] = {1, 2, 3, 4};
    // Event 805 differs from the context's 804, so the callable is not called.
    SkylightNotifier::internal_callback(805, data, 4, &context);
    EXPECT_EQ(calls, 0);
    SkylightNotifier::internal_callback(804, data, 4, &context);
    EXPECT_EQ(calls, 1);
}

TEST_F(WindowListTest, WindowNotificationRequestsPassTheWholeListOrTheRefusal) {
    auto connection = default_connection_for_thread();
    const std::vector<WindowServerId> ids = {WindowServerId(3), WindowServerId(0x8000'0001u)};
    // The empty list is accepted and recorded as well, since each request replaces the previous
    // list.
    ASSERT_TRUE(request_notifications_for_windows(connection, ids).has_value());
    ASSERT_TRUE(request_notifications_for_windows(connection, {}).has_value());
    EXPECT_EQ(d.window_notification_requests(),
              (std::vector<std::vector<uint32_t>>{{3, 0x8000'0001u}, {}}));

    // Each refused call, by a wrong connection or an injected -1, returns the status and adds no
    // recorded request, leaving two.
    auto wrong_connection = request_notifications_for_windows(connection + 1, ids);
    ASSERT_FALSE(wrong_connection.has_value());
    EXPECT_EQ(wrong_connection.error(), host::window_server::kIllegalArgument);
    d.inject(host::Fault::RequestWindowNotifications, -1);
    auto refused = request_notifications_for_windows(connection, ids);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), -1);
    EXPECT_EQ(d.window_notification_requests().size(), 2u);
}

TEST_F(WindowListTest, NotifierRegistrationAndReleaseFailures) {
    // The injected status 7 comes back as the error of a refused registration.
    d.inject(host::Fault::RegisterNotify, 7);
    auto refused = SkylightNotifier::new_for_event(default_connection_for_thread(), 804,
                                                   [](std::span<const uint8_t>) {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), 7);

    log::testing::Capture capture;
    {
        auto notifier = SkylightNotifier::new_for_event(default_connection_for_thread(), 804,
                                                        [](std::span<const uint8_t>) {});
        ASSERT_TRUE(notifier.has_value());
        // The release fault fires as the notifier leaves this scope, so the destructor logs the
        // warning with the driver's connection 21255 and keeps the context.
        d.inject(host::Fault::RemoveNotify, 5);
    }
    EXPECT_EQ(capture.messages(log::Level::Warn),
              std::vector<std::string>{"Failed to release SLS connection 21255: 5"});
    // The registration stays, and with it its context; give it back by hand.
    ASSERT_EQ(d.notify_proc_count(), 1u);
    // The context is freed and the registration list cleared by hand, so nothing stays registered
    // after this test.
    auto desktop = host::Desktop::instance().lock();
    SkylightNotifier::destruct(
        static_cast<SkylightNotifier::Context*>(desktop->notify_procs[0].context));
    desktop->notify_procs.clear();
}

}  // namespace
}  // namespace tavro::sys::window_server
