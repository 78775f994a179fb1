/*
 * Runs external commands for the updater through posix::process::run with a time limit. A launch
 * failure, a timeout or a failure status each becomes an Error that names the command in its
 * quoted debug form.
 */
#include "actor/updater/command.h"

#include <fmt/format.h>

#include "actor/updater/text.h"
#include "posix/process.h"
#include "sys/bundle.h"

namespace tavro::actor::updater {

// Each argument is quoted with fmt's debug format, and the arguments are separated by single
// spaces.
std::string command_debug(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& arg : argv) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:?}", arg);
    }
    return out;
}

Result<std::string, Error> run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    auto output = posix::process::run(argv, limit);
    if (!output) {
        return unexpected(
            Error(output.error()).context(fmt::format("Could not run {}", command_debug(argv))));
    }
    // Without a limit a hung tool would hold the updater, and with it every later check.
    if (output->timed_out) {
        return unexpected(Error(
            fmt::format("{} timed out after {} seconds", command_debug(argv), limit.count())));
    }
    if (!output->status.success()) {
        // Stderr and stdout are each trimmed and joined with no separator; on success, stdout is
        // returned untrimmed.
        return unexpected(Error(fmt::format("{} failed: {}{}", command_debug(argv),
                                            trim(sys::bundle::lossy_utf8(output->stderr_bytes)),
                                            trim(sys::bundle::lossy_utf8(output->stdout_bytes)))));
    }
    return sys::bundle::lossy_utf8(output->stdout_bytes);
}

}  // namespace tavro::actor::updater
