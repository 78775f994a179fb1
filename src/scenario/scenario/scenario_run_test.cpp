#include "scenario/scenario_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <functional>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "host/desktop.h"
#include "host/managed.h"
#include "log/log.h"
#include "posix/injectable_clock.h"
#include "host/ax.h"
#include "host/delivery.h"
#include "host/hotkey_hook.h"
#include "host/input.h"
#include "host/window_server.h"
#include "host/workspace.h"
#include "scenario/picture.h"
#include "host/status_bar.h"
#include "testing/common/hang_guard.h"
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
    posix::clock::ManualClock clock(100);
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

    auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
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

// A soak plays thousands of steps: a finished step's entry in the page is written once and
// never again, so the page costs a step the same at the end as at the start. Tampered on disk
// once written, it stays tampered.
TEST(ScenarioRun, WritesEachFinishedStepIntoThePageOnce) {
    testing::Driver d;
    posix::clock::ManualClock clock(100);
    testing::TempDir dir;
    auto scenario = parse(kScenario, "run.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    install_displays(scenario->displays);
    auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
    ASSERT_TRUE(run.has_value()) << run.error().to_string();

    // The first step's picture is taken and the second step is listed.
    for (int tick = 0; tick < 16; ++tick) {
        clock.advance(1.0 / 16);
        d.pump();
    }
    const auto page = dir / "out" / "index.html";
    ASSERT_EQ(testing::read_file(page),
              render_page("Run test", {{"Launch Editor", "step-01.svg"},
                                       {"The editor opens its notes", std::nullopt}}));
    std::string text = testing::read_file(page);
    for (auto at = text.find("Launch Editor"); at != std::string::npos;
         at = text.find("Launch Editor", at))
        text.replace(at, 13, "LAUNCH EDITOR");
    testing::write_file(page, text);

    for (int tick = 0; tick < 200 && !(*run)->finished(); ++tick) {
        clock.advance(1.0 / 16);
        d.pump();
    }
    ASSERT_TRUE((*run)->finished());
    EXPECT_EQ(testing::read_file(page),
              render_page("Run test", {{"LAUNCH EDITOR", "step-01.svg"},
                                       {"The editor opens its notes", "step-02.svg"},
                                       {"Press Alt + H", "step-03.svg"},
                                       {"Wait 1 s", "step-04.svg"},
                                       {"Editor opens \"second\"", "step-05.svg"},
                                       {"Click \"Quit\" in the status menu", "step-06.svg"}}));
}

// A server's desktop keeps the records of closed windows and ended applications until its next
// window or launch; a wait lets them go, so that the soak's rests all hold none.
TEST(ScenarioRun, AWaitLetsTheRecordsOfClosedWindowsAndEndedApplicationsGo) {
    testing::Driver d;
    posix::clock::ManualClock clock(100);
    testing::TempDir dir;
    auto scenario = parse(R"(
[[display]]
width = 1000
height = 700
spaces = 2

[[step]]
launch = { name = "Editor", bundle_id = "com.example.editor" }

[[step]]
open = { app = "Editor", title = "notes" }

[[step]]
close = { app = "Editor", title = "notes" }

[[step]]
crash = "Editor"

[[step]]
wait = 1
)",
                          "wait.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    install_displays(scenario->displays);
    Desktop::instance().lock()->keep_ended = false;
    auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
    ASSERT_TRUE(run.has_value()) << run.error().to_string();
    const auto records = [] {
        auto desktop = Desktop::instance().lock();
        return std::pair(desktop->apps.size(), desktop->windows.size());
    };
    // The four steps before the wait, each after the settling time.
    for (int tick = 0; tick < 4 * 8; ++tick) {
        clock.advance(1.0 / 16);
        d.pump();
    }
    ASSERT_EQ(records(), std::pair(size_t{1}, size_t{1}));
    {
        auto desktop = Desktop::instance().lock();
        EXPECT_TRUE(desktop->apps.begin()->second.terminated);
        EXPECT_TRUE(desktop->windows.begin()->second.destroyed);
    }
    for (int tick = 0; tick < 8; ++tick) {
        clock.advance(1.0 / 16);
        d.pump();
    }
    EXPECT_EQ(records(), std::pair(size_t{0}, size_t{0}));
}

constexpr const char* kDesktop = R"(
[[display]]
width = 1000
height = 700
spaces = 2

[[app]]
name = "Editor"
bundle_id = "com.example.editor"
windows = [ { title = "later", space = 2 },
            { title = "todo", frame = [500, 25, 500, 675] },
            { title = "notes", frame = [0, 25, 500, 675] } ]

[[app]]
name = "Shell"
windows = [ { title = "zsh", frame = [100, 100, 400, 300] } ]
)";

