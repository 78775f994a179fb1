#include "actor/updater/handle.h"

namespace tavro::actor::updater {

bool UpdaterHandle::install() const {
    state_->update([](UpdaterState& s) {
        s.installing = true;
        s.error.reset();
    });
    if (sender_.send(Request::Install{})) return true;
    // The send result alone would leave `installing` set for ever, and every later request would
    // be told an install is under way.
    state_->update([](UpdaterState& s) {
        s.installing = false;
        s.error = kUpdaterNotRunning;
    });
    return false;
}

}  // namespace tavro::actor::updater
