#include <utility>

#include "actor/reactor/reactor.h"
#include "log/log.h"
#include "posix/process_exit.h"

namespace tavro::actor::reactor {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor";

}  // namespace

void Reactor::save_state_if_changed() {
    if (saver && spaces) saver->save_if_changed(layout, *spaces);
}

void Reactor::save_and_exit(space_manager::SpaceState final_spaces) {
    TAVRO_INFO("SaveAndExit command received");
    auto taken = std::exchange(saver, std::nullopt);
    if (!taken) {
        TAVRO_INFO("Exiting without saving because saving is disabled");
        posix::flush_and_exit(0);
    }
    auto saved = taken->save_and_finish(layout, final_spaces);
    if (!saved) {
        TAVRO_ERROR("Could not save state: {}", saved.error());
        posix::flush_and_exit(3);
    }
    // Other threads still run: the process ends here without static destructors, after the logs
    // and the standard output are written out.
    posix::flush_and_exit(0);
}

}  // namespace tavro::actor::reactor
