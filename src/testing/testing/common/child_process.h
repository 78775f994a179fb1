#pragma once

// Test support: running code in a child process with its standard error captured, and reading the
// files such a child leaves behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/common/hang_guard.h"

extern char** environ;

namespace tavro::testing {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Child {
    pid_t pid = -1;
    int status = 0;
    std::string err;  // what the child wrote on standard error
    // In the child process of another run_child call of the same test nothing ran: the caller
    // moves on to that call.
    bool skipped = false;

    // "/tmp/tavro.<pid>": where the child's log file and fatal-error report are named.
    std::string stem() const { return fmt::format("/tmp/tavro.{}", pid); }

    // The rest of the first line of standard error that starts with the prefix.
    std::string line_after(std::string_view prefix) const {
        auto at = err.find(prefix);
        if (at == std::string::npos) return {};
        auto end = err.find('\n', at);
        return err.substr(at + prefix.size(), end - at - prefix.size());
    }
};

// Removes what an earlier process with this process's id left at /tmp/tavro.<pid>: the log and
// the fatal-error report take such files as their own, to replace or to append to.
inline void remove_earlier_files() {
    for (const char* suffix : {".log", ".log.1", ".log.crash", ".panic.log"}) {
        char path[64];
        std::snprintf(path, sizeof path, "/tmp/tavro.%d%s", static_cast<int>(::getpid()), suffix);
        ::unlink(path);
    }
}

// Names, in a child process, the run_child call whose body it runs.
inline constexpr const char* kChildVariable = "TAVRO_TEST_CHILD";

// In the child process started for the named call, runs the body and ends the process (a return
// of the body ends it with status 99). Returns whether this process is the child of another call.
inline bool child_of_another_call(std::string_view name, const std::function<void()>& body) {
    const char* wanted = std::getenv(kChildVariable);
    if (wanted == nullptr) return false;
    if (name != wanted) return true;
    remove_earlier_files();
    body();
    ::_exit(99);
}

// Under ctest, the folder of the run (see CMakeLists.txt): every process a test starts is written
// down in its "pids" folder, so that what the process leaves at /tmp/tavro.<pid>.* is removed after
// the run even where the test cannot do it (killed itself). The mark is stamped with the time just
// before the process started: a file of that id made earlier is another process's.
inline constexpr const char* kRunDirVariable = "TAVRO_TEST_RUN_DIR";

// In a process just forked (only async-signal-safe calls): it is killed when the thread that
// forked it ends, or at once when that has happened already.
inline void die_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::raise(SIGKILL);
}

// For spawn: keep this process's descriptor, or send the output nowhere.
inline constexpr int kInherit = -1;
inline constexpr int kDevNull = -2;

// Every program a test starts goes through here: argv[0] (a path) with the arguments and exactly
// the "NAME=value" environment given, standard output and standard error on the descriptors. It
// dies with the thread that calls this, so that no process of a test outlives the test program,
// even one killed by ctest: call it on a thread that waits for the process or ends it. With
// alarm_s, SIGALRM ends it after that many seconds, a guard against a hang. Returns its id, or -1.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   int out_fd = kInherit, int err_fd = kInherit, unsigned alarm_s = 0) {
    if (args.empty()) return -1;
    // In a shard a test's cost lands by where it is defined, beside whatever else landed there.
    if (std::getenv("GTEST_TOTAL_SHARDS") != nullptr) {
        ADD_FAILURE() << "a test that starts processes runs as a ctest entry of its own, not in a "
                         "shard: list it in CMakeLists.txt";
    }
    // Built before the fork: the child of a threaded process must not allocate before it execs
    // (another thread may hold the allocator's lock, and the child would wait on it for ever).
    std::vector<std::string> texts = args;
    std::vector<std::string> env_texts = env;
    std::vector<char*> argv, envp;
    for (auto& a : texts) argv.push_back(a.data());
    for (auto& e : env_texts) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    // The clock that stamps files: what the process makes is stamped no earlier.
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        die_with_parent(parent);
        if (out_fd != kInherit) ::dup2(out_fd == kDevNull ? null : out_fd, STDOUT_FILENO);
        if (err_fd != kInherit) ::dup2(err_fd == kDevNull ? null : err_fd, STDERR_FILENO);
        if (alarm_s > 0) ::alarm(alarm_s);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (null >= 0) ::close(null);
    if (pid > 0) {
        if (const char* run_dir = std::getenv(kRunDirVariable)) {
            const std::string marker = fmt::format("{}/pids/{}", run_dir, pid);
            { std::ofstream made(marker); }
            const timespec times[2] = {before, before};
            ::utimensat(AT_FDCWD, marker.c_str(), times, 0);
        }
    }
    return pid;
}

