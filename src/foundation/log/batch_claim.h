#pragma once

// Where the writer thread is in a batch, shared with a crash handler that takes the rest over.
// The thread marks the batch it is inside, counts its steps, and claims each write (or the log
// file's rotation) before it makes it; a handler that takes the claim over writes from there on,
// and the thread, finding it gone, stops. A crash, once marked, lets no batch start.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavro::log::detail {

// A run's index and a byte of its text: positions rise with the order of writing.
constexpr std::uint64_t position(std::size_t run, std::size_t byte) {
    return (std::uint64_t{run} << 32) | byte;
}
constexpr std::size_t run_of(std::uint64_t position) { return position >> 32; }
constexpr std::size_t byte_of(std::uint64_t position) { return position & 0xffff'ffff; }
// Marks the claim of the log file's rotation after the write that ends at a position.
inline constexpr std::uint64_t kRotation = std::uint64_t{1} << 62;

class BatchClaim {
public:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};  // no batch being written
    static constexpr std::uint64_t kTakenOver = kNone - 1;

    // The writer thread's side.
    void started_on(pid_t thread) { thread_.store(thread); }
    // Enters a batch; false once a crash is marked.
    bool enter() {
        busy_.store(true);
        if (!crashing_.load()) return true;
        busy_.store(false);
        return false;
    }
    void leave() { busy_.store(false); }
    // A step of the batch taken: a lane, a rendered line, a block put back, a write.
    void step() {
        steps_.store(steps_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // Claims the batch's writes from their start; false when a handler has them.
    bool begin_writes() {
        mine_ = position(0, 0);
        done_.store(mine_);  // before a handler may read it
        std::uint64_t none = kNone;
        return claimed_.compare_exchange_strong(none, mine_);
    }
    // Where the next write lands in the log file, for a handler that finds it unfinished.
    void lands_at(std::uint64_t offset) { offset_.store(offset); }
    // Claims the next step, which ends at `end`; false when a handler has taken the claim over.
    bool claim(std::uint64_t end) {
        if (!claimed_.compare_exchange_strong(mine_, end)) return false;
        mine_ = end;
        step();
        return true;
    }
    void done() { done_.store(mine_); }
    bool end_writes() { return claimed_.compare_exchange_strong(mine_, kNone); }

    // Read by any thread.
    bool crashing() const { return crashing_.load(std::memory_order_relaxed); }
    std::uint64_t steps() const { return steps_.load(std::memory_order_relaxed); }
    // The count of steps while one is claimed and not done (a write the thread is inside).
    std::uint64_t unfinished_step() const {
        const std::uint64_t steps = steps_.load(), claimed = claimed_.load();
        return claimed == kNone || claimed == done_.load() ? kNone : steps;
    }

    // A crash handler's side.
    void crash() { crashing_.store(true); }
    bool busy() const { return busy_.load(); }
    pid_t thread() const { return thread_.load(std::memory_order_relaxed); }
    // Takes the claim over, whatever it is; what it was (below kTakenOver: a step's end).
    std::uint64_t take_over() { return claimed_.exchange(kTakenOver); }
    // Takes the claim over only from inside a step.
    std::uint64_t take_over_a_step() { return claimed_.load() < kTakenOver ? take_over() : kNone; }
    // How far the thread got: the end of the last step done, and where the last write claimed
    // lands in the file (read first: the unfinished step's).
    struct Reached {
        std::uint64_t offset, done;
    };
    Reached reached() const {
        const std::uint64_t offset = offset_.load();
        return {offset, done_.load()};
    }

private:
    std::atomic<bool> busy_{false};              // the writer thread is inside a batch
    std::atomic<bool> crashing_{false};          // no batch starts any more
    std::atomic<std::uint64_t> claimed_{kNone};  // the end of the last step claimed
    std::atomic<std::uint64_t> done_{0};         // and of the last one done
    std::atomic<std::uint64_t> offset_{0};
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<pid_t> thread_{0};  // the writer thread's id
    std::uint64_t mine_ = kNone;    // the writer thread's last claim
};

}  // namespace tavro::log::detail
