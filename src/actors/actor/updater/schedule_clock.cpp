#include "actor/updater/schedule_clock.h"

#include <algorithm>

namespace tavro::actor::updater {

void SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             std::optional<Mono> deadline) const {
    if (deadline) {
        cv.wait_until(lock, *deadline);
    } else {
        cv.wait(lock);
    }
}

Clock::Wall ManualClock::wall_now() const {
    std::lock_guard guard(mutex_);
    return wall_;
}

Clock::Mono ManualClock::mono_now() const {
    std::lock_guard guard(mutex_);
    return mono_;
}

void ManualClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             std::optional<Mono> deadline) const {
    {
        // The deadline is looked at and the waiter registered in one step, so a step of the clock
        // either comes before (and the deadline has passed) or finds the waiter to wake.
        std::lock_guard guard(mutex_);
        if (deadline && mono_ >= *deadline) return;
        waiters_.push_back({lock.mutex(), &cv});
    }
    cv.wait(lock);
    // Unregistered with the caller's mutex released: a step that is notifying waiters holds
    // `notifying_` and may be about to take that mutex. Once this returns, no step touches the
    // caller's mutex or condition again, so they may go away.
    lock.unlock();
    {
        std::lock_guard notifying(notifying_);
        std::lock_guard guard(mutex_);
        auto it = std::find_if(waiters_.begin(), waiters_.end(),
                               [&](const Waiter& w) { return w.cv == &cv; });
        if (it != waiters_.end()) waiters_.erase(it);
    }
    lock.lock();
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    {
        std::lock_guard guard(mutex_);
        wall_ += std::chrono::duration_cast<Wall::duration>(by);
        mono_ += by;
    }
    wake_waiters();
}

void ManualClock::advance_wall(std::chrono::nanoseconds by) {
    {
        std::lock_guard guard(mutex_);
        wall_ += std::chrono::duration_cast<Wall::duration>(by);
    }
    wake_waiters();
}

int ManualClock::waiters() const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(waiters_.size());
}

void ManualClock::wake_waiters() {
    std::lock_guard notifying(notifying_);
    std::vector<Waiter> waiters;
    {
        std::lock_guard guard(mutex_);
        waiters = waiters_;
    }
    // The waiter's own mutex is taken, so the notification cannot fall between its look at the
    // clock and its wait.
    for (const auto& w : waiters) {
        std::lock_guard guard(*w.mutex);
        w.cv->notify_all();
    }
}

}  // namespace tavro::actor::updater
