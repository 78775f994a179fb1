#include "host/server_desktop.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavro::host::server_desktop
