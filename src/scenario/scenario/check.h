#pragma once

// A scenario's check: what the window manager says it manages, held against the simulated
// desktop. Every window on screen is managed once (tiled or floating, never both, never twice),
// none that is gone is still held, every window the server shows is on a display (but the columns
// a scroll layout parks out of view), and no two windows tiled on one space overlap (but by as much
// as a negative inner gap lays them over each other). A server that manages none of the spaces
// shown fails once for that.

#include <string>
#include <vector>

#include "host/managed.h"

namespace tavro::host {
class Desktop;
}

namespace tavro::host::scenario {

// One sentence per failure, in a stable order; empty when the check passes. The caller holds the
// desktop's lock.
std::vector<std::string> check_failures(const managed::Picture& server, Desktop& desktop);

// Whether the answer has taken in the desktop as it is now: the server knows its displays, every
// space it shows is shown on the desktop, it tiles or floats every window on screen on those
// spaces, and holds none that is gone. A window, a space switch or an ending still on its way to
// the server (its notifications, the application's thread, the reactor's queue) is waited for
// like a frame on its way. The caller holds the desktop's lock.
bool caught_up(const managed::Picture& server, Desktop& desktop);

}  // namespace tavro::host::scenario
