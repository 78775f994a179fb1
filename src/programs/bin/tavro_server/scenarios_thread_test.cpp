// End-to-end scenarios: the window manager as the server starts it, on the simulated desktop, the
// user acting through the simulated host, the outcome read back from the host (window frames, the
// front application, the key window).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/actor/main_thread.h"
#include "bin/tavro_server/start.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "sys/executor_seed.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::testing {
namespace {

using host::testing::AppRef;
using host::testing::WindowRef;
using SharedConfig = std::shared_ptr<const config::Config>;

struct Step {
    std::string what;
    std::function<void()> act;
    std::function<bool()> until;
};

// A 1440 x 900 screen under a 25-point menu bar.
constexpr CGRect kVisible{{0, 25}, {1440, 875}};

bool near(double a, double b) { return std::abs(a - b) < 1; }

// The frames split the area into equal columns, left to right in some order.
bool columns(const std::vector<CGRect>& frames, CGRect area) {
    std::vector<CGRect> sorted = frames;
    std::sort(sorted.begin(), sorted.end(),
              [](const CGRect& a, const CGRect& b) { return a.origin.x < b.origin.x; });
    double width = area.size.width / static_cast<double>(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        const CGRect& f = sorted[i];
        if (!near(f.origin.x, area.origin.x + width * static_cast<double>(i)) ||
            !near(f.size.width, width) || !near(f.origin.y, area.origin.y) ||
            !near(f.size.height, area.size.height))
            return false;
    }
    return true;
}

SharedConfig scenario_config() {
    auto config = config::Config::default_config();
    config.settings.animate = false;
    config.settings.default_disable = false;
    return std::make_shared<const config::Config>(std::move(config));
}

// Scroll layouts by default, two columns to a screen.
SharedConfig two_column_scroll_config() {
    auto config = config::Config::default_config();
    config.settings.animate = false;
    config.settings.default_disable = false;
    config.settings.default_layout_kind = model::layout_tree::LayoutKind::Scroll;
    config.settings.experimental.scroll.enable = true;
    config.settings.experimental.scroll.visible_columns = 2;
    return std::make_shared<const config::Config>(std::move(config));
}

// Joins the threads unless that takes longer than the limit.
bool join_within(std::vector<std::thread>& threads, std::chrono::seconds limit) {
    std::promise<void> joined;
    auto done = joined.get_future();
    std::thread joiner([&threads, &joined] {
        for (auto& t : threads) t.join();
        joined.set_value();
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        joiner.detach();
        return false;
    }
    joiner.join();
    threads.clear();
    return true;
}

class Scenario : public ::testing::Test {
protected:
    // Fixed seeds for the random starts of every thread's joins and selects.
    Scenario() {
        sys::executor::seed_random_starts(0x7a4f0);
        display = d.add_display({{0, 0}, {1440, 900}}, 2);
    }
    ~Scenario() override { sys::executor::seed_random_starts(0); }

    std::vector<CGRect> frames(const std::vector<WindowRef>& windows) {
        std::vector<CGRect> out;
        for (auto w : windows) out.push_back(d.frame(w));
        return out;
    }
    bool tiled(const std::vector<WindowRef>& windows, CGRect area = kVisible) {
        return columns(frames(windows), area);
    }
    // The window server has been asked to report these windows' destruction.
    bool watched(const std::vector<WindowRef>& windows) {
        auto requests = d.window_notification_requests();
        if (requests.empty()) return false;
        return std::all_of(windows.begin(), windows.end(), [&](WindowRef w) {
            auto number = d.window_number(w);
            return number && std::find(requests.back().begin(), requests.back().end(), *number) !=
                                 requests.back().end();
        });
    }

    // Starts the window manager as the server does, runs the steps, each until its condition
    // holds, then quits every application, stops the main thread's actors and waits for every
    // thread of the window manager to end. The first step acts before the main thread has run at
    // all, as the user's applications do when they start with the server at a login.
    void play(std::vector<Step> steps, SharedConfig config = scenario_config()) {
        log::testing::Capture capture;
        // Threads still busy would outlive the test and its desktop: stop here, with what the
        // actors said last.
        auto give_up = [&](const std::string& why) {
            ADD_FAILURE() << why;
            auto records = capture.records();
            for (size_t i = records.size() > 80 ? records.size() - 80 : 0; i < records.size(); ++i)
                fmt::print(stderr, "{} [{}] {}\n", records[i].thread, records[i].target,
                           records[i].message);
            std::abort();
        };

        host::testing::TempDir port_dir;
        sys::message_port::PortOptions port;
        port.directory = port_dir.path();
        std::vector<std::thread> threads;
        auto task = tavro_server::start_window_manager(tavro_server::WindowManagerInputs{
            .config = config,
            .layout = layout::LayoutManager(config),
            .restored_spaces = std::nullopt,
            .record = reactor::replay::Record(),
            .saver = std::nullopt,
            .updater_config_path = std::nullopt,
            .port_options = std::move(port),
            .keep_thread = [&](std::thread t) { threads.push_back(std::move(t)); },
            .reactor_queue = nullptr,
        });
        ASSERT_TRUE(task.has_value());

        // The Dock watcher's observers are all that stay once every application thread has let
        // go of its application.
        const size_t watcher_observers = d.installed_observer_sources();
        steps.push_back({"every application quits",
                         [&] {
                             for (auto app : apps) d.quit_app(app);
                         },
                         [&] { return d.installed_observer_sources() == watcher_observers; }});
        size_t at = 0;
        bool started = true;
        if (steps.front().act) steps.front().act();
        bool done = run_until(
            std::move(*task),
            [&] {
                while (at < steps.size()) {
                    if (!started) {
                        started = true;
                        if (steps[at].act) steps[at].act();
                    }
                    if (steps[at].until && !steps[at].until()) return false;
                    ++at;
                    started = false;
                }
                return true;
            },
            tavro::testing::kHangGuard);
        if (!done) give_up("stuck at: " + (at < steps.size() ? steps[at].what : ""));
        if (!join_within(threads, tavro::testing::kWaitGuard))
            give_up("a thread of the window manager did not end");
    }

    AppRef launch(int32_t pid, std::string bundle_id) {
        auto app = d.launch_app({.pid = pid, .bundle_id = bundle_id, .name = bundle_id});
        apps.push_back(app);
        return app;
    }
    WindowRef window(AppRef app, CGRect frame = {{100, 100}, {500, 400}}) {
        return d.create_window(app, {.frame = frame, .title = "Doc"});
    }

    host::testing::Driver d;
    host::testing::DisplayRef display;
    std::vector<AppRef> apps;
};

TEST_F(Scenario, LaunchAndTile) {
    auto editor = launch(500, "com.example.editor");
    WindowRef a = window(editor), b, c;
    play({
        {"an application running at start is tiled", nullptr, [&] { return tiled({a}); }},
        {"a second window shares the screen", [&] { b = window(editor); },
         [&] {
             return tiled({a, b});
         }},
        {"an application launched later joins",
         [&] {
             auto viewer = launch(600, "com.example.viewer");
             c = window(viewer);
         },
         [&] {
             return tiled({a, b, c});
         }},
    });
}

// An application launched while the window manager starts may reach the controller before or
// after its listing of the running applications; either way it gets one thread and is tiled.
TEST_F(Scenario, ALaunchRacesStartUp) {
    for (int passes : {0, 1, 2}) {
        SCOPED_TRACE(fmt::format("launched after {} passes of the main run loop", passes));
        host::testing::Driver fresh;
        display = d.add_display({{0, 0}, {1440, 900}}, 2);
        apps.clear();
        WindowRef a;
        int passed = 0;
        std::vector<Step> steps;
        if (passes > 0)
            steps.push_back({"start-up goes on", nullptr, [&] { return ++passed >= passes; }});
        steps.push_back({"an editor starts with a window",
                         [&] { a = window(launch(500, "com.example.editor")); }, nullptr});
        steps.push_back({"tiled", nullptr, [&] { return tiled({a}); }});
        play(std::move(steps));
    }
}

TEST_F(Scenario, CloseAWindow) {
    auto editor = launch(500, "com.example.editor");
    WindowRef a = window(editor), b = window(editor);
    play({
        {"both tiled", nullptr,
         [&] {
             return tiled({a, b});
         }},
        {"the closed window's place goes to the other", [&] { d.destroy_window(b); },
         [&] { return tiled({a}); }},
    });
}

TEST_F(Scenario, QuitAnApplication) {
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "cleanly" : "silently");
        host::testing::Driver fresh;
        display = d.add_display({{0, 0}, {1440, 900}}, 2);
        apps.clear();
        auto editor = launch(500, "com.example.editor");
        auto viewer = launch(600, "com.example.viewer");
        WindowRef a = window(editor), b = window(viewer);
        play({
            // A process that dies silently is noticed through the window server, which reports
            // only the windows it was asked to watch.
            {"both tiled and watched", nullptr,
             [&] {
                 return tiled({a, b}) && watched({a, b});
             }},
            {"the other application takes the screen",
             [&] {
                 if (clean) {
                     d.quit_app(viewer);
                 } else {
                     d.terminate_app(viewer);
                 }
             },
             [&] { return tiled({a}); }},
        });
    }
}

