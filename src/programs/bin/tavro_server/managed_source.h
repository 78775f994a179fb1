#pragma once

// The window manager's answer to the simulated desktop's question "what do you manage?": a
// source for host::managed that reads the reactor's own state on the reactor thread.

#include "actor/actor.h"
#include "actor/reactor/event.h"
#include "host/managed.h"

namespace tavro::tavro_server {

// What the reactor holds, as the checks and frames.txt read it: every window it knows, how many
// layouts of the shown spaces place it, whether it floats or is parked out of a scroll layout's
// view, whether the layout of any space tiles it, and the shown spaces.
host::managed::Picture managed_picture(const actor::reactor::Reactor& reactor);

// Each call sends the reactor a reader that answers with managed_picture; once the reactor's
// queue has closed, calls are dropped unanswered.
host::managed::Source managed_source(actor::Sender<actor::reactor::Event> reactor_tx);

}  // namespace tavro::tavro_server
