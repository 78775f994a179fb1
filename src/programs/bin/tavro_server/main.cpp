#include <cstdio>

#include "bin/tavro_server/server.h"
#include "scenario/scenario_run.h"
#include "host/server_desktop.h"
#include "posix/process_exit.h"

namespace {

// The scenario being played, if any: a failed check of it makes a successful exit a failure,
// however the process ends (the status menu's "Quit" ends it from the reactor thread).
const tavro::host::scenario::Run* g_scenario = nullptr;

int with_scenario_checks(int status) { return g_scenario->exit_status(status); }

}  // namespace

int main(int argc, char** argv) {
    tavro::host::server_desktop::set_up();
    // A scenario given to the simulated host replaces the default desktop and plays its steps
    // once the main run loop runs; it stays alive as long as the process.
    auto scenario = tavro::host::scenario::start_from_environment();
    if (!scenario) {
        std::fprintf(stderr, "%s\n", scenario.error().to_string().c_str());
        return 2;
    }
    if (*scenario) {
        g_scenario = scenario->get();
        tavro::posix::set_exit_status_hook(&with_scenario_checks);
    }
    tavro::posix::flush_and_exit(tavro::tavro_server::main(argc, argv));
}
