#include "scenario/scenario_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "host/desktop.h"
#include "host/managed.h"
#include "log/exit_status.h"
#include "log/log.h"
#include "posix/clock.h"
#include "host/hotkey_hook.h"
#include "scenario/picture.h"
#include "host/status_bar.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"
#include "testing/log/capture.h"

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

// Two windows side by side, then a check; the server's answer is made up by each test.
constexpr const char* kCheckScenario = R"(
[[display]]
width = 1000
height = 700

[[step]]
launch = { name = "Editor" }

[[step]]
open = { app = "Editor", title = "left", frame = [0, 25, 500, 675] }

[[step]]
open = { app = "Editor", title = "right", frame = [500, 25, 500, 675] }

[[step]]
check = true
)";

// What a sound window manager would answer: every window on the desktop tiled once, shown, on the
// active space.
managed::Picture sound_answer(Desktop& d) {
    managed::Picture picture;
    picture.shown_spaces.push_back(d.active_space);
    for (const auto& [key, w] : d.windows)
        picture.windows.push_back(
            managed::Window{w.pid, *w.number, w.title, 1, false, true, d.active_space});
    return picture;
}

managed::Window& held(managed::Picture& picture, std::string_view title) {
    for (auto& w : picture.windows)
        if (w.title == title) return w;
    throw std::logic_error("no such window");
}

host::Window& on_desktop(Desktop& d, std::string_view title) {
    for (auto& [key, w] : d.windows)
        if (w.title == title) return w;
    throw std::logic_error("no such window");
}

// Plays the check scenario with the given source installed, leaving the source and the failure
// status as it found them.
class CheckRun {
public:
    explicit CheckRun(std::optional<managed::Source> source) {
        if (source) managed::set_source(std::move(*source));
    }
    ~CheckRun() {
        managed::set_source({});
        log::set_failure_status(0);
    }

    std::shared_ptr<Run> play(double limit = 10) {
        auto scenario = parse(kCheckScenario, "check.toml");
        EXPECT_TRUE(scenario.has_value()) << scenario.error().to_string();
        install_displays(scenario->displays);
        auto run = Run::start(*scenario, dir / "out", RunLoop::current());
        EXPECT_TRUE(run.has_value());
        for (double t = 0; t < limit && !(*run)->finished(); t += 1.0 / 16) {
            clock.advance(1.0 / 16);
            d.pump();
        }
        return *run;
    }

    testing::Driver d;
    clock::ManualClock clock{100};
    testing::TempDir dir;
};

// An answer with one fault put in, and the failure the check names for it.
struct CheckCase {
    const char* name;
    std::function<void(managed::Picture&, Desktop&)> fault;
    const char* failure;
};

