#pragma once

// Injected faults of calls that need the simulated desktop for nothing else.

#include "host/desktop.h"

namespace tavro::host {

// Takes one use of an injected fault; the model's lock is taken only while some fault is injected.
bool take_fault_if_any(Fault fault);

}  // namespace tavro::host
