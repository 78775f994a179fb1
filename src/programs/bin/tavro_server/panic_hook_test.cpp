/*
 * Each test runs a failing child process through run_child, with the report hook installed in it.
 * It then reads the files named after the child's stem, removes them, and checks four things: the
 * child ended by SIGABRT, the report's path, mode and text, the order of lines on standard error,
 * and the log file. A case whose child is marked skipped gets no checks. The child's standard
 * error is the only way it passes facts back: the log path, the failing thread's id and the
 * report's path.
 */
#include "bin/tavro_server/panic_hook.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "testing/common/child_process.h"
#include "testing/log/crash_fixtures.h"
#include "common/thread_name.h"
#include "log/log.h"

namespace tavro::tavro_server {
namespace {
// The log lines the checks look for, in the file and on the console, carry this target as their
// prefix.
constexpr std::string_view kLogTarget = "tavro::tavro_server::test";

namespace fs = std::filesystem;

using tavro::testing::Child;
using tavro::testing::read_file;
using tavro::testing::remove_child_files;
using tavro::testing::run_child;

// The backtrace part of a report: at least a few numbered frames, one of them the failing call.
void expect_backtrace(const std::string& backtrace, std::string_view failing_function) {
    // Counts the lines that begin with a frame number and "# "; the optional leading space lets a
    // padded one-digit number count as well as a two-digit one.
    std::istringstream lines(backtrace);
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, std::regex(R"(^ ?\d+# )"))) ++frames;
    }
    EXPECT_GE(frames, 3) << backtrace;
    EXPECT_NE(backtrace.find(failing_function), std::string::npos) << backtrace;
}