TEST(ScenarioCheck, PassesWhenTheServerAgreesAndNamesEachDisagreement) {
    const CheckCase cases[] = {
        {"agrees", [](managed::Picture&, Desktop&) {}, nullptr},
        {"never heard of a window",
         [](managed::Picture& p, Desktop&) { std::erase_if(p.windows, [](auto& w) { return w.title == "right"; }); },
         "Editor \"right\" (window 101) is on screen but not managed"},
        {"tiles and floats it", [](managed::Picture& p, Desktop&) { held(p, "left").floating = true; },
         "Editor \"left\" (window 100) is both tiled and floating"},
        {"tiles it twice", [](managed::Picture& p, Desktop&) { held(p, "left").tiled = 2; },
         "Editor \"left\" (window 100) is tiled 2 times"},
        {"holds it twice",
         [](managed::Picture& p, Desktop&) { p.windows.push_back(held(p, "left")); },
         "Editor \"left\" (window 100) is held 2 times"},
        {"neither tiles nor floats it", [](managed::Picture& p, Desktop&) { held(p, "left").tiled = 0; },
         "Editor \"left\" (window 100) is held but neither tiled nor floating"},
        {"holds a window that is gone",
         [](managed::Picture& p, Desktop&) {
             managed::Window ghost = held(p, "left");
             ghost.number = 999;
             ghost.title = "ghost";
             p.windows.push_back(ghost);
         },
         "Editor \"ghost\" (window 999) is gone but still held"},
        {"shows it off every display",
         [](managed::Picture&, Desktop& d) { on_desktop(d, "right").frame.origin = {3000, 3000}; },
         "Editor \"right\" (window 101) is shown at 3000 3000 500 675, on no display"},
        {"tiles two over each other",
         [](managed::Picture&, Desktop& d) { on_desktop(d, "right").frame.origin.x = 400; },
         "Editor \"left\" (window 100) and Editor \"right\" (window 101) are tiled on space 1 "
         "and overlap"},
        {"fills the screen with one of them",
         [](managed::Picture& p, Desktop& d) {
             held(p, "right").fullscreen = true;
             on_desktop(d, "right").frame = CGRect{{0, 25}, {1000, 675}};
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::testing::Capture log;
        CheckRun check([&c](managed::Reply reply) {
            auto d = Desktop::instance().lock();
            managed::Picture answer = sound_answer(*d);
            // Asked at every picture too: the fault goes in once both windows are open.
            if (answer.windows.size() == 2) c.fault(answer, *d);
            reply(std::move(answer));
        });
        auto run = check.play();
        ASSERT_TRUE(run->finished());
        if (!c.failure) {
            EXPECT_EQ(run->checks_passed(), 1u);
            EXPECT_TRUE(log.contains(log::Level::Info, "Check passed"));
            EXPECT_TRUE(log.messages(log::Level::Error).empty());
            EXPECT_EQ(log::failure_status(), 0);
            continue;
        }
        EXPECT_EQ(run->checks_failed(), 1u);
        EXPECT_EQ(log.messages(log::Level::Error),
                  std::vector<std::string>{std::string("Check failed: ") + c.failure});
        EXPECT_EQ(log::failure_status(), Run::kCheckFailedStatus);
    }
}

TEST(ScenarioCheck, FailsWithoutAnAnswer) {
    {
        log::testing::Capture log;
        CheckRun check(std::nullopt);
        ASSERT_TRUE(check.play()->finished());
        EXPECT_EQ(log.messages(log::Level::Error),
                  std::vector<std::string>{"Check failed: no window manager answers checks"});
    }
    // A window manager that does not answer in time fails the check; its late answer changes
    // nothing.
    log::testing::Capture log;
    std::vector<managed::Reply> unanswered;
    CheckRun check([&](managed::Reply reply) { unanswered.push_back(std::move(reply)); });
    auto run = check.play(Run::kCheckTimeout + 5);
    ASSERT_TRUE(run->finished());
    EXPECT_EQ(log.messages(log::Level::Error),
              std::vector<std::string>{"Check failed: the window manager did not answer within 5 s"});
    ASSERT_FALSE(unanswered.empty());
    for (auto& reply : unanswered) reply(managed::Picture{});
    check.d.pump();
    EXPECT_EQ(run->checks_failed(), 1u);
    EXPECT_EQ(run->checks_passed(), 0u);
}

TEST(ScenarioCheck, EveryPictureWritesTheFramesAndHowTheyAreManaged) {
    CheckRun check([](managed::Reply reply) {
        auto d = Desktop::instance().lock();
        managed::Picture answer = sound_answer(*d);
        if (answer.windows.size() == 2) {
            held(answer, "right").tiled = 0;
            held(answer, "right").floating = true;
        }
        reply(std::move(answer));
    });
    auto run = check.play();
    ASSERT_TRUE(run->finished());
    EXPECT_EQ(testing::read_file(check.dir / "out" / "frames.txt"),
              "Editor\tleft\t0 25 500 675\ttiled\nEditor\tright\t500 25 500 675\tfloating\n");
}

}  // namespace
}  // namespace tavro::host::scenario