TEST_F(Scenario, SwitchSpaces) {
    auto editor = launch(500, "com.example.editor");
    WindowRef a = window(editor), b, c;
    play({
        {"tiled on the first space", nullptr, [&] { return tiled({a}); }},
        {"a window opened on the second space has it to itself",
         [&] {
             d.switch_space(display, 1);
             b = window(editor);
         },
         [&] { return tiled({b}); }},
        {"back on the first space, its layout goes on without the other space's window",
         [&] {
             d.switch_space(display, 0);
             c = window(editor);
         },
         [&] {
             return tiled({a, c}) && tiled({b});
         }},
    });
}

TEST_F(Scenario, OpenAndCloseMissionControl) {
    auto dock = launch(90, "com.apple.dock");
    auto editor = launch(500, "com.example.editor");
    WindowRef a = window(editor), b;
    play({
        {"tiled", nullptr, [&] { return tiled({a}); }},
        {"a window opened while Mission Control shows is tiled once it closes",
         [&] {
             d.post_app_notification(dock, "AXExposeShowAllWindows");
             b = window(editor);
             d.post_app_notification(dock, "AXExposeExit");
         },
         [&] {
             return tiled({a, b});
         }},
    });
}

TEST_F(Scenario, ADisplayAddedAndRemoved) {
    auto editor = launch(500, "com.example.editor");
    WindowRef a = window(editor), b, c;
    play({
        {"tiled on the main display", nullptr, [&] { return tiled({a}); }},
        // The window may reach the reactor before the new screen does.
        {"a display is attached and a window opened on it at once is tiled there",
         [&] {
             d.add_display({{1440, 0}, {1280, 800}});
             b = window(editor, {{1500, 100}, {400, 300}});
         },
         [&] {
             return tiled({b}, {{1440, 25}, {1280, 775}}) && tiled({a});
         }},
        {"with the display gone, the main display goes on tiling",
         [&] {
             d.remove_display(host::testing::DisplayRef{2});
             c = window(editor);
         },
         [&] {
             return tiled({a, c});
         }},
    });
}