// The applications of the desktop run before anything listens, in the order listed, each window
// where and on which space the file says; the last application is in front.
TEST(ScenarioRun, TheDesktopRunsBeforeTheServerStartsAndItsFramesAreWritten) {
    testing::Driver d;
    posix::clock::ManualClock clock(100);
    testing::TempDir dir;
    auto scenario = parse(std::string(kDesktop) + "[[step]]\nwait = 0\n", "desktop.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    install_desktop(*scenario);
    {
        auto desktop = Desktop::instance().lock();
        ASSERT_EQ(desktop->apps.size(), 2u);
        const App& editor = desktop->apps.at(5001);
        const App& shell = desktop->apps.at(5002);
        EXPECT_EQ(editor.name, "Editor");
        EXPECT_EQ(editor.bundle_id, "com.example.editor");
        EXPECT_EQ(shell.name, "Shell");
        EXPECT_EQ(desktop->front_pid, 5002);
        const Display& display = desktop->displays.front();
        std::vector<std::tuple<std::string, uint32_t, std::vector<uint64_t>>> windows;
        for (const auto& [key, w] : desktop->windows)
            windows.emplace_back(w.title, *w.number, w.spaces);
        EXPECT_EQ(windows, (decltype(windows){{"later", 100, {display.spaces[1].id}},
                                              {"todo", 101, {display.spaces[0].id}},
                                              {"notes", 102, {display.spaces[0].id}},
                                              {"zsh", 103, {display.spaces[0].id}}}));
        EXPECT_EQ(desktop->window(editor.main_window)->title, "notes");
        EXPECT_EQ(desktop->key_window, 103u);
    }

    // The server's answer: a window tiled on the space not shown is tiled all the same; one it
    // holds in no layout, or does not hold, is unknown.
    auto window = [](uint32_t number, size_t tiled, bool floating, bool laid_out) {
        managed::Window w;
        w.pid = 5001;
        w.number = number;
        w.tiled = tiled;
        w.floating = floating;
        w.shown = tiled > 0;
        w.laid_out = laid_out;
        return w;
    };
    managed::Picture answer;
    answer.windows = {window(100, 0, false, true), window(101, 1, false, true),
                      window(102, 0, false, false), window(103, 0, true, false),
                      window(104, 1, false, true)};  // no such window
    answer.windows[3].pid = 5002;
    managed::set_source([&](managed::Reply reply) { reply(answer); });
    auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
    ASSERT_TRUE(run.has_value()) << run.error().to_string();
    for (int tick = 0; tick < 200 && !(*run)->finished(); ++tick) {
        clock.advance(1.0 / 16);
        d.pump();
    }
    managed::set_source({});
    ASSERT_TRUE((*run)->finished());
    EXPECT_EQ(testing::read_file(dir / "out" / "frames.txt"),
              "Editor\tlater\t60 60 800 600\ttiled\n"
              "Editor\ttodo\t500 25 500 675\ttiled\n"
              "Editor\tnotes\t0 25 500 675\tunknown\n"
              "Shell\tzsh\t100 100 400 300\tfloating\n");
}

// What a server listening to the desktop hears: accessibility notifications of the desktop's
// applications and the Dock, destroyed windows, the workspace's and AppKit's notifications, and
// the mouse.
class Witness {
public:
    explicit Witness(const std::vector<int32_t>& pids) {
        for (int32_t pid : pids) {
            Value observer;
            EXPECT_EQ(ax::observer_create(pid, &Witness::on_ax, &observer), 0);
            ax::add_source_to_current_loop(ax::observer_source(observer));
            EXPECT_EQ(ax::observer_add(observer, ax::create_application(pid), "*", this), 0);
            observers_.push_back(observer);
        }
        window_server::register_notify(window_server::main_connection(), &Witness::on_destroyed,
                                       804, this);
        for (auto [center, name] :
             {std::pair{NotificationCenterKind::Workspace, workspace::kDidTerminate},
              std::pair{NotificationCenterKind::Workspace, workspace::kActiveSpaceChanged},
              std::pair{NotificationCenterKind::Default, workspace::kScreenParametersChanged}})
            workspace::add_observer(center, name, &Witness::on_appkit, this);
        constexpr uint64_t kMouse = (1u << input::kLeftMouseDown) | (1u << input::kLeftMouseUp) |
                                    (1u << input::kLeftMouseDragged);
        tap_ = input::tap_create(input::kSessionEventTap, input::kHeadInsertEventTap,
                                 input::kTapOptionListenOnly, kMouse, &Witness::on_mouse, this);
        input::tap_add_source_to_current_loop(tap_);
        input::tap_enable(tap_, true);
    }

    // What was heard since the last call.
    std::vector<std::string> take() { return std::exchange(heard_, {}); }

private:
    static std::string title_of(const ElementRef& element) {
        if (element.id == 0) return fmt::format("app {}", element.pid);
        auto d = Desktop::instance().lock();
        const Window* w = d->window(element.id);
        return w ? w->title : "?";
    }
    static void on_ax(const Value&, const Value& element, const Value& name, void* self) {
        static_cast<Witness*>(self)->heard_.push_back(
            fmt::format("{} {}", *name.as_string(), title_of(*element.as_element())));
    }
    static void on_destroyed(uint32_t, const void* data, size_t length, void* self) {
        uint32_t number = 0;
        std::memcpy(&number, data, std::min(length, sizeof number));
        static_cast<Witness*>(self)->heard_.push_back(fmt::format("destroyed {}", number));
    }
    static void on_appkit(const AppKitNotification& n, void* self) {
        std::string app = n.application ? n.application->localized_name.value_or("") : "";
        static_cast<Witness*>(self)->heard_.push_back(
            app.empty() ? n.name : fmt::format("{} {}", n.name, app));
    }
    static void on_mouse(uint32_t type, const InputEvent& event, void* self) {
        const char* what = type == input::kLeftMouseDown ? "down"
                           : type == input::kLeftMouseUp ? "up"
                                                         : "dragged";
        static_cast<Witness*>(self)->heard_.push_back(
            fmt::format("{} {} {}", what, event.location.x, event.location.y));
    }

    std::vector<Value> observers_;
    uint64_t tap_ = 0;
    std::vector<std::string> heard_;
};

// Each action of a day of use, step by step: what the desktop looks like after it and what a
// listening server hears from it.
TEST(ScenarioRun, PlaysTheUsersActionsAsTheSystemDeliversThem) {
    testing::Driver d;
    posix::clock::ManualClock clock(100);
    testing::TempDir dir;
    auto scenario = parse(std::string(kDesktop) + R"(
[[step]]
drag = { app = "Shell", title = "zsh", by = [40, -20] }
[[step]]
resize = { app = "Editor", title = "notes", edge = "right", by = -100 }
[[step]]
resize = { app = "Editor", title = "notes", edge = "top", by = 25 }
[[step]]
close = { app = "Editor", title = "notes" }
[[step]]
add_display = { width = 800, height = 600, spaces = 2 }
[[step]]
space = 2
[[step]]
remove_display = 2
[[step]]
mission_control = true
[[step]]
mission_control = false
[[step]]
crash = "Shell"
[[step]]
quit = "Editor"
[[step]]
launch = { name = "Editor" }
)",
                          "day.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    install_desktop(*scenario);
    // The Dock comes first, for Mission Control.
    ASSERT_EQ(Desktop::instance().lock()->apps.at(5001).bundle_id, "com.apple.dock");
    Witness witness({5001, 5002, 5003});
    auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
    ASSERT_TRUE(run.has_value()) << run.error().to_string();

    auto frame_of = [](const std::string& title) {
        auto desktop = Desktop::instance().lock();
        for (const auto& [key, w] : desktop->windows)
            if (w.title == title) return w.frame;
        return CGRect{};
    };
    // Plays one step to its picture, one pass of the run loop at a time, so that the next step
    // (due at once) has not run yet.
    auto play = [&, step = size_t{0}]() mutable {
        ++step;
        auto drawn = [&] {
            return std::filesystem::exists(dir / "out" / fmt::format("step-{:02}.svg", step));
        };
        for (int tick = 0; tick < 100 && !drawn(); ++tick) {
            clock.advance(1.0 / 16);
            while (!drawn() && run_pending_deliveries()) {
            }
        }
        return witness.take();
    };
    using Heard = std::vector<std::string>;

    // By its title bar: the button goes down there, the pointer and the window move together.
    EXPECT_EQ(play(),
              (Heard{"down 300 111", "dragged 310 106", "AXWindowMoved zsh", "dragged 320 101",
                     "AXWindowMoved zsh", "dragged 330 96", "AXWindowMoved zsh", "dragged 340 91",
                     "AXWindowMoved zsh", "up 340 91"}));
    EXPECT_EQ(frame_of("zsh"), (CGRect{{140, 80}, {400, 300}}));
    EXPECT_EQ(play(), (Heard{"down 500 362.5", "dragged 475 362.5", "AXWindowResized notes",
                             "dragged 450 362.5", "AXWindowResized notes", "dragged 425 362.5",
                             "AXWindowResized notes", "dragged 400 362.5", "AXWindowResized notes",
                             "up 400 362.5"}));
    EXPECT_EQ(frame_of("notes"), (CGRect{{0, 25}, {400, 675}}));
    Heard top = play();
    EXPECT_EQ(top.front(), "down 200 25");
    EXPECT_EQ(top.back(), "up 200 50");
    EXPECT_EQ(frame_of("notes"), (CGRect{{0, 50}, {400, 650}}));
    // The closed window was the editor's main one: the next takes over.
    EXPECT_EQ(play(), (Heard{"AXUIElementDestroyed notes", "AXMainWindowChanged todo",
                             "AXFocusedWindowChanged todo", "destroyed 102"}));
    EXPECT_EQ(play(), (Heard{"NSApplicationDidChangeScreenParametersNotification"}));
    {
        auto desktop = Desktop::instance().lock();
        ASSERT_EQ(desktop->displays.size(), 2u);
        EXPECT_EQ(desktop->displays[1].bounds, (CGRect{{1000, 0}, {800, 600}}));
    }
    // The focused display is the first: its second space shows the window that waited there.
    EXPECT_EQ(play(), (Heard{"NSWorkspaceActiveSpaceDidChangeNotification"}));
    EXPECT_THAT(picture::take().windows,
                ::testing::Contains(::testing::Field(&picture::Window::title, "later")));
    EXPECT_EQ(play(), (Heard{"NSApplicationDidChangeScreenParametersNotification"}));
    EXPECT_EQ(Desktop::instance().lock()->displays.size(), 1u);
    EXPECT_EQ(play(), (Heard{"AXExposeShowAllWindows app 5001"}));
    EXPECT_EQ(play(), (Heard{"AXExposeExit app 5001"}));
    // A crashed application says nothing itself: the window server sees its windows go, and the
    // workspace reports its end as it reports any process's.
    EXPECT_EQ(play(),
              (Heard{"destroyed 103", "NSWorkspaceDidTerminateApplicationNotification Shell"}));
    EXPECT_TRUE(Desktop::instance().lock()->apps.at(5003).terminated);
    // A quitting one closes its windows first.
    EXPECT_EQ(play(),
              (Heard{"AXUIElementDestroyed later", "destroyed 100", "AXUIElementDestroyed todo",
                     "destroyed 101", "NSWorkspaceDidTerminateApplicationNotification Editor"}));
    // Launched again, it is a new process.
    play();
    {
        auto desktop = Desktop::instance().lock();
        ASSERT_EQ(desktop->apps.size(), 4u);
        EXPECT_EQ(desktop->apps.rbegin()->second.name, "Editor");
        EXPECT_FALSE(desktop->apps.rbegin()->second.terminated);
    }
    EXPECT_TRUE((*run)->finished());
}

// The window server moves a window under the mouse from where it is: when the window manager
// moves the window in the middle of a gesture (an animation that ends), the gesture goes on from
// there and moves only what the mouse holds.
TEST(ScenarioRun, AGestureGoesOnFromWhereTheWindowIsNow) {
    struct Case {
        const char* step;
        const char* title;
        CGRect moved;     // where the window manager puts the window after the first moment
        CGRect expected;  // after the three moments left
    };
    const Case cases[] = {
        {"resize = { app = \"Editor\", title = \"notes\", edge = \"right\", by = -100 }",
         "notes",
         {{0, 300}, {600, 400}},
         {{0, 300}, {525, 400}}},
        {"resize = { app = \"Editor\", title = \"notes\", edge = \"top\", by = 40 }",
         "notes",
         {{0, 300}, {600, 400}},
         {{0, 330}, {600, 370}}},
        {"drag = { app = \"Shell\", title = \"zsh\", by = [40, -20] }",
         "zsh",
         {{700, 300}, {400, 300}},
         {{730, 285}, {400, 300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        testing::Driver d;
        posix::clock::ManualClock clock(100);
        testing::TempDir dir;
        auto scenario = parse(std::string(kDesktop) + "[[step]]\n" + c.step + "\n", "move.toml");
        ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
        install_desktop(*scenario);
        auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
        ASSERT_TRUE(run.has_value()) << run.error().to_string();
        auto window = [&] {
            auto desktop = Desktop::instance().lock();
            for (auto& [key, w] : desktop->windows)
                if (w.title == c.title) return w.key;
            return uint64_t{0};
        };
        // The button goes down after the first settling time; the first moment follows.
        for (double after : {0.5, 1.0 / 16}) {
            clock.advance(after);
            d.pump();
        }
        const uint64_t key = window();
        {
            auto desktop = Desktop::instance().lock();
            desktop->apply_frame(*desktop->window(key), c.moved);
        }
        for (int tick = 0; tick < 100 && !(*run)->finished(); ++tick) {
            clock.advance(1.0 / 16);
            d.pump();
        }
        ASSERT_TRUE((*run)->finished());
        EXPECT_EQ(fmt::format("{}", Desktop::instance().lock()->window(key)->frame),
                  fmt::format("{}", c.expected));
    }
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
    picture.displays = d.displays.size();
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

// Plays the check scenario with the given source installed, leaving no source behind.
class CheckRun {
public:
    explicit CheckRun(std::optional<managed::Source> source) {
        if (source) managed::set_source(std::move(*source));
    }
    ~CheckRun() { managed::set_source({}); }

    // Long enough for the three pictures and the check to wait out the patience each.
    std::shared_ptr<Run> play(double limit = 4 * kDefaultPatience + 5) {
        auto scenario = parse(kCheckScenario, "check.toml");
        EXPECT_TRUE(scenario.has_value()) << scenario.error().to_string();
        install_displays(scenario->displays);
        auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
        EXPECT_TRUE(run.has_value());
        for (double t = 0; t < limit && !(*run)->finished(); t += 1.0 / 16) {
            clock.advance(1.0 / 16);
            d.pump();
        }
        return *run;
    }

    testing::Driver d;
    posix::clock::ManualClock clock{100};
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
         [](managed::Picture& p, Desktop&) {
             std::erase_if(p.windows, [](auto& w) { return w.title == "right"; });
         },
         "Editor \"right\" (window 101) is on screen but not managed"},
        {"tiles and floats it",
         [](managed::Picture& p, Desktop&) { held(p, "left").floating = true; },
         "Editor \"left\" (window 100) is both tiled and floating"},
        {"tiles it twice", [](managed::Picture& p, Desktop&) { held(p, "left").tiled = 2; },
         "Editor \"left\" (window 100) is tiled 2 times"},
        {"holds it twice",
         [](managed::Picture& p, Desktop&) { p.windows.push_back(held(p, "left")); },
         "Editor \"left\" (window 100) is held 2 times"},
        {"neither tiles nor floats it",
         [](managed::Picture& p, Desktop&) { held(p, "left").tiled = 0; },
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
         [](managed::Picture&, Desktop& d) {
             on_desktop(d, "right").frame.origin = {3000, 3000};
         },
         "Editor \"right\" (window 101) is shown at 3000 3000 500 675, on no display"},
        {"tiles two over each other",
         [](managed::Picture&, Desktop& d) { on_desktop(d, "right").frame.origin.x = 400; },
         "Editor \"left\" (window 100) and Editor \"right\" (window 101) are tiled on space 1 "
         "and overlap"},
        // A negative inner gap lays neighbours over each other by as much, and no more.
        {"tiles them over each other by the negative inner gap",
         [](managed::Picture& p, Desktop& d) {
             p.inner_gap = -20;
             on_desktop(d, "right").frame.origin.x = 480;
         },
         nullptr},
        {"tiles them over each other past the negative inner gap",
         [](managed::Picture& p, Desktop& d) {
             p.inner_gap = -20;
             on_desktop(d, "right").frame.origin.x = 470;
         },
         "Editor \"left\" (window 100) and Editor \"right\" (window 101) are tiled on space 1 "
         "and overlap"},
        {"fills the screen with one of them",
         [](managed::Picture& p, Desktop& d) {
             held(p, "right").fullscreen = true;
             on_desktop(d, "right").frame = CGRect{{0, 25}, {1000, 675}};
         },
         nullptr},
        // A scroll layout parks the columns out of its view side by side past a screen edge.
        {"parks both out of a scroll layout's view",
         [](managed::Picture& p, Desktop& d) {
             for (const char* title : {"left", "right"}) {
                 held(p, title).parked = true;
                 on_desktop(d, title).frame = CGRect{{-500, 25}, {500, 675}};
             }
         },
         nullptr},
        {"manages no space shown",
         [](managed::Picture& p, Desktop&) {
             p.shown_spaces.clear();
             for (auto& w : p.windows) {
                 w.tiled = 0;
                 w.shown = false;
             }
         },
         "the server manages none of the spaces shown and holds no window on screen (2 there); "
         "a configuration with default_disable = false manages every space"},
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
            EXPECT_EQ(run->exit_status(0), 0);
            continue;
        }
        EXPECT_EQ(run->checks_failed(), 1u);
        EXPECT_EQ(log.messages(log::Level::Error),
                  std::vector<std::string>{std::string("Check failed: ") + c.failure});
        // A success becomes a failure; a failure keeps its own status.
        EXPECT_EQ(run->exit_status(0), Run::kCheckFailedStatus);
        EXPECT_EQ(run->exit_status(3), 3);
    }
}

// While the server's windows are on their way (a view slides, an animation runs), its answer is
// of that instant and the desktop is not where it comes to rest: a step's picture and frames.txt,
// and a check, wait until the server says its windows rest, and past the deadline take what there
// is.
TEST(ScenarioCheck, PicturesAndChecksWaitForTheWindowsToRest) {
    for (int moving : {5, 1000}) {
        SCOPED_TRACE(moving);
        log::testing::Capture log;
        int asked = 0;
        CheckRun check([&](managed::Reply reply) {
            auto d = Desktop::instance().lock();
            managed::Picture answer = sound_answer(*d);
            if (answer.windows.size() == 2) {
                // On its way "right" lies over "left"; it rests beside it.
                answer.settling = asked++ < moving;
                on_desktop(*d, "right").frame.origin.x = answer.settling ? 400 : 520;
            }
            reply(std::move(answer));
        });
        auto run = check.play(3 * kDefaultPatience + 5);
        ASSERT_TRUE(run->finished());
        const std::string resting = "Editor\tright\t520 25 500 675\ttiled\n";
        if (moving == 5) {
            // The picture of the step before asks six times, the check and its picture once each.
            EXPECT_EQ(asked, 8);
            EXPECT_EQ(testing::read_file(check.dir / "out" / "step-03.svg"),
                      testing::read_file(check.dir / "out" / "step-04.svg"));
            EXPECT_THAT(testing::read_file(check.dir / "out" / "frames.txt"),
                        ::testing::HasSubstr(resting));
            EXPECT_EQ(run->checks_passed(), 1u);
            EXPECT_TRUE(log.messages(log::Level::Error).empty());
        } else {
            EXPECT_THAT(testing::read_file(check.dir / "out" / "frames.txt"),
                        ::testing::HasSubstr("Editor\tright\t400 25 500 675\ttiled\n"));
            EXPECT_EQ(run->checks_failed(), 1u);
            EXPECT_EQ(log.messages(log::Level::Error),
                      std::vector<std::string>{
                          "Check failed: Editor \"left\" (window 100) and Editor \"right\" "
                          "(window 101) are tiled on space 1 and overlap"});
        }
    }
}

// Until a step has reached the server its answer is of the desktop before the step, however long a
// busy machine keeps it so: a window it has not been told of, one that has gone, a space it still
// shows, a desktop it has not taken in at all (just started). A picture and a check wait for it as
// for a sliding view; the check would otherwise see the fault, which lasts three answers here.
TEST(ScenarioCheck, PicturesAndChecksWaitForTheServerToTakeInTheStep) {
    const std::pair<const char*, std::function<void(managed::Picture&)>> cases[] = {
        {"has not been told of the window yet",
         [](managed::Picture& p) {
             std::erase_if(p.windows, [](auto& w) { return w.title == "right"; });
         }},
        {"has not been told that a window went",
         [](managed::Picture& p) {
             managed::Window gone = held(p, "left");
             gone.number = 999;
             gone.title = "gone";
             p.windows.push_back(gone);
         }},
        {"still shows a space that is no longer shown",
         [](managed::Picture& p) { p.shown_spaces = {999}; }},
        {"has not taken in the displays yet",
         [](managed::Picture& p) {
             p.displays = 0;
             p.shown_spaces.clear();
         }},
    };
    for (const auto& [name, fault] : cases) {
        SCOPED_TRACE(name);
        log::testing::Capture log;
        int asked = 0;  // since both windows are open
        CheckRun check([&, &fault = fault](managed::Reply reply) {
            auto d = Desktop::instance().lock();
            managed::Picture answer = sound_answer(*d);
            if (answer.windows.size() == 2 && asked++ < 3) fault(answer);
            reply(std::move(answer));
        });
        auto run = check.play();
        ASSERT_TRUE(run->finished());
        // The picture of the second window asks four times, the check and its picture once each.
        EXPECT_EQ(asked, 6);
        EXPECT_EQ(run->checks_passed(), 1u);
        EXPECT_EQ(log.messages(log::Level::Error), std::vector<std::string>{});
    }
}

// A key press reaches the server through the hook's thread: the step's picture waits until the
// hook has dealt with it, and shows what the press did.
TEST(ScenarioCheck, APictureWaitsForTheKeyPressToReachTheServer) {
    testing::Driver d;
    posix::clock::ManualClock clock{100};
    testing::TempDir dir;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    };
    std::atomic<bool> floated{false};
    auto hook = hotkey::Hook::create();
    ASSERT_TRUE(hook.has_value());
    // A server slow to take the press in: its hook gets to it only once the test lets it.
    auto key = tavro::hotkey::HotKey::parse("Alt + Shift + Space");
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE((*hook)->register_hotkey(*key, [&] {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, tavro::testing::kWaitGuard, [&] { return released; });
        floated = true;
    }));
    managed::set_source([&](managed::Reply reply) {
        auto desktop = Desktop::instance().lock();
        managed::Picture answer = sound_answer(*desktop);
        for (auto& w : answer.windows) {
            w.floating = floated;
            w.tiled = floated ? 0 : 1;
        }
        reply(std::move(answer));
    });
    auto scenario = parse(R"(
[[step]]
launch = { name = "Editor" }
[[step]]
open = { app = "Editor", title = "notes" }
[[step]]
press = "Alt + Shift + Space"
)",
                          "press.toml");
    ASSERT_TRUE(scenario.has_value()) << scenario.error().to_string();
    install_displays(scenario->displays);
    auto run = Run::start(*scenario, dir / "out", posix::RunLoop::current());
    ASSERT_TRUE(run.has_value());
    for (int tick = 0; tick < 200 && !(*run)->finished(); ++tick) {
        if (tick == 60) {  // well past the press's settle
            release();
            // Presses reach the hook in order: once a later one is dealt with, so is this one.
            ASSERT_TRUE(hotkey::press_key("Alt + Shift + Z")->wait_handled(
                tavro::testing::kWaitGuard));
        }
        clock.advance(1.0 / 16);
        d.pump();
    }
    release();
    managed::set_source({});
    ASSERT_TRUE((*run)->finished());
    EXPECT_THAT(testing::read_file(dir / "out" / "frames.txt"),
                ::testing::HasSubstr("\tfloating\n"));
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
    // nothing. Each of the four pictures waits for it too.
    log::testing::Capture log;
    std::vector<managed::Reply> unanswered;
    CheckRun check([&](managed::Reply reply) { unanswered.push_back(std::move(reply)); });
    auto run = check.play(5 * kDefaultPatience + 5);
    ASSERT_TRUE(run->finished());
    EXPECT_EQ(
        log.messages(log::Level::Error),
        std::vector<std::string>{"Check failed: the window manager did not answer within 5 s"});
    ASSERT_FALSE(unanswered.empty());
    for (auto& reply : unanswered) reply(managed::Picture{});
    check.d.pump();
    EXPECT_EQ(run->checks_failed(), 1u);
    EXPECT_EQ(run->checks_passed(), 0u);
}

}  // namespace
}  // namespace tavro::host::scenario
