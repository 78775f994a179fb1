/*
 * Implements the deadline clock by forwarding now and sleep_for to the injectable posix clock.
 */
#include "sys/deadline_clock.h"

#include "posix/injectable_clock.h"

namespace tavro::sys::clock {

double now() { return posix::clock::absolute_now(); }

void sleep_for(double seconds) { posix::clock::sleep_for(seconds); }

}  // namespace tavro::sys::clock
