#include "bin/tavro_server/panic_hook.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include "common/bounded_write.h"
#include "common/private_file.h"
#include "common/thread_name.h"

namespace tavro::tavro_server {
namespace {

// The hook that was installed before the report: called after it.
std::atomic<FatalReporter> g_next{nullptr};
// A failure inside the report itself must not report again (and recurse).
thread_local bool t_reporting = false;

void call_next(const FatalInfo& info) {
    if (auto next = g_next.load()) {
        next(info);
    } else {
        print_default_fatal_message(info);
    }
}

void report(const FatalInfo& info) {
    if (t_reporting) {
        call_next(info);
        return;
    }
    t_reporting = true;

    // Captured always: there is no switch that turns the report's backtrace off.
    std::string text =
        format_panic_report(info, current_thread_has_name(), current_thread_id(),
                            boost::stacktrace::to_string(boost::stacktrace::stacktrace()));
    text += '\n';

    // Append to our own earlier report; never through a link or into a file someone planted.
    auto opened = open_private_file(fmt::format("/tmp/tavro.{}", ::getpid()), ".panic.log",
                                    ExistingFile::Append);
    // Standard error may be a pipe nobody reads: the failing process must still end.
    const auto until = std::chrono::steady_clock::now() + kOutputWait;
    auto say = [until](const std::string& line) { write_within(STDERR_FILENO, line, until); };
    if (!opened) {
        // Nowhere to keep it: the console gets the report instead, so it is not lost.
        say(fmt::format("Failed to create panic report file: {}\n{}", opened.error().to_string(),
                        text));
    } else {
        if (const Written w = write_within(opened->fd, text, until); w.error != 0) {
            say(fmt::format("Failed to write panic message to file: {}\n", std::strerror(w.error)));
        }
        say(fmt::format("wrote panic info to {}\n", opened->path));
        ::close(opened->fd);
    }

    call_next(info);
}

[[noreturn]] void on_terminate() {
    std::string message = "Unknown error";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    // No source location is known for an escaped exception.
    FatalInfo info{std::move(message), std::source_location(), current_thread_name()};
    begin_failure();
    if (auto reporter = fatal_reporter()) {
        reporter(info);
    } else {
        print_default_fatal_message(info);
    }
    std::abort();
}

}  // namespace

std::string format_panic_report(const FatalInfo& info, bool thread_has_name,
                                std::uint64_t thread_id, const std::string& backtrace) {
    std::string thread = thread_has_name ? fmt::format("'{}' ThreadId({})", info.thread, thread_id)
                                         : fmt::format("ThreadId({})", thread_id);
    std::string location;
    if (info.location.line() != 0) {
        location = fmt::format(" at {}:{}", info.location.file_name(), info.location.line());
    }
    return fmt::format("thread {} panicked{}:\n{}\nstack backtrace:\n{}", thread, location,
                       info.message, backtrace);
}

void install_panic_hook() {
    auto current = fatal_reporter();
    if (current == &report) return;
    g_next.store(current);
    set_fatal_reporter(&report);
    std::set_terminate(&on_terminate);
}

}  // namespace tavro::tavro_server
