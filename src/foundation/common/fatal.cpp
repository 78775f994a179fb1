/*
 * Ends the process when an invariant breaks. fatal() first hands the details to this thread's
 * thrower when one is set. Otherwise it marks a failure, reports through the installed reporter or
 * by a time-bounded write to standard error, and aborts. One process-wide atomic decides, once
 * only, whether a failure or an exit ends the process.
 */
#include "common/fatal.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "common/bounded_write.h"
#include "common/thread_name.h"

namespace tavro {
namespace {
// Atomic so that one thread can install a reporter while another thread reads it in fatal().
std::atomic<FatalReporter> g_reporter{nullptr};
thread_local FatalThrower t_thrower = nullptr;

enum class Ending { Undecided, Failure, Exit };
std::atomic<Ending> g_ending{Ending::Undecided};
static_assert(std::atomic<Ending>::is_always_lock_free);  // read in signal handlers
}  // namespace

void begin_failure() {
    Ending undecided = Ending::Undecided;
    // Only the first decision holds: a failure that begins after an exit was claimed leaves the
    // state at Exit.
    g_ending.compare_exchange_strong(undecided, Ending::Failure);
}

bool claim_exit() {
    Ending undecided = Ending::Undecided;
    // A failed exchange writes the current state into undecided, so a repeated claim_exit after a
    // successful one still returns true, while a failure that has begun returns false.
    return g_ending.compare_exchange_strong(undecided, Ending::Exit) || undecided == Ending::Exit;
}

void set_fatal_reporter(FatalReporter reporter) { g_reporter.store(reporter); }
FatalReporter fatal_reporter() { return g_reporter.load(); }

void print_default_fatal_message(const FatalInfo& info) {
    // No known location: an exception that escaped a thread.
    const std::string text =
        info.location.line() == 0
            ? fmt::format("thread '{}' panicked:\n{}\n", info.thread, info.message)
            : fmt::format("thread '{}' panicked at {}:{}:\n{}\n", info.thread,
                          info.location.file_name(), info.location.line(), info.message);
    // Never a wait for ever on standard error nobody reads: the process must still end.
    write_within(STDERR_FILENO, text, std::chrono::steady_clock::now() + kOutputWait);
}

void fatal(std::string message, std::source_location location) {
    FatalInfo info{std::move(message), location, current_thread_name()};
    if (t_thrower) t_thrower(info);  // throws
    // Marked before the report, so an exit reaching its end while the report is written yields to
    // this failure.
    begin_failure();
    if (auto reporter = g_reporter.load()) {
        reporter(info);
    } else {
        print_default_fatal_message(info);
    }
    // The reporter may return after writing what it can, and abort then ends the process either
    // way.
    std::abort();
}

// Returns the thrower set before, so a caller can restore it when done.
FatalThrower set_thread_fatal_thrower(FatalThrower thrower) {
    return std::exchange(t_thrower, thrower);
}

}  // namespace tavro
