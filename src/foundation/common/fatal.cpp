#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/thread_name.h"

namespace tavro {
namespace {
std::atomic<FatalReporter> g_reporter{nullptr};
thread_local FatalThrower t_thrower = nullptr;
}  // namespace

void set_fatal_reporter(FatalReporter reporter) { g_reporter.store(reporter); }
FatalReporter fatal_reporter() { return g_reporter.load(); }

void print_default_fatal_message(const FatalInfo& info) {
    if (info.location.line() == 0) {
        // No known location (an exception that escaped a thread).
        std::fprintf(stderr, "thread '%s' panicked:\n%s\n", info.thread.c_str(),
                     info.message.c_str());
        return;
    }
    std::fprintf(stderr, "thread '%s' panicked at %s:%u:\n%s\n", info.thread.c_str(),
                 info.location.file_name(), static_cast<unsigned>(info.location.line()),
                 info.message.c_str());
}

void fatal(std::string message, std::source_location location) {
    FatalInfo info{std::move(message), location, current_thread_name()};
    if (t_thrower) t_thrower(info);  // throws
    if (auto reporter = g_reporter.load()) {
        reporter(info);
    } else {
        print_default_fatal_message(info);
    }
    std::abort();
}

FatalThrower set_thread_fatal_thrower(FatalThrower thrower) {
    return std::exchange(t_thrower, thrower);
}

}  // namespace tavro
