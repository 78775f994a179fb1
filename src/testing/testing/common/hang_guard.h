#pragma once

// How long a test waits before it takes a wait for a hang. A deadline in a test guards against a
// hang and nothing more, never judging how fast the machine is: each leaves room for a machine
// ten times slower than the slowest seen (a busy shared host runs a sanitized test 5 to 20 times
// slower than a quiet machine does).

#include <chrono>

namespace tavro::testing {

// A wait for what takes well under a second on a quiet machine (another thread's answer, a turn of
// a run loop, a server's reply, a process that was told to end): the slowest seen took seconds.
inline constexpr std::chrono::seconds kWaitGuard{60};
inline constexpr int kWaitGuardMs = 60'000;

// A process of a test that has not ended after this long hangs: room for a machine ten times
// slower than the slowest one needs, and half of what ctest gives a whole shard (600 s), so that a
// hang fails its own test while the shard's other tests still run.
inline constexpr std::chrono::seconds kHangGuard{300};

}  // namespace tavro::testing
