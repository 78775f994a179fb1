/*
 * Runs the controller with real application threads, the simulated hotkey hook and real exec
 * threads, checking behaviour that spans threads. The fixture's spawner starts each real thread
 * and keeps its std::thread. The destructor sends Terminate through each thread's handle, taken
 * from its ApplicationLaunched report, and joins them all. reports() accumulates every
 * window-server event drained so far, since draining removes them from the queue. All waits are
 * bounded by the shared guard deadline.
 */
#include "actor/wm_controller/wm_controller.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actor/app/app_thread.h"
#include "testing/wm_controller/held_queues.h"
#include "config/config.h"
#include "host/hotkey_hook.h"
#include "posix/open_tool.h"
#include "posix/run_loop.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"
#include "log/log.h"
#include "testing/log/capture.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::wm_controller {
namespace {

using namespace std::chrono_literals;
using host::testing::ScopedEnv;
using host::testing::TempDir;
using log::Level;
using Texts = std::vector<std::string>;

constexpr auto kDeadline = tavro::testing::kWaitGuard;

// Polls the condition, yielding between tries, until it holds or kDeadline passes. It returns
// false on timeout so callers can assert on the result.
bool eventually(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// Moves the messages out instead of formatting them, so events such as ApplicationLaunched keep
// their handles.
template <class T>
std::vector<T> drain(Receiver<T>& rx) {
    std::vector<T> out;
    while (auto received = rx.try_recv()) out.push_back(std::move(received->message));
    return out;
}

Texts texts(const std::vector<space_manager::Event>& events) {
    Texts out;
    for (const auto& e : events) out.push_back(fmt::format("{}", e));
    return out;
}

// The controller on the test's thread with real application threads, the simulated hotkey hook
// and real command threads; the test holds every queue the controller sends to.
class WmControllerThreads : public ::testing::Test, protected testing::HeldQueues {
protected:
    WmControllerThreads() {
        d.add_display({{0, 0}, {1440, 900}});
        posix::open_tool::set_path(TAVRO_OPEN_TOOL_PATH);
    }
    ~WmControllerThreads() override {
        // Application threads end on a terminate request; their handles came with their reports.
        for (const auto& e : reports()) {
            if (auto* launched = e.get<window_server::Event::ApplicationLaunched>())
                (void)launched->handle.send(app::Request::Terminate{});
        }
        // join waits for each thread to handle Terminate. joinable skips threads that a test has
        // already joined.
        for (auto& t : app_threads)
            if (t.joinable()) t.join();
        posix::open_tool::reset_path();
    }

    void start(std::shared_ptr<const config::Config> config) {
        create(std::move(config));
        // The real application thread, kept joinable so the test can end it.
        controller->set_app_spawner(
            [this](int32_t pid, sys::app::AppInfo info, Sender<window_server::Event> tx,
                   std::optional<app::StartupSender> startup, app::RunningToken running) {
                // start_app_thread hands back the thread instead of detaching it, so the fixture
                // can join it.
                app_threads.push_back(app::start_app_thread(
                    pid, std::move(info), std::move(tx), std::move(startup), std::move(running)));
            });
    }

    // What the application threads have reported so far.
    const std::vector<window_server::Event>& reports() {
        // With no receiver there is nothing to drain, and the events already collected are
        // returned.
        if (window_server_rx) {
            for (auto& e : drain(*window_server_rx)) reports_.push_back(std::move(e));
        }
        return reports_;
    }

    // Runs the controller's task after the test has dropped its sender, until the task ends.
    void run_to_end() {
        // Dropping the test's sender first lets the queue close once the controller has handled
        // everything sent to it.
        wm_tx.reset();
        auto until = std::chrono::steady_clock::now() + kDeadline;
        sys::executor::Executor::run_with_loop_fn(WmController::run(std::move(*controller)), [&] {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the controller did not end";
                throw std::runtime_error("stuck");
            }
            // Each idle pass runs the run loop for up to 50 ms, and the deadline is checked
            // between passes.
            posix::RunLoop::current()->run_for(0.05, true);
        });
    }

    // A configuration loaded from a user's file, as the server loads it.
    std::shared_ptr<const config::Config> load(std::string_view toml) {
        const auto path = home / "tavro.toml";
        std::ofstream(path) << toml;
        auto config = config::Config::load(path);
        EXPECT_TRUE(config.has_value()) << config.error();
        // A failed load fails the test and falls back to a default-constructed Config, so the test
        // can go on.
        return std::make_shared<const config::Config>(config ? *config : config::Config{});
    }

    host::testing::Driver d;
    TempDir home;
    TempDir cache;
    // Keeps each test's cache in a temporary directory, which the exec tests write their helper
    // under.
    ScopedEnv cache_env{"XDG_CACHE_HOME", cache.path().string()};
    std::vector<std::thread> app_threads;
    std::vector<window_server::Event> reports_;
};

TEST_F(WmControllerThreads, StartupIsCompleteOnlyAfterEveryStartupApplicationHasReported) {
    for (int32_t pid : {71, 72}) {
        auto app = d.launch_app(
            {.pid = pid, .bundle_id = fmt::format("com.example.app{}", pid), .name = "App"});
        d.create_window(app, {.frame = {{100, 100}, {800, 600}}, .title = "Doc"});
    }
    // Pid 73 has no bundle id, so it gets no thread and is not waited for.
    d.launch_app({.pid = 73, .name = "No bundle"});
    start(std::make_shared<const config::Config>(config::Config::default_config()));
    log::testing::Capture capture;
    wm_tx->send(WmEvent::AppEventsRegistered{});
    run_to_end();

    // Start-up completion goes through the window-server queue, so nothing reaches the space
    // manager.
    EXPECT_EQ(texts(drain(*space_manager_rx)), Texts{});
    // The start-up event follows both launch reports in the window-server actor's queue.
    std::vector<int32_t> launched;
    for (const auto& e : reports())
        if (auto* l = e.get<window_server::Event::ApplicationLaunched>())
            launched.push_back(l->pid);
    std::sort(launched.begin(), launched.end());
    EXPECT_EQ(launched, (std::vector<int32_t>{71, 72}));
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(fmt::format("{}", reports().back()), "ReactorEvent(StartupComplete)");
    // Every application was reported before the start-up event went out.
    Texts order;
    // Both threads log Initialized before the watcher's message, which shows that StartupComplete
    // waited for them.
    for (const auto& r : capture.records()) {
        if (r.message == "Initialized" ||
            r.message == "Startup channel closed; sending startup event")
            order.push_back(r.message);
    }
    EXPECT_EQ(order, (Texts{"Initialized", "Initialized",
                            "Startup channel closed; sending startup event"}));
}

// The workspace's notice of a process's end may never come; the application thread ends once its
// window's destruction finds the process gone, and a new process given the same pid gets a thread.
TEST_F(WmControllerThreads, AProcessGoneWithoutTheWorkspacesNoticeLeavesItsPidToTheNext) {
    start(std::make_shared<const config::Config>(config::Config::default_config()));
    auto launched =
        [&](std::string_view bundle_id) -> const window_server::Event::ApplicationLaunched* {
        for (const auto& e : reports()) {
            auto* l = e.get<window_server::Event::ApplicationLaunched>();
            if (l && l->info.bundle_id == bundle_id) return l;
        }
        return nullptr;
    };
    auto launch = [&](const std::string& bundle_id) {
        auto app = d.launch_app({.pid = 81, .bundle_id = bundle_id, .name = "App"});
        d.create_window(app, {.frame = {{100, 100}, {800, 600}}, .title = "Doc"});
        // handle_event returns at once, while the real thread reports asynchronously; the test
        // then waits with eventually.
        controller->handle_event(WmEvent::AppLaunch{81, {bundle_id, "App"}});
        return app;
    };

    auto first = launch("com.example.first");
    ASSERT_TRUE(eventually([&] { return launched("com.example.first") != nullptr; }));
    const auto* report = launched("com.example.first");
    ASSERT_EQ(report->visible_windows.size(), 1u);
    // The driver's process ends, but no AppTerminated is sent, so the controller keeps its entry
    // until the thread ends.
    d.terminate_app(first);
    (void)report->handle.send(app::Request::WindowDestroyed{report->visible_windows[0].first});
    ASSERT_EQ(app_threads.size(), 1u);
    // The destroyed window makes the thread find its process gone and end; the join waits for
    // that.
    app_threads[0].join();

    // The ended thread's token is gone, so the same pid is accepted as a new application with a
    // second thread.
    launch("com.example.second");
    EXPECT_TRUE(eventually([&] { return launched("com.example.second") != nullptr; }));
    EXPECT_EQ(app_threads.size(), 2u);
}

TEST_F(WmControllerThreads, KeyBindingsActWhileActiveAndADuplicateCombinationIsReported) {
    auto config = load(
        "[keys]\n"
        "\"Alt + H\" = \"toggle_space_activated\"\n"
        "\"Option + H\" = { move_focus = \"left\" }\n"
        "\"Alt + J\" = \"save_and_exit\"\n");
    // "Option + H" names the same keys as "Alt + H", so it is dropped with a warning and the first
    // binding stays.
    start(config);
    auto pressed = [&](std::string_view key) {
        auto press = d.press_key(key);
        EXPECT_TRUE(press->wait_handled(kDeadline));
        return press->consumed();
    };
    log::testing::Capture capture;

    controller->handle_event(WmEvent::HotkeysActive{true});
    // A repeated HotkeysActive{true} while registered does not register again; only one
    // register_hotkeys debug line appears.
    controller->handle_event(WmEvent::HotkeysActive{true});
    EXPECT_EQ(
        capture.messages(Level::Warn),
        Texts{R"(Key binding "Option + H" ignored: its keys are already bound by "Alt + H")"});
    auto registrations = capture.messages(Level::Debug);
    EXPECT_EQ(std::count(registrations.begin(), registrations.end(), "register_hotkeys"), 1);
    // A bound combination is consumed by the hook, while an unbound one passes through.
    EXPECT_TRUE(pressed("Alt + H"));
    EXPECT_FALSE(pressed("Alt + K"));

    // A new configuration takes every binding off until the space manager turns them on again.
    controller->handle_event(WmEvent::ConfigUpdated{config});
    EXPECT_FALSE(controller->hotkeys_registered());
    EXPECT_FALSE(pressed("Alt + J"));
    controller->handle_event(WmEvent::HotkeysActive{true});
    EXPECT_TRUE(pressed("Alt + J"));

    // The hook holds a sender; switching the bindings off lets the queue close.
    wm_tx->send(WmEvent::HotkeysActive{false});
    // The listing lets the start-up watcher finish, so run can end once the queue closes.
    wm_tx->send(WmEvent::AppEventsRegistered{});
    // Clears what direct calls sent so far. The presses were queued on the controller's own queue
    // and reach the space manager only while run handles them.
    drain(*space_manager_rx);
    run_to_end();
    // Alt + H gives ToggleFocusedSpace and Alt + J gives SaveAndExit, in the order they were
    // pressed.
    EXPECT_EQ(texts(drain(*space_manager_rx)), (Texts{"ToggleFocusedSpace", "SaveAndExit"}));
}

TEST_F(WmControllerThreads, WithoutInputMonitoringThereAreNoBindingsUntilALaterTry) {
    start(std::make_shared<const config::Config>(config::Config::default_config()));
    log::testing::Capture capture;
    // With input monitoring denied, registration fails with a warning and leaves no hook. A later
    // HotkeysActive{true} tries again.
    host::hotkey::set_input_monitoring_granted(false);
    controller->handle_event(WmEvent::HotkeysActive{true});
    EXPECT_FALSE(controller->hotkeys_registered());
    EXPECT_EQ(capture.messages(Level::Warn),
              Texts{"Failed to register hotkeys: InputMonitoringDenied"});

    host::hotkey::set_input_monitoring_granted(true);
    controller->handle_event(WmEvent::HotkeysActive{true});
    EXPECT_TRUE(controller->hotkeys_registered());
    // Switching the bindings off releases the hook before the fixture ends.
    controller->handle_event(WmEvent::HotkeysActive{false});
}

TEST_F(WmControllerThreads, ExecRunsOnItsOwnThreadAndLogsItsFailure) {
    start(std::make_shared<const config::Config>(config::Config::default_config()));
    log::testing::Capture capture;
    const auto go = home / "go";
    // The command waits for the test, so it must not be running on the controller's thread.
    const std::string script =
        fmt::format("while [ ! -e '{}' ]; do sleep 0.01; done; exit 3", go.string());
    // handle_event returns while the script is still waiting for the file, which shows that the
    // command runs on another thread.
    controller->handle_event(
        WmEvent::Command{WmCommand(WmCmd::Exec{ExecCmd{ExecCmd::Array{{"sh", "-c", script}}}})});
    std::ofstream(go) << "";
    // Two Error lines are expected: the status line and the output line.
    EXPECT_TRUE(eventually([&] { return capture.messages(Level::Error).size() == 2; }));
    EXPECT_EQ(capture.messages(Level::Error),
              (Texts{fmt::format(R"(Exec command exited with status 3: "sh" ["-c", "{}"])", script),
                     "output:\n"}));
}

}  // namespace
}  // namespace tavro::actor::wm_controller
