/*
 * Checks the controller one event at a time on the test's thread. handle_event is called directly,
 * and each queue the controller sends to is drained into formatted text, so the expected lists
 * show both the content and the order of what was sent. Application threads are replaced by a
 * spawner that records each start and keeps its RunningToken in `running`, so a test can end a
 * recorded thread by erasing its token. Tests that need the start-up watcher drive
 * WmController::run through the executor with scripted steps. The split_cmd_string and run_exec
 * tests call the free functions directly and compare the lines they log.
 */
#include "actor/wm_controller/wm_controller.h"

#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "testing/wm_controller/held_queues.h"
#include "config/config.h"
#include "posix/open_tool.h"
#include "posix/run_loop.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"
#include "log/capped.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::wm_controller {
namespace {

using Texts = std::vector<std::string>;
using host::testing::TempDir;
using log::Level;

// Pops every waiting message without blocking and formats each one as text. An empty queue gives
// an empty list, so comparing the result with Texts{} asserts that nothing was sent.
template <class T>
Texts drain(Receiver<T>& rx) {
    Texts out;
    while (auto received = rx.try_recv()) out.push_back(fmt::format("{}", received->message));
    return out;
}

// Wraps a controller-level command so a case table can hold it beside a deserialized reactor
// command.
WmCommand wm(WmCmd cmd) { return WmCommand(std::move(cmd)); }

// The controller on the test's thread (the simulated main thread), with every queue it sends to
// held by the test and application threads replaced by a record of their starts.
class WmControllerTest : public ::testing::Test, protected testing::HeldQueues {
protected:
    WmControllerTest() {
        // One 1440x900 screen at the origin. screen() formats its id, which the activation cases
        // expect in FocusedScreenChanged.
        display = d.add_display({{0, 0}, {1440, 900}});
        start_controller();
    }

    // A new controller whose application threads are only recorded.
    void start_controller() {
        // The spawner is set after create, on the controller that create made. A test that calls
        // start_controller again therefore also gets the recording spawner on its new controller.
        create(config);
        controller->set_app_spawner(
            [this](int32_t pid, sys::app::AppInfo info, Sender<window_server::Event>,
                   std::optional<app::StartupSender> startup, app::RunningToken token) {
                // One line per start. For example, pid 41 with bundle com.example.a and a start-up
                // sender gives "41 com.example.a startup"; a missing bundle id prints as "-".
                spawned.push_back(fmt::format("{} {}{}", pid, info.bundle_id.value_or("-"),
                                              startup ? " startup" : ""));
                // Holding the start-up sender keeps StartupComplete back until the test drops it,
                // as a real thread does after its report.
                if (startup) startups.push_back(std::move(*startup));
                // While the token is held, the recorded thread counts as running. Erasing the
                // entry is how a test makes the thread end on its own.
                running[pid] = std::move(token);
            });
    }

    void handle(WmEvent event) { controller->handle_event(std::move(event)); }
    Texts sm() { return drain(*space_manager_rx); }
    std::string screen() const { return fmt::format("{}", sys::screen::ScreenId(display.cg_id)); }

    // Runs the controller's task on this thread: each step runs once the run loop has nothing left
    // to do; then the test's sender is dropped and the task must end.
    void run(std::vector<std::function<void()>> steps) {
        // next indexes the step to run next; after counts the idle passes made once every step has
        // run.
        size_t next = 0;
        int after = 0;
        // The loop function is called whenever the executor has nothing ready. It first runs the
        // run loop until a pass handles no source, so each step sees all earlier deliveries
        // processed.
        sys::executor::Executor::run_with_loop_fn(WmController::run(std::move(*controller)), [&] {
            auto run_loop = posix::RunLoop::current();
            while (true) {
                auto r = run_loop->run_for(0, true);
                // Stopped means the controller's task has ended, which is the expected way out of
                // this loop.
                if (r == posix::RunResult::Stopped) return;
                if (r != posix::RunResult::HandledSource) break;
            }
            if (next < steps.size()) {
                steps[next++]();
            } else if (after++ == 0) {
                // Dropping the test's sender lets the controller's queue close once its other
                // senders are gone, so run can return.
                wm_tx.reset();
            } else if (after > 100) {
                ADD_FAILURE() << "the controller did not end";
                throw std::runtime_error("stuck");
            }
        });
        // A controller that returned before all steps ran leaves next short of the step count.
        EXPECT_EQ(next, steps.size()) << "the controller ended early";
    }

