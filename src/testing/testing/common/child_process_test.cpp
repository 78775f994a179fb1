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
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavro::testing {
namespace {

// The state letter of a process (/proc/<pid>/stat: 'S' sleeping, 'Z' ended and not reaped, ...),
// or '?' when there is no such process.
char state_of(pid_t pid) {
    const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
    // After the name, which is in parentheses and may hold any character.
    const auto name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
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
        std::fprintf(stderr, "left %d\n", static_cast<int>(pid));
        ::_exit(0);
    });
    if (child.skipped) return;
    const pid_t left = std::atoi(child.line_after("left ").c_str());
    ASSERT_GT(left, 0) << child.err;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    // Still running and holding the pipe when the wait was over: alive, not a zombie that nobody
    // reaps (which is what a wait for the end of the pipe leaves, once the alarm has ended it).
    EXPECT_THAT(state_of(left), ::testing::Not(::testing::AnyOf('Z', 'X', '?')));
    ::kill(left, SIGKILL);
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
