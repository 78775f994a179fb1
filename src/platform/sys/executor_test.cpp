/*
 * Tests the coroutine executor, its join and select combinators, timers and cancellation tokens by
 * running tasks on this thread's run loop. Most tests drive a task through a Stepper, which makes
 * one loop pass per loop-function call and then runs one scripted step. Between passes, a step can
 * send, arm or cancel a timer, advance a manual clock or drop a sender, and then check what the
 * tasks recorded. Senders held in std::optional are reset to close their channel, which makes each
 * receiving loop get an empty result and end. Two tests trap fatal errors to check that misuse of
 * the executor is caught and that the executor still works afterwards.
 */
#include "sys/executor.h"

#include <gtest/gtest.h>

#include "actor/actor.h"
#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "posix/injectable_clock.h"
#include "posix/run_loop.h"
#include "sys/timer.h"
#include "testing/log/capture.h"

namespace tavro::sys::executor {
namespace {
constexpr std::string_view kLogTarget = "tavro::sys::executor::test";

using actor::channel;

// Runs the task on this thread, one run-loop pass per loop-function call, with a step of the
// test's script after each pass; fails when the script runs out before the task completes.
class Stepper {
public:
    using Step = std::function<void()>;
    void run(Task<void> task, std::vector<Step> steps) {
        std::size_t next = 0;
        Executor::run_with_loop_fn(std::move(task), [&] {
            ++loop_calls;
            posix::RunLoop::current()->run_for(0);
            // Step k runs after pass k+1, so step 0 follows the first pass. Once the script is
            // spent, passes go on without steps until loop_calls exceeds steps.size() + 100.
            if (next < steps.size()) {
                steps[next++]();
            } else if (loop_calls > steps.size() + 100) {
                FAIL() << "the task did not complete";
                // FAIL() only records the failure and returns from the lambda; the throw is what
                // leaves run_with_loop_fn, which would otherwise keep calling the loop function.
                throw std::runtime_error("stuck");
            }
        });
        // Counts the script steps left unused because the task completed before they came up.
        steps_left = steps.size() - next;
    }
    std::size_t loop_calls = 0;
    std::size_t steps_left = 0;
};

// Completes without suspending, so awaiting it in completes_at_once returns at once.
Task<int> answer() { co_return 42; }

Task<void> completes_at_once(int& out) { out = co_await answer(); }

TEST(Executor, TaskThatCompletesAtItsFirstPollStopsTheLoop) {
    int out = 0;
    auto polls = Executor::poll_count();
    int loop_calls = 0;
    Executor::run_with_loop_fn(completes_at_once(out), [&] {
        ++loop_calls;
        // run() would block if the loop were not stopped; Stopped shows the executor stopped the
        // loop as soon as the task completed inside this first pass.
        EXPECT_EQ(posix::RunLoop::current()->run(), posix::RunResult::Stopped);
    });
    EXPECT_EQ(out, 42);
    EXPECT_EQ(loop_calls, 1);
    // Exactly one poll: the task needed no wake to finish.
    EXPECT_EQ(Executor::poll_count() - polls, 1u);
    // After run returns, the executor's state no longer holds the task.
    EXPECT_FALSE(Handle::current().state().task.has_value());
}

Task<void> producer(actor::Sender<int> tx, int from, int count) {
    // Sends never suspend here; when the task ends, its sender copy is dropped.
    for (int i = from; i < from + count; ++i) tx.send(i);
    co_return;
}

Task<void> consumer(actor::Receiver<int> rx, std::vector<int>& seen) {
    while (true) {
        auto r = co_await rx.recv();
        // An empty result means every sender is gone, which ends the consumer and so the join.
        if (!r) break;
        seen.push_back(r->message);
    }
}

TEST(Executor, JoinRunsEveryTaskAndEndsWhenAllHave) {
    auto [tx, rx] = channel<int>();
    std::vector<int> seen;
    auto tx2 = tx;
    // The join ends only after both producers have dropped tx and tx2 and the consumer has drained
    // the channel.
    Executor::run(join(consumer(std::move(rx), seen), producer(std::move(tx), 0, 3),
                       producer(std::move(tx2), 10, 2)));
    // Sorted because the order in which join starts its members, and so how the producers' values
    // interleave, is not fixed.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 10, 11}));
}

Task<void> records_wakes(actor::Receiver<int> rx, std::string name,
                         std::vector<std::string>& order) {
    while (true) {
        auto r = co_await rx.recv();
        if (!r) break;
        order.push_back(name);
    }
}

TEST(Executor, TasksWokenBeforeAPassRunInTheOrderTheyWereWoken) {
    auto [ta, ra] = channel<int>();
    auto [tb, rb] = channel<int>();
    auto [tc, rc] = channel<int>();
    std::optional<actor::Sender<int>> a(std::move(ta)), b(std::move(tb)), c(std::move(tc));
    std::vector<std::string> order;
    Stepper stepper;
    stepper.run(
        join(records_wakes(std::move(ra), "a", order), records_wakes(std::move(rb), "b", order),
             records_wakes(std::move(rc), "c", order)),
        {
            [] {},  // the members start and park
            [&] {
                // The next pass wakes c, a, b in this send order, recording "c", "a", "b"; the
                // following step sends in the order b, c, a.
                c->send(0);
                a->send(0);
                b->send(0);
            },
            [&] {
                b->send(0);
                c->send(0);
                a->send(0);
            },
            [&] {
                // Dropping every sender closes the three channels, so each member's loop ends and
                // the join completes.
                a.reset();
                b.reset();
                c.reset();
            },
        });
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "b", "c", "a"}));
}

