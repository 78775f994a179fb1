/*
 * Tests the notification bridge against a driven host. A fixture adds one display, launches an
 * editor at pid 500 and drains both queues into printed strings. The tests cover the start
 * messages with and without a front application, the mapping of each workspace notification, and
 * the span each message carries. They also check that application notifications missing user info
 * or an application are warned about and dropped.
 */
#include "actor/notification_center/notification_center.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/actor/main_thread.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/screen.h"

namespace tavro::actor::notification_center {
namespace {

namespace ws = sys::workspace;
using host::testing::AppRef;

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenterTest() {
        main_display = d.add_display({{0, 0}, {1440, 900}}, 2);
        editor = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
        // Pumped before any test creates a bridge, so the editor's launch never shows up as an
        // event.
        d.pump();
    }

    // Drains without blocking, so a queue with nothing left yields an empty list.
    std::vector<std::string> wm_events() {
        std::vector<std::string> out;
        while (auto e = wm.second.try_recv()) out.push_back(fmt::format("{}", e->message));
        return out;
    }
    // The window-server actor's events, with the screens of a screen-parameter change.
    std::vector<std::string> ws_events() {
        std::vector<std::string> out;
        while (auto e = ws.second.try_recv()) {
            // The screens are checked against the host's current ones and printed only as a count,
            // so expected strings do not depend on screen details.
            if (auto* s = e->message.get<window_server::Event::ScreenParametersChanged>()) {
                EXPECT_EQ(s->screens, sys::screen::get_ns_screens());
                out.push_back(
                    fmt::format("ScreenParametersChanged({} screens)", s->screens.size()));
            } else {
                out.push_back(fmt::format("{}", e->message));
            }
        }
        return out;
    }

