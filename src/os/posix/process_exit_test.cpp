#include "posix/process_exit.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "log/log.h"
#include "log/writer.h"
#include "testing/common/child_process.h"
#include "testing/common/hang_guard.h"
#include "testing/common/thread_state.h"
#include "testing/log/crash_fixtures.h"

namespace tavro::posix {
namespace {
constexpr std::string_view kLogTarget = "tavro::posix::test";

using log::NonBlockingWriter;
using tavro::testing::lines_in_order;
using tavro::testing::read_file;
using tavro::testing::remove_child_files;
using tavro::testing::run_child;

pid_t this_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits, in a child, until it is so (a guard against a hang aside).
template <class Done>
void wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The thread that exits: once it waits for good, it has left the end of the process to a failure.
std::atomic<pid_t> g_exiting{0};
bool exit_left_the_end() { return tavro::testing::in_system_call(g_exiting.load(), SYS_pause); }

// Ended by the fault's signal; under AddressSanitizer, whose handler the crash handler passes the
// fault on to, by its report's end (an abort, or status 1).
bool ended_by_the_fault(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) return true;
#if defined(__SANITIZE_ADDRESS__)
    return WIFSIGNALED(status) ? WTERMSIG(status) == SIGABRT : WEXITSTATUS(status) == 1;
#else
    return false;
#endif
}

// A crash on another thread while an exit flushes the log, the log file's writer thread held as it
// takes its batch: the crash handler waits for that thread, and is held there until the exit's
// flush has given up and the exit has come to its end. The crash ends the process, by its signal,
// with the lines queued in the lanes written (the one in the held thread's hands is lost); an exit
// that ended it would have ended it with status 0, those lines lost.
TEST(ProcessExit, ACrashDuringAnExitEndsTheProcessByItsSignalWithItsLines) {
    constexpr int kLines = 1000;
    using Taking = log::testing::Hold<struct CrashDuringAnExitTaking>;
    auto child = run_child("crash during an exit", [] {
        ::unsetenv("TAVRO_LOG");
        log::init_logging();
        NonBlockingWriter& file = *log::installed_writers_for_test()[0];
        // Held inside the rendering of a deferred line: the thread is in a batch, no write claimed.
        Taking::reset();
        static const std::string taken = "taken\n";
        file.try_defer_own(
            [](const char* bytes, std::size_t size, fmt::memory_buffer& out, std::size_t) {
                Taking::here();
                out.append(bytes, bytes + size);
            },
            taken.size(),
            [](char* to, const void* context) {
                const auto& text = *static_cast<const std::string*>(context);
                std::copy(text.begin(), text.end(), to);
            },
            &taken, nullptr);
        if (!Taking::wait_held()) ::_exit(4);
        for (int i = 0; i < kLines; ++i) TAVRO_INFO("queued line {}", i);
        file.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
            static std::atomic<bool> waited{false};
            if (what == NonBlockingWriter::CrashWait::WriterThread && !waited.exchange(true)) {
                wait_until(&exit_left_the_end);
            }
        });
        g_exiting = this_thread();
        const std::uint64_t switches = tavro::testing::voluntary_switches(g_exiting);
        std::thread([switches] {
            // Once the exit waits inside its flush.
            wait_until([&] { return tavro::testing::voluntary_switches(g_exiting) > switches; });
            *reinterpret_cast<volatile int*>(std::uintptr_t{16}) = 1;
        }).detach();
        flush_and_exit(0);
    });
    if (child.skipped) return;
    const std::string file = read_file(child.stem() + ".log");
    remove_child_files(child);
    EXPECT_TRUE(ended_by_the_fault(child.status)) << child.status << child.err;
    EXPECT_EQ(lines_in_order(file, "queued line"), kLines);
}

// A failed check on another thread whose report is under way (here held until the exit has come
// to its end) when an exit's flush returns: the process ends by the check's abort, its lines
// written out, not with the exit's status.
TEST(ProcessExit, AFailedCheckWhoseReportIsUnderWayEndsTheProcessByAbort) {
    static std::atomic<bool> reporting{false};
    static FatalReporter next = nullptr;
    auto child = run_child("failed check during an exit", [] {
        ::unsetenv("TAVRO_LOG");
        log::init_logging();
        next = fatal_reporter();
        set_fatal_reporter([](const FatalInfo& info) {
            reporting = true;
            wait_until(&exit_left_the_end);
            next(info);
        });
        TAVRO_INFO("the line before the failed check");
        g_exiting = this_thread();
        std::thread([] { fatal("a failed check"); }).detach();
        wait_until([] { return reporting.load(); });
        flush_and_exit(0);
    });
    if (child.skipped) return;
    const std::string file = read_file(child.stem() + ".log");
    remove_child_files(child);
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status << child.err;
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    EXPECT_NE(file.find("tavro::posix::test: the line before the failed check\n"),
              std::string::npos)
        << file;
}

}  // namespace
}  // namespace tavro::posix
