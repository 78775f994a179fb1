// The processes a test starts: waited for by themselves, and gone with the process that started
// them.

#include "testing/common/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavro::testing {
namespace {

// What /proc/<pid>/stat says of a process: its state letter ('S' sleeping, 'Z' ended and not
// reaped, ...; '?' when there is no such process) and when it started (a process that gets the id
// of one that ended starts later).
struct ProcessStat {
    char state = '?';
    unsigned long long started = 0;  // clock ticks after boot
};
ProcessStat stat_of(pid_t pid) {
    const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
    // After the name, which is in parentheses and may hold any character: the state, and the
    // start time 19 fields further on.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    ProcessStat s;
    std::string skipped;
    fields >> s.state;
    for (int i = 0; i < 18; ++i) fields >> skipped;
    if (!(fields >> s.started)) return {};
    return s;
}

// A process that the child leaves behind holding its standard error does not hold up the wait
// for the child.
TEST(ChildProcess, TheWaitEndsWithTheChildNotWithTheHoldersOfItsPipe) {
    auto child = run_child("leaves a process", [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Should this test fail, not left for ever.
            ::alarm(static_cast<unsigned>(kHangGuard.count()));
            for (;;) ::pause();
        }
        // Read while the id surely names it: until this process reaps it, it keeps its id.
        std::fprintf(stderr, "left %d %llu\n", static_cast<int>(pid), stat_of(pid).started);
        ::_exit(0);
    });
    if (child.skipped) return;
    int left = 0;
    unsigned long long started = 0;
    ASSERT_EQ(std::sscanf(child.line_after("left ").c_str(), "%d %llu", &left, &started), 2)
        << child.err;
    // The process left behind, if it is still the one with that id: once it ends and is reaped
    // (when the wait is over too late), its id may name another process, which must be neither
    // judged nor killed in its place. Taken first; the start time then tells whose it is.
    const int left_fd = static_cast<int>(::syscall(SYS_pidfd_open, left, 0));
    const ProcessStat now = stat_of(left);
    const bool same = left_fd >= 0 && now.started == started;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    // Still running and holding the pipe when the wait was over: alive, not a zombie that nobody
    // reaps (which is what a wait for the end of the pipe leaves, once the alarm has ended it).
    EXPECT_TRUE(same) << "process " << left << " is gone";
    EXPECT_THAT(same ? now.state : '?', ::testing::Not(::testing::AnyOf('Z', 'X', '?')));
    if (same) ::syscall(SYS_pidfd_send_signal, left_fd, SIGKILL, nullptr, 0);
    if (left_fd >= 0) ::close(left_fd);
}

// Whether the process ends within the limit (a guard against a hang, not a measure): it need not
// be this process's child. A process that cannot be looked at fails the test.
bool ends_within(pid_t pid, int limit_ms) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return true;  // gone already
        ADD_FAILURE() << "cannot look at process " << pid << ": " << std::strerror(errno);
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, limit_ms)) < 0 && errno == EINTR) {
    }
    if (ready < 0)
        ADD_FAILURE() << "cannot wait for process " << pid << ": " << std::strerror(errno);
    ::close(fd);
    return ready == 1;
}

// What a test's child starts, a program or a fork of its own, dies with the child; so a process a
// test starts never outlives the test program, even one killed before it could end them.
TEST(ChildProcess, WhatAChildStartsDiesWithIt) {
    struct Case {
        const char* name;
        pid_t (*start)();
    };
    const Case cases[] = {
        {"a program",
         [] {
             return spawn({"/bin/sleep", "600"}, environment_with({}));
         }},
        {"a fork",
         [] {
             const pid_t parent = ::getpid();
             const pid_t pid = ::fork();
             if (pid == 0) {
                 die_with_parent(parent);
                 // Should this test fail, not left for ever.
                 ::alarm(static_cast<unsigned>(kHangGuard.count()));
                 for (;;) ::pause();
             }
             return pid;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = run_child(c.name, [&] {
            std::fprintf(stderr, "started %d\n", static_cast<int>(c.start()));
            ::_exit(0);
        });
        if (child.skipped) continue;
        const pid_t started = std::atoi(child.line_after("started ").c_str());
        ASSERT_GT(started, 0) << child.err;
        const bool ended = ends_within(started, kWaitGuardMs);
        if (!ended) ::kill(started, SIGKILL);
        EXPECT_TRUE(ended);
    }
}

}  // namespace
}  // namespace tavro::testing
