#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "posix/injectable_clock.h"
#include "posix/run_loop.h"
#include "testing/common/hang_guard.h"

namespace tavro::posix {
namespace {

constexpr double kNever = 1.8446744073709552e19;

// A thread that runs its run loop until stopped, and hands its loop to the test.
class LoopThread {
public:
    LoopThread() {
        std::promise<std::shared_ptr<RunLoop>> ready;
        auto fut = ready.get_future();
        thread_ = std::thread([&ready, this] {
            auto loop = RunLoop::current();
            ready.set_value(loop);
            result_ = loop->run();
        });
        loop_ = fut.get();
    }
    ~LoopThread() {
        if (thread_.joinable()) join();
    }
    RunResult join() {
        loop_->stop();
        thread_.join();
        return result_;
    }
    RunLoop& loop() { return *loop_; }
    std::shared_ptr<RunLoop> shared() { return loop_; }

private:
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
    RunResult result_ = RunResult::Finished;
};

TEST(RunLoopThreads, PostFromAnotherThreadRunsOnTheLoopThreadInOrder) {
    LoopThread t;
    std::promise<std::vector<int>> done;
    auto seen = std::make_shared<std::vector<int>>();
    std::thread::id loop_thread;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(t.loop().post([seen, i] { seen->push_back(i); }));
    }
    t.loop().post([&, seen] {
        loop_thread = std::this_thread::get_id();
        done.set_value(*seen);
    });
    auto fut = done.get_future();
    ASSERT_EQ(fut.wait_for(tavro::testing::kWaitGuard), std::future_status::ready);
    auto got = fut.get();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
    EXPECT_EQ(t.join(), RunResult::Stopped);
    EXPECT_NE(loop_thread, std::this_thread::get_id());
}

TEST(RunLoopThreads, SignalAndWakeUpFromAnotherThreadPerformsTheSource) {
    LoopThread t;
    std::promise<void> performed;
    auto source = std::make_shared<Source>([&] { performed.set_value(); });
    t.loop().add_source(source);
    source->signal();
    t.loop().wake_up();
    EXPECT_EQ(performed.get_future().wait_for(tavro::testing::kWaitGuard),
              std::future_status::ready);
    t.loop().remove_source(source);
}

TEST(RunLoopThreads, StopFromAnotherThreadEndsASleepingLoop) {
    LoopThread t;
    // A disarmed timer keeps the loop asleep with nothing due.
    auto timer = std::make_shared<Timer>(clock::absolute_now() + kNever, kNever, [] {});
    t.loop().add_timer(timer);
    EXPECT_EQ(t.join(), RunResult::Stopped);
}

TEST(RunLoopThreads, PostToTheLoopOfAnEndedThreadIsRefused) {
    std::shared_ptr<RunLoop> loop;
    std::thread([&] { loop = RunLoop::current(); }).join();
    bool ran = false;
    EXPECT_FALSE(loop->post([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(RunLoopThreads, SteppingTheManualClockWakesALoopWaitingForATimer) {
    clock::ManualClock clock(500.0);
    LoopThread t;
    std::promise<double> fired;
    auto timer =
        std::make_shared<Timer>(560.0, 0.0, [&] { fired.set_value(clock::absolute_now()); });
    t.loop().add_timer(timer);
    auto fut = fired.get_future();
    clock.advance(30);
    clock.advance(30);
    ASSERT_EQ(fut.wait_for(tavro::testing::kWaitGuard), std::future_status::ready);
    EXPECT_DOUBLE_EQ(fut.get(), 560.0);
}

TEST(RunLoopThreads, TimerRearmedFromAnotherThreadFires) {
    LoopThread t;
    std::promise<void> fired;
    auto timer =
        std::make_shared<Timer>(clock::absolute_now() + kNever, kNever, [&] { fired.set_value(); });
    t.loop().add_timer(timer);
    timer->set_next_fire_date(clock::absolute_now());
    EXPECT_EQ(fired.get_future().wait_for(tavro::testing::kWaitGuard), std::future_status::ready);
    timer->invalidate();
}

TEST(RunLoopThreads, ManyThreadsPostingConcurrentlyLoseNothing) {
    LoopThread t;
    std::atomic<int> count{0};
    std::promise<void> all;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kThreads; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                t.loop().post([&] {
                    if (count.fetch_add(1) + 1 == kThreads * kEach) all.set_value();
                });
            }
        });
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(all.get_future().wait_for(tavro::testing::kWaitGuard), std::future_status::ready);
}

// Each hand-over lands on a loop that has just gone, or is just going, to sleep: a wake-up lost
// between the loop's last look for work and its sleep stops the ball for good.
TEST(RunLoopThreads, PingPongBetweenTwoLoopsNeverLosesAWakeUp) {
    LoopThread a, b;
    constexpr int kRounds = 20'000;
    std::promise<void> done;
    std::function<void(int)> hit = [&](int n) {
        if (n == kRounds) {
            done.set_value();
            return;
        }
        RunLoop& next = n % 2 == 0 ? b.loop() : a.loop();
        next.post([&, n] { hit(n + 1); });
    };
    a.loop().post([&] { hit(0); });
    ASSERT_EQ(done.get_future().wait_for(tavro::testing::kWaitGuard), std::future_status::ready);
    // A stop from another thread reaches both, asleep or not.
    EXPECT_EQ(a.join(), RunResult::Stopped);
    EXPECT_EQ(b.join(), RunResult::Stopped);
}

// Asleep without descriptors, a loop waits on a word of its own rather than on a descriptor: one
// given a descriptor meanwhile wakes, and sleeps in poll from then on; the descriptor gone, a post
// still wakes it.
TEST(RunLoopThreads, ALoopAsleepWakesForADescriptorWatchedMeanwhileAndAfterItGoes) {
    LoopThread t;
    // Asleep in a sleep begun after `after` sleeps. What was seen is returned, not read again:
    // the loop may wake between the two looks.
    auto wait_asleep = [&](std::uint64_t after = 0) {
        const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
        do {
            if (t.loop().sleep_count() > after && t.loop().is_waiting()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(wait_asleep());
        std::promise<void> readable;
        std::atomic<bool> seen{false};
        const std::uint64_t before_watch = t.loop().sleep_count();
        const int id = t.loop().watch_fd(fds[0], POLLIN, [&](short) {
            char c;
            ASSERT_EQ(::read(fds[0], &c, 1), 1);
            if (!seen.exchange(true)) readable.set_value();
        });
        ASSERT_TRUE(wait_asleep(before_watch));
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        ASSERT_EQ(readable.get_future().wait_for(tavro::testing::kWaitGuard),
                  std::future_status::ready);
        const std::uint64_t before_unwatch = t.loop().sleep_count();
        t.loop().unwatch_fd(id);

        ASSERT_TRUE(wait_asleep(before_unwatch));
        std::promise<void> posted;
        t.loop().post([&] { posted.set_value(); });
        ASSERT_EQ(posted.get_future().wait_for(tavro::testing::kWaitGuard),
                  std::future_status::ready);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace tavro::posix