// This process's environment, less the variables named in `drop` (as "NAME"), with `extra`
// ("NAME=value") added.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra,
                                                 const std::vector<std::string_view>& drop = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto key = entry.substr(0, entry.find('='));
        bool replaced = std::find(drop.begin(), drop.end(), key) != drop.end();
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == key;
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts the current test again, alone, in a child process with kChildVariable set to the name and
// the given "NAME=value" variables added; its standard output goes nowhere and its standard error
// to err_fd (or stays this process's). An alarm ends it after kHangGuard, and it dies with
// this process. Returns its id, or -1.
inline pid_t exec_child(std::string_view name, const std::vector<std::string>& variables,
                        int err_fd = kInherit) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return -1;
    std::vector<std::string> extra{fmt::format("{}={}", kChildVariable, name)};
    extra.insert(extra.end(), variables.begin(), variables.end());
    // The child runs its one test, wherever the shards would put it. The test framework's own
    // output goes nowhere: given a descriptor, standard error is the body's alone.
    return spawn({"/proc/self/exe",
                  fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name())},
                 environment_with(extra, {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS"}), kDevNull,
                 err_fd, static_cast<unsigned>(kHangGuard.count()));
}

// Waits for the child, reading what it writes to fd until then, and returns its status. The end
// of the child, not of the pipe, ends the wait: a process the child started may still hold the
// pipe's other end (one left behind by a child killed by its alarm, say).
inline int wait_reading(pid_t pid, int fd, std::string& out) {
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd fds[2] = {{fd, POLLIN, 0}, {exited, POLLIN, 0}};
    char buf[4096];
    while (exited >= 0 || fds[0].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[0].fd = -1;  // the end of the pipe: the child may still be running
            }
        }
        if (fds[1].revents != 0) break;
    }
    // What it wrote before it ended is in the pipe already: take that, without waiting for others
    // who hold the pipe.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    if (exited >= 0) ::close(exited);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Fills the pipe through its writing end, so that a further write to it waits for a reader.
inline void fill_pipe(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const char page[4096] = {};
    while (::write(fd, page, sizeof page) > 0) {
    }
    while (::write(fd, page, 1) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);  // the child shares the flags
}

// A pseudo-terminal whose reader has stopped (a terminal scrolled back, or held by Ctrl-S): filled
// through its writing side, then `read` bytes taken by its reader, who takes no more. It then has
// less than a page of room, or none, and poll says it has room while it has any: a blocking write
// of more than that waits for the reader for ever.
struct StoppedTerminal {
    explicit StoppedTerminal(std::size_t read) {
        reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64];
        if (reader < 0 || ::grantpt(reader) != 0 || ::unlockpt(reader) != 0 ||
            ::ptsname_r(reader, name, sizeof name) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        writer = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        // Filled through a description of its own: the writer's stays blocking, as a program's
        // standard error would be.
        const int filling = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const char page[4096] = {};
        while (::write(filling, page, sizeof page) > 0) {
        }
        while (::write(filling, page, 1) > 0) {
        }
        ::close(filling);
        for (std::size_t taken = 0; taken < read;) {
            char bytes[4096];
            const ssize_t n = ::read(reader, bytes, std::min(sizeof bytes, read - taken));
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
        }
        // What was taken makes room a moment later: the write to come finds it. The terminal does
        // not wake a poll for a little room (one in forty or so slept until its timeout), so the
        // room is looked for again every few milliseconds.
        pollfd room{writer, POLLOUT, 0};
        int ready = 0;
        const auto guard = std::chrono::steady_clock::now() + kWaitGuard;
        while (read > 0 && ready != 1 && std::chrono::steady_clock::now() < guard) {
            ready = ::poll(&room, 1, 5);
            if (ready < 0 && errno != EINTR) break;
        }
        if (read > 0 && ready != 1) ADD_FAILURE() << "no room made: " << ready;
    }
    ~StoppedTerminal() {
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
    }
    StoppedTerminal(const StoppedTerminal&) = delete;
    StoppedTerminal& operator=(const StoppedTerminal&) = delete;

