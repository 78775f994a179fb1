#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/common/child_process.h"
#include "testing/log/crash_fixtures.h"
#include "common/fatal.h"
#include "common/geometry.h"
#include "log/log.h"

namespace tavro::log {
namespace {
constexpr std::string_view kLogTarget = "tavro::log::test";

namespace fs = std::filesystem;

using tavro::testing::Child;
using tavro::testing::read_file;

// Sets up logging in a child process with the given filter variable, logs, and exits on purpose.
Child run_logging_child(const char* filter) {
    return tavro::testing::run_child(filter ? filter : "(unset)", [filter] {
        if (filter) {
            ::setenv("TAVRO_LOG", filter, 1);
        } else {
            ::unsetenv("TAVRO_LOG");
        }
        init_logging();
        TAVRO_DEBUG("debug line");
        TAVRO_INFO("info line");
        TAVRO_WARN("warn line");
        TAVRO_ERROR("error line");
        flush_writers();
        ::_exit(3);
    });
}

TEST(LoggingSetUp, FileTakesEverythingConsoleFollowsTheFilterAndAnExitFlushesBoth) {
    struct Case {
        const char* filter;
        std::vector<std::string> on_console;
        std::string complaint;  // about an ignored directive
    };
    const Case cases[] = {
        {nullptr, {"error line"}, ""},
        {"", {"error line"}, ""},
        {"warn", {"warn line", "error line"}, ""},
        {"tavro::log=debug", {"debug line", "info line", "warn line", "error line"}, ""},
        {"tavro::actor=trace", {}, ""},
        {"not a directive",
         {"error line"},
         "ignoring invalid log directive 'not a directive' in TAVRO_LOG\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter ? c.filter : "(unset)");
        auto child = run_logging_child(c.filter);
        if (child.skipped) continue;
        auto path = fmt::format("/tmp/tavro.{}.log", child.pid);
        ASSERT_TRUE(WIFEXITED(child.status)) << child.err;
        EXPECT_EQ(WEXITSTATUS(child.status), 3);

        auto file = read_file(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        fs::remove(path);
        for (const char* line :
             {"DEBUG tavro::log::test: debug line\n", " INFO tavro::log::test: info line\n",
              " WARN tavro::log::test: warn line\n", "ERROR tavro::log::test: error line\n"}) {
            EXPECT_NE(file.find(line), std::string::npos) << line << file;
        }

        std::string console = child.err;
        if (!c.complaint.empty()) {
            ASSERT_TRUE(console.starts_with(c.complaint)) << console;
            console = console.substr(c.complaint.size());
        }
        std::vector<std::string> shown;
        std::istringstream lines(console);
        for (std::string line; std::getline(lines, line);) {
            auto at = line.find("tavro::log::test: ");
            ASSERT_NE(at, std::string::npos) << line;
            shown.push_back(line.substr(at + 18));
        }
        EXPECT_EQ(shown, c.on_console);
    }
}

TEST(LoggingSetUp, ASecondSetUpIsAFatalErrorThatStillFlushesWhatWasLogged) {
    // The failed check of a second set-up still writes out what the first one's writers hold.
    constexpr int kLines = 20'000;
    auto child = tavro::testing::run_child("second set-up", [] {
        ::unsetenv("TAVRO_LOG");
        init_logging();
        for (int i = 0; i < kLines; ++i) TAVRO_INFO("queued line {}", i);
        init_logging();
    });
    auto path = fmt::format("/tmp/tavro.{}.log", child.pid);
    auto file = read_file(path);
    fs::remove(path);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_NE(child.err.find("failed to set global default subscriber"), std::string::npos)
        << child.err;
    EXPECT_NE(file.find(fmt::format("queued line {}\n", kLines - 1)), std::string::npos);
}

// With standard error nobody reads, a failed check still ends the process, by abort, and the log
// file still gets every line logged before it. A full pipe (a supervisor that stopped reading):
// the console's writer thread, left inside a write that never ends, is not waited for, and neither
// is the default message. A terminal whose reader stopped after taking a little: the console's
// lines, left queued (its writer thread held where it waits for them), are written out into the
// little room there is, and no more, within their bound.
TEST(LoggingSetUp, AFailedCheckEndsWithItsLinesWhenNobodyReadsStandardError) {
    constexpr int kLines = 20'000;
    for (const auto& c : tavro::log::testing::kUnreadStandardErrors) {
        SCOPED_TRACE(c.name);
        auto child = tavro::testing::run_child(
            c.name,
            [&c] {
                ::setenv("TAVRO_LOG", "info", 1);  // the console takes the lines too
                init_logging();
                if (c.console_writer_held &&
                    !testing::hold_writer_thread_at_rest("log-console-writer")) {
                    ::_exit(4);
                }
                for (int i = 0; i < kLines; ++i) TAVRO_INFO("queued line {}", i);
                fatal("a failed check");
            },
            c.err);
        if (child.skipped) continue;
        const std::string file = read_file(child.stem() + ".log");
        tavro::testing::remove_child_files(child);
        ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
        EXPECT_EQ(WTERMSIG(child.status), SIGABRT)
            << (WTERMSIG(child.status) == SIGALRM ? "still running when its alarm came" : "");
        EXPECT_EQ(tavro::testing::lines_in_order(file, "queued line"), kLines);
    }
}

// A fatal-error hook installed before logging was may log: its line is written out with the rest,
// and the failed check still ends by abort. From the writing out on, a thread that logs waits for
// the process to end; the failing thread, logging then, would wait for ever.
TEST(LoggingSetUp, AFailedCheckKeepsTheLinesOfAHookInstalledBeforeLogging) {
    auto child = tavro::testing::run_child("hook that logs", [] {
        ::unsetenv("TAVRO_LOG");
        set_fatal_reporter([](const FatalInfo& info) {
            TAVRO_ERROR("the hook saw: {}", info.message);
            print_default_fatal_message(info);
        });
        init_logging();
        TAVRO_INFO("a line before the failed check");
        fatal("a failed check");
    });
    if (child.skipped) return;
    const std::string file = read_file(child.stem() + ".log");
    tavro::testing::remove_child_files(child);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT)
        << (WTERMSIG(child.status) == SIGALRM ? "still running when its alarm came" : "");
    EXPECT_NE(file.find("tavro::log::test: a line before the failed check\n"), std::string::npos);
    EXPECT_NE(file.find("tavro::log::test: the hook saw: a failed check\n"), std::string::npos)
        << file;
}

// However the process crashes, every line logged before the crash reaches the file: what the
// writers hold is written out before the signal takes its course. Lines left to the file's writer
// thread to write out included.
TEST(LoggingSetUp, LinesLoggedJustBeforeACrashReachTheFile) {
    constexpr int kLines = 3'000;  // per thread
    struct Way {
        const char* name;
        int signal;
        void (*crash)();
    };
    const Way ways[] = {
        {"segmentation fault", SIGSEGV,
         [] { *reinterpret_cast<volatile int*>(std::uintptr_t{16}) = 1; }},
        {"bus error", SIGBUS,
         [] {
             // Past the end of an empty file mapped in.
             std::FILE* file = std::tmpfile();
             auto* at = static_cast<volatile char*>(
                 ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, ::fileno(file), 0));
             if (at != MAP_FAILED) at[0] = 1;
         }},
        {"illegal instruction", SIGILL, [] { __builtin_trap(); }},
        {"floating-point trap", SIGFPE, [] { ::raise(SIGFPE); }},
        {"abort", SIGABRT, [] { std::abort(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        auto child = tavro::testing::run_child(way.name, [&way] {
            ::unsetenv("TAVRO_LOG");
            init_logging();
            auto log_lines = [](int thread) {
                const CGRect frame{{1, 2}, {3, 4}};
                for (int i = 0; i < kLines; ++i) {
                    TAVRO_INFO("thread {} line {}", thread, i);
                    if (i % 100 == 0) TAVRO_TRACE(field_refs(field_ref("frame", frame)), "Frame");
                }
            };
            std::thread other(log_lines, 1);
            log_lines(0);
            other.join();
            way.crash();
        });
        if (child.skipped) continue;
        auto path = fmt::format("/tmp/tavro.{}.log", child.pid);
        auto file = read_file(path);
        fs::remove(path);
        // A sanitizer's handler, chained to, reports the fault and exits, or aborts where it is
        // told to abort on an error.
        EXPECT_TRUE(WIFSIGNALED(child.status)
                        ? WTERMSIG(child.status) == way.signal || WTERMSIG(child.status) == SIGABRT
                        : WEXITSTATUS(child.status) != 99)
            << child.status << child.err;
        // The messages, in order of the file, by thread.
        std::array<int, 2> next{0, 0};
        std::size_t frames = 0;
        std::istringstream lines(file);
        for (std::string line; std::getline(lines, line);) {
            int thread = 0, i = 0;
            const auto at = line.find(": thread ");
            if (at != std::string::npos &&
                std::sscanf(line.c_str() + at, ": thread %d line %d", &thread, &i) == 2) {
                ASSERT_TRUE(thread == 0 || thread == 1) << line;
                EXPECT_EQ(i, next[thread]) << line;
                next[thread] = i + 1;
            }
            if (line.ends_with("Frame frame=CGRect { origin: CGPoint { x: 1.0, y: 2.0 }, size: "
                               "CGSize { width: 3.0, height: 4.0 } }")) {
                ++frames;
            }
        }
        EXPECT_EQ(next[0], kLines);
        EXPECT_EQ(next[1], kLines);
        EXPECT_EQ(frames, 2u * kLines / 100);
    }
}

}  // namespace
}  // namespace tavro::log
