#include "host/server_desktop.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/ax.h"
#include "host/desktop.h"
#include "host/window_server.h"
#include "testing/host/driver.h"

namespace tavro::host::server_desktop {
namespace {

// The journal is for tests; a server on the simulated desktop runs for hours, and an effect
// recorded for every frame it sets would grow its memory without end.
TEST(ServerDesktop, KeepsNoJournalOfEffects) {
    testing::Driver d;
    set_up();
    auto desktop = Desktop::instance().lock();
    desktop->record(Effect{});
    EXPECT_TRUE(desktop->journal.empty());
}

// Nor does it keep what only tests look back at: the window lists asked for before the last, and
// the records of windows that closed, which a server opening and closing windows for hours would
// otherwise pile up.
TEST(ServerDesktop, KeepsOnlyTheLastWindowListAndNoClosedWindows) {
    testing::Driver d;
    set_up();
    auto app = d.launch_app({.pid = 501, .name = "Editor"});
    std::vector<testing::WindowRef> windows;
    for (int i = 0; i < 4; ++i) windows.push_back(d.create_window(app, {.title = "doc"}));
    for (int i = 0; i < 3; ++i) d.destroy_window(windows[static_cast<std::size_t>(i)]);
    d.create_window(app, {.title = "new"});
    const uint32_t lists[][2] = {{7, 8}, {9, 10}};
    for (const auto& list : lists)
        ASSERT_EQ(window_server::request_notifications_for_windows(Desktop::kMainConnection, list, 2),
                  0);

    EXPECT_EQ(d.window_notification_requests(), (std::vector<std::vector<uint32_t>>{{9, 10}}));
    auto desktop = Desktop::instance().lock();
    std::vector<std::string> titles;
    for (const auto& [key, w] : desktop->windows) titles.push_back(w.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"doc", "new"}));
}

// Nor anything held for applications that ended and windows that closed, however many: each
// application's record and its entry in the element-thread check go once a new one launches, the
// observers that were let go go from the observer list, and the registrations of a destroyed
// window go from an observer that lives on (a keeper's, which opens and closes windows).
TEST(ServerDesktop, ForgetsEndedApplicationsAndWhatWasRegisteredForGoneWindows) {
    testing::Driver d;
    set_up();
    const auto heard = [](const Value&, const Value&, const Value&, void*) {};
    const auto watched = [&](int32_t pid) {
        Value observer;
        EXPECT_EQ(ax::observer_create(pid, heard, &observer), 0);
        ax::add_source_to_current_loop(ax::observer_source(observer));
        EXPECT_EQ(ax::observer_add(observer, ax::create_application(pid), "AXWindowCreated",
                                   nullptr),
                  0);
        return observer;
    };
    const auto keeper = d.launch_app({.pid = 501, .name = "Keeper"});
    const Value keeper_observer = watched(keeper.pid);
    const auto held = [&] {
        auto desktop = Desktop::instance().lock();
        auto record = std::find_if(desktop->observers.begin(), desktop->observers.end(),
                                   [](const auto& weak) {
                                       auto record = weak.lock();
                                       return record && record->pid == 501;
                                   });
        return std::vector<size_t>{desktop->apps.size(), desktop->observers.size(),
                                   desktop->element_threads.size(), desktop->windows.size(),
                                   record->lock()->registrations.size()};
    };
    std::vector<size_t> first;
    for (int32_t i = 0; i < 300; ++i) {
        Desktop::instance().lock()->drop_ended_apps();  // as a scenario's launch does
        const auto app = d.launch_app({.pid = 1000 + i, .name = fmt::format("App {}", i)});
        Value observer = watched(app.pid);
        d.create_window(app, {.title = "own"});
        const auto more = d.create_window(keeper, {.title = "more"});
        for (const char* name : {"AXUIElementDestroyed", "AXWindowMoved", "AXTitleChanged"})
            EXPECT_EQ(ax::observer_add(keeper_observer, d.element(more), name, nullptr), 0);
        d.destroy_window(more);
        d.pump();
        // The application quits; its thread lets its observer go.
        d.quit_app(app);
        ax::remove_source_from_current_loop(ax::observer_source(observer));
        observer = Value();
        d.pump();
        if (i == 0) first = held();
    }
    EXPECT_EQ(held(), first);
}

}  // namespace
}  // namespace tavro::host::server_desktop
