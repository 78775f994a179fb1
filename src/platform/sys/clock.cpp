/*
 * Forwards the platform clock's reading and sleep to the host clock.
 */
#include "sys/clock.h"

#include "posix/clock.h"

namespace tavro::sys::clock {

double now() { return host::clock::absolute_now(); }

void sleep_for(double seconds) { host::clock::sleep_for(seconds); }

}  // namespace tavro::sys::clock
