#pragma once

// Test support: running code in a child process with its standard error captured, and reading the
// files such a child leaves behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
    for (const char* suffix : {".log", ".log.1", ".panic.log"}) {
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

// Starts the current test again, alone, in a child process with kChildVariable set to the name and
// the given "NAME=value" variables added; its standard output goes nowhere and its standard error
// to err_fd (or stays this process's). It has 60 s before an alarm ends it. Returns its id, or -1.
inline pid_t exec_child(std::string_view name, const std::vector<std::string>& variables,
                        int err_fd = -1) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return -1;
    std::vector<std::string> args{
        "/proc/self/exe",
        fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name())};
    std::vector<std::string> env{fmt::format("{}={}", kChildVariable, name)};
    env.insert(env.end(), variables.begin(), variables.end());
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto key = entry.substr(0, entry.find('='));
        // The child runs its one test, wherever the shards would put it.
        if (key != kChildVariable && key != "GTEST_SHARD_INDEX" && key != "GTEST_TOTAL_SHARDS")
            env.emplace_back(entry);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until the program is replaced. The test framework's own
        // output goes nowhere: given a descriptor, standard error is the body's alone.
        ::dup2(null, STDOUT_FILENO);
        if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
        ::alarm(60);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(null);
    return pid;
}

// Runs the body in a child process with standard error captured; the body must not return (a
// return ends the child with status 99). A child that hangs is ended by an alarm, which the
// status shows. The child starts without files of an earlier process with its id.
//
// A fork of this threaded process could inherit a lock some other thread held, for ever: the
// child is this test program run again for the current test alone, with kChildVariable set to
// the name, where this call runs the body instead. Until it gets there the child goes through
// the test again, so the name tells the calls of one test apart, and what the body needs must
// come about the same way in both processes.
inline Child run_child(std::string_view name, const std::function<void()>& body) {
    Child c;
    if (child_of_another_call(name, body)) {
        c.skipped = true;
        return c;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return c;
    c.pid = exec_child(name, {}, fds[1]);
    ::close(fds[1]);
    if (c.pid < 0) {
        ::close(fds[0]);
        return c;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        c.err.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(c.pid, &c.status, 0);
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

// Removes every file and folder a child left under its process id in /tmp.
inline void remove_child_files(const Child& c) {
    auto prefix = fmt::format("tavro.{}.", c.pid);
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().starts_with(prefix))
            std::filesystem::remove_all(entry.path());
    }
}

}  // namespace tavro::testing
