#include "posix/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/common/hang_guard.h"

namespace tavro::posix::process {
namespace {

TEST(Process, CapturesBothStreamsAndExitStatus) {
    auto out = run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->stdout_bytes, "out\n");
    EXPECT_EQ(out->stderr_bytes, "err\n");
    EXPECT_EQ(out->status, (ExitStatus{ExitStatus::Kind::Exited, 3}));
    EXPECT_EQ(out->status.to_string(), "exit status: 3");
    EXPECT_FALSE(out->status.success());
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    auto out = run({"/usr/bin/printf", "%s|", "a b", "$(echo x)", "*", ";true"});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->stdout_bytes, "a b|$(echo x)|*|;true|");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotBlock) {
    // Well past the pipe buffers, interleaved, so that reading one stream to its end first would
    // leave the child blocked on the other.
    auto out = run({"/bin/sh", "-c",
                    "i=0; while [ $i -lt 2000 ]; do "
                    "printf '%0100d\\n' $i; printf '%0100d\\n' $i >&2; i=$((i+1)); done"});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->stdout_bytes.size(), 2000u * 101);
    EXPECT_EQ(out->stderr_bytes.size(), 2000u * 101);
}

TEST(Process, InputIsEmptyAndSignalsAreReported) {
    auto cat = run({"/bin/cat"});
    ASSERT_TRUE(cat.has_value());
    EXPECT_EQ(cat->stdout_bytes, "");
    EXPECT_TRUE(cat->status.success());

    auto killed = run({"/bin/sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->status, (ExitStatus{ExitStatus::Kind::Signaled, 9}));
    EXPECT_EQ(killed->status.to_string(), "signal: 9");
    EXPECT_EQ(killed->status.code(), std::nullopt);
}

TEST(Process, ProgramsAreNotLookedUpInPath) {
    auto out = run({"sh", "-c", "true"});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "No such file or directory");

    auto missing = run({"/nonexistent/program"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Process, AChildPastItsTimeLimitIsKilled) {
    auto start = std::chrono::steady_clock::now();
    // The grandchild keeps the pipes open; the wait does not depend on it. It ends once the pipes
    // are closed, with the test. The child itself would end long after the guard below.
    auto out = run({"/bin/sh", "-c",
                    fmt::format("echo started; (while echo; do sleep 0.1; done) & exec sleep {}",
                                2 * tavro::testing::kWaitGuard.count())},
                   std::chrono::milliseconds(300));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->status, (ExitStatus{ExitStatus::Kind::Signaled, 9}));
    // A guard against a wait for the child's own end, not a measure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, tavro::testing::kWaitGuard);
    auto quick = run({"/bin/sh", "-c", "echo done"}, tavro::testing::kWaitGuard);
    ASSERT_TRUE(quick.has_value());
    EXPECT_FALSE(quick->timed_out);
    EXPECT_EQ(quick->stdout_bytes, "done\n");
}

TEST(Process, ADetachedChildWritesToTheGivenFileAndInheritsNoOtherDescriptor) {
    char path[] = "/tmp/tavro-spawn-XXXXXX";
    int fd = ::mkstemp(path);  // not close-on-exec
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 100), 100);  // neither is this one
    auto pid = spawn_detached(
        {"/bin/sh", "-c",
         "read x; echo \"in=$x\"; [ -e /proc/$$/fd/100 ] && echo leaked; echo err >&2"},
        fd);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ::close(100);
    std::string content(4096, '\0');
    content.resize(static_cast<size_t>(::pread(fd, content.data(), content.size(), 0)));
    ::close(fd);
    ::unlink(path);
    EXPECT_EQ(content, "in=\nerr\n");
    EXPECT_FALSE(spawn_detached({"/nonexistent/tool"}, 1).has_value());
}

}  // namespace
}  // namespace tavro::posix::process