    host::testing::Driver d;
    host::testing::DisplayRef main_display;
    AppRef editor;
    // The fixture keeps both ends of each queue, and each bridge gets copies of the senders.
    std::pair<Sender<WmEvent>, Receiver<WmEvent>> wm = channel<WmEvent>();
    std::pair<Sender<window_server::Event>, Receiver<window_server::Event>> ws =
        channel<window_server::Event>();
};

TEST_F(NotificationCenterTest, StartsWithTheScreensThenApplicationEventsThenTheFrontApplication) {
    // Both cases run on one fixture; terminating the editor at the end of the first pass leaves
    // nothing in front for the second.
    for (bool front : {true, false}) {
        SCOPED_TRACE(front ? "an application in front" : "none in front");
        if (front) d.activate_app(editor);
        auto bridge = NotificationCenter::create(wm.first, ws.first);
        // Nothing before its task runs.
        d.pump();
        EXPECT_TRUE(wm_events().empty());
        EXPECT_TRUE(ws_events().empty());

        std::vector<std::string> got_wm, got_ws;
        // With a front application the controller gets AppEventsRegistered and one activation,
        // which makes 2 messages; without one it gets only the first.
        size_t expected = front ? 2 : 1;
        // The task never finishes by itself, so it is driven until the predicate has seen the
        // expected number of controller messages.
        EXPECT_TRUE(testing::run_until(std::move(bridge).watch_for_notifications(), [&] {
            // Both sends happen before the controller's: the screens are there first.
            for (auto& e : ws_events()) got_ws.push_back(e);
            for (auto& e : wm_events()) got_wm.push_back(e);
            return got_wm.size() >= expected;
        }));
        // A single display gives exactly one screens message, sent once at start.
        EXPECT_EQ(got_ws, std::vector<std::string>{"ScreenParametersChanged(1 screens)"});
        std::vector<std::string> want{"AppEventsRegistered"};
        if (front) want.push_back("AppGloballyActivated(500)");
        EXPECT_EQ(got_wm, want);
        if (front) d.terminate_app(editor);
    }
}

TEST_F(NotificationCenterTest, WorkspaceNotificationsBecomeTheirMessagesInTheirSpans) {
    auto bridge = NotificationCenter::create(wm.first, ws.first);
    log::testing::Capture capture;
    // Launched with no bundle id and no name, so its AppInfo prints both as None.
    auto anonymous = d.launch_app({.pid = 700});
    d.activate_app(editor);
    // Activating pid 700 first deactivates the editor, which gives the order Activated(500),
    // Deactivated(500), Activated(700).
    d.activate_app(anonymous);
    // Two space switches give two SpaceChanged events, and adding the second display then reports
    // 2 screens.
    d.switch_space(main_display, 1);
    d.switch_space(main_display, 0);
    d.add_display({{1440, 0}, {1280, 800}});
    d.quit_app(anonymous);
    d.pump();

    EXPECT_EQ(wm_events(), (std::vector<std::string>{
                               "AppLaunch(700, AppInfo { bundle_id: None, localized_name: None })",
                               "AppGloballyActivated(500)", "AppGloballyDeactivated(500)",
                               "AppGloballyActivated(700)", "AppTerminated(700)"}));
    EXPECT_EQ(ws_events(), (std::vector<std::string>{"SpaceChanged", "SpaceChanged",
                                                     "ScreenParametersChanged(2 screens)"}));
    // A later launch with a bundle id and name shows both as Some in its AppInfo.
    d.launch_app({.pid = 800, .bundle_id = "com.example.viewer", .name = "Viewer"});
    d.pump();
    EXPECT_EQ(wm_events(), std::vector<std::string>{
                               "AppLaunch(800, AppInfo { bundle_id: Some(\"com.example.viewer\"), "
                               "localized_name: Some(\"Viewer\") })"});
}

TEST_F(NotificationCenterTest, MessagesCarryTheSpanOfTheNotificationTheyCameFrom) {
    auto bridge = NotificationCenter::create(wm.first, ws.first);
    log::testing::Capture capture;  // spans exist while something records them
    d.quit_app(editor);
    d.switch_space(main_display, 1);
    d.pump();
    struct Case {
        std::optional<log::Span> span;
        const char* name;
        const char* notification;
    };
    // The first message on each queue comes from quitting the editor and from the space switch
    // respectively.
    auto wm_item = wm.second.try_recv();
    auto ws_item = ws.second.try_recv();
    ASSERT_TRUE(wm_item && ws_item);
    for (const auto& c : {Case{wm_item->span, "notification_center::handle_app_event",
                               "NSWorkspaceDidTerminateApplicationNotification"},
                          Case{ws_item->span, "notification_center::handle_screen_changed_event",
                               "NSWorkspaceActiveSpaceDidChangeNotification"}}) {
        // The span must be present and enabled, which the capture above makes possible.
        ASSERT_TRUE(c.span && *c.span);
        EXPECT_EQ(c.span->data()->name, c.name);
        EXPECT_EQ(c.span->data()->fields, (log::Fields{{"name", c.notification}}));
        EXPECT_EQ(c.span->data()->target, "tavro::actor::notification_center");
    }
}

TEST_F(NotificationCenterTest, MalformedApplicationNotificationsAreWarnedAboutAndDropped) {
    auto bridge = NotificationCenter::create(wm.first, ws.first);
    log::testing::Capture capture;
    // As the expected warnings show, the first notification has no user info and the second has
    // user info but no application.
    d.post_appkit_notification(host::NotificationCenterKind::Workspace,
                               {std::string(ws::kDidLaunchApplication), false, std::nullopt});
    d.post_appkit_notification(host::NotificationCenterKind::Workspace,
                               {std::string(ws::kDidTerminateApplication), true, std::nullopt});
    d.pump();
    // Neither malformed notification reaches the controller; each produces only a warning.
    EXPECT_TRUE(wm_events().empty());
    EXPECT_EQ(capture.messages(log::Level::Warn),
              (std::vector<std::string>{
                  "Got app notification without user info: NSNotification { name: "
                  "\"NSWorkspaceDidLaunchApplicationNotification\", user_info: None }",
                  "Got app notification without app object: NSNotification { name: "
                  "\"NSWorkspaceDidTerminateApplicationNotification\", user_info: Some(UserInfo { "
                  "application: None }) }"}));
}

}  // namespace
}  // namespace tavro::actor::notification_center