TEST_F(Scenario, ADragInAScrollLayout) {
    const CGRect left_column{{0, 25}, {720, 875}}, right_column{{720, 25}, {720, 875}};

    auto editor = launch(500, "com.example.editor");
    WindowRef a = window(editor), b = window(editor), c;
    WindowRef left, right;  // as tiled at first
    play(
        {
            {"two columns side by side", nullptr,
             [&] {
                 if (!tiled({a, b})) return false;
                 left = d.frame(a).origin.x < d.frame(b).origin.x ? a : b;
                 right = left.key == a.key ? b : a;
                 return true;
             }},
            // The user takes the left window by its title bar and drags it over the right one;
            // the window follows the pointer.
            {"the right window makes way while the button is held",
             [&] {
                 CGRect f = d.frame(left);
                 CGPoint grab{f.mid_x(), f.origin.y + 10};
                 CGPoint to{right_column.mid_x(), right_column.mid_y()};
                 d.left_mouse_down(grab);
                 for (int i = 1; i <= 4; ++i) {
                     CGPoint at{grab.x + (to.x - grab.x) * i / 4, grab.y + (to.y - grab.y) * i / 4};
                     d.move_window(left, {f.origin.x + at.x - grab.x, f.origin.y + at.y - grab.y});
                     d.left_mouse_dragged(at);
                 }
             },
             [&] { return tiled({right}, left_column); }},
            // Released right after a last move: the application's report of that move, read
            // while the button was held, may reach the reactor after the release.
            {"the window follows the pointer a little further",
             [&] {
                 CGRect f = d.frame(left);
                 d.move_window(left, {f.origin.x + 30, f.origin.y + 5});
                 d.left_mouse_dragged({d.mouse_position().x + 30, d.mouse_position().y + 5});
             },
             [&] { return true; }},
            {"released, the dragged window settles in the right column",
             [&] { d.left_mouse_up(d.mouse_position()); },
             [&] { return tiled({right}, left_column) && tiled({left}, right_column); }},
            {"the layout goes on: a new window gets a column of its own",
             [&] { c = window(editor); },
             [&] {
                 CGRect f = d.frame(c);
                 return near(f.size.width, 720) && near(f.size.height, 875) &&
                        d.frame(right).origin.x < d.frame(left).origin.x;
             }},
        },
        two_column_scroll_config());
}

