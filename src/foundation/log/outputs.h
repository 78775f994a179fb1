#pragma once

// The two outputs init_logging sets up, each behind its own non-blocking writer: the log file,
// which takes every event, and the console tree, which takes what its filter lets through. An event
// is formatted into the logging thread's buffer and handed to the writer as a finished line.

#include <memory>

#include "log/filter.h"
#include "log/writer.h"

namespace tavro::log {

// Attaches the outputs (one set at a time; init_logging attaches the process's own). Returns an id
// for detach_outputs.
int attach_outputs(std::shared_ptr<NonBlockingWriter> file,
                   std::shared_ptr<NonBlockingWriter> console, Filter filter, bool color);
// Detaches them; a thread still inside an event finishes it safely.
void detach_outputs(int id);

}  // namespace tavro::log