Task<void> receives_first(std::shared_ptr<actor::Receiver<int>> rx, actor::Sender<int> go,
                          std::vector<int>& seen) {
    auto r = co_await rx->recv();
    // The sender is alive when this runs, so r holds a message and is not checked.
    seen.push_back(r->message);
    go.send(0);
}

Task<void> receives_after(std::shared_ptr<actor::Receiver<int>> rx, actor::Receiver<int> go,
                          std::vector<int>& seen) {
    // Waits until receives_first has taken its message, then parks on the same shared receiver.
    co_await go.recv();
    while (true) {
        auto r = co_await rx->recv();
        if (!r) break;
        seen.push_back(r->message);
    }
}

// The second task waits where the first one waited before; a send must wake the second.
TEST(Executor, AReceiverTakenOverByAnotherTaskWakesTheNewOne) {
    auto [tx, rx] = channel<int>();
    auto [go_tx, go_rx] = channel<int>();
    auto shared = std::make_shared<actor::Receiver<int>>(std::move(rx));
    std::optional<actor::Sender<int>> sender(std::move(tx));
    std::vector<int> seen;
    Stepper stepper;
    // The empty passes let receives_first record 1 and send go, and let receives_after wake and
    // park on rx; sending 2 must then wake receives_after, not the finished task.
    stepper.run(join(receives_first(shared, std::move(go_tx), seen),
                     receives_after(shared, std::move(go_rx), seen)),
                {
                    [] {},
                    [&] { sender->send(1); },
                    [] {},
                    [] {},
                    [&] { sender->send(2); },
                    [&] { sender.reset(); },
                });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

Task<void> logs_in_span(actor::Receiver<int> rx, std::string name) {
    // Each task gets a span named by its own first letter, which the test matches against the
    // first letter of every line it logs.
    auto span = name == "a" ? TAVRO_INFO_SPAN("a") : TAVRO_INFO_SPAN("b");
    // The entered guard lives in the coroutine frame across every co_await, so the span must
    // become current again each time the task resumes.
    auto entered = span.enter();
    while (true) {
        auto r = co_await rx.recv();
        if (!r) break;
        TAVRO_INFO("{} got {}", name, r->message);
    }
}

Task<void> feeds(actor::Sender<int> a, actor::Sender<int> b) {
    for (int i = 0; i < 3; ++i) {
        a.send(i);
        b.send(i);
        // Logged in no span, so no other task's span may stay current when this task runs.
        TAVRO_INFO("fed {}", i);
        co_await answer();
    }
    co_return;
}

TEST(Executor, EachTaskKeepsItsOwnCurrentSpanAcrossSuspensions) {
    log::testing::Capture capture;
    auto [ta, ra] = channel<int>();
    auto [tb, rb] = channel<int>();
    Executor::run(join(logs_in_span(std::move(ra), "a"), logs_in_span(std::move(rb), "b"),
                       feeds(std::move(ta), std::move(tb))));
    int checked = 0;
    for (const auto& r : capture.records()) {
        auto names = tavro::log::testing::span_names(r.span);
        // The feeder's lines have no span; every other line must carry exactly the span of the
        // task that logged it.
        if (r.message.starts_with("fed")) {
            EXPECT_TRUE(names.empty()) << r.message;
        } else {
            ASSERT_EQ(names.size(), 1u) << r.message;
            EXPECT_EQ(names[0], r.message.substr(0, 1)) << r.message;
        }
        ++checked;
    }
    // Three "fed" lines plus three lines from each of the two receivers.
    EXPECT_EQ(checked, 9);
    // Once the run ends, no span is left current on the thread.
    EXPECT_TRUE(log::Span::current().is_none());
}

Task<void> ticks(timer::Timer& timer, std::vector<std::string>& events) {
    while (true) {
        // false once the timer is cancelled, which records "end".
        bool ticked = co_await timer.next();
        if (!ticked) break;
        events.push_back("tick");
    }
    events.push_back("end");
}

TEST(Timer, DisarmedNeverTicksZeroTicksOnceAndCancelEndsTheStream) {
    // A manual clock starting at 1000 lets the steps move time without waiting.
    posix::clock::ManualClock clock(1000.0);
    auto timer = timer::Timer::disarmed();
    std::vector<std::string> events;
    using V = std::vector<std::string>;
    Stepper stepper;
    stepper.run(ticks(timer, events),
                {
                    [&] { clock.advance(1e12); },
                    [&] {
                        EXPECT_EQ(events, V{});
                        // Arming at 0 with no interval makes it due at once: one tick at the next
                        // pass.
                        timer.set_next_fire(0, 0);
                    },
                    [&] {
                        EXPECT_EQ(events, V{"tick"});
                        clock.advance(1e12);  // fired once: silent until re-armed
                    },
                    [&] {
                        EXPECT_EQ(events, V{"tick"});
                        // Due 1.5 s from now; 1.25 s is not enough, and the next 0.25 s reaches it
                        // exactly.
                        timer.set_next_fire(std::chrono::milliseconds(1500));
                        clock.advance(1.25);
                    },
                    [&] {
                        EXPECT_EQ(events, V{"tick"});
                        clock.advance(0.25);
                    },
                    [&] {
                        EXPECT_EQ(events, (V{"tick", "tick"}));
                        timer.cancel();
                    },
                });
    EXPECT_EQ(events, (V{"tick", "tick", "end"}));
    EXPECT_EQ(timer.state(), timer::TimerState::Ended);
    timer.set_next_fire(0, 0);  // no effect once cancelled
    // A pass in which a fire from the late re-arm would be handled, if any had been scheduled.
    posix::RunLoop::current()->run_for(0);
    EXPECT_EQ(timer.state(), timer::TimerState::Ended);
}

TEST(Timer, TwoFiresBeforeThePollGiveOneTick) {
    posix::clock::ManualClock clock(1000.0);
    auto loop = posix::RunLoop::current();
    // Due one second from now, then every second after.
    timer::Timer timer(clock.now() + 1, 1.0);
    // Each advance plus pass fires the timer once; two fires with no poll between them still leave
    // a single waiting tick.
    clock.advance(1);
    loop->run_for(0);
    clock.advance(1);
    loop->run_for(0);
    EXPECT_EQ(timer.state(), timer::TimerState::Fired);
    EXPECT_EQ(timer.poll_next(Waker()), timer::Timer::Poll::Tick);
    EXPECT_EQ(timer.poll_next(Waker()), timer::Timer::Poll::NotYet);
    // Re-arming does not clear a waiting tick.
    clock.advance(1);
    // A third fire leaves a tick waiting; re-arming 100 later must not discard it.
    loop->run_for(0);
    timer.set_next_fire(100, 0);
    EXPECT_EQ(timer.poll_next(Waker()), timer::Timer::Poll::Tick);
}

TEST(Timer, ADroppedTimerFiringLaterChangesNothing) {
    posix::clock::ManualClock clock(1000.0);
    auto loop = posix::RunLoop::current();
    {
        timer::Timer timer = timer::Timer::disarmed();
        // Armed to fire at once, then destroyed at the end of the block before any pass reaches
        // it.
        timer.set_next_fire(0, 0);
    }
    loop->run_for(0);
    // And one dropped from inside another timer's callback in the same pass.
    auto victim = std::make_unique<timer::Timer>(clock.now(), 0.0);
    // This callback is due one second before victim, so it runs first in the pass and destroys
    // victim before victim's own fire is handled.
    loop->add_timer(std::make_shared<posix::Timer>(clock.now() - 1, 0.0, [&] { victim.reset(); }));
    loop->run_for(0);
    EXPECT_EQ(victim, nullptr);
}

Task<void> select_loop(actor::Receiver<int> rx, timer::Timer& timer,
                       std::vector<std::string>& events) {
    while (true) {
        // The variant's index tells which awaitable finished first: 0 carries the receive result,
        // 1 the timer's bool.
        auto r = co_await select(rx.recv(), timer.next());
        if (r.index() == 0) {
            auto& msg = std::get<0>(r);
            if (!msg) break;
            events.push_back(fmt::format("msg {}", msg->message));
        } else {
            events.push_back(std::get<1>(r) ? "tick" : "timer ended");
            if (!std::get<1>(r)) break;
        }
    }
    events.push_back("done");
}

TEST(Select, WaitsForWhicheverComesFirst) {
    posix::clock::ManualClock clock(1000.0);
    auto timer = timer::Timer::disarmed();
    auto [tx, rx] = channel<int>();
    std::vector<std::string> events;
    using V = std::vector<std::string>;
    Stepper stepper;
    std::optional<actor::Sender<int>> sender(std::move(tx));
    stepper.run(select_loop(std::move(rx), timer, events),
                {
                    [&] { sender->send(1); },
                    [&] { timer.set_next_fire(0, 0); },
                    [&] {
                        EXPECT_EQ(events, (V{"msg 1", "tick"}));
                        sender->send(2);
                        // The message sent just before the close is still delivered as "msg 2",
                        // and only then does the empty result end the loop.
                        sender.reset();
                    },
                });
    EXPECT_EQ(events, (V{"msg 1", "tick", "msg 2", "done"}));
}

Task<void> waits_for_cancel(CancellationToken token, actor::Receiver<int> rx,
                            std::vector<std::string>& events) {
    while (true) {
        // Cancellation is listed first, and the loop leaves as soon as it wins.
        auto r = co_await select(token.cancelled(), rx.recv());
        if (r.index() == 0) break;
        events.push_back("msg");
    }
    events.push_back("cancelled");
}

TEST(Cancellation, CancelWakesTheWaitingTask) {
    CancellationToken token;
    auto [tx, rx] = channel<int>();
    std::vector<std::string> events;
    Stepper stepper;
    stepper.run(waits_for_cancel(token, std::move(rx), events),
                {[&] { tx.send(1); }, [&] { token.cancel(); }});
    EXPECT_EQ(events, (std::vector<std::string>{"msg", "cancelled"}));
    EXPECT_TRUE(token.is_cancelled());
}

Task<void> runs_nested_loop() {
    // Something must be ready so that the nested loop polls again.
    auto [tx, rx] = channel<int>();
    tx.send(1);
    co_await rx.recv();
    // Waking itself makes the task ready, so the nested run_for below polls it again while the
    // outer poll still holds the executor's state.
    current_waker().wake();
    posix::RunLoop::current()->run_for(0);
}

TEST(Executor, NestedRunLoopInsideATaskIsABrokenInvariant) {
    // Turns fatal errors into FatalError exceptions that the test can catch.
    tavro::testing::FatalTrap trap;
    try {
        Executor::run(runs_nested_loop());
        FAIL() << "no fatal error";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("executor state already borrowed"), std::string::npos)
            << e.what();
    }
    // The executor is usable again afterwards.
    int out = 0;
    Executor::run(completes_at_once(out));
    EXPECT_EQ(out, 42);
}

TEST(Executor, AwaitingOutsideATaskIsABrokenInvariant) {
    tavro::testing::FatalTrap trap;
    // Asking for the waker with no task being polled is fatal.
    EXPECT_THROW(current_waker(), tavro::testing::FatalError);
}

}  // namespace
}  // namespace tavro::sys::executor