// Four cases of fatal() on a thread: nothing planted, an earlier report at the report's name,
// symlinks at both the log's and the report's names, and a second thread logging all the while.
TEST(PanicReport, BrokenInvariantWritesTheReportFlushesTheLogsAndAborts) {
    // What the child puts at the report's and the log's names before it fails.
    enum class Planted { Nothing, EarlierReport, Symlinks };
    struct Case {
        const char* name;
        Planted planted;
        const char* thread_name;  // null: the failing thread has no name
        bool another_thread_logging = false;
    };
    const Case cases[] = {
        {"fresh files, thread named reactor", Planted::Nothing, "reactor"},
        {"an earlier report of the same process id, unnamed thread", Planted::EarlierReport,
         nullptr},
        {"symlinks planted at both names", Planted::Symlinks, "reactor"},
        {"another thread logging all the while", Planted::Nothing, "reactor", true},
    };
    // The exact text an earlier failure with the same process id would have left; the
    // EarlierReport case expects it unchanged at the start of the new report.
    const std::string earlier =
        "thread 'main' ThreadId(1) panicked at old.cpp:1:\nearlier\nstack backtrace:\n\n";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken in the test's scope and passed to fatal(), so the expected header can name this
        // very file and line.
        const auto failure_site = std::source_location::current();

        auto child = run_child(c.name, [&] {
            // The victims sit under the child's id, where the test finds them.
            auto stem = fmt::format("/tmp/tavro.{}", ::getpid());
            // The files the planted symlinks point at; their contents are compared afterwards to
            // show nothing was written through a link.
            const std::string log_victim = stem + ".log-victim",
                              report_victim = stem + ".report-victim";
            std::ofstream(log_victim) << "keep me\n";
            std::ofstream(report_victim) << "keep me too\n";
            if (c.planted == Planted::Symlinks) {
                fs::create_symlink(log_victim, stem + ".log");
                fs::create_symlink(report_victim, stem + ".panic.log");
            } else if (c.planted == Planted::EarlierReport) {
                std::ofstream(stem + ".panic.log") << earlier;
                // Gives the planted report the owner-only mode that the report is checked for
                // below.
                fs::permissions(stem + ".panic.log",
                                fs::perms::owner_read | fs::perms::owner_write);
            }
            ::unsetenv("TAVRO_LOG");
            // Room for all the busy thread may log: a loaded machine gave it time to fill the
            // default size before the failure was reported, and the early lines were rotated away.
            ::setenv("TAVRO_LOG_MAX_BYTES", "134217728", 1);
            // Logging first, then the hook, so that the hook installed before the report is the
            // log's flush.
            log::init_logging();
            install_panic_hook();
            TAVRO_INFO("info queued before the failure");
            TAVRO_ERROR("error queued before the failure");
            // The parent reads the log from the path printed here.
            std::fprintf(stderr, "log file: %s\n", log::log_file_path().c_str());
            // The failing thread starts only after the busy thread has logged at least once, so
            // the failure meets a log still being written.
            std::atomic<bool> logging{false};
            if (c.another_thread_logging) {
                std::thread([&logging] {
                    for (int i = 0; i < 1'000'000; ++i) {  // under 100 MB
                        TAVRO_INFO("busy {}", i);
                        logging = true;
                        std::this_thread::yield();
                    }
                }).detach();
                while (!logging) std::this_thread::yield();
            }
            // A thread of its own, named only when the case gives a name; its id is printed so the
            // parent can predict the report's header.
            std::thread([&] {
                if (c.thread_name) set_current_thread_name(c.thread_name);
                std::fprintf(stderr, "failing thread: ThreadId(%llu)\n",
                             static_cast<unsigned long long>(current_thread_id()));
                fatal("window index out of range", failure_site);
            }).join();
        });
        if (child.skipped) continue;
        const std::string stem = child.stem();
        const std::string log_victim = read_file(stem + ".log-victim"),
                          report_victim = read_file(stem + ".report-victim");
        // Each of these is the rest of the child's standard-error line after the given prefix.
        const std::string report_path = child.line_after("wrote panic info to ");
        const std::string log_path = child.line_after("log file: ");
        const std::string thread_id = child.line_after("failing thread: ");
        std::string report = read_file(report_path);
        std::string log_text = read_file(log_path);
        // lstat, not stat, so that a symlink left at the report's path would fail the regular-file
        // check.
        struct stat report_stat {};
        int stat_result = ::lstat(report_path.c_str(), &report_stat);
        // Everything needed from the files is read before they are removed.
        remove_child_files(child);

        ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
        EXPECT_EQ(WTERMSIG(child.status), SIGABRT) << child.err;

        // Where the report went.
        if (c.planted == Planted::Symlinks) {
            EXPECT_EQ(log_victim, "keep me\n");
            EXPECT_EQ(report_victim, "keep me too\n");
            // With symlinks planted, both the log and the report must go elsewhere: the report to
            // a name with six word characters between the stem and ".panic.log".
            EXPECT_NE(log_path, stem + ".log");
            EXPECT_TRUE(std::regex_match(report_path, std::regex(stem + R"(\.\w{6}\.panic\.log)")))
                << report_path;
        } else {
            EXPECT_EQ(report_path, stem + ".panic.log");
        }
        ASSERT_EQ(stat_result, 0) << report_path;
        EXPECT_TRUE(S_ISREG(report_stat.st_mode));
        // Only the owner may read or write the report, whichever case made it.
        EXPECT_EQ(report_stat.st_mode & 0777, 0600u);

        // The report: an earlier one kept, then the header, the message and a backtrace.
        std::string expected_before;
        if (c.planted == Planted::EarlierReport) expected_before = earlier;
        // A named thread appears as its quoted name before the ThreadId the child printed; an
        // unnamed one as the ThreadId alone.
        const std::string thread =
            c.thread_name ? fmt::format("'{}' {}", c.thread_name, thread_id) : thread_id;
        const std::string header = fmt::format(
            "thread {} panicked at {}:{}:\nwindow index out of range\nstack backtrace:\n", thread,
            failure_site.file_name(), failure_site.line());
        ASSERT_TRUE(report.starts_with(expected_before + header)) << report;
        const std::string backtrace = report.substr(expected_before.size() + header.size());
        EXPECT_TRUE(backtrace.ends_with("\n\n"))
            << "the report ends with a line break after the backtrace";
        // The call to fatal() must be among the frames.
        expect_backtrace(backtrace, "tavro::fatal");

        // The console: the report's line first, then the default message; the log writers were
        // flushed (the file holds every level, the console the error).
        const std::string default_message =
            fmt::format("thread '{}' panicked at {}:{}:\nwindow index out of range\n",
                        c.thread_name ? c.thread_name : "<unnamed>", failure_site.file_name(),
                        failure_site.line());
        auto wrote_at = child.err.find("wrote panic info to " + report_path + "\n");
        auto default_at = child.err.find(default_message);
        ASSERT_NE(wrote_at, std::string::npos) << child.err;
        ASSERT_NE(default_at, std::string::npos) << child.err;
        // The report's own line reaches the console before the default message from the hook it
        // hands over to.
        EXPECT_LT(wrote_at, default_at);
        // The error logged before the failure reached the console, so the console writer was
        // flushed too.
        EXPECT_NE(child.err.find("tavro::tavro_server::test: error queued before the failure"),
                  std::string::npos)
            << child.err;
        EXPECT_NE(log_text.find("tavro::tavro_server::test: info queued before the failure\n"),
                  std::string::npos)
            << log_text;
        EXPECT_NE(log_text.find("tavro::tavro_server::test: error queued before the failure\n"),
                  std::string::npos)
            << log_text;
        // The busy thread's first line survives only because the raised size limit kept it from
        // being rotated away.
        if (c.another_thread_logging) {
            EXPECT_NE(log_text.find("tavro::tavro_server::test: busy 0\n"), std::string::npos);
        }
    }
}

