/*
 * Thin wrappers over the POSIX run loop: post forwards to the given loop only when one is given,
 * and both run functions report whether the pass handled a source.
 */
#include "host/delivery.h"

namespace tavro::host {

void post(const LoopRef& loop, std::function<void()> delivery) {
    if (loop) loop->post(std::move(delivery));
}

bool run_pending_deliveries() {
    return posix::RunLoop::current()->run_for(0, /*return_after_source_handled=*/true) ==
           posix::RunResult::HandledSource;
}

bool wait_and_run_deliveries(std::chrono::milliseconds timeout) {
    double seconds = std::chrono::duration<double>(timeout).count();
    return posix::RunLoop::current()->run_for(seconds, /*return_after_source_handled=*/true) ==
           posix::RunResult::HandledSource;
}

}  // namespace tavro::host
