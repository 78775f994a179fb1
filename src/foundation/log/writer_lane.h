#pragma once

// What the writer and its crash path (writer_crash.cpp) share: a thread's lane, the claim's
// values, and the way pieces are written to a descriptor.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "log/writer.h"

namespace tavro::log::detail {

// A lock held for a few instructions (a copy of a line, a swap of blocks, now and then a block's
// allocation): a waiter spins, yielding, rather than sleeping in the kernel. A signal handler only
// tries it, so it never waits for a thread it interrupted.
class SpinLock {
public:
    bool try_lock() { return !held_.exchange(true); }
    void lock() {
        while (!try_lock()) {
            while (looks_held()) std::this_thread::yield();
        }
    }
    bool looks_held() const { return held_.load(std::memory_order_relaxed); }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// One thread's lines for one writer (or the common lines, in the writer's first lane).
struct WriterLane {
    using Block = NonBlockingWriter::Block;

    WriterLane() = default;
    WriterLane(const WriterLane&) = delete;
    WriterLane& operator=(const WriterLane&) = delete;
    ~WriterLane() {
        while (first_full) delete std::exchange(first_full, first_full->next);
    }

    // Adds the block being filled to the full ones and puts `fresh` in its place. Linked through
    // the blocks, the full ones grow by two stores and free nothing: a crash handler that runs on
    // this thread, anywhere in between, finds every block once (see each_queued_block).
    void fill_next(std::unique_ptr<Block> fresh) {
        Block* full = filling.get();
        full->next = nullptr;
        (last_full ? last_full->next : first_full) = full;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        last_full = full;
        ++full_count;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        (void)filling.release();
        filling = std::move(fresh);
    }
    // Hands the full blocks over, oldest first.
    template <class Take>
    void take_full(Take&& take) {
        while (first_full) take(std::unique_ptr<Block>(std::exchange(first_full, first_full->next)));
        last_full = nullptr;
        full_count = 0;
    }
    // The blocks with lines, oldest first, each once: the full ones, then the one being filled.
    template <class Visit>
    void each_queued_block(Visit&& visit) const {
        const Block* last = nullptr;
        for (const Block* block = first_full; block; block = block->next) visit(last = block);
        if (filling && filling.get() != last) visit(filling.get());
    }

    SpinLock lock;
    std::unique_ptr<Block> filling;              // the block the thread writes into
    Block* first_full = nullptr;                 // filled blocks, oldest first, owned here
    Block* last_full = nullptr;
    std::size_t full_count = 0;
    std::vector<std::unique_ptr<Block>> spares;  // written blocks, for the next ones
    // Its thread writes here no more: another may take it over, lines and all (numbered first).
    std::atomic<bool> left{false};
    std::uint64_t next = 0, end = 0;  // numbers taken ahead: good while the count stays at `end`
    std::size_t room = 0;             // room in the queue taken ahead
    std::size_t index = 0;            // in the writer's lanes
    std::size_t kept = 0, last_full_count = 0;  // the writer's: spares kept, full at the last take
};

// Whether the calling thread holds the lane's lock as it queues a line (a crash handler on it then
// reads the lane as it stands).
bool held_by_this_thread(const WriterLane& lane);

// Pieces handed to one write: a crash handler may take over between two.
inline constexpr std::size_t kMaxPiecesAtOnce = 64;

// Room a crash handler keeps for a deferred line (made ready with the writer); one that would not
// fit is written without its span chain.
inline constexpr std::size_t kCrashTextBytes = 64 * 1024;
inline constexpr std::size_t kCrashLineRoom = 16 * 1024;

// Values of the claim of a batch's writes besides positions.
inline constexpr std::uint64_t kNoBatch = ~std::uint64_t{0};
inline constexpr std::uint64_t kTakenOver = kNoBatch - 1;
// A run's index and a byte of its text: positions rise with the order of writing.
constexpr std::uint64_t position(std::size_t run, std::size_t byte) {
    return (std::uint64_t{run} << 32) | byte;
}
// Marks the claim of the log file's rotation after the write that ends at a position.
inline constexpr std::uint64_t kRotation = std::uint64_t{1} << 62;

// Appends the line of a deferred entry: its function, then the bytes that function reads.
void render_entry(const char* entry, std::size_t size, fmt::memory_buffer& out,
                  std::size_t room);

}  // namespace tavro::log::detail

namespace tavro::log {

template <class Blocks, class Put>
void NonBlockingWriter::merge(const Blocks& blocks, std::uint64_t below, Put&& put) {
    // Each time the block whose next line is the earliest gives every line up to the next line of
    // the others. Within a block the numbers rise.
    while (true) {
        Block* best = nullptr;
        std::uint64_t best_number = below, others = below;
        for (const auto& block : blocks) {
            if (block->written == block->lines.size()) continue;
            const std::uint64_t number = block->lines[block->written].number;
            if (number < best_number) {
                others = best_number;
                best = &*block;
                best_number = number;
            } else {
                others = std::min(others, number);
            }
        }
        if (!best) return;
        const std::size_t first = best->written;
        while (best->written < best->lines.size() && best->lines[best->written].number < others) {
            ++best->written;
        }
        put(*best, first, best->written);
    }
}

}  // namespace tavro::log
