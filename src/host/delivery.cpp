/*
 * Gives each thread a delivery queue: a LoopTarget made on first use and held in a thread_local
 * shared pointer. Any thread may push a callback onto it under its mutex, but the callbacks run
 * only when the owning thread drains the queue. post reaches a target through a shared pointer, so
 * the target stays alive while anyone holds a reference to it.
 */
#include "host/delivery.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tavro::host {

class LoopTarget {
public:
    void push(std::function<void()> delivery) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(delivery));
        }
        // Notifying after the lock is released lets the woken thread take the mutex at once.
        ready_.notify_one();
    }

    size_t run(std::chrono::milliseconds timeout) {
        std::deque<std::function<void()>> batch;
        {
            std::unique_lock lock(mutex_);
            if (timeout.count() > 0)
                ready_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
            // Swapping takes the whole queue in one step, so deliveries posted while this batch
            // runs wait for the next run; with a zero timeout nothing waits and whatever is queued
            // runs.
            batch.swap(queue_);
        }
        // Deliveries run with the lock released: they may post further deliveries.
        for (auto& delivery : batch) delivery();
        return batch.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

namespace {
thread_local LoopRef t_loop;
}

LoopRef current_loop() {
    if (!t_loop) t_loop = std::make_shared<LoopTarget>();
    return t_loop;
}

void post(const LoopRef& loop, std::function<void()> delivery) {
    if (loop) loop->push(std::move(delivery));
}

size_t run_pending_deliveries() { return current_loop()->run(std::chrono::milliseconds(0)); }

size_t wait_and_run_deliveries(std::chrono::milliseconds timeout) {
    return current_loop()->run(timeout);
}

}  // namespace tavro::host
