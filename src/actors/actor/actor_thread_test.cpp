/*
 * Multi-threaded tests of the queue, with a consumer coroutine run by an executor on its own
 * thread and producers on plain threads. ExecutorThread starts that thread, publishes its run loop
 * and records poll and pass counts once the task completes. The tests check per-producer order
 * under contention and that concurrent wakes coalesce. They also check that a send wakes a
 * sleeping loop in the very next pass and that a message's span is entered on the receiving
 * thread. The remaining tests hand one receiver between two tasks on the same executor and wake a
 * task by cancelling from another thread.
 */
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "actor/actor.h"
#include "common/thread_name.h"
#include "posix/run_loop.h"
#include "sys/executor.h"
#include "testing/log/capture.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::test";

using sys::executor::Executor;
using sys::executor::Task;

constexpr auto kDeadline = tavro::testing::kWaitGuard;

// A thread that runs one task on its executor until the task completes.
class ExecutorThread {
public:
    // The constructor blocks on the future until the thread has published its RunLoop. This makes
    // loop() usable as soon as construction returns, and keeps `ready`, captured by reference,
    // alive for as long as the thread uses it.
    explicit ExecutorThread(std::string name, std::function<Task<void>()> make_task) {
        std::promise<std::shared_ptr<posix::RunLoop>> ready;
        auto loop = ready.get_future();
        thread_ = std::thread([this, name, make_task = std::move(make_task), &ready] {
            set_current_thread_name(name);
            ready.set_value(posix::RunLoop::current());
            Executor::run(make_task());
            // The counts are written on the executor thread. The test reads them only after
            // finished() has joined it, which orders the write before the read.
            polls_ = Executor::poll_count();
            passes_ = posix::RunLoop::current()->pass_count();
            done_.set_value();
        });
        loop_ = loop.get();
    }
    // This covers a thread that finished() never joined, including one that timed out; the join
    // then blocks until the task ends.
    ~ExecutorThread() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the task to complete.
    bool finished() {
        // A promise's future can be taken only once, so finished() is meant to be called once per
        // thread. On timeout it returns false and leaves the thread joinable.
        auto f = done_.get_future();
        if (f.wait_for(kDeadline) != std::future_status::ready) return false;
        thread_.join();
        return true;
    }
    posix::RunLoop& loop() { return *loop_; }
    std::uint64_t polls() const { return polls_; }
    std::uint64_t passes() const { return passes_; }

private:
    std::thread thread_;
    std::shared_ptr<posix::RunLoop> loop_;
    std::promise<void> done_;
    std::uint64_t polls_ = 0, passes_ = 0;
};

struct Tagged {
    int producer;
    int seq;
};

// next_seq holds, for each producer, the sequence number expected next. A message that skips or
// repeats counts once as out of order. The loop ends when recv yields nothing, which happens once
// every sender is gone and the queue is empty.
Task<void> check_order(Receiver<Tagged> rx, std::vector<int>& next_seq, int& out_of_order) {
    while (true) {
        auto r = co_await rx.recv();
        if (!r) break;
        auto& m = r->message;
        if (m.seq != next_seq[m.producer]) ++out_of_order;
        next_seq[m.producer] = m.seq + 1;
    }
}

TEST(ActorThreads, FourProducersOfAHundredThousandArriveCompleteAndInOrder) {
    constexpr int kProducers = 4, kEach = 100'000;
    auto [tx, rx] = channel<Tagged>();
    std::vector<int> next_seq(kProducers, 0);
    int out_of_order = 0;
    // The receiver is kept behind a shared_ptr because std::function needs a copyable callable and
    // Receiver can only be moved. The factory moves the receiver out when the thread calls it.
    auto receiver = std::make_shared<Receiver<Tagged>>(std::move(rx));
    ExecutorThread consumer(
        "consumer", [&] { return check_order(std::move(*receiver), next_seq, out_of_order); });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread captures its own copy of tx, adding one to the sender count. The copy is
        // released when the thread's function is destroyed at its end.
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < kEach; ++i) tx.send(Tagged{p, i});
        });
    }
    { auto last = std::move(tx); }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(consumer.finished());
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(next_seq, std::vector<int>(kProducers, kEach));
    // Wakes coalesce: at most one poll per run-loop pass.
    EXPECT_LE(consumer.polls(), consumer.passes());
}

Task<void> receive_one(Receiver<int> rx, std::atomic<bool>& waiting, posix::RunLoop& loop,
                       std::promise<std::uint64_t>& got_at_sleep) {
    // The flag is set before the await, so the test side knows the task has reached recv.
    waiting = true;
    auto r = co_await rx.recv();
    got_at_sleep.set_value(loop.sleep_count());
}

TEST(ActorThreads, AWakeFromAnotherThreadRunsTheSleepingTaskInTheNextPass) {
    auto [tx, rx] = channel<int>();
    std::atomic<bool> waiting{false};
    std::promise<std::uint64_t> got_at_sleep;
    auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
    std::unique_ptr<ExecutorThread> thread;
    thread = std::make_unique<ExecutorThread>("sleeper", [&] {
        auto* loop = posix::RunLoop::current().get();
        return receive_one(std::move(*receiver), waiting, *loop, got_at_sleep);
    });
    // Wait until the task is parked and its loop asleep, the sleep count the same on both sides
    // of the flag: the sleep seen is that one.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::uint64_t sleeps = 0;
    bool asleep = false;
    while (!asleep && std::chrono::steady_clock::now() < deadline) {
        sleeps = thread->loop().sleep_count();
        // sleep_count is read both before and after the flag and is_waiting checks. If the two
        // reads are equal, no new sleep began in between.
        asleep = waiting && thread->loop().is_waiting() && thread->loop().sleep_count() == sleeps;
        if (!asleep) std::this_thread::yield();
    }
    ASSERT_TRUE(asleep);
    // The push and the wake_receiver both run on the test thread, against the loop asleep on the
    // other thread.
    tx.send(1);
    auto f = got_at_sleep.get_future();
    ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    // Woken out of that sleep, the loop ran the task before sleeping again.
    EXPECT_EQ(f.get(), sleeps);
    ASSERT_TRUE(thread->finished());
}

