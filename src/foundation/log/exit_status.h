#pragma once

// The status that a successful exit through log::flush_and_exit takes instead, for a process that
// met a failure it reports only in its exit status (the scenario player's failed checks).

namespace tavro::log {

// 0 clears it.
void set_failure_status(int status);
int failure_status();

}  // namespace tavro::log
