#pragma once

// Where the simulated platform delivers its notifications: the run loop of a given thread. A
// delivery posted from any thread runs later on that thread, while its loop runs, never inside
// the call that caused it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tavro::host {

class LoopTarget;
using LoopRef = std::shared_ptr<LoopTarget>;

// The calling thread's loop, created on first use.
LoopRef current_loop();

// Queues a delivery for the loop's thread. Safe from any thread; a loop whose thread has ended
// drops it.
void post(const LoopRef& loop, std::function<void()> delivery);

// Runs the deliveries queued for the calling thread's loop so far; returns how many ran.
size_t run_pending_deliveries();

// Waits until a delivery is queued for the calling thread's loop or the timeout passes, then runs
// what is queued; returns how many ran.
size_t wait_and_run_deliveries(std::chrono::milliseconds timeout);

}  // namespace tavro::host
