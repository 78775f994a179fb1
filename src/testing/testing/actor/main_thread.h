#pragma once

// Runs a main-thread actor's task on the calling thread's executor (and with it the thread's run
// loop, which delivers the platform's callbacks) until a condition holds or a deadline passes.
// The condition is looked at between passes, after the task has been polled at least once.
//
//   EXPECT_TRUE(testing::run_until(Mouse::run(std::move(mouse), std::move(rx)),
//                                  [&] { return got.size() == 2; }));

#include <chrono>
#include <functional>
#include <utility>

#include "sys/executor.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::testing {

// Ready on its second poll: lets one pass of the run loop go by.
class NextPass : public sys::executor::PollAwaiter<NextPass> {
public:
    bool poll(const sys::executor::Waker& waker) override {
        if (polled_) return true;
        polled_ = true;
        waker.wake();
        return false;
    }
    void take() {}

private:
    bool polled_ = false;
};

inline sys::executor::Task<void> wait_for(std::function<bool()> condition,
                                          std::chrono::steady_clock::time_point deadline,
                                          bool* held) {
    do {
        co_await NextPass();
        if (condition()) {
            *held = true;
            co_return;
        }
    } while (std::chrono::steady_clock::now() < deadline);
}

// True when the condition held; the task is dropped either way (unless it finished first, in
// which case the condition is looked at once more).
inline bool run_until(sys::executor::Task<void> task, std::function<bool()> condition,
                      std::chrono::milliseconds timeout = tavro::testing::kWaitGuard) {
    bool held = false;
    sys::executor::Executor::run(sys::executor::race(
        std::move(task), wait_for(condition, std::chrono::steady_clock::now() + timeout, &held)));
    return held || condition();
}

}  // namespace tavro::actor::testing
