#pragma once

// A run-loop timer seen as an asynchronous stream of ticks.
//
// By convention every timer is created disarmed (Timer::disarmed(): first fire and interval 2^64
// seconds away) and armed with set_next_fire. Several fires before the waiting task looks give one
// tick; cancel (or dropping the Timer) ends the stream and wakes the waiting task. A platform
// timer that fires after its Timer is gone finds nothing to update.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "sys/executor.h"

namespace tavro::posix {
class Timer;
}

namespace tavro::sys::timer {

// 2^64 seconds: the largest duration, used for disarmed timers.
inline constexpr double kDisarmedSeconds = 1.8446744073709552e19;

enum class TimerState {
    Pending,  // no tick waiting
    Fired,    // a tick is waiting to be taken
    Ended,    // cancelled; the stream is over
};

struct TimerShared {
    std::mutex mutex;
    std::shared_ptr<posix::Timer> platform;  // empty once cancelled
    executor::Waker waker;                  // the task waiting for a tick
    TimerState state = TimerState::Pending;
};

class Timer {
public:
    // A timer on the current thread's run loop; the first fire time is absolute (posix::clock
    // seconds), the interval in seconds.
    Timer(double first_fire, double interval);
    // now + 2^64 s, with the same interval: never fires until set_next_fire.
    static Timer disarmed();

    ~Timer();  // cancels
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // The next fire time becomes now + seconds + nanos / 1e9. No effect once cancelled; a tick
    // already waiting stays. Zero fires at the run loop's next pass.
    void set_next_fire(std::uint64_t seconds, std::uint32_t nanos);
    void set_next_fire(std::chrono::nanoseconds duration);
    // The next fire time becomes this absolute time (posix::clock seconds). For a deadline counted
    // from an instant taken earlier: a relative arming would add the time that passed since then.
    void set_next_fire_at(double absolute_time);
    // Ends the stream and wakes the waiting task.
    void cancel();

    enum class Poll { Tick, Ended, NotYet };
    // The stream's poll: a tick, the end, or not yet (the waker kept, replacing an earlier one).
    Poll poll_next(const executor::Waker& waker);

    // co_await timer.next(): true for a tick, false at the end of the stream.
    class Next : public executor::PollAwaiter<Next> {
    public:
        using Output = bool;
        explicit Next(Timer& timer) : timer_(&timer) {}
        bool poll(const executor::Waker& waker) override;
        bool take() { return ticked_; }

    private:
        Timer* timer_;
        bool ticked_ = false;
    };
    Next next() { return Next(*this); }

    TimerState state() const;

private:
    std::shared_ptr<TimerShared> shared_;
};

}  // namespace tavro::sys::timer
