#pragma once

// Broken invariants (a stale key, an impossible state inside our own code) end the process through
// one function. A reporter installed at start-up writes the fatal-error report first; a thread may
// have the call throw instead, as tests do to see it as an exception.

#include <source_location>
#include <string>

#include <fmt/format.h>

namespace tavro {

struct FatalInfo {
    std::string message;
    std::source_location location;
    std::string thread;
};

[[noreturn]] void fatal(std::string message,
                        std::source_location location = std::source_location::current());

// Called with the details of a fatal error before the process aborts. It must not return into
// the failing code: it writes what it can and returns, after which the process aborts.
using FatalReporter = void (*)(const FatalInfo&);
void set_fatal_reporter(FatalReporter reporter);
// The reporter installed now (null when none), so a new one can call it after its own work.
FatalReporter fatal_reporter();
// The message printed when no reporter is installed: "thread '<name>' panicked at <file>:<line>:"
// and the message, on standard error, waiting for room there no longer than kOutputWait
// (common/bounded_write.h: nobody may be reading it).
void print_default_fatal_message(const FatalInfo& info);

// How the process ends is decided once. A failure (a failed check, an exception that escaped, a
// fatal signal) marks its start, and its report, the log written out and its signal then run their
// course: an exit that comes to its end meanwhile leaves the end to them. Async-signal-safe.
void begin_failure();
// For an exit, right before it ends the process: true when it may, and from then on a failure
// that begins does not hold it back; false when a failure has begun, which is to end it.
bool claim_exit();

// Per thread: while one is set, fatal() on this thread hands the details to it instead of reporting
// them, and it throws, so that the caller unwinds rather than the process ending (tests check the
// invariants of our code this way). Returns the one set before (null when none).
using FatalThrower = void (*)(const FatalInfo&);
FatalThrower set_thread_fatal_thrower(FatalThrower thrower);

}  // namespace tavro

// Checks an invariant of our own code; the message is formatted only on failure.
#define TAVRO_CHECK(cond, ...)                          \
    do {                                                \
        if (!(cond)) [[unlikely]] {                     \
            ::tavro::fatal(::fmt::format(__VA_ARGS__)); \
        }                                               \
    } while (false)
