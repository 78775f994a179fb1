#include "host/user.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/desktop.h"
#include "testing/host/driver.h"

namespace tavro::host::user {
namespace {

// Three displays side by side, the main one at the origin, and a window on the second. One is
// unplugged: the main display left must sit at the origin, as the system keeps it.
TEST(UserRemoveDisplay, TheMainDisplayLeftSitsAtTheOrigin) {
    struct Case {
        const char* name;
        size_t removed;
        std::vector<CGRect> displays_after;
        CGRect window_after;
    };
    const Case cases[] = {
        {"the main display goes: the arrangement moves with the next one to the origin",
         0,
         {{{0, 0}, {1920, 1080}}, {{1920, 0}, {1280, 800}}},
         {{60, 100}, {400, 300}}},
        {"another display goes: nothing moves",
         2,
         {{{0, 0}, {1440, 900}}, {{1440, 0}, {1920, 1080}}},
         {{1500, 100}, {400, 300}}},
    };
    for (const Case& c : cases) {
        testing::Driver d;
        d.add_display({{0, 0}, {1440, 900}});
        d.add_display({{1440, 0}, {1920, 1080}});
        d.add_display({{3360, 0}, {1280, 800}});
        auto app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
        auto window = d.create_window(app, {.frame = {{1500, 100}, {400, 300}}, .title = "Doc"});
        {
            auto desktop = Desktop::instance().lock();
            ASSERT_TRUE(remove_display(*desktop, c.removed)) << c.name;
            std::vector<CGRect> bounds;
            for (const auto& display : desktop->displays) bounds.push_back(display.bounds);
            EXPECT_EQ(bounds, c.displays_after) << c.name;
            // AppKit's main screen (listed first) is the display at the origin.
            auto screens = desktop->appkit_screens();
            ASSERT_FALSE(screens.empty()) << c.name;
            EXPECT_EQ(screens.front().frame.origin, (CGPoint{0, 0})) << c.name;
            EXPECT_EQ(desktop->main_height(), c.displays_after.front().size.height) << c.name;
        }
        EXPECT_EQ(d.frame(window), c.window_after) << c.name;
    }
}

// A desk's display plugged in again by its id is the same display to the server: its number, its
// identifier and its spaces (the server keeps a layout for each space it has seen), however many
// times. One that is plugged in already cannot be plugged in twice; one without an id is new.
TEST(UserAddDisplay, ADisplayPluggedInAgainByItsIdComesBackAsItself) {
    testing::Driver d;
    auto desktop = Desktop::instance().lock();
    const uint32_t main = add_display(*desktop, {{0, 0}, {1440, 900}}, 1, 1);
    const uint32_t desk = add_display(*desktop, {{1440, 0}, {1920, 1080}}, 2, 7);
    ASSERT_EQ(desk, 7u);
    const Display first = desktop->displays.back();
    EXPECT_EQ(add_display(*desktop, {{3360, 0}, {800, 600}}, 1, 7), 0u);
    EXPECT_EQ(desktop->displays.size(), 2u);
    for (int plug = 0; plug < 3; ++plug) {
        ASSERT_TRUE(remove_display(*desktop, 1));
        ASSERT_EQ(add_display(*desktop, {{1440, 0}, {1920, 1080}}, 2, 7), desk);
        const Display& again = desktop->displays.back();
        EXPECT_EQ(again.uuid, first.uuid);
        ASSERT_EQ(again.spaces.size(), 2u);
        EXPECT_EQ(again.spaces[0].id, first.spaces[0].id);
        EXPECT_EQ(again.spaces[1].id, first.spaces[1].id);
    }
    // The main display, listed first, comes back too; a new display takes a number of its own.
    ASSERT_TRUE(remove_display(*desktop, 0));
    EXPECT_EQ(add_display(*desktop, {{1920, 0}, {1440, 900}}, 1, 1), main);
    const uint32_t other = add_display(*desktop, {{3360, 0}, {800, 600}}, 1);
    EXPECT_NE(other, main);
    EXPECT_NE(other, desk);
    EXPECT_NE(desktop->displays.back().uuid, first.uuid);
}

}  // namespace
}  // namespace tavro::host::user
