#pragma once

// Where the simulated platform delivers its notifications: the run loop of a given thread. A
// delivery posted from any thread runs later on that thread, in a pass of its run loop, never
// inside the call that caused it.

#include <chrono>
#include <functional>
#include <memory>

#include "posix/run_loop.h"

namespace tavro::host {

using LoopRef = std::shared_ptr<posix::RunLoop>;

// The calling thread's run loop, created on first use.
inline LoopRef current_loop() { return posix::RunLoop::current(); }

// Queues a delivery for the loop's thread and wakes it. Safe from any thread; a loop whose
// thread has ended drops it.
void post(const LoopRef& loop, std::function<void()> delivery);

// Runs one pass of the calling thread's run loop without waiting; true when it did any work.
bool run_pending_deliveries();

// Runs the calling thread's run loop until it handles something or the timeout passes; true when
// it did any work.
bool wait_and_run_deliveries(std::chrono::milliseconds timeout);

}  // namespace tavro::host