// A display to the right of a scroll layout: the columns out of view are parked where they lie on
// no display, so the window server keeps them on their own space and a switch of spaces leaves
// them in their layout rather than tiling them on the neighbouring display.
TEST_F(Scenario, AScrollLayoutParksItsHiddenColumnsOffEveryDisplay) {
    const CGRect left_column{{0, 25}, {720, 875}};
    const CGRect neighbour{{1440, 0}, {1280, 800}};
    d.add_display(neighbour, 2);
    auto in_view = [&](WindowRef w) {
        CGRect f = d.frame(w);
        return near(f.size.width, 720) && near(f.size.height, 875) && f.origin.x >= -1 &&
               f.max_x() <= 1441;
    };

    auto editor = launch(500, "com.example.editor");
    WindowRef a = window(editor), b = window(editor), c = window(editor);
    play(
        {
            {"three columns, two in view", nullptr,
             [&] {
                 int shown = in_view(a) + in_view(b) + in_view(c);
                 return shown == 2;
             }},
            {"the first in view, the last parked beyond the neighbouring display",
             [&] { d.raise_window(a); },
             [&] { return tiled({a}, left_column) && d.frame(c).origin.x >= neighbour.max_x(); }},
            {"to the other space and back: the parked one stays parked",
             [&] {
                 d.switch_space(display, 1);
                 d.switch_space(display, 0);
             },
             [&] { return tiled({a}, left_column) && d.frame(c).origin.x >= neighbour.max_x(); }},
        },
        two_column_scroll_config());
}

TEST_F(Scenario, FocusFollowsTheMouse) {
    auto editor = launch(500, "com.example.editor");
    auto viewer = launch(600, "com.example.viewer");
    WindowRef a = window(editor), b = window(viewer);
    // In front from the start: its thread reports it so with the launch.
    d.activate_app(editor);
    // Points at the window until it has focus: the reactor ignores the pointer while it has not
    // yet heard of the last activation, so the user moves off and back now and then.
    int passes = 0;
    auto point_at = [&](WindowRef w, int32_t pid) {
        return [&, w, pid] {
            if (d.front_pid() == pid && d.key_window() == d.window_number(w)) return true;
            CGRect f = d.frame(w);
            if (passes++ % 64 == 0) {
                d.move_mouse({f.mid_x(), 5});  // the menu bar's height: no window
                d.move_mouse({f.mid_x(), f.mid_y()});
            }
            return false;
        };
    };
    play({
        {"tiled", nullptr,
         [&] {
             return tiled({a, b});
         }},
        {"pointing at the other application's window focuses it", nullptr, point_at(b, 600)},
        {"and pointing back focuses the first again", nullptr, point_at(a, 500)},
    });
}

}  // namespace
}  // namespace tavro::actor::testing
