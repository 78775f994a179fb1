// The server binary as a user starts it, on the simulated desktop of its own process: exit
// statuses, what it prints, and what it leaves behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "layout/layout_manager.h"
#include "actor/reactor/saved_state/saved_state.h"
#include "bin/tavro_ipc_client/client.h"
#include "bin/tavro_server/server.h"
#include "config/config.h"
#include "testing/common/child_process.h"
#include "testing/host/temp_dir.h"
#include "log/capped.h"
#include "notation/writer.h"
#include "sys/session.h"

namespace tavro::tavro_server {
namespace {

namespace fs = std::filesystem;
using host::testing::read_file;
using host::testing::TempDir;
using host::testing::write_file;
using host::testing::write_script;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using Env = std::map<std::string, std::string>;

// The clock that stamps files, read before a process starts: what the process makes is stamped no
// earlier, while a file that an earlier process with the same pid left in /tmp is older.
timespec file_clock_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool made_since(const fs::path& file, const timespec& since) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) >=
           std::pair(since.tv_sec, since.tv_nsec);
}

struct ServerRun {
    pid_t pid = -1;
    timespec started{};
    std::optional<int> status;  // the exit status; none when a signal ended it
    std::string out;
    std::string err;

    fs::path log_file() const { return fmt::format("/tmp/tavro.{}.log", pid); }
    bool made_log_file() const { return made_since(log_file(), started); }
};

// The environment of this process with the given variables replaced.
std::vector<std::string> environment_with(const Env& env) {
    std::vector<std::string> extra;
    for (const auto& [name, value] : env) extra.push_back(name + "=" + value);
    return tavro::testing::environment_with(extra);
}

// Starts the program with its output thrown away; it dies with the calling thread.
pid_t start_quietly(const fs::path& program, std::vector<std::string> args, const Env& env) {
    args.insert(args.begin(), program.string());
    return tavro::testing::spawn(args, environment_with(env), tavro::testing::kDevNull,
                                 tavro::testing::kDevNull);
}

enum class Stdout { Captured, ClosedByReader };

