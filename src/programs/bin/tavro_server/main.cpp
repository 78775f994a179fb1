#include <cstdio>

#include "bin/tavro_server/server.h"
#include "scenario/scenario_run.h"
#include "host/server_desktop.h"
#include "log/log.h"

int main(int argc, char** argv) {
    tavro::host::server_desktop::set_up();
    // A scenario given to the simulated host replaces the default desktop and plays its steps
    // once the main run loop runs; it stays alive as long as the process.
    auto scenario = tavro::host::scenario::start_from_environment();
    if (!scenario) {
        std::fprintf(stderr, "%s\n", scenario.error().to_string().c_str());
        return 2;
    }
    tavro::log::flush_and_exit(tavro::tavro_server::main(argc, argv));
}
