/*
 * Checks the Dock watcher against a host test driver that launches fake processes, posts
 * accessibility notifications and can make chosen calls fail. The fixture owns the driver and a
 * space-manager channel, and reported() drains everything the watcher sent. One test posts each
 * Mission Control name from both processes. Another stages processes that cannot be observed and
 * checks the warnings and the observer count. The last shows that dropping the watcher stops
 * delivery.
 */
#include "actor/dock/dock.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ax.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::dock {
namespace {

using host::testing::AppRef;

class DockTest : public ::testing::Test {
public:
    // The default pids keep the two processes distinct, and the pid appears in each case's trace.
    AppRef dock_app(int32_t pid = 100) {
        return d.launch_app({.pid = pid, .bundle_id = "com.apple.dock", .name = "Dock"});
    }
    AppRef window_manager(int32_t pid = 200) {
        return d.launch_app({.pid = pid, .bundle_id = "com.apple.WindowManager"});
    }
    // Every ExposeActive the space manager received, in order.
    std::vector<bool> reported() {
        d.pump();
        std::vector<bool> out;
        while (auto e = rx.try_recv()) {
            auto* expose = e->message.get<space_manager::Event::ExposeActive>();
            // Anything other than ExposeActive fails the test but is skipped, so the rest of the
            // queue is still checked.
            if (!expose) {
                ADD_FAILURE() << fmt::format("unexpected {}", e->message);
                continue;
            }
            out.push_back(expose->active);
        }
        return out;
    }

    host::testing::Driver d;
    // Both ends live in one pair, and tx and rx are references into it.
    std::pair<Sender<space_manager::Event>, Receiver<space_manager::Event>> ends =
        channel<space_manager::Event>();
    Sender<space_manager::Event>& tx = ends.first;
    Receiver<space_manager::Event>& rx = ends.second;
};

TEST_F(DockTest, EveryMissionControlStartAndEndFromEitherProcessIsReported) {
    auto dock = dock_app();
    auto wm = window_manager();
    log::testing::Capture capture;
    auto watcher = Dock::create(tx);
    // Both processes run exactly once, so both observers are created and nothing is warned about.
    EXPECT_EQ(watcher.observer_count(), 2u);
    EXPECT_TRUE(capture.messages(log::Level::Warn).empty());

    struct Case {
        AppRef from;
        const char* name;
        std::vector<bool> reported;
    };
    const std::vector<Case> cases = {
        {dock, "AXExposeShowAllWindows", {true}},
        {dock, "AXExposeShowFrontWindows", {true}},
        {dock, "AXExposeShowDesktop", {true}},
        {dock, "AXExposeExit", {false}},
        {dock, "AXExposeExit", {false}},       // a repeat is reported again
        {dock, "AXApplicationActivated", {}},  // not registered on the Dock
        {wm, "AXExposeShowAllWindows", {true}},
        {wm, "AXExposeExit", {false}},
        {wm, "AXSomethingElse", {}},
    };
    // reported() empties the queue on every case, so each case sees only the events its own
    // notification caused.
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} from {}", c.name, c.from.pid));
        d.post_app_notification(c.from, c.name);
        EXPECT_EQ(reported(), c.reported);
    }
    // Each handling runs in its span and logs the meaning.
    EXPECT_EQ(capture.messages(log::Level::Debug),
              (std::vector<std::string>{"Expose started", "Expose started", "Expose started",
                                        "Expose ended", "Expose ended", "Expose started",
                                        "Expose ended"}));
    // Every debug message must be logged inside the handle_notification span, with notif as its
    // first field.
    for (const auto& r : capture.events(log::Level::Debug)) {
        ASSERT_TRUE(r.span);
        EXPECT_EQ(r.span.data()->name, "handle_notification");
        EXPECT_EQ(r.span.data()->fields.at(0).name, "notif");
    }
}

TEST_F(DockTest, AProcessThatCannotBeObservedIsWarnedAboutAndLeftOut) {
    struct Case {
        const char* what;
        std::function<void(DockTest&)> stage;
        size_t observers;
        std::vector<std::string> warnings;
    };
    // The Dock is staged before the window-manager process in each case, matching the order in
    // which create observes and warns.
    const std::vector<Case> cases = {
        {"no window-manager process",
         [](DockTest& t) { t.dock_app(); },
         1,
         {"Failed to start dock actor: Expected one running com.apple.WindowManager instance but "
          "found 0: []"}},
        {"two Docks",
         [](DockTest& t) {
             t.dock_app(100);
             t.dock_app(101);
             t.window_manager();
         },
         1,
         {"Failed to start dock actor: Expected one running com.apple.dock instance but found 2: "
          "[NSRunningApplication { pid: 100, bundle_id: Some(\"com.apple.dock\") }, "
          "NSRunningApplication { pid: 101, bundle_id: Some(\"com.apple.dock\") }]"}},
        {"the Dock's observer refused",
         [](DockTest& t) {
             // Makes creating the Dock's observer fail once, so only the window-manager observer
             // survives.
             t.d.fail_next(t.dock_app(), "", host::ax::kCannotComplete, 1,
                           host::AxCall::CreateObserver);
             t.window_manager();
         },
         1,
         {"Failed to start dock actor: Creating observer for com.apple.dock"}},
        {"a notification refused",
         [](DockTest& t) {
             // One name refused on each process drops both observers. The result is zero observers
             // and two warnings, Dock first.
             t.d.fail_next(t.dock_app(), "AXExposeShowFrontWindows",
                           host::ax::kNotificationUnsupported, 1, host::AxCall::AddNotification);
             t.d.fail_next(t.window_manager(), "*", host::ax::kCannotComplete, 1,
                           host::AxCall::AddNotification);
         },
         0,
         {"Failed to start dock actor: Adding AXExposeShowFrontWindows notification to "
          "com.apple.dock observer",
          "Failed to start dock actor: Adding * notification to com.apple.WindowManager observer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::testing::Driver fresh;
        c.stage(*this);
        // Capture starts after staging, so only the warnings from create are compared.
        log::testing::Capture capture;
        {
            // The watcher is scoped so that the installed observer sources can be checked both
            // while it lives and after it is dropped.
            auto watcher = Dock::create(tx);
            EXPECT_EQ(watcher.observer_count(), c.observers);
            EXPECT_EQ(capture.messages(log::Level::Warn), c.warnings);
            // An observer that was dropped reports nothing, whatever it had registered.
            EXPECT_EQ(d.installed_observer_sources(), c.observers);
        }
        // Once the watcher is gone, no observer source is left in the driver.
        EXPECT_EQ(d.installed_observer_sources(), 0u);
    }
}

TEST_F(DockTest, DroppingTheWatcherEndsItsReports) {
    auto dock = dock_app();
    window_manager();
    {
        auto watcher = Dock::create(tx);
        d.post_app_notification(dock, "AXExposeShowAllWindows");
        EXPECT_EQ(reported(), std::vector<bool>{true});
        // This exit is posted while the watcher lives. It is pumped only by reported() after the
        // scope ends, when the observers are gone.
        d.post_app_notification(dock, "AXExposeExit");
    }
    // Nothing arrives, not even the already posted exit.
    EXPECT_TRUE(reported().empty());
}

}  // namespace
}  // namespace tavro::actor::dock
