/*
 * Wraps a platform run-loop timer as a stream of ticks that a task polls through an executor
 * waker. The Timer and the platform callback share one TimerShared, touched only under its mutex.
 * The callback sets Fired and wakes the stored waker, poll_next takes the tick back to Pending or
 * stores the waker, and cancel drops the platform timer, sets Ended and wakes. The callback holds
 * only a weak pointer, so a fire after the Timer is gone does nothing.
 */
#include "sys/timer.h"

#include "common/fatal.h"
#include "posix/injectable_clock.h"
#include "posix/run_loop.h"

namespace tavro::sys::timer {

namespace {

// The platform timer's callback, on the run loop's thread.
void on_fire(const std::weak_ptr<TimerShared>& weak) {
    auto shared = weak.lock();
    if (!shared) return;  // the Timer is gone
    std::lock_guard lock(shared->mutex);
    // A fire after cancel must not bring the stream back.
    if (shared->state == TimerState::Ended) return;
    // Repeated fires before a poll collapse into one waiting tick.
    shared->state = TimerState::Fired;
    // Woken while the state is held: lock order is timer state, then the executor's waker.
    auto waker = std::exchange(shared->waker, executor::Waker());
    if (waker) waker.wake();
}

}  // namespace

Timer::Timer(double first_fire, double interval) : shared_(std::make_shared<TimerShared>()) {
    auto loop = posix::RunLoop::current();
    TAVRO_CHECK(loop != nullptr, "Failed to get current run loop");
    // The callback captures only a weak pointer, so the platform timer does not keep the shared
    // state alive.
    std::weak_ptr<TimerShared> weak = shared_;
    auto platform = std::make_shared<posix::Timer>(first_fire, interval, [weak] { on_fire(weak); });
    TAVRO_CHECK(platform != nullptr, "Failed to create CFRunLoopTimer");
    loop->add_timer(platform);
    // Like every other access to platform, this store is made under the mutex.
    std::lock_guard lock(shared_->mutex);
    shared_->platform = std::move(platform);
}

Timer Timer::disarmed() {
    return Timer(posix::clock::absolute_now() + kDisarmedSeconds, kDisarmedSeconds);
}

Timer::~Timer() {
    // A moved-from Timer has no shared state and nothing to cancel.
    if (shared_) cancel();
}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // The timer being replaced is cancelled first, which ends its stream and wakes its waiter.
        if (shared_) cancel();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

void Timer::set_next_fire(std::uint64_t seconds, std::uint32_t nanos) {
    std::lock_guard lock(shared_->mutex);
    // After cancel, platform is null and arming does nothing.
    if (!shared_->platform) return;
    // In double seconds: a huge duration stays huge instead of overflowing.
    shared_->platform->set_next_fire_date(posix::clock::absolute_now() +
                                          static_cast<double>(seconds) +
                                          static_cast<double>(nanos) / 1e9);
}

void Timer::set_next_fire(std::chrono::nanoseconds duration) {
    // Negative durations clamp to zero; 1.5e9 ns splits into 1 s and 500,000,000 ns.
    auto ns = std::max<std::int64_t>(duration.count(), 0);
    set_next_fire(static_cast<std::uint64_t>(ns / 1'000'000'000),
                  static_cast<std::uint32_t>(ns % 1'000'000'000));
}

void Timer::set_next_fire_at(double absolute_time) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->platform) shared_->platform->set_next_fire_date(absolute_time);
}

void Timer::cancel() {
    std::lock_guard lock(shared_->mutex);
    // The platform timer is invalidated only once; a later cancel still sets Ended and wakes any
    // new waiter.
    if (auto platform = std::exchange(shared_->platform, nullptr)) platform->invalidate();
    shared_->state = TimerState::Ended;
    auto waker = std::exchange(shared_->waker, executor::Waker());
    if (waker) waker.wake();
}

Timer::Poll Timer::poll_next(const executor::Waker& waker) {
    std::lock_guard lock(shared_->mutex);
    switch (shared_->state) {
    // Taking the tick resets the state so the next fire can produce another one.
    case TimerState::Fired: shared_->state = TimerState::Pending; return Poll::Tick;
    case TimerState::Ended: return Poll::Ended;
    // Only the latest poller is woken.
    case TimerState::Pending: shared_->waker = waker; return Poll::NotYet;
    }
    return Poll::NotYet;
}

TimerState Timer::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

bool Timer::Next::poll(const executor::Waker& waker) {
    switch (timer_->poll_next(waker)) {
    // A tick and the end both complete the await; take then reports which one it was.
    case Poll::Tick: ticked_ = true; return true;
    case Poll::Ended: ticked_ = false; return true;
    case Poll::NotYet: return false;
    }
    return false;
}

}  // namespace tavro::sys::timer
