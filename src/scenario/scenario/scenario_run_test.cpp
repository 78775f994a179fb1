#include "scenario/scenario_run.h"

#include <gtest/gtest.h>

#include "posix/clock.h"
#include "host/hotkey_hook.h"
#include "scenario/picture.h"
#include "host/status_bar.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"

namespace tavro::host::scenario {
namespace {

constexpr const char* kScenario = R"(title = "Run test"

[[display]]
width = 1000
height = 700
spaces = 2

[[step]]
launch = { name = "Editor", bundle_id = "com.example.editor" }

[[step]]
caption = "The editor opens its notes"
open = { app = "Editor", title = "notes" }

[[step]]
press = "Alt + H"

[[step]]
wait = 1

[[step]]
open = { app = "Editor", title = "second", frame = [500, 100, 400, 500] }

[[step]]
click = "Quit"
)";

TEST(ScenarioRun, PlaysEachStepOnATimerAndDrawsTheDesktopAfterIt) {
    testing::Driver d;
    clock::ManualClock clock(100);
    testing::TempDir dir;
    auto scenario = parse(kScenario, "run.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    install_displays(scenario->displays);
    // The status item's menu: "Quit" records its clicks.
    std::vector<status_bar::MenuItemId> clicked;
    auto item = status_bar::new_status_item(-1);
    auto quit = status_bar::new_menu_item(
        {.title = "Quit", .action = [&](auto id) { clicked.push_back(id); }});
    status_bar::set_menu(item, "Tavro", false, {status_bar::new_separator(), quit});

    auto run = Run::start(*scenario, dir / "out", RunLoop::current());
    ASSERT_TRUE(run.has_value()) << run.error().to_string();

    // Nothing before the first settling time.
    clock.advance(0.4375);
    d.pump();
    EXPECT_TRUE(Desktop::instance().lock()->apps.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "index.html"));

    // The first step runs and is listed at once, its picture still to come.
    clock.advance(0.0625);
    d.pump();
    {
        auto desktop = Desktop::instance().lock();
        ASSERT_EQ(desktop->apps.size(), 1u);
        EXPECT_EQ(desktop->apps.begin()->second.bundle_id, "com.example.editor");
    }
    EXPECT_EQ(testing::read_file(dir / "out" / "index.html"),
              render_page("Run test", {{"Launch Editor", std::nullopt}}));

    double finished_at = 0;
    for (int tick = 0; tick < 200 && !(*run)->finished(); ++tick) {
        clock.advance(1.0 / 16);  // exact in binary, so timers fire on the tick they are due
        d.pump();
        finished_at = clock.now();
    }
    ASSERT_TRUE((*run)->finished());
    // Five settling times after the first and the one-second wait.
    EXPECT_EQ(finished_at - 100, 0.5 + 5 * 0.5 + 1.0);
    EXPECT_EQ(clicked, (std::vector<status_bar::MenuItemId>{quit}));
    // No hook is installed, so the press reached the applications.
    EXPECT_EQ(hotkey::delivered_to_applications(),
              (std::vector<hotkey::HotKey>{*hotkey::HotKey::parse("Alt + H")}));

    picture::Picture now = picture::take();
    EXPECT_EQ(now.displays, (std::vector<picture::Display>{{{{0, 0}, {1000, 700}}, 25}}));
    EXPECT_EQ(now.windows,
              (std::vector<picture::Window>{{"notes", "Editor", {{60, 60}, {800, 600}}, false},
                                            {"second", "Editor", {{500, 100}, {400, 500}}, true}}));
    EXPECT_EQ(testing::read_file(dir / "out" / "step-06.svg"), picture::render_svg(now));
    EXPECT_EQ(testing::read_file(dir / "out" / "index.html"),
              render_page("Run test", {{"Launch Editor", "step-01.svg"},
                                       {"The editor opens its notes", "step-02.svg"},
                                       {"Press Alt + H", "step-03.svg"},
                                       {"Wait 1 s", "step-04.svg"},
                                       {"Editor opens \"second\"", "step-05.svg"},
                                       {"Click \"Quit\" in the status menu", "step-06.svg"}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "index.html.tmp"));
}

TEST(ScenarioRun, ABrokenScenarioFileIsAnErrorWithItsLine) {
    testing::Driver d;
    testing::TempDir dir;
    testing::write_file(dir / "bad.toml", "[[step]]\npress = \"Alt +\"\n");
    testing::ScopedEnv scenario(kScenarioVariable, (dir / "bad.toml").string());
    auto run = start_from_environment();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().to_string(),
              (dir / "bad.toml").string() + ":2: \"Alt +\" is not a key combination");
}

}  // namespace
}  // namespace tavro::host::scenario
