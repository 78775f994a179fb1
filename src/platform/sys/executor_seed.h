#pragma once

// Fixed seeds for the random starts of joins and selects, so that a test run can be repeated:
// after seed_random_starts(s), every thread seeds its generator from s and its own name the next
// time it draws a start. 0 goes back to seeds from the system.

#include <cstdint>

namespace tavro::sys::executor {

void seed_random_starts(uint64_t seed);

}  // namespace tavro::sys::executor
