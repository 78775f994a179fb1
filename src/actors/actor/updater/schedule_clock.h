#pragma once

// The updater's clocks: the wall clock its schedule is set in, and the monotonic clock it waits
// on. Tests put a manual clock in their place and step it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace tavro::actor::updater {

class Clock {
public:
    using Wall = std::chrono::system_clock::time_point;
    using Mono = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual Wall wall_now() const = 0;
    virtual Mono mono_now() const = 0;
    // Blocks on `cv` (whose mutex `lock` holds) until it is notified or the monotonic time reaches
    // `deadline` (none: until notified). May return early; callers look at their condition again.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            std::optional<Mono> deadline) const = 0;
};

// The system's clocks.
class SystemClock final : public Clock {
public:
    Wall wall_now() const override { return std::chrono::system_clock::now(); }
    Mono mono_now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::optional<Mono> deadline) const override;
};

// Both clocks move only when told to; stepping wakes every waiter so it looks at its deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Wall wall_start = Wall(std::chrono::hours(24 * 365 * 50)),
                         Mono mono_start = Mono(std::chrono::hours(1)))
        : wall_(wall_start), mono_(mono_start) {}

    Wall wall_now() const override;
    Mono mono_now() const override;
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::optional<Mono> deadline) const override;

    // Moves both clocks forward.
    void advance(std::chrono::nanoseconds by);
    // Moves the wall clock alone (a machine that slept, or a clock that was set).
    void advance_wall(std::chrono::nanoseconds by);
    // How many waiters are blocked right now (lets a test wait until the thread is idle).
    int waiters() const;

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
    };
    void wake_waiters();

    mutable std::mutex notifying_;  // held while waiters are notified; taken before mutex_
    mutable std::mutex mutex_;
    Wall wall_;
    Mono mono_;
    mutable std::vector<Waiter> waiters_;
};

}  // namespace tavro::actor::updater
