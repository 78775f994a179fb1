// Save-and-exit: the reactor's last event. The process ends here, from the reactor thread.

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "actor/reactor/reactor.h"
#include "common/fatal.h"
#include "log/log.h"

namespace tavro::actor::reactor {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor";

// Nothing else runs clean-up: other threads still run, so static destructors must not.
[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace

void Reactor::save_and_exit(space_manager::SpaceState /*spaces*/) {
    TAVRO_INFO("SaveAndExit command received");
    std::shared_ptr<saved_state::Saver> taken = std::move(saver);
    if (!taken) {
        TAVRO_INFO("Exiting without saving because saving is disabled");
        end_process(0);
    }
    // The final save through the saver belongs here (0 when the state reached the disk, else 3);
    // no saver can be made before the saver itself exists.
    fatal("save_and_exit: a saver without its final save");
}

}  // namespace tavro::actor::reactor
