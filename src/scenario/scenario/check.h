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

}  // namespace tavro::host::scenario