    host::testing::Driver d;
    host::testing::DisplayRef display;
    std::shared_ptr<const config::Config> config =
        std::make_shared<const config::Config>(config::Config::default_config());
    Texts spawned;
    std::vector<app::StartupSender> startups;
    // The recorded threads that still run, by process id.
    std::map<int32_t, app::RunningToken> running;
};

TEST_F(WmControllerTest, LifecycleEventsReachTheSpaceManagerInOrder) {
    // This first launch with the loginwindow bundle id marks pid 20 as the login window for every
    // case below.
    const int32_t kLogin = 20;
    handle(WmEvent::AppLaunch{kLogin, {"com.apple.loginwindow", "loginwindow"}});
    // Every activation expects the focused screen first, then anything specific to the login
    // window, then the reactor event.
    const std::string focused = "FocusedScreenChanged(" + screen() + ")";
    struct Case {
        const char* name;
        WmEvent event;
        Texts space_manager;
        Texts mouse;
    };
    // The cases run in order on one controller, so later cases depend on earlier ones. The last
    // case expects that terminating pid 20 left it the login window. Only activations send
    // EnforceHidden to the mouse actor.
    const Case cases[] = {
        {"activation",
         WmEvent::AppGloballyActivated{7},
         {focused, "ReactorEvent(ApplicationGloballyActivated(7))"},
         {"EnforceHidden"}},
        {"login window activation",
         WmEvent::AppGloballyActivated{kLogin},
         {focused, "LoginWindowActive(true)", "ReactorEvent(ApplicationGloballyActivated(20))"},
         {"EnforceHidden"}},
        {"deactivation",
         WmEvent::AppGloballyDeactivated{7},
         {"ReactorEvent(ApplicationGloballyDeactivated(7))"},
         {}},
        {"login window deactivation",
         WmEvent::AppGloballyDeactivated{kLogin},
         {"LoginWindowActive(false)", "ReactorEvent(ApplicationGloballyDeactivated(20))"},
         {}},
        {"termination", WmEvent::AppTerminated{7}, {"ReactorEvent(ApplicationTerminated(7))"}, {}},
        {"login window termination",
         WmEvent::AppTerminated{kLogin},
         {"ReactorEvent(ApplicationTerminated(20))"},
         {}},
        // A terminated login window is still the login window.
        {"login window after its termination",
         WmEvent::AppGloballyActivated{kLogin},
         {focused, "LoginWindowActive(true)", "ReactorEvent(ApplicationGloballyActivated(20))"},
         {"EnforceHidden"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle(c.event);
        EXPECT_EQ(sm(), c.space_manager);
        EXPECT_EQ(drain(*mouse_rx), c.mouse);
    }
}

// The window at x 1600 lies on the second screen, which spans x 1440 to 2720. The focused screen
// is therefore the second one, even though the fixture's display was added first.
TEST_F(WmControllerTest, TheFocusedScreenIsTheOneShowingTheFocusedWindow) {
    auto second = d.add_display({{1440, 0}, {1280, 800}});
    auto app = d.launch_app({.pid = 31, .bundle_id = "com.example.a", .name = "A"});
    d.create_window(app, {.frame = {{1600, 100}, {600, 400}}, .title = "Doc"});
    d.activate_app(app);
    handle(WmEvent::AppGloballyActivated{31});
    EXPECT_EQ(sm(),
              (Texts{fmt::format("FocusedScreenChanged({})", sys::screen::ScreenId(second.cg_id)),
                     "ReactorEvent(ApplicationGloballyActivated(31))"}));

    // Without any screen only the screen change is left out.
    d.remove_display(second);
    // With no display left, no screen is found for the window; FocusedScreenChanged is left out,
    // but the reactor event still goes out.
    d.remove_display(display);
    handle(WmEvent::AppGloballyActivated{31});
    EXPECT_EQ(sm(), (Texts{"ReactorEvent(ApplicationGloballyActivated(31))"}));
    // There are two EnforceHidden requests, one per activation, sent whether or not a screen was
    // found.
    EXPECT_EQ(drain(*mouse_rx), (Texts{"EnforceHidden", "EnforceHidden"}));
}

TEST_F(WmControllerTest, ApplicationThreadsStartForRunningAppsWithABundleIdAndForEveryLaunch) {
    d.launch_app({.pid = 41, .bundle_id = "com.example.a", .name = "A"});
    // Pid 42 has no bundle id, so the start-up listing skips it. The test process's own pid,
    // launched next, is skipped as well.
    d.launch_app({.pid = 42, .name = "No bundle"});
    d.launch_app({.pid = 43, .bundle_id = "com.example.b", .name = "B"});
    d.launch_app({.pid = getpid(), .bundle_id = "org.rozuvuv.tavro", .name = "Tavro"});
    // The start-up queue is opened before the listing so that listed applications get a start-up
    // sender, shown by the "startup" suffix.
    controller->open_startup_queue();

    handle(WmEvent::AppEventsRegistered{});
    EXPECT_EQ(spawned, (Texts{"41 com.example.a startup", "43 com.example.b startup"}));

    // Launches are not filtered by bundle id, but the server never observes itself.
    spawned.clear();
    // A launch without a bundle id still starts a thread, with no start-up sender, since the
    // listing has already been handled.
    handle(WmEvent::AppLaunch{42, {std::nullopt, "No bundle"}});
    handle(WmEvent::AppLaunch{getpid(), {"org.rozuvuv.tavro", "Tavro"}});
    EXPECT_EQ(spawned, (Texts{"42 -"}));

    // The trap turns the fatal check into a FatalError exception, so the test catches it instead
    // of the process ending.
    tavro::testing::FatalTrap trap;
    try {
        handle(WmEvent::AppEventsRegistered{});
        ADD_FAILURE() << "a second AppEventsRegistered was accepted";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_EQ(e.info.message, "AppEventsRegistered should only be sent once");
    }
}

// An application that starts with the server is both in the start-up listing and announced by
// its launch, in either order: it gets one thread, and start-up waits for it.
TEST_F(WmControllerTest, AnApplicationStartingWithTheServerGetsOneThread) {
    d.launch_app({.pid = 81, .bundle_id = "com.example.a", .name = "A"});
    const WmEvent launch = WmEvent::AppLaunch{81, {"com.example.a", "A"}};
    const WmEvent listing = WmEvent::AppEventsRegistered{};
    struct Case {
        const char* name;
        std::vector<WmEvent> events;
        Texts spawned;
    };
    // Each case gets a fresh controller. In the third case the termination removes pid 81's entry,
    // so the relaunch starts a second thread without a start-up sender.
    const Case cases[] = {
        {"launch before the listing", {launch, listing}, {"81 com.example.a startup"}},
        {"launch after the listing", {listing, launch}, {"81 com.example.a startup"}},
        // A new process may be given the pid of one that has ended.
        {"the pid again after its termination",
         {listing, WmEvent::AppTerminated{81}, launch},
         {"81 com.example.a startup", "81 com.example.a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_controller();
        spawned.clear();
        controller->open_startup_queue();
        for (const auto& event : c.events) handle(event);
        EXPECT_EQ(spawned, c.spawned);
    }
}

// A process may end without the workspace's notice (its thread ends once it finds the process
// gone); a new process given its pid is then an application of its own.
TEST_F(WmControllerTest, AThreadThatEndedOnItsOwnLeavesItsPidToTheNextProcess) {
    handle(WmEvent::AppLaunch{81, {"com.example.a", "A"}});
    // This second launch of pid 81 is ignored, because its recorded token is still held.
    handle(WmEvent::AppLaunch{81, {"com.example.a", "A"}});
    EXPECT_EQ(spawned, Texts{"81 com.example.a"}) << "its thread still runs";
    // Dropping the token ends the recorded thread, so the controller's entry for 81 has expired
    // and the next launch counts as new.
    running.erase(81);
    handle(WmEvent::AppLaunch{81, {"com.example.b", "B"}});
    EXPECT_EQ(spawned, (Texts{"81 com.example.a", "81 com.example.b"}));
}

TEST_F(WmControllerTest, TheNewestLoginWindowWinsWithOneWarning) {
    log::testing::Capture capture;
    handle(WmEvent::AppLaunch{50, {"com.apple.loginwindow", std::nullopt}});
    // Both launches start threads, and the newer one becomes the login window. The single warning
    // names both pids.
    handle(WmEvent::AppLaunch{51, {"com.apple.loginwindow", std::nullopt}});
    EXPECT_EQ(capture.messages(Level::Warn),
              (Texts{"Multiple loginwindow instances found: 50 and 51"}));
    EXPECT_EQ(spawned, (Texts{"50 com.apple.loginwindow", "51 com.apple.loginwindow"}));

    // Only deactivating pid 51, the newest login window, adds LoginWindowActive(false); pid 50's
    // deactivation goes to the reactor alone.
    handle(WmEvent::AppGloballyDeactivated{50});
    handle(WmEvent::AppGloballyDeactivated{51});
    EXPECT_EQ(sm(),
              (Texts{"ReactorEvent(ApplicationGloballyDeactivated(50))", "LoginWindowActive(false)",
                     "ReactorEvent(ApplicationGloballyDeactivated(51))"}));
}

TEST_F(WmControllerTest, CommandsBecomeSpaceManagerEvents) {
    // Deserializing the table {move_focus = "left"} gives a reactor command, which is forwarded
    // wrapped in ReactorCommand. The controller-level commands each map to one space-manager
    // event.
    auto move_focus =
        WmCommand::deserialize(config::Value(config::ValueTable{{"move_focus", "left"}}));
    ASSERT_TRUE(move_focus.has_value());
    struct Case {
        WmCommand command;
        Texts space_manager;
    };
    const Case cases[] = {
        {*move_focus, {fmt::format("ReactorCommand({})", *move_focus->get<reactor::Command>())}},
        {wm(WmCmd::ToggleGlobalEnabled{}), {"ToggleGlobalEnabled"}},
        {wm(WmCmd::SetGlobalEnabled{false}), {"SetGlobalEnabled(false)"}},
        {wm(WmCmd::ToggleSpaceActivated{}), {"ToggleFocusedSpace"}},
        {wm(WmCmd::SaveAndExit{}), {"SaveAndExit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.command));
        handle(WmEvent::Command{c.command});
        EXPECT_EQ(sm(), c.space_manager);
    }
    // None of these commands reaches the mouse or status actors.
    EXPECT_TRUE(drain(*mouse_rx).empty());
    EXPECT_TRUE(drain(*status_rx).empty());
}

TEST_F(WmControllerTest, ANewConfigurationGoesToMouseStatusAndSpaceManager) {
    auto next = std::make_shared<const config::Config>(config::Config::default_config());
    handle(WmEvent::ConfigUpdated{next});
    auto m = mouse_rx->try_recv();
    auto s = status_rx->try_recv();
    auto sm_event = space_manager_rx->try_recv();
    ASSERT_TRUE(m && s && sm_event);
    // All three actors receive the same shared pointer, so the comparisons are by identity.
    EXPECT_EQ(m->message.get<mouse::Request::ConfigUpdated>()->config, next);
    EXPECT_EQ(s->message.get<status::Event::ConfigUpdated>()->config, next);
    EXPECT_EQ(sm_event->message.get<space_manager::Event::ConfigUpdated>()->config, next);
}

TEST_F(WmControllerTest, AScreenRetryReadsTheScreensOnTheMainThread) {
    // The retry forwards the attempt number together with the screens as read on the calling
    // thread.
    handle(WmEvent::RefreshScreenParameters{2});
    auto sent = drain(*window_server_rx);
    EXPECT_EQ(sent, (Texts{fmt::format("RetryScreenParameters {{ attempt: 2, screens: {} }}",
                                       dbg(sys::screen::get_ns_screens()))}));
    // The fixture added exactly one display.
    EXPECT_EQ(sys::screen::get_ns_screens().size(), 1u);
}

// Start-up completes behind the reports of the applications running at start, in the queue they
// go through: the reactor must know them all before it drops the windows of absent ones.
TEST_F(WmControllerTest, StartupCompletesOnceEveryStartupThreadHasReported) {
    d.launch_app({.pid = 61, .bundle_id = "com.example.a", .name = "A"});
    d.launch_app({.pid = 62, .bundle_id = "com.example.b", .name = "B"});
    // Keeps each thread's window-server sender, so the test can send that thread's report itself.
    std::vector<Sender<window_server::Event>> reports;
    controller->set_app_spawner([&](int32_t pid, sys::app::AppInfo, Sender<window_server::Event> tx,
                                    std::optional<app::StartupSender> startup,
                                    app::RunningToken token) {
        spawned.push_back(std::to_string(pid));
        running[pid] = std::move(token);
        reports.push_back(std::move(tx));
        if (startup) startups.push_back(std::move(*startup));
    });
    log::testing::Capture capture;
    const std::string kComplete = "ReactorEvent(StartupComplete)";
    // What an application thread sends once it is registered, then its start-up sender goes.
    auto report = [&](size_t i) {
        reports[i].send(window_server::Event::ReactorEvent{
            reactor::Event::ApplicationGloballyActivated{61 + static_cast<int32_t>(i)}});
        // Drops the oldest start-up sender. The watcher fires only once both are gone, that is
        // after report(1).
        startups.erase(startups.begin());
    };
    // Each step runs once the run loop is idle. After report(0) the first report is forwarded but
    // StartupComplete is not, because one start-up sender is still open.
    run({
        [&] { wm_tx->send(WmEvent::AppEventsRegistered{}); },
        [&] {
            EXPECT_EQ(spawned.size(), 2u);
            report(0);
        },
        [&] {
            EXPECT_EQ(drain(*window_server_rx),
                      Texts{"ReactorEvent(ApplicationGloballyActivated(61))"});
            report(1);
        },
        [&] {
            EXPECT_EQ(drain(*window_server_rx),
                      (Texts{"ReactorEvent(ApplicationGloballyActivated(62))", kComplete}));
            // StartupComplete goes through the window-server queue, not to the space manager,
            // which puts it behind the reports.
            EXPECT_EQ(sm(), Texts{});
            EXPECT_TRUE(
                capture.contains(Level::Debug, "Startup channel closed; sending startup event"));
        },
    });
}

// With no applications listed, no start-up sender outlives the listing, so StartupComplete is
// already there at the next step.
TEST_F(WmControllerTest, StartupCompletesAtOnceWithoutApplications) {
    run({
        [&] { wm_tx->send(WmEvent::AppEventsRegistered{}); },
        [&] { EXPECT_EQ(drain(*window_server_rx), Texts{"ReactorEvent(StartupComplete)"}); },
    });
}

TEST(SplitCmdString, SplitsAtRunsOfUnicodeWhiteSpaceWithoutQuoting) {
    struct Case {
        std::string text;
        Texts words;
    };
    // NBSP, em space, ideographic space and line separator all split. Quotes are ordinary
    // characters, and bytes that are not valid UTF-8 stay inside their word.
    const Case cases[] = {
        {"open  -a\tTerminal\n", {"open", "-a", "Terminal"}},
        {"a\u00a0b\u2003\u3000c", {"a", "b", "c"}},
        {"say \"hello world\"", {"say", "\"hello", "world\""}},
        {"", {}},
        {" \t\u2028 ", {}},
        {"caf\u00e9 \xff\xfe x", {"caf\u00e9", "\xff\xfe", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_cmd_string(c.text), c.words);
    }
}

// The exec thread's work, run on the test's thread with a private cache directory and the
// stand-in application launcher.
class RunExec : public ::testing::Test {
protected:
    // Points exec launches at the launcher built for tests. The destructor restores the default
    // path so later tests are unaffected.
    RunExec() { posix::open_tool::set_path(TAVRO_OPEN_TOOL_PATH); }
    ~RunExec() override { posix::open_tool::reset_path(); }

    // Runs the command synchronously on this thread and returns only its Error-level lines.
    // Passing with_cache false gives no cache directory.
    Texts errors(const ExecCmd& cmd, bool with_cache = true) {
        log::testing::Capture capture;
        run_exec(cmd, with_cache ? std::optional(cache.path()) : std::nullopt);
        return capture.messages(Level::Error);
    }

    TempDir cache;
};

TEST_F(RunExec, EachFormLogsItsExactErrorLines) {
    using Args = ExecCmdArgs;
    struct Case {
        const char* name;
        ExecCmd cmd;
        Texts errors;
    };
    const Case cases[] = {
        {"string",
         ExecCmd{ExecCmd::String{"sh  -c\u00a0false"}},
         {R"(Exec command exited with status 1: "sh" ["-c", "false"])", "output:\n"}},
        {"list",
         ExecCmd{ExecCmd::Array{{"sh", "-c", "echo hi; exit 3"}}},
         {R"(Exec command exited with status 3: "sh" ["-c", "echo hi; exit 3"])", "output:\nhi\n"}},
        {"record with a list, privileged",
         ExecCmd{ExecCmd::Options{
             {Args{Args::Array{{"sh", "-c", "echo out; echo err >&2; exit 4"}}}, true}}},
         {R"(Exec command exited with status 4: "sh" ["-c", "echo out; echo err >&2; exit 4"])",
          "output:\nout\nerr\n"}},
        {"record with a string",
         ExecCmd{ExecCmd::Options{{Args{Args::String{"false"}}, false}}},
         {R"(Exec command exited with status 1: "false" [])", "output:\n"}},
        // The output is the command's own: a line shows no more of it than the cap.
        {"output longer than the cap",
         ExecCmd{ExecCmd::Array{{"sh", "-c", "printf %05000d 0; exit 2"}}},
         {R"(Exec command exited with status 2: "sh" ["-c", "printf %05000d 0; exit 2"])",
          "output:\n" + std::string(log::kMaxOutsideBytes, '0') + "... (904 more bytes)"}},
        {"success", ExecCmd{ExecCmd::Array{{"sh", "-c", "echo fine"}}}, {}},
        {"blank string", ExecCmd{ExecCmd::String{" \t "}}, {"Empty argument list passed to exec"}},
        {"record with an empty list",
         ExecCmd{ExecCmd::Options{{Args{Args::Array{}}, true}}},
         {"Empty argument list passed to exec"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errors(c.cmd), c.errors);
    }
}

TEST_F(RunExec, NoCacheDirectoryFailsTheLaunchInEitherMode) {
    // A plain string goes through LaunchServices, while the record with true runs directly. Both
    // still need the cache directory to write the helper, so both fail without it.
    EXPECT_EQ(errors(ExecCmd{ExecCmd::String{"touch x"}}, false),
              (Texts{R"(Failed to execute command via LaunchServices "touch" ["x"]: Could not )"
                     "determine cache directory to create LaunchServices helper"}));
    EXPECT_EQ(
        errors(ExecCmd{ExecCmd::Options{{ExecCmdArgs{ExecCmdArgs::String{"true"}}, true}}}, false),
        (Texts{R"(Failed to execute command directly "true" []: Could not determine cache )"
               "directory to create LaunchServices helper"}));
}

TEST_F(RunExec, AFailedLaunchShowsTheErrorWithItsCauses) {
    // A launcher that fails before the helper could write its result.
    TempDir tools;
    const auto launcher = tools.path() / "launcher";
    // The script writes to stderr and exits 1 without producing the helper's status file.
    host::testing::write_script(launcher, "echo 'no such app' >&2\nexit 1\n");
    posix::open_tool::set_path(launcher);
    auto lines = errors(ExecCmd{ExecCmd::String{"true"}});
    ASSERT_EQ(lines.size(), 1u);
    // The test checks only the start with starts_with, because the missing file's path lies under
    // the temporary cache directory and differs between runs.
    EXPECT_TRUE(lines[0].starts_with(
        "Failed to execute command via LaunchServices \"true\" []: Failed to read helper output. "
        "launcher exit: exit status: 1, launcher stderr:\nno such app\n\n\nlauncher stdout:\n\n\n"
        "Caused by:\n    0: Missing status file in "))
        << lines[0];
}

}  // namespace
}  // namespace tavro::actor::wm_controller