Task<void> handle_in_span(Receiver<int> rx) {
    while (true) {
        auto r = co_await rx.recv();
        if (!r) break;
        // The message's span is entered first, so the "handle" span opened next is its child. This
        // gives the record the chain request, then handle.
        auto entered = r->span.enter();
        auto handle = TAVRO_INFO_SPAN("handle", log::field("value", r->message));
        auto in_handle = handle.enter();
        TAVRO_INFO("handled");
    }
}

TEST(ActorThreads, AMessagesSpanIsEnteredOnTheReceivingThread) {
    log::testing::Capture capture;
    auto [tx, rx] = channel<int>();
    auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
    ExecutorThread thread("receiver", [&] { return handle_in_span(std::move(*receiver)); });
    // The span is created on the test thread. send() captures it because the send runs while the
    // span is entered.
    log::Span request = TAVRO_INFO_SPAN("request", log::field("id", 7));
    {
        auto entered = request.enter();
        tx.send(3);
    }
    { auto last = std::move(tx); }
    ASSERT_TRUE(thread.finished());

    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r.thread, "receiver");
    EXPECT_EQ(r.message, "handled");
    EXPECT_EQ(tavro::log::testing::span_names(r.span),
              (std::vector<std::string>{"request", "handle"}));
    ASSERT_NE(r.span.data(), nullptr);
    // The child span's parent is the sender's span, not something built on the receiving thread.
    EXPECT_EQ(r.span.data()->parent, request.shared());
    EXPECT_EQ(r.span.data()->fields, (log::Fields{log::field("value", 3)}));
}

// Each turn a task takes `per_turn` messages, then hands the receiver to the other task.
Task<void> take_turns(std::shared_ptr<Receiver<int>> rx, Receiver<int> turns, Sender<int> pass,
                      int per_turn, int& received) {
    // Each pass through this loop is one turn. The task waits for a token on its own turns queue,
    // takes per_turn messages from the shared receiver, then sends a token to the other task.
    while (true) {
        auto turn = co_await turns.recv();
        if (!turn) break;
        for (int i = 0; i < per_turn; ++i) {
            // Whichever task holds the turn is the one awaiting here. set_waker replaces the
            // stored waker when it would not wake this task, so producers always wake the current
            // holder.
            auto r = co_await rx->recv();
            // 40,000 messages in turns of 7 leave 40,000 - 5,714 * 7 = 2 messages for a last turn.
            // That turn then sees the end of the queue part-way through.
            if (!r) co_return;  // dropping `pass` ends the other task's turns
            ++received;
        }
        pass.send(0);
    }
}

TEST(ActorThreads, AReceiverHandedBetweenTasksWakesWhicheverHoldsItWhileOthersSend) {
    constexpr int kProducers = 2, kEach = 20'000;
    auto [tx, rx] = channel<int>();
    auto shared = std::make_shared<Receiver<int>>(std::move(rx));
    // Only the two tasks may hold the turn queues' senders, so that one ending ends the other.
    struct Turns {
        // Task one gets a's receiver and b's sender, and task two gets b's receiver and a's
        // sender. Each turn queue's sender therefore ends up held only by the other task.
        std::pair<Sender<int>, Receiver<int>> a = channel<int>();
        std::pair<Sender<int>, Receiver<int>> b = channel<int>();
    };
    auto turns = std::make_shared<Turns>();
    // This seeds the first turn. It is sent on a's sender before that sender is moved into task
    // two.
    turns->a.first.send(0);
    int received = 0;
    ExecutorThread consumer("turns", [shared, turns, &received] {
        // join runs both tasks on the one executor thread, so they alternate rather than run in
        // parallel.
        return sys::executor::join(
            take_turns(shared, std::move(turns->a.second), std::move(turns->b.first), 7, received),
            take_turns(shared, std::move(turns->b.second), std::move(turns->a.first), 7, received));
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([tx = tx] {
            for (int i = 0; i < kEach; ++i) tx.send(i);
        });
    }
    { auto last = std::move(tx); }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(consumer.finished());
    EXPECT_EQ(received, kProducers * kEach);
}

Task<void> wait_cancelled(sys::executor::CancellationToken token, std::atomic<bool>& woke) {
    co_await token.cancelled();
    woke = true;
}

TEST(ActorThreads, CancellingFromAnotherThreadWakesTheTask) {
    sys::executor::CancellationToken token;
    std::atomic<bool> woke{false};
    ExecutorThread thread("cancellable", [&] { return wait_cancelled(token, woke); });
    // ExecutorThread only waits for the loop to be published, so this cancel may land before or
    // after the task reaches its await.
    token.cancel();
    ASSERT_TRUE(thread.finished());
    EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace tavro::actor
