/*
 * Builds WakeupHandle on a posix run loop source. Every copy of a handle shares one Parts holding
 * the source and its loop. The destructor of that Parts, run when the last copy goes, invalidates
 * the source and takes it off the loop.
 */
#include "sys/run_loop.h"

#include "common/fatal.h"
#include "posix/run_loop.h"

namespace tavro::sys::run_loop {

void stop_current() { posix::RunLoop::current()->stop(); }

struct WakeupHandle::Parts {
    std::shared_ptr<posix::Source> source;
    std::shared_ptr<posix::RunLoop> loop;

    ~Parts() {
        source->invalidate();
        loop->remove_source(source);
    }
};

WakeupHandle WakeupHandle::for_current_thread(std::function<void()> callback) {
    auto loop = posix::RunLoop::current();
    // Creating a handle on a thread without a run loop fails a fatal check.
    TAVRO_CHECK(loop != nullptr, "no current run loop");
    auto source = std::make_shared<posix::Source>(std::move(callback), 0);
    loop->add_source(source);
    auto parts = std::make_shared<Parts>();
    parts->source = std::move(source);
    parts->loop = std::move(loop);
    return WakeupHandle(std::move(parts));
}

void WakeupHandle::wake() const {
    // Whoever signals first wakes the loop; later signals find it already on its way.
    if (parts_->source->signal()) parts_->loop->wake_up();
}

const std::shared_ptr<posix::RunLoop>& WakeupHandle::run_loop() const { return parts_->loop; }

}  // namespace tavro::sys::run_loop