// Starts the server with the arguments and environment and reads its output until it ends (or
// kills it after the limit, a guard against a hang).
ServerRun run_server(const fs::path& program, std::vector<std::string> args, const Env& env,
                     Stdout out_mode = Stdout::Captured,
                     std::chrono::seconds limit = tavro::testing::kHangGuard) {
    ServerRun run;
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
    args.insert(args.begin(), program.string());
    if (out_mode == Stdout::ClosedByReader) ::close(out_pipe[0]);
    run.started = file_clock_now();
    run.pid = tavro::testing::spawn(args, environment_with(env), out_pipe[1], err_pipe[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (run.pid < 0) {
        ADD_FAILURE() << "cannot start " << program;
        if (out_mode == Stdout::Captured) ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return run;
    }
    std::vector<pollfd> fds = {{err_pipe[0], POLLIN, 0}};
    if (out_mode == Stdout::Captured) fds.push_back({out_pipe[0], POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fds.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            ADD_FAILURE() << "the server did not end within " << limit.count() << " s";
            ::kill(run.pid, SIGKILL);
            break;
        }
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
        for (auto it = fds.begin(); it != fds.end();) {
            if (it->revents == 0) {
                ++it;
                continue;
            }
            char buf[4096];
            ssize_t n = ::read(it->fd, buf, sizeof buf);
            if (n > 0) {
                (it->fd == err_pipe[0] ? run.err : run.out)
                    .append(buf, static_cast<std::size_t>(n));
                ++it;
            } else {
                ::close(it->fd);
                it = fds.erase(it);
            }
        }
    }
    for (const auto& p : fds) ::close(p.fd);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

// A home directory, a runtime directory for the message port, and the files a run left in /tmp.
class ServerProcess : public ::testing::Test {
protected:
    ServerProcess() {
        fs::create_directory(runtime_dir());
        fs::permissions(runtime_dir(), fs::perms::owner_all);
    }
    ~ServerProcess() override {
        for (pid_t pid : pids_) {
            for (const char* suffix : {".log", ".log.1", ".panic.log"}) {
                const fs::path file = fmt::format("/tmp/tavro.{}{}", pid, suffix);
                if (made_since(file, started_)) fs::remove(file);
            }
        }
    }

    fs::path home() const { return home_.path(); }
    fs::path runtime_dir() const { return home_ / "run"; }
    fs::path state_file() const { return home() / ".tavro" / "state.ton"; }

    Env env(Env extra = {}) const {
        extra.emplace("HOME", home().string());
        extra.emplace("XDG_RUNTIME_DIR", runtime_dir().string());
        extra.emplace("XDG_CACHE_HOME", (home() / ".cache").string());
        return extra;
    }

    // Thread-safe: independent runs may go at once.
    ServerRun server(std::vector<std::string> args, Env extra = {}, Stdout out = Stdout::Captured) {
        ServerRun run = run_server(TAVRO_SERVER_PATH, std::move(args), env(std::move(extra)), out);
        std::lock_guard lock(mutex_);
        pids_.push_back(run.pid);
        return run;
    }

    // A state saved in this login session by a server with the default configuration.
    void write_good_state() const {
        auto config = std::make_shared<const config::Config>(config::Config::default_config());
        actor::layout::LayoutManager layout(config);
        auto text = actor::reactor::saved_state::SavedState::serialize(
            layout, actor::space_manager::SpaceState{}, sys::session::LoginSessionId::current());
        ASSERT_TRUE(text.has_value());
        fs::create_directories(state_file().parent_path());
        write_file(state_file(), *text);
    }

    // Starts the server with its output thrown away and waits until its message port takes a
    // client (the socket file is there a moment before the server listens), which goes to
    // `client` where one is given; the server is killed when the result is dropped.
    struct Running {
        pid_t pid = -1;
        ~Running() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    };
    fs::path port_socket() const { return runtime_dir() / "tavro" / "org.rozuvuv.server.sock"; }
    void start_in_background(Running& running, std::vector<std::string> args, Env extra = {},
                             std::optional<ipc_client::Client>* client = nullptr) {
        running.pid = start_quietly(TAVRO_SERVER_PATH, std::move(args), env(std::move(extra)));
        ASSERT_GT(running.pid, 0);
        pids_.push_back(running.pid);
        std::optional<ipc_client::Client> connected;
        const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kHangGuard;
        while (!connected && std::chrono::steady_clock::now() < deadline) {
            if (auto c = ipc_client::Client::connect(port_socket())) {
                connected.emplace(std::move(*c));
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_TRUE(connected) << "the server took no client within "
                               << tavro::testing::kHangGuard.count() << " s";
        if (client != nullptr) client->emplace(std::move(*connected));
    }

    const timespec started_ = file_clock_now();
    TempDir home_;
    std::mutex mutex_;
    std::vector<pid_t> pids_;
};

TEST_F(ServerProcess, CommandLinesEndWithTheirStatusAndOutput) {
    write_file(home() / "broken.toml", "[settings]\nanimate = 5\n");
    write_file(home() / "bad-scenario.toml", "[[step]]\nwait = -1\n");
    struct Case {
        std::vector<std::string> args;
        Env env;
        int status;
        std::string out;  // a prefix of standard output (empty: nothing at all)
        std::string err;  // a part of standard error
        bool log_file;    // whether the run made its log file
    };
    const std::string config_error = std::string(kConfigErrorText) + "\n";
    const Case cases[] = {
        {{"--version"}, {}, 0, "tavro_server 0.2.18\n", "", false},
        {{"-h"}, {}, 0, "Usage: tavro_server", "", false},
        {{"--bogus"}, {}, 2, "", "--bogus", false},
        {{"--record"}, {}, 2, "", "--record", false},
        // The alert's sentence comes first on standard output (the reason follows on standard
        // error).
        {{"--config", (home() / "broken.toml").string()}, {}, 3, config_error, "", true},
        {{"--config", (home() / "missing.toml").string()}, {}, 3, config_error, "", true},
        // The user quits in the accessibility alert.
        {{}, {{"TAVRO_SIM_TRUSTED", "0"}}, 2, "", "Permissions not granted; exiting\n", true},
        // ... or in the input-monitoring alert.
        {{},
         {{"TAVRO_SIM_INPUT_MONITORING", "0"}},
         2,
         "",
         "Permissions not granted; exiting\n",
         true},
        // "Ignore" goes on without key bindings, up to the check of the (missing) state.
        {{"--validate"},
         {{"TAVRO_SIM_INPUT_MONITORING", "0"}, {"TAVRO_SIM_ALERTS", "Ignore"}},
         1,
         "",
         "Could not load the saved state: ",
         true},
        {{"--record", (home() / "no" / "such" / "dir").string()},
         {},
         1,
         "",
         "Could not record events: ",
         true},
        // A scenario for the simulated host that cannot be read stops everything before start-up.
        {{},
         {{"TAVRO_HOST_SCENARIO", (home() / "bad-scenario.toml").string()}},
         2,
         "",
         "bad-scenario.toml:2: \"wait\" must not be negative\n",
         false},
    };
    // The runs are independent: all at once.
    std::vector<std::future<ServerRun>> runs;
    for (const Case& c : cases)
        runs.push_back(std::async(std::launch::async, [&] { return server(c.args, c.env); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ServerRun run = runs[i].get();
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_THAT(run.out, StartsWith(c.out));
        }
        EXPECT_THAT(run.err, HasSubstr(c.err));
        EXPECT_EQ(run.made_log_file(), c.log_file);
    }
}

TEST_F(ServerProcess, ValidateLoadsTheSavedStateAndStartsNothing) {
    write_good_state();
    const ServerRun good = server({"--validate"});
    EXPECT_EQ(good.status, 0) << good.err;
    // Nothing of the window manager ran: no updater, no reactor.
    EXPECT_THAT(read_file(good.log_file()), Not(HasSubstr("updates")));

    write_file(state_file(), "(version:\"0.2.18\",session:");
    const ServerRun damaged = server({"--validate"});
    EXPECT_NE(damaged.status, std::optional<int>(0));
    EXPECT_THAT(damaged.err, HasSubstr("Could not load the saved state: "));
}

// The server runs from inside an app bundle whose executable, as the launcher starts it, only
// notes how many arguments it was given. The user grants accessibility through the system's
// dialog and approves: the bundle is started anew, without the old options, and the old process
// ends with 0, its last words in the log file.
TEST_F(ServerProcess, GrantedAccessibilityRelaunchesTheBundle) {
    const fs::path bundle = home() / "Tavro.app";
    const fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(macos);
    write_file(bundle / "Contents" / "Info.plist",
               "<plist><dict><key>CFBundleIdentifier</key><string>org.rozuvuv.tavro</string>"
               "<key>CFBundleExecutable</key><string>relaunched</string></dict></plist>\n");
    fs::create_hard_link(TAVRO_SERVER_PATH, macos / "tavro_server");
    fs::create_hard_link(TAVRO_OPEN_TOOL_PATH, macos / "tavro_open");
    const fs::path note = home() / "relaunched";
    write_script(macos / "relaunched",
                 fmt::format("echo \"$#\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n", note.string()));

    ServerRun run = run_server(macos / "tavro_server", {"--no-save", "--no-animate"},
                               env({{"TAVRO_SIM_TRUSTED", "0"},
                                    {"TAVRO_SIM_TRUST_ON_PROMPT", "1"},
                                    {"TAVRO_SIM_ALERTS", "Request Permissions|I approved"}}));
    pids_.push_back(run.pid);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(read_file(run.log_file()), HasSubstr("Relaunch succeeded; exiting"));
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kHangGuard;
    while (!fs::exists(note) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read_file(note), "0\n");
}

TEST_F(ServerProcess, SecondInstanceSaysTavroMayBeAlreadyRunning) {
    // The first instance holds the message port for as long as it runs.
    Running first;
    ASSERT_NO_FATAL_FAILURE(start_in_background(first, {"--no-save"}));

    const ServerRun second = server({"--no-save"});
    EXPECT_EQ(second.status, kStatusFailure);
    EXPECT_THAT(second.err, HasSubstr("Tavro may be already running: AlreadyExists"));
}

// Output that nobody reads any more does not end the server: it ends with its own status.
TEST_F(ServerProcess, ClosedStandardOutputIsNoEnd) {
    const ServerRun version = server({"--version"}, {}, Stdout::ClosedByReader);
    EXPECT_EQ(version.status, 0);
    const ServerRun config =
        server({"--config", (home() / "missing.toml").string()}, {}, Stdout::ClosedByReader);
    EXPECT_EQ(config.status, 3);
}

// An editor opens two windows, a key binding moves the focus, and the status menu's "Quit" ends
// the server.
constexpr const char* kTwoWindowsAndQuit = R"(settle = 0.3
[[step]]
launch = { name = "Editor", bundle_id = "com.example.editor" }
[[step]]
open = { app = "Editor", title = "one" }
[[step]]
open = { app = "Editor", title = "two" }
[[step]]
press = "Alt + H"
[[step]]
click = "Quit"
)";

// A user's session from start to "Quit": windows open, a key binding is pressed, and the status
// menu's "Quit" saves the layout and ends the server with 0; the pictures and their page are left.
TEST_F(ServerProcess, ScriptedQuitSavesTheLayoutAndEndsWithZero) {
    write_file(home() / "session.toml", kTwoWindowsAndQuit);
    const fs::path pictures = home() / "pictures";
    const ServerRun run = server({}, {{"TAVRO_HOST_SCENARIO", (home() / "session.toml").string()},
                                      {"TAVRO_HOST_OUTPUT", pictures.string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(read_file(state_file()), StartsWith("("));
    EXPECT_FALSE(fs::exists(port_socket()));  // the tool finds no server that is gone
    EXPECT_THAT(read_file(pictures / "index.html"), HasSubstr("step-04.svg"));
    EXPECT_THAT(read_file(pictures / "step-03.svg"), HasSubstr(">two<"));
}

// Pictures and checks wait as long as a busy machine keeps the server from taking in a step.
const std::string kPatient = fmt::format("patience = {}\n", tavro::testing::kWaitGuard.count());

// A check holds the server to managing every window on screen: with the built-in configuration,
// which manages no space, it fails with one line that says so, and the server, once "Quit" has
// saved, ends with 1; with every space managed it passes and the server ends with 0.
TEST_F(ServerProcess, AFailedCheckMakesTheServerEndWithOne) {
    // The check waits until the server has taken in the window, however busy the machine.
    write_file(home() / "check.toml", kPatient + R"(settle = 0.3
[[step]]
launch = { name = "Editor", bundle_id = "com.example.editor" }
[[step]]
open = { app = "Editor", title = "one" }
[[step]]
check = true
[[step]]
click = "Quit"
)");
    write_file(home() / "managed.toml", "[settings]\ndefault_disable = false\n");
    const Env scenario = {{"TAVRO_HOST_SCENARIO", (home() / "check.toml").string()},
                          {"TAVRO_HOST_OUTPUT", (home() / "pictures").string()}};
    // One after the other: both take the home's message port.
    const ServerRun managed = server({"--config", (home() / "managed.toml").string()}, scenario);
    EXPECT_EQ(managed.status, 0) << managed.err;
    EXPECT_THAT(managed.err, Not(HasSubstr("Check failed")));
    const ServerRun unmanaged = server({}, scenario);
    EXPECT_EQ(unmanaged.status, 1) << unmanaged.err;
    EXPECT_THAT(unmanaged.err,
                HasSubstr("Check failed: the server manages none of the spaces shown and holds "
                          "no window on screen (1 there); a configuration with "
                          "default_disable = false manages every space"));
}

// The exit status of a process, waiting at most the limit; none when a signal ended it or it
// did not end in time (it is killed then).
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the server did not end within " << limit.count() << " s";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the server was ended by signal " << WTERMSIG(status);
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

// SIGTERM (logout, shutdown), SIGINT and SIGHUP end the server as "Quit" does: a change answered
// just before the signal is in the saved state, the log is written out to the final save's line,
// the status is 0 and the message port's socket is gone.
TEST_F(ServerProcess, SignalsThatEndTheServerSaveAndExitAsQuitDoes) {
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                       std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        fs::remove(state_file());
        Running running;
        ASSERT_NO_FATAL_FAILURE(start_in_background(running, {}));
        auto client = ipc_client::Client::connect(port_socket());
        ASSERT_TRUE(client.has_value()) << client.error();
        // Management switched off: a change of the saved state.
        ASSERT_EQ(client->request(1, "SetEnabled(false)", tavro::testing::kWaitGuardMs).value_or(""),
                  "Success");
        ASSERT_EQ(::kill(running.pid, signal), 0);
        const pid_t pid = std::exchange(running.pid, -1);
        EXPECT_EQ(wait_for_exit(pid, tavro::testing::kHangGuard), 0);
        EXPECT_THAT(read_file(state_file()), HasSubstr("globally_enabled:false"));
        EXPECT_FALSE(fs::exists(port_socket()));
        const std::string log_path = fmt::format("/tmp/tavro.{}.log", pid);
        const std::string log = read_file(log_path);
        fs::remove(log_path);  // left behind, it would be another run's stale file of this pid
        EXPECT_THAT(log, HasSubstr(fmt::format("Received {}: saving and exiting", name)));
        EXPECT_THAT(log, HasSubstr("SaveAndExit command received"));
        EXPECT_THAT(log, HasSubstr("Saved state to " + state_file().string()));
    }
}

// A second signal while the first is handled ends the server at once, with the default action of
// whichever came second. Both wait while the server is stopped and come together when it goes on.
// Sent to its main thread, they are taken one after the other: the second ends it. Sent to the
// process, they may go to two threads at once, and the second's thread may not run before the
// first has ended the server as a quit does: it ends either way, neither crashed nor hung.
TEST_F(ServerProcess, ASecondSignalEndsTheServerAtOnce) {
    for (const bool to_main_thread : {true, false}) {
        SCOPED_TRACE(to_main_thread ? "to the main thread" : "to the process");
        Running running;
        ASSERT_NO_FATAL_FAILURE(start_in_background(running, {"--no-save"}));
        EXPECT_EQ(::kill(running.pid, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(running.pid, &status, WUNTRACED), running.pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        for (const int signal : {SIGINT, SIGTERM}) {
            ASSERT_EQ(to_main_thread ? ::tgkill(running.pid, running.pid, signal)
                                     : ::kill(running.pid, signal),
                      0);
        }
        EXPECT_EQ(::kill(running.pid, SIGCONT), 0);
        ASSERT_EQ(::waitpid(running.pid, &status, 0), running.pid);
        running.pid = -1;
        if (WIFSIGNALED(status)) {
            EXPECT_THAT(WTERMSIG(status), ::testing::AnyOf(SIGINT, SIGTERM));
        } else {
            EXPECT_FALSE(to_main_thread) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
}

// Gaps as a user writes them: negative ones take the windows past the display's edges and over
// each other; gaps that leave the windows no room are said once for the display, not on every
// layout pass.
TEST_F(ServerProcess, GapsAreTakenAsWrittenAndNoRoomIsSaidOnce) {
    write_file(home() / "session.toml", kTwoWindowsAndQuit);
    write_file(home() / "negative.toml",
               "[settings]\ndefault_disable = false\nouter_gap = -8\ninner_gap = -2\n");
    write_file(home() / "wide.toml", "[settings]\ndefault_disable = false\nouter_gap = 500\n");
    const std::string no_room = "The gaps leave the windows on display 1 no room";

    const ServerRun negative = server({"--config", (home() / "negative.toml").string()},
                                      {{"TAVRO_HOST_SCENARIO", (home() / "session.toml").string()},
                                       {"TAVRO_HOST_OUTPUT", (home() / "negative").string()}});
    EXPECT_EQ(negative.status, 0) << negative.err;
    // 1440 + 16 + 2 points shared by two windows, the second starting 2 points into the first;
    // the display's visible frame is (0, 25, 1440, 875).
    const std::string frames = read_file(home() / "negative" / "frames.txt");
    EXPECT_THAT(frames, HasSubstr("Editor\tone\t-8 17 729 891\t"));
    EXPECT_THAT(frames, HasSubstr("Editor\ttwo\t719 17 729 891\t"));
    EXPECT_THAT(read_file(negative.log_file()), Not(HasSubstr(no_room)));

    const ServerRun wide = server({"--config", (home() / "wide.toml").string()},
                                  {{"TAVRO_HOST_SCENARIO", (home() / "session.toml").string()},
                                   {"TAVRO_HOST_OUTPUT", (home() / "wide").string()}});
    EXPECT_EQ(wide.status, 0) << wide.err;
    const std::string log = read_file(wide.log_file());
    const auto first = log.find(no_room);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(no_room, first + 1), std::string::npos) << "said once:\n" << log;
}

// Clients that hold every connection the port allows, pinging now and then, do not lock out the
// command-line client: it is served, and the connection idle the longest gives way.
TEST_F(ServerProcess, MessagePortFullOfClientsStillServesTheCommandLineClient) {
    Running running;
    std::optional<ipc_client::Client> first;
    // The client that found the port open is the first holder: dropped, it could still fill a
    // place when the last holder comes, and the port turns away a newcomer of the process that
    // holds every place.
    ASSERT_NO_FATAL_FAILURE(start_in_background(running, {"--no-save"}, {}, &first));
    const fs::path port_dir = port_socket().parent_path();

    // A reply waits as long as a hang guard allows: the pings sent while the server is held wait
    // out the hold and a loaded machine's turn besides, past the client's own ten seconds.
    constexpr int kReply = tavro::testing::kWaitGuardMs;
    std::vector<ipc_client::Client> holders;
    holders.push_back(std::move(*first));
    for (int i = 1; i < 16; ++i) {
        auto client = ipc_client::Client::connect(port_socket());
        ASSERT_TRUE(client) << client.error();
        holders.push_back(std::move(*client));
    }
    for (auto& holder : holders)
        EXPECT_EQ(holder.request(1, "Ping(\"ab\")", kReply).value_or(""), "Pong(\"ba\")");
    // All but the first keep pinging while the command-line client starts, which can take longer
    // on a loaded machine than the port lets a connection sit idle. Each pings from a thread of its
    // own: pinged one after another, those behind a reply the loaded server was slow to give sat
    // idle past the port's limit and were closed. The server is held still past that limit, as a
    // loaded machine may hold it, while they ping.
    std::mutex mutex;
    std::condition_variable changed;
    bool cli_done = false;  // the pingers stop
    std::vector<std::thread> pingers;
    for (std::size_t i = 1; i < holders.size(); ++i) {
        pingers.emplace_back([&, i] {
            std::unique_lock lock(mutex);
            while (!changed.wait_for(lock, 500ms, [&] { return cli_done; })) {
                lock.unlock();
                EXPECT_EQ(holders[i].request(1, "Ping(\"ab\")", kReply).value_or(""),
                          "Pong(\"ba\")");
                lock.lock();
            }
        });
    }
    EXPECT_EQ(::kill(running.pid, SIGSTOP), 0);
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(::kill(running.pid, SIGCONT), 0);
    const ServerRun cli =
        run_server(TAVRO_IPC_CLIENT_PATH, {"--dir", port_dir.string(), "Ping(\"cli\")"}, env());
    // The first holder was idle the longest. The others ping on until it is seen closed: left
    // idle meanwhile, a loaded machine could keep them past the port's limit.
    EXPECT_TRUE(holders.front().wait_closed(tavro::testing::kWaitGuardMs));
    {
        std::lock_guard lock(mutex);
        cli_done = true;
    }
    changed.notify_all();
    for (auto& pinger : pingers) pinger.join();
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(cli.out, "Pong(\"ilc\")\n");
    EXPECT_EQ(holders.back().request(1, "Ping(\"z\")", kReply).value_or(""), "Pong(\"z\")");
}

// A crash sent from outside ends the server by its signal, and the line it logged just before is
// in the log file: the crash handler writes out what the writer still held.
TEST_F(ServerProcess, ACrashKeepsTheLineLoggedJustBeforeIt) {
    Running running;
    // AddressSanitizer's own report of the signal, which the server's handler hands it on to, may
    // wait for ever on a lock of its own that the interrupted thread holds (starting a thread, say):
    // the default action ends the server after the handler, as in a build without it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    start_in_background(
        running, {"--no-save"},
        {{"ASAN_OPTIONS", fmt::format("{}:handle_segv=0", sanitizer ? sanitizer : "")}});
    auto client = ipc_client::Client::connect(port_socket());
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->request(1, "Ping(\"crash\")", tavro::testing::kWaitGuardMs).value_or(""),
              "Pong(\"hsarc\")");
    ASSERT_EQ(::kill(running.pid, SIGSEGV), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(running.pid, &status, 0), running.pid);
    const fs::path log = fmt::format("/tmp/tavro.{}.log", running.pid);
    running.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_THAT(read_file(log), HasSubstr("Got message 1 on port: Ping(\"crash\")"));
}

// A crash ends the server even with its standard error a pipe nobody reads, the console's writer
// thread stuck writing to it: the handler neither waits for that thread nor blocks on the pipe,
// and the file still keeps the last line the server answered for.
TEST_F(ServerProcess, ACrashEndsTheServerWithStandardErrorIntoAPipeNobodyReads) {
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    // The sanitizer's report of the fault would block on the pipe as well (see above).
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Running running;
    running.pid = tavro::testing::spawn(
        {TAVRO_SERVER_PATH, "--no-save"},
        environment_with(
            env({{"TAVRO_LOG", "trace"},
                 {"ASAN_OPTIONS", fmt::format("{}:handle_segv=0", sanitizer ? sanitizer : "")}})),
        tavro::testing::kDevNull, err[1]);
    ::close(err[1]);
    ASSERT_GT(running.pid, 0);
    pids_.push_back(running.pid);

    // The console's writer thread, once it waits in a write to the full pipe.
    const fs::path tasks = fmt::format("/proc/{}/task", running.pid);
    auto console_stuck = [&] {
        for (const auto& task : fs::directory_iterator(tasks)) {
            if (read_file(task.path() / "comm") != "log-console-wri\n") continue;
            const std::string call = read_file(task.path() / "syscall");
            return call.starts_with(fmt::format("{} ", SYS_writev));
        }
        return false;
    };
    std::optional<ipc_client::Client> client;
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kHangGuard;
    while (!client && std::chrono::steady_clock::now() < deadline) {
        if (auto c = ipc_client::Client::connect(port_socket())) {
            client.emplace(std::move(*c));
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(client);
    // A reply waits as long as a hang guard allows: a loaded machine kept one past the client's
    // own ten seconds.
    int pings = 0;
    const auto ping = [&] {
        return client->request(++pings, "Ping(\"stuck\")", tavro::testing::kWaitGuardMs)
            .value_or("");
    };
    while (!console_stuck() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(ping(), "Pong(\"kcuts\")");
    }
    ASSERT_TRUE(console_stuck());
    // Lines the console's queue holds meanwhile, more than a page of the pipe could take.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(ping(), "Pong(\"kcuts\")");
    }

    ASSERT_EQ(::kill(running.pid, SIGSEGV), 0);
    // The server ends while the pipe is still unread: nothing but its own handler let it go. (The
    // guard is against a hang only: the slowest machine seen took 4.4 s.)
    const auto guard = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(running.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(1ms);
    }
    int unread = 0;
    ASSERT_EQ(::ioctl(err[0], FIONREAD, &unread), 0);
    ::close(err[0]);
    ASSERT_EQ(ended, running.pid) << "the server did not end within "
                                  << tavro::testing::kWaitGuard.count()
                                  << " s of the fault, its standard error unread";
    EXPECT_GT(unread, 0);
    const fs::path log = fmt::format("/tmp/tavro.{}.log", running.pid);
    running.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_THAT(read_file(log),
                HasSubstr(fmt::format("Got message {} on port: Ping(\"stuck\")", pings)));
}

// A client that holds every connection the port allows and opens more in a loop, pinging on each
// so that none sits idle, locks out none of a few command-line calls. (Each call the loop could
// lock out would be refused: a few show it as well as many, and the loop runs flat out only for as
// long as the calls take.)
TEST_F(ServerProcess, AConnectLoopHoldingEveryConnectionLocksOutNoCommandLineCall) {
    Running running;
    ASSERT_NO_FATAL_FAILURE(start_in_background(running, {"--no-save"}));
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::size_t held_count = 0, refused = 0;
    std::thread loop([&] {
        std::list<ipc_client::Client> held;
        auto next = held.end();
        auto ping = [](ipc_client::Client& c) {
            return c.request(1, "Ping(\"ab\")", tavro::testing::kWaitGuardMs).value_or("") ==
                   "Pong(\"ba\")";
        };
        while (true) {
            auto client = ipc_client::Client::connect(port_socket());
            ASSERT_TRUE(client) << client.error();
            const bool in = ping(*client);
            if (in) held.push_back(std::move(*client));
            // The held ones in turn, so that every one keeps moving; one the server closed goes.
            if (next == held.end()) next = held.begin();
            if (next != held.end()) next = ping(*next) ? std::next(next) : held.erase(next);
            std::lock_guard lock(mutex);
            held_count = held.size();
            refused += in ? 0 : 1;
            changed.notify_all();
            if (stop) return;
        }
    });
    {
        // Full, and the loop's new connections are turned away.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, tavro::testing::kWaitGuard,
                                     [&] { return held_count == 16 && refused >= 3; }));
    }
    for (int i = 0; i < 5; ++i) {
        const std::string text = fmt::format("call {}", i);
        const ServerRun cli = run_server(
            TAVRO_IPC_CLIENT_PATH,
            {"--dir", port_socket().parent_path().string(), fmt::format("Ping(\"{}\")", text)},
            env());
        EXPECT_EQ(cli.status, 0) << text << ": " << cli.err;
        EXPECT_EQ(cli.out, fmt::format("Pong(\"{}\")\n", std::string(text.rbegin(), text.rend())))
            << text;
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    loop.join();
}

// A state file that cannot be read is not restored, and the saves of the run must not destroy
// it: it is kept beside the new one, private, and the log says where.
TEST_F(ServerProcess, AnUnreadableStateIsKeptAsideAndANewOneSaved) {
    const std::string damaged = "(version:\"0.2.18\",session:Some((\"";
    fs::create_directories(state_file().parent_path());
    write_file(state_file(), damaged);
    write_file(home() / "quit.toml", "settle = 0\n[[step]]\nclick = \"Quit\"\n");
    const ServerRun run = server({}, {{"TAVRO_HOST_SCENARIO", (home() / "quit.toml").string()},
                                      {"TAVRO_HOST_OUTPUT", (home() / "pictures").string()}});
    EXPECT_EQ(run.status, 0) << run.err;

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(state_file().parent_path())) {
        if (entry.path().filename().string().starts_with("state.ton.unreadable-"))
            kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept.front()), damaged);
    EXPECT_EQ(fs::status(kept.front()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string log = read_file(run.log_file());
    EXPECT_THAT(log, HasSubstr("Could not restore state saved in " + state_file().string()));
    EXPECT_THAT(log, HasSubstr(kept.front().string()));

    // The final save wrote a new state, private like the copy.
    EXPECT_THAT(read_file(state_file()), StartsWith("(version:"));
    EXPECT_EQ(fs::status(state_file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// A FIFO where the state file belongs holds no state: start-up goes on at once with an ERROR
// naming it, leaves it where it is rather than moving a special file aside, and the save at
// "Quit" writes the state in its place as any save would.
TEST_F(ServerProcess, AFifoAtTheStateFileIsRefusedWithoutWaitingOnIt) {
    fs::create_directories(state_file().parent_path());
    ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
    write_file(home() / "quit.toml", "settle = 0\n[[step]]\nclick = \"Quit\"\n");
    const ServerRun run = server({}, {{"TAVRO_HOST_SCENARIO", (home() / "quit.toml").string()},
                                      {"TAVRO_HOST_OUTPUT", (home() / "pictures").string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string log = read_file(run.log_file());
    EXPECT_THAT(log, HasSubstr(state_file().string() + ": not a regular file"));
    EXPECT_THAT(log, Not(HasSubstr("Moved " + state_file().string())));
    for (const auto& entry : fs::directory_iterator(state_file().parent_path()))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("unreadable")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state_file())));
    EXPECT_THAT(read_file(state_file()), StartsWith("(version:"));
}

// Any local client can send the server requests as big as the port takes; the log file stays
// bounded all the same: each line carries a capped part of a request, and the file is rotated, one
// previous file kept, once it passes its size.
TEST_F(ServerProcess, BigRequestsNeitherSwellALogLineNorGrowTheLogFileWithoutBound) {
    constexpr std::uint64_t kMaxBytes = 64 << 10;
    constexpr int kPings = 40;
    Running running;
    ASSERT_NO_FATAL_FAILURE(start_in_background(
        running, {"--no-save"}, {{"TAVRO_LOG_MAX_BYTES", std::to_string(kMaxBytes)}}));
    std::optional<ipc_client::Client> client;
    auto connect = [&] {
        auto connected = ipc_client::Client::connect(port_socket());
        if (connected) client.emplace(std::move(*connected));
        return connected.has_value();
    };
    ASSERT_TRUE(connect());
    // The client may pause between two requests for longer than the port lets a connection wait
    // on its peer (a loaded machine can keep a process from running for seconds): the server then
    // closes it before the next request gets in, and the client connects again, as a new
    // command-line call would. A request that got in is answered, whatever the pause.
    auto request = [&](int id, const std::string& payload) {
        auto reply = client->request(id, payload, tavro::testing::kWaitGuardMs);
        if (reply || !reply.error().starts_with("send: ") || !connect()) return reply;
        return client->request(id, payload, tavro::testing::kWaitGuardMs);
    };
    const std::string big(64 << 10, 'x');
    for (int i = 0; i < kPings; ++i) {
        auto reply = request(i, "Ping(\"" + big + "\")");
        ASSERT_TRUE(reply.has_value()) << reply.error();
        ASSERT_EQ(reply->size(), big.size() + 8);  // Pong("..."): the answer is never cut
    }
    ASSERT_EQ(request(kPings, "Ping(\"last\")").value_or(""), "Pong(\"tsal\")");

    const fs::path log = fmt::format("/tmp/tavro.{}.log", running.pid);
    const fs::path previous = log.string() + ".1";
    const std::string last_line = fmt::format("Got message {} on port: Ping(\"last\")\n", kPings);
    auto both = [&] { return read_file(previous) + read_file(log); };
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (both().find(last_line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const std::string text = both();
    EXPECT_THAT(text, HasSubstr(last_line));  // what fits under the cap is logged whole
    // 40 MiB came in; a file passes its size by at most the lines written at once.
    ASSERT_TRUE(fs::exists(previous));
    EXPECT_LT(fs::file_size(previous), 4 * kMaxBytes);
    EXPECT_LT(fs::file_size(log), 4 * kMaxBytes);
    std::size_t big_lines = 0;
    for (std::size_t at = 0; (at = text.find("Got message ", at)) != std::string::npos;) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line(text.data() + at, end - at);
        EXPECT_LT(line.size(), log::kMaxOutsideBytes + 100) << line.substr(0, 100);
        if (line.ends_with(fmt::format(" ({} more bytes)", big.size() + 8 - log::kMaxOutsideBytes)))
            ++big_lines;
        at = end;
    }
    EXPECT_GT(big_lines, 0u);
}

// Another local user can put anything at the log file's previous name for a pid to come: it is
// left alone, and the log file is rotated to a name of its own instead, so it stays bounded.
TEST_F(ServerProcess, APlantedPreviousLogNameDoesNotLiftTheLogFileBound) {
    constexpr std::uint64_t kMaxBytes = 32 << 10;
    Running running;
    ASSERT_NO_FATAL_FAILURE(start_in_background(
        running, {"--no-save"}, {{"TAVRO_LOG_MAX_BYTES", std::to_string(kMaxBytes)}}));
    const fs::path log = fmt::format("/tmp/tavro.{}.log", running.pid);
    const fs::path planted = log.string() + ".1";
    // Before the first rotation: start-up logs less than the bound.
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0) << std::strerror(errno);
    auto client = ipc_client::Client::connect(port_socket());
    ASSERT_TRUE(client.has_value()) << client.error();
    const std::string big(64 << 10, 'x');
    constexpr int kPings = 40;  // each logged in a line of about 4 kB
    // A hang guard, not the command line's own ten seconds: a loaded host may take longer.
    constexpr int kReply = tavro::testing::kWaitGuardMs;
    for (int i = 0; i < kPings; ++i)
        ASSERT_TRUE(client->request(i, "Ping(\"" + big + "\")", kReply).has_value());
    ASSERT_TRUE(client->request(kPings, "Ping(\"last\")", kReply).has_value());

    auto ours = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator("/tmp")) {
            if (entry.path().string().starts_with(log.string()) && entry.is_regular_file())
                files.push_back(entry.path());
        }
        return files;
    };
    const std::string last_line = fmt::format("Got message {} on port: Ping(\"last\")\n", kPings);
    auto logged = [&] {
        for (const auto& f : ours())
            if (read_file(f).find(last_line) != std::string::npos) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (!logged() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logged());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(planted)));
    const auto files = ours();
    EXPECT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        EXPECT_LT(fs::file_size(f), 2 * kMaxBytes) << f;
        fs::remove(f);
    }
    fs::remove(planted);
}

// At a login the user's applications start together with the server: one launched as soon as
// the server's run loop runs, while start-up lists the running applications, is observed by one
// thread only, and the session goes on to "Quit" as any other.
TEST_F(ServerProcess, AnApplicationLaunchedDuringStartUpIsObservedOnce) {
    write_file(home() / "login.toml", R"(settle = 0
[[step]]
launch = { name = "Editor", bundle_id = "com.example.editor" }
[[step]]
open = { app = "Editor", title = "notes" }
[[step]]
wait = 0.5
[[step]]
click = "Quit"
)");
    const fs::path pictures = home() / "pictures";
    const ServerRun run = server({}, {{"TAVRO_HOST_SCENARIO", (home() / "login.toml").string()},
                                      {"TAVRO_HOST_OUTPUT", pictures.string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(read_file(state_file()), StartsWith("("));
    EXPECT_THAT(read_file(pictures / "step-03.svg"), HasSubstr(">notes<"));
}

}  // namespace
}  // namespace tavro::tavro_server

namespace tavro::tavro_server {
namespace {

// A refused configuration file: the alert's sentence on standard output, then the reason, naming
// the file (with the line and column where there is one), on standard error and in the log file;
// a FIFO is refused at once, and the path's control characters never reach the terminal.
TEST_F(ServerProcess, RefusedConfigurationSaysWhyAfterTheSentence) {
    write_file(home() / "broken.toml", "[settings]\nanimate = 5\n");
    write_file(home() / "gaps.toml", "[settings]\ninner_gap = nan\n");
    write_file(home() / "latin1.toml", "[settings]\n# caf\xe9\n");
    write_file(home() / "keys.toml", "[keys]\n\"Alt + Foo\" = \"debug\"\n");
    fs::create_directory(home() / "folder.toml");
    ASSERT_EQ(::mkfifo((home() / "fifo.toml").c_str(), 0600), 0);
    const fs::path missing = home() / "missing.toml";
    const std::string odd = "a\x1b\x80[2J.toml";
    struct Case {
        fs::path config;
        std::vector<std::string> reason;  // parts of what standard error and the log file say
    };
    const std::string read = "could not read config: " + home().string() + "/";
    const Case cases[] = {
        {home() / "broken.toml",
         {"could not parse config", "broken.toml:2:11",
          "invalid type: integer `5`, expected a boolean"}},
        {home() / "gaps.toml",
         {"gaps.toml:2:13", "inner_gap = nan",
          "invalid value: floating point `NaN`, expected a gap from -16384 to 16384"}},
        {missing, {"could not read config: " + missing.string() + " does not exist"}},
        {home() / "latin1.toml", {read + "latin1.toml: stream did not contain valid UTF-8"}},
        {home() / "keys.toml",
         {"could not parse config: " + home().string() +
          "/keys.toml: Could not parse hotkey: Alt + Foo"}},
        {home() / "folder.toml", {read + "folder.toml: Is a directory (os error 21)"}},
        {home() / "fifo.toml", {read + "fifo.toml: not a regular file"}},
        {home() / odd, {read + "a\\u{1b}\xEF\xBF\xBD[2J.toml does not exist"}},
    };
    std::vector<std::future<ServerRun>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::async(std::launch::async, [&] {
            return server({"--config", c.config.string()});
        }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].config);
        const ServerRun run = runs[i].get();
        EXPECT_EQ(run.status, kStatusConfigError);
        EXPECT_EQ(run.out, std::string(kConfigErrorText) + "\n");
        const std::string log = read_file(run.log_file());
        for (const std::string& part : cases[i].reason) {
            EXPECT_THAT(run.err, HasSubstr(part));
            EXPECT_THAT(log, HasSubstr(part));
        }
        EXPECT_THAT(log, Not(HasSubstr("\x1b")));
        EXPECT_THAT(run.err, Not(HasSubstr("\x1b\x80")));
    }
}

// From the default search path the reason names the file that was found.
TEST_F(ServerProcess, RefusedDefaultConfigurationIsNamed) {
    fs::create_directories(home() / ".config" / "tavro" / "tavro.toml");
    const ServerRun run = server({});
    EXPECT_EQ(run.status, kStatusConfigError);
    const std::string reason = "could not read config: " + home().string() +
                               "/.config/tavro/tavro.toml: Is a directory (os error 21)";
    EXPECT_THAT(run.err, HasSubstr(reason));
    EXPECT_THAT(read_file(run.log_file()), HasSubstr(reason));
}

// A configuration sent to the port is checked like one read from a file: a gap that is not a
// number is refused with the file's words, and the next good ones (negative gaps too) are taken.
TEST_F(ServerProcess, ConfigurationOnThePortIsCheckedLikeAFile) {
    Running running;
    ASSERT_NO_FATAL_FAILURE(start_in_background(running, {"--no-save"}));

    std::string good;
    notation::Writer writer(good);
    ASSERT_TRUE(config::Config::default_config().serialize(writer).has_value());
    std::string bad = good;
    bad.replace(bad.find("inner_gap:0.0"), 13, "inner_gap:NaN");
    std::string negative = good;
    negative.replace(negative.find("outer_gap:0.0,inner_gap:0.0"), 27,
                     "outer_gap:-8.0,inner_gap:-2.0");
    const ServerRun client =
        run_server(TAVRO_IPC_CLIENT_PATH,
                   {"UpdateConfig(" + bad + ")", "UpdateConfig(" + negative + ")",
                    "UpdateConfig(" + good + ")"},
                   env());
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_THAT(client.out, StartsWith("Error(\"Invalid configuration: "));
    EXPECT_THAT(client.out, HasSubstr("invalid value: floating point `NaN`, expected a gap "
                                      "from -16384 to 16384\")\nSuccess\nSuccess\n"));
}

}  // namespace
}  // namespace tavro::tavro_server

namespace tavro::tavro_server {
namespace {

// Restarts keep the user's arrangement: a session arranges the windows of a running desktop, the
// server ends (through "Quit", or killed), and a server started again with the same home and the
// same windows, where they were left, puts every window back where it was.
class Restore : public ServerProcess {
protected:
    struct Window {
        std::string app;
        std::string title;
        int space;
    };
    // In the order the desktop lists them, which is the order of frames.txt.
    inline static const std::vector<Window> kWindows = {
        {"Reader", "a.pdf", 2},     {"Reader", "b.pdf", 2},    {"Reader", "c.pdf", 2},
        {"Editor", "notes.txt", 1}, {"Editor", "todo.txt", 1}, {"Terminal", "build", 1},
        {"Terminal", "logs", 1},    {"Browser", "docs", 1},
    };

    // The desktop, each window with its frame from a frames.txt (none: the application's own
    // cascade).
    static std::string desktop(const std::map<std::string, std::string>& frames = {}) {
        std::string out =
            kPatient + "settle = 0.3\n[[display]]\nwidth = 1440\nheight = 900\nspaces = 2\n";
        std::string app;
        for (const Window& w : kWindows) {
            if (w.app != app) {
                out += fmt::format("[[app]]\nname = \"{}\"\nbundle_id = \"com.example.{}\"\n",
                                   w.app, w.app);
                app = w.app;
            }
            auto frame = frames.find(w.app + "\t" + w.title);
            out += fmt::format("[[app.windows]]\ntitle = \"{}\"\nspace = {}\n", w.title, w.space);
            if (frame != frames.end()) out += fmt::format("frame = [{}]\n", frame->second);
        }
        return out;
    }
    // The frames of a frames.txt by application and title, as "x, y, width, height".
    static std::map<std::string, std::string> frames_of(const std::string& text) {
        std::map<std::string, std::string> out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
            if (fields.size() != 4) continue;
            std::string frame = fields[2];
            for (size_t at = frame.find(' '); at != std::string::npos; at = frame.find(' ', at + 2))
                frame.replace(at, 1, ", ");
            out[fields[0] + "\t" + fields[1]] = frame;
        }
        return out;
    }

    // The scroll layout on the second space; splits, a tabbed group and a float on the first, the
    // float last. Each step's picture waits until the server has taken the step in; the first
    // step's until it holds the windows shown.
    static constexpr const char* kArrange = R"(
[[step]]
wait = 0
[[step]]
space = 2
[[step]]
press = "Alt + Shift + S"
[[step]]
space = 1
[[step]]
press = "Alt + H"
[[step]]
press = "Alt + Equal"
[[step]]
press = "Alt + T"
[[step]]
press = "Alt + L"
[[step]]
press = "Alt + Shift + Space"
[[step]]
wait = 0
)";
    // After a restart: the first space shows, then the second.
    static constexpr const char* kLookAgain = R"(
[[step]]
wait = 0
[[step]]
space = 2
[[step]]
wait = 0
[[step]]
click = "Quit"
)";

    // The default key bindings, every space managed, and the scroll layout on with a key for it.
    std::vector<std::string> args() const {
        write_file(home() / "config.toml", R"([settings]
default_keys = true
default_disable = false
experimental.scroll.enable = true
[keys]
"Alt + Shift + S" = "change_layout_kind"
)");
        return {"--config", (home() / "config.toml").string()};
    }

    Env scenario_env(const fs::path& file, const fs::path& output) const {
        return {{"TAVRO_HOST_SCENARIO", file.string()}, {"TAVRO_HOST_OUTPUT", output.string()}};
    }

    // The server started again on the windows where `before` left them; returns its frames.txt.
    std::string restart_with(const std::string& before) {
        write_file(home() / "again.toml", desktop(frames_of(before)) + kLookAgain);
        const ServerRun again =
            server(args(), scenario_env(home() / "again.toml", home() / "again"));
        EXPECT_EQ(again.status, 0) << again.err;
        return read_file(home() / "again" / "frames.txt");
    }
};

TEST_F(Restore, AQuitThroughTheStatusMenuComesBackAsItWas) {
    write_file(home() / "first.toml", desktop() + kArrange + "[[step]]\nclick = \"Quit\"\n");
    const ServerRun first = server(args(), scenario_env(home() / "first.toml", home() / "first"));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string before = read_file(home() / "first" / "frames.txt");
    ASSERT_EQ(frames_of(before).size(), kWindows.size()) << before;
    // The session did arrange them: the windows no longer stand in their cascade. The server
    // says how it holds each, those of the space not shown too.
    EXPECT_THAT(before, Not(HasSubstr("\t60 60 800 600\t")));
    EXPECT_THAT(before, HasSubstr("\tfloating\n"));
    EXPECT_THAT(before, Not(HasSubstr("\tunknown\n")));

    EXPECT_EQ(restart_with(before), before);
}

TEST_F(Restore, AKilledServerComesBackAsItLastSaved) {
    write_file(home() / "first.toml", desktop() + kArrange + "[[step]]\nwait = 600\n");
    const fs::path output = home() / "first";
    Running first;
    start_in_background(first, args(), scenario_env(home() / "first.toml", output));
    // The last step of the arrangement, drawn when it has settled (the page lists its picture
    // once frames.txt is written).
    const std::string arranged = "step-10.svg";
    auto deadline = std::chrono::steady_clock::now() + tavro::testing::kHangGuard;
    auto wait_for = [&](const std::function<bool()>& condition) {
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return condition();
    };
    ASSERT_TRUE(wait_for([&] {
        return fs::exists(output / "index.html") &&
               read_file(output / "index.html").find(arranged) != std::string::npos;
    }));
    const std::string before = read_file(output / "frames.txt");
    // The reactor saves within a second of a change; the float, the last change, is in the state
    // once that save is made.
    ASSERT_TRUE(wait_for([&] {
        return fs::exists(state_file()) &&
               read_file(state_file()).find("floating_windows:[(") != std::string::npos;
    }));
    ::kill(first.pid, SIGKILL);
    ::waitpid(first.pid, nullptr, 0);
    first.pid = -1;

    EXPECT_EQ(restart_with(before), before);
}

}  // namespace
}  // namespace tavro::tavro_server
