#include "host/user.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavro::host::user
