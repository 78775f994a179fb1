#pragma once

// The executor's wake-up source: a simple signalled source on the creating thread's run loop.

#include <functional>
#include <memory>

namespace tavro::posix {
class RunLoop;
class Source;
}  // namespace tavro::posix

namespace tavro::sys::run_loop {

// Stops the calling thread's run loop (CFRunLoopStop on CFRunLoopGetCurrent).
void stop_current();

class WakeupHandle {
public:
    // A source on the current thread's run loop whose callback runs each time the loop processes
    // the signalled source. Both the source and the loop are kept while any copy lives; the last
    // copy removes the source from its loop.
    static WakeupHandle for_current_thread(std::function<void()> callback);

    // Signals the source and wakes its loop (any thread). Several wakes before the loop gets to
    // the source lead to one callback.
    void wake() const;
    // The loop the source belongs to.
    const std::shared_ptr<posix::RunLoop>& run_loop() const;

private:
    struct Parts;
    explicit WakeupHandle(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}
    std::shared_ptr<Parts> parts_;
};

}  // namespace tavro::sys::run_loop