// With standard error nobody reads (a full pipe; a terminal that stopped reading after taking a
// little, the console's lines left queued for the failure to write out), a failed check still ends
// the process, by abort, with its report in the file and every line logged before it in the log:
// no line on standard error, the report's own included, waits for a reader for ever.
TEST(PanicReport, AFailedCheckWithStandardErrorNobodyReadsEndsWithTheReportAndTheLines) {
    // Many lines are queued just before the failure; every one must reach the log file, in order.
    constexpr int kLines = 20'000;
    // Each case sets up a standard error that is never read, and may also hold the console writer
    // at rest.
    for (const auto& c : tavro::log::testing::kUnreadStandardErrors) {
        SCOPED_TRACE(c.name);
        const auto failure_site = std::source_location::current();
        auto child = tavro::testing::run_child(
            c.name,
            [&] {
                ::setenv("TAVRO_LOG", "info", 1);  // the console takes the lines too
                log::init_logging();
                install_panic_hook();
                // If the writer cannot be held, the child exits normally with status 4, and the
                // check that it was signalled fails.
                if (c.console_writer_held &&
                    !log::testing::hold_writer_thread_at_rest("log-console-writer")) {
                    ::_exit(4);
                }
                for (int i = 0; i < kLines; ++i) TAVRO_INFO("queued line {}", i);
                fatal("a failed check", failure_site);
            },
            c.err);
        if (child.skipped) continue;
        // No names are planted here, so the report and log sit at the stem's plain names.
        const std::string report = read_file(child.stem() + ".panic.log");
        const std::string log_text = read_file(child.stem() + ".log");
        remove_child_files(child);
        ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
        // A SIGALRM means the child was still stuck when its alarm came, not that it aborted.
        EXPECT_EQ(WTERMSIG(child.status), SIGABRT)
            << (WTERMSIG(child.status) == SIGALRM ? "still running when its alarm came" : "");
        EXPECT_TRUE(report.starts_with("thread ")) << report;
        EXPECT_NE(report.find(fmt::format(" panicked at {}:{}:\na failed check\nstack backtrace:\n",
                                          failure_site.file_name(), failure_site.line())),
                  std::string::npos)
            << report;
        // The count must equal kLines: none of the queued lines is lost or out of order.
        EXPECT_EQ(tavro::testing::lines_in_order(log_text, "queued line"), kLines);
    }
}

// An exception escaping a std::thread goes through on_terminate; one with a standard exception's
// text keeps it, and a thrown int gets "Unknown error".
TEST(PanicReport, ExceptionEscapingAThreadIsReportedWithItsTextOrAsAnUnknownError) {
    struct Case {
        const char* name;
        std::function<void()> throw_it;
        std::string message;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("queue closed twice"); },
         "queue closed twice"},
        {"a value without text", [] { throw 42; }, "Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = run_child(c.name, [&] {
            // Logging is not set up, so the hook handed over to prints the default message and no
            // log is flushed.
            install_panic_hook();
            // On a thread of its own: the test framework would catch it on this one.
            std::thread([&] {
                std::fprintf(stderr, "failing thread: ThreadId(%llu)\n",
                             static_cast<unsigned long long>(current_thread_id()));
                c.throw_it();
            }).join();
        });
        if (child.skipped) continue;
        const std::string path = child.stem() + ".panic.log";
        const std::string report = read_file(path);
        const std::string thread_id = child.line_after("failing thread: ");
        remove_child_files(child);

        ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
        EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
        // Without logging set up the default message follows the report's line.
        EXPECT_NE(
            child.err.find(fmt::format("wrote panic info to {}\nthread '<unnamed>' panicked:\n{}\n",
                                       path, c.message)),
            std::string::npos)
            << child.err;
        // The report's header too has no location, and it names the thread by the id printed in
        // the child.
        const std::string header =
            fmt::format("thread {} panicked:\n{}\nstack backtrace:\n", thread_id, c.message);
        ASSERT_TRUE(report.starts_with(header)) << report;
        // The backtrace must contain the terminate handler's frame.
        expect_backtrace(report.substr(header.size()), "on_terminate");
    }
}

}  // namespace
}  // namespace tavro::tavro_server