    // Reads what is there, without waiting: a write held by the terminal goes on.
    void take_what_is_there() const {
        char bytes[4096];
        pollfd there{reader, POLLIN, 0};
        while (::poll(&there, 1, 0) == 1 && ::read(reader, bytes, sizeof bytes) > 0) {
        }
    }

    int reader = -1;  // the terminal's side
    int writer = -1;  // the program's side
};

enum class ChildStandardError {
    Captured,
    // A pipe full from the start that nobody reads (a supervisor that stopped reading, say): a
    // write to it waits for ever.
    FullAndUnread,
    // A terminal whose reader stopped once it had taken 100 bytes (see StoppedTerminal).
    StoppedTerminal,
};

// Runs the body in a child process with standard error captured (or as asked); the body must not
// return (a return ends the child with status 99). A child that hangs is ended by an alarm after
// kHangGuard, which the status shows. The child starts without files of an earlier process with
// its id.
//
// A fork of this threaded process could inherit a lock some other thread held, for ever: the
// child is this test program run again for the current test alone, with kChildVariable set to
// the name, where this call runs the body instead. Until it gets there the child goes through
// the test again, so the name tells the calls of one test apart, and what the body needs must
// come about the same way in both processes.
inline Child run_child(std::string_view name, const std::function<void()>& body,
                       ChildStandardError err = ChildStandardError::Captured) {
    Child c;
    if (child_of_another_call(name, body)) {
        c.skipped = true;
        return c;
    }
    if (err == ChildStandardError::StoppedTerminal) {
        const StoppedTerminal terminal(100);
        c.pid = exec_child(name, {}, terminal.writer);
        while (c.pid >= 0 && ::waitpid(c.pid, &c.status, 0) < 0 && errno == EINTR) {
        }
        return c;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return c;
    const bool unread = err == ChildStandardError::FullAndUnread;
    if (unread) fill_pipe(fds[1]);
    c.pid = exec_child(name, {}, fds[1]);
    ::close(fds[1]);
    if (c.pid >= 0 && unread) {
        while (::waitpid(c.pid, &c.status, 0) < 0 && errno == EINTR) {
        }
    } else if (c.pid >= 0) {
        c.status = wait_reading(c.pid, fds[0], c.err);
    }
    ::close(fds[0]);
    return c;
}

// As run_child, but returns once the child has started, its standard error left this process's,
// for the caller to wait for or to end; the variables ("NAME=value") are set in the child, for
// what of this process the body needs (a folder of this process's test, say).
inline Child start_child(std::string_view name, const std::function<void()>& body,
                         const std::vector<std::string>& variables) {
    Child c;
    if (child_of_another_call(name, body)) {
        c.skipped = true;
        return c;
    }
    c.pid = exec_child(name, variables);
    return c;
}

// How many lines ending in "<message> 0", "<message> 1" and so on the text holds, in that order,
// from the first: a line of the message missing, doubled or cut short ends the count.
inline int lines_in_order(const std::string& text, std::string_view message) {
    const std::string marker = fmt::format(": {} ", message);
    int next = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.rfind(marker);
        if (at == std::string::npos) continue;
        if (line.substr(at + marker.size()) != std::to_string(next)) break;
        ++next;
    }
    return next;
}

// Removes every file and folder a child left under its process id in /tmp.
inline void remove_child_files(const Child& c) {
    auto prefix = fmt::format("tavro.{}.", c.pid);
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().starts_with(prefix))
            std::filesystem::remove_all(entry.path());
    }
}

}  // namespace tavro::testing
