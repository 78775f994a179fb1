#pragma once

// Broken invariants (a stale key, an impossible state inside our own code) end the process through
// one function. A reporter installed at start-up writes the fatal-error report first; tests trap
// the call instead and see it as an exception.

#include <source_location>
#include <stdexcept>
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
// and the message, on standard error.
void print_default_fatal_message(const FatalInfo& info);

namespace testing {

struct FatalError : std::runtime_error {
    explicit FatalError(FatalInfo info) : std::runtime_error(info.message), info(std::move(info)) {}
    FatalInfo info;
};

// While alive, fatal() on this thread throws FatalError instead of ending the process.
class FatalTrap {
public:
    FatalTrap();
    ~FatalTrap();
    FatalTrap(const FatalTrap&) = delete;
    FatalTrap& operator=(const FatalTrap&) = delete;

private:
    bool previous_;
};

}  // namespace testing
}  // namespace tavro

// Checks an invariant of our own code; the message is formatted only on failure.
#define TAVRO_CHECK(cond, ...)                          \
    do {                                                \
        if (!(cond)) [[unlikely]] {                     \
            ::tavro::fatal(::fmt::format(__VA_ARGS__)); \
        }                                               \
    } while (false)
