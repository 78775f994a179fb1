/*
 * Exercises the per-thread run loop through its public calls: mailbox ordering, signal coalescing
 * and source order, stop and nested runs, timers on a manual clock and on the real clock, and
 * descriptor watches. Every test uses the calling thread's loop, so whatever one test leaves
 * registered or signalled is still there for later ones. For that reason each test removes or
 * invalidates what it adds. Work is mostly driven with run_for(0), one call at a time, so each
 * expectation can be checked between passes.
 */
#include "posix/run_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "posix/injectable_clock.h"
#include "testing/common/hang_guard.h"

namespace tavro::posix {
namespace {

// Used both as a date offset and as an interval, so the timer is legal but, as the header says,
// never due.
constexpr double kDisarmed = 1.8446744073709552e19;  // 2^64 seconds

TEST(RunLoop, OneLoopPerThreadCreatedOnFirstUse) {
    auto a = RunLoop::current();
    auto b = RunLoop::current();
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->is_current());
    EXPECT_FALSE(a->is_running());
}

TEST(RunLoop, MailboxRunsInPostingOrderAndLaterPostsWaitForTheNextPass) {
    auto loop = RunLoop::current();
    std::vector<int> seen;
    loop->post([&] {
        seen.push_back(1);
        loop->post([&] { seen.push_back(3); });
    });
    loop->post([&] { seen.push_back(2); });
    // The closure posted from inside the first one arrives after this pass took the mailbox, so 3
    // waits for the next call. run_for(0) still reports TimedOut even though mail ran.
    EXPECT_EQ(loop->run_for(0), RunResult::TimedOut);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    loop->run_for(0);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, SignalsCoalesceIntoOnePerformAndASignalDuringPerformBringsAnotherPass) {
    auto loop = RunLoop::current();
    int performs = 0;
    std::shared_ptr<Source> source;
    source = std::make_shared<Source>([&] {
        // Only the first perform signals again. The second run_for performs once more and the
        // third finds nothing, so the three signals before coalesced and the signal made during
        // perform was kept.
        if (++performs == 1) source->signal();
    });
    loop->add_source(source);
    source->signal();
    source->signal();
    source->signal();
    loop->run_for(0);
    EXPECT_EQ(performs, 1);
    loop->run_for(0);
    EXPECT_EQ(performs, 2);
    loop->run_for(0);
    EXPECT_EQ(performs, 2);
    loop->remove_source(source);
}

TEST(RunLoop, SourcesRunByOrderAndInvalidSourcesNever) {
    auto loop = RunLoop::current();
    std::string seen;
    auto late = std::make_shared<Source>([&] { seen += "late "; }, 5);
    auto early = std::make_shared<Source>([&] { seen += "early "; }, -1);
    auto dead = std::make_shared<Source>([&] { seen += "dead "; }, 0);
    loop->add_source(late);
    loop->add_source(early);
    loop->add_source(dead);
    late->signal();
    early->signal();
    dead->signal();
    // Signalled but invalidated before the pass, so it is skipped; it is not removed here, leaving
    // that to the loop.
    dead->invalidate();
    loop->run_for(0);
    EXPECT_EQ(seen, "early late ");
    loop->remove_source(late);
    loop->remove_source(early);
}

TEST(RunLoop, StopFromACallbackEndsRun) {
    auto loop = RunLoop::current();
    loop->post([&] { loop->stop(); });
    EXPECT_EQ(loop->run(), RunResult::Stopped);
}

TEST(RunLoop, NestedRunIsStoppedInnermostFirst) {
    auto loop = RunLoop::current();
    std::vector<std::string> seen;
    loop->post([&] {
        loop->post([&] { loop->stop(); });
        // Stopped is the first enumerator, value 0, hence "inner 0". The inner stop ends only the
        // inner run; the stop on the next line then ends the outer one.
        seen.push_back(fmt::format("inner {}", static_cast<int>(loop->run())));
        loop->stop();
    });
    EXPECT_EQ(loop->run(), RunResult::Stopped);
    EXPECT_EQ(seen, (std::vector<std::string>{"inner 0"}));
}

TEST(RunLoop, ReturnAfterSourceHandled) {
    auto loop = RunLoop::current();
    int n = 0;
    loop->post([&] { ++n; });
    // The guard bounds the wait so a loop that never handles the mail fails the test instead of
    // hanging it.
    EXPECT_EQ(loop->run_for(tavro::testing::kWaitGuard.count(), true), RunResult::HandledSource);
    EXPECT_EQ(n, 1);
}

class ManualClockLoop : public ::testing::Test {
protected:
    clock::ManualClock clock_{1000.0};
    std::shared_ptr<RunLoop> loop_ = RunLoop::current();
};

TEST_F(ManualClockLoop, TimerFiresWhenItsDateIsReachedAndNotBefore) {
    int fired = 0;
    // The clock starts at 1000. After 9.999 s the timer is 0.001 s short; the next 0.001 s reaches
    // 1010 and it fires.
    auto timer = std::make_shared<Timer>(1010.0, 0.0, [&] { ++fired; });
    loop_->add_timer(timer);
    loop_->run_for(0);
    EXPECT_EQ(fired, 0);
    clock_.advance(9.999);
    loop_->run_for(0);
    EXPECT_EQ(fired, 0);
    clock_.advance(0.001);
    loop_->run_for(0);
    EXPECT_EQ(fired, 1);
    // Without an interval it is done.
    EXPECT_FALSE(timer->is_valid());
    clock_.advance(100);
    loop_->run_for(0);
    EXPECT_EQ(fired, 1);
}

TEST_F(ManualClockLoop, RepeatingTimerSkipsMissedDates) {
    int fired = 0;
    // By 1003.5 the dates 1001, 1002 and 1003 are all past; the timer fires once and moves to 1001
    // + 3 × 1.0 = 1004, the first date still ahead.
    auto timer = std::make_shared<Timer>(1001.0, 1.0, [&] { ++fired; });
    loop_->add_timer(timer);
    clock_.set(1003.5);
    loop_->run_for(0);
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(timer->next_fire_date(), 1004.0);
    timer->invalidate();
}

TEST_F(ManualClockLoop, DisarmedTimerNeverFiresUntilRearmed) {
    int fired = 0;
    auto timer = std::make_shared<Timer>(clock_.now() + kDisarmed, kDisarmed, [&] { ++fired; });
    loop_->add_timer(timer);
    clock_.advance(1e12);
    loop_->run_for(0);
    EXPECT_EQ(fired, 0);

    // Re-arming at now makes it due. After firing, its next date is now + 2^64, so a further 1e12
    // s leaves it silent.
    timer->set_next_fire_date(clock_.now());
    loop_->run_for(0);
    EXPECT_EQ(fired, 1);
    // With a 2^64 s interval it stays silent until re-armed.
    clock_.advance(1e12);
    loop_->run_for(0);
    EXPECT_EQ(fired, 1);
    timer->set_next_fire_date(clock_.now() + 5);
    clock_.advance(5);
    loop_->run_for(0);
    EXPECT_EQ(fired, 2);
    timer->invalidate();
    // Once invalidated, moving the date does not bring the timer back.
    timer->set_next_fire_date(clock_.now());
    loop_->run_for(0);
    EXPECT_EQ(fired, 2);
}

TEST_F(ManualClockLoop, CallbackThatMovesItsOwnDateKeepsIt) {
    std::shared_ptr<Timer> timer;
    int fired = 0;
    timer = std::make_shared<Timer>(1000.0, 1.0, [&] {
        ++fired;
        // The date set in the callback wins over the interval step, which would have given 1001.
        timer->set_next_fire_date(1050.0);
    });
    loop_->add_timer(timer);
    loop_->run_for(0);
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(timer->next_fire_date(), 1050.0);
    timer->invalidate();
}

TEST(RunLoopRealClock, DisarmedTimerDoesNotMakeTheLoopSpin) {
    // A 2^64 s wait must be clamped, not converted: an overflow would turn it into no wait at all.
    auto loop = RunLoop::current();
    int fired = 0;
    auto timer =
        std::make_shared<Timer>(clock::absolute_now() + kDisarmed, kDisarmed, [&] { ++fired; });
    loop->add_timer(timer);
    auto before = loop->pass_count();
    EXPECT_EQ(loop->run_for(0.05), RunResult::TimedOut);
    EXPECT_EQ(fired, 0);
    // Had the huge wait not been clamped, the loop would busy-loop for the 0.05 s; fewer than 10
    // passes shows it slept.
    EXPECT_LT(loop->pass_count() - before, 10u);
    timer->invalidate();
}

TEST(RunLoopRealClock, TimerDueShortlyWakesTheSleepingLoop) {
    auto loop = RunLoop::current();
    // Stopping from the callback ends run_for with Stopped, long before the guard runs out.
    auto timer = std::make_shared<Timer>(clock::absolute_now() + 0.01, 0.0, [&] { loop->stop(); });
    loop->add_timer(timer);
    EXPECT_EQ(loop->run_for(tavro::testing::kWaitGuard.count()), RunResult::Stopped);
}

TEST(RunLoop, FdCallbackRunsWhenReadableAndNotAfterUnwatch) {
    auto loop = RunLoop::current();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string got;
    int id = loop->watch_fd(fds[0], kFdReadable, [&](short revents) {
        EXPECT_TRUE(revents & kFdReadable);
        char buf[16];
        auto n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    });
    ASSERT_EQ(::write(fds[1], "hi", 2), 2);
    // This thread's loop is shared with the tests before: a source one of them left may be
    // handled first.
    for (int pass = 0; pass < 100 && got.empty(); ++pass) {
        EXPECT_EQ(loop->run_for(tavro::testing::kWaitGuard.count(), true),
                  RunResult::HandledSource);
    }
    EXPECT_EQ(got, "hi");
    loop->unwatch_fd(id);
    // This byte stays unread in the pipe, so if the watch were still active its level-triggered
    // callback would append it.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    loop->run_for(0.01);
    EXPECT_EQ(got, "hi");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace tavro::posix
