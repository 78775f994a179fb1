#pragma once

// The server's entry point: everything that happens on the main thread before the actors take
// over. In order: the command line, logging and the fatal-error report, the accessory
// application, the permissions, the configuration with the command line's options over it,
// `--validate`, the restore decision, then the queues, actors and threads (start.h), and finally
// the application run loop, which the main thread never leaves.
//
// Exit statuses: 0 for help and version, a loadable state under --validate, the relaunch after
// the accessibility permission was granted and the orderly save-and-exit; 2 for command-line
// errors and refused permissions; 3 for a configuration that cannot be loaded (and a state that
// cannot be saved at exit); 1 for the other failures of start-up (--validate with a state that
// cannot be loaded, the message port taken, a recording file that cannot be opened).

#include <memory>
#include <optional>
#include <string_view>

#include "layout/layout_manager.h"
#include "actor/reactor/saved_state/saver.h"
#include "actor/space_manager/space_state.h"
#include "bin/tavro_server/cli.h"
#include "config/config.h"

namespace tavro::tavro_server {

using SharedConfig = std::shared_ptr<const config::Config>;

inline constexpr int kStatusFailure = 1;
inline constexpr int kStatusPermissionsRefused = 2;
inline constexpr int kStatusConfigError = 3;

// Printed on standard output, then shown as an alert, when the configuration cannot be loaded.
inline constexpr std::string_view kConfigErrorText =
    "Failed to load config.\n\n            Run \"tavro config verify\" on the command line to see "
    "errors.";

// Runs start-up on the main thread; returns only when the main thread's task has ended, with the
// status to exit with. Every other end of the process is an explicit exit.
int main(int argc, const char* const* argv);

// The configuration with the command line's options over it: animation only when the
// configuration has it and --no-animate is not given; new spaces disabled when the configuration
// or --default-disable says so.
config::Config apply_options(config::Config config, const Cli& cli);

// Whether the saved state is wanted: --restore, else not with --no-restore, else the
// configuration's auto_restore.
bool restore_wanted(const Cli& cli, const config::Config& config);

struct RestoredStart {
    actor::layout::LayoutManager layout;
    std::optional<actor::space_manager::SpaceState> spaces;  // none: start without one
};
// The layout manager and space state to start with. What cannot be read is logged at ERROR and
// start-up goes on as if nothing had been read.
RestoredStart restore(const Cli& cli, const SharedConfig& config);

// The saver, unless saving is off (--no-save, --one) or the login session is unknown.
std::optional<actor::reactor::saved_state::Saver> saver(const Cli& cli);

}  // namespace tavro::tavro_server
