#pragma once

// What the writer and its crash path (writer_crash.cpp) share: a thread's lane, the claim's
// values, and the way pieces are written to a descriptor.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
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
        while (first_full)
            take(std::unique_ptr<Block>(std::exchange(first_full, first_full->next)));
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
    std::unique_ptr<Block> filling;  // the block the thread writes into
    Block* first_full = nullptr;     // filled blocks, oldest first, owned here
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

// The calling thread's lane, of the writer it wrote its own lines to last (the log file's, in the
// server): plain values, valid to the end of the thread (writer.cpp keeps the lane alive).
struct LastLane {
    std::uint64_t writer = 0;
    WriterLane* lane = nullptr;
};
inline thread_local LastLane t_last_lane;

// The lane whose lock the calling thread holds while it queues a line: a crash handler that runs
// on the thread then (a fault inside the copy of the line) finds every line in it whole but that
// one, which is not in the lane yet.
inline thread_local WriterLane* t_held_lane = nullptr;

// Whether the calling thread holds the lane's lock as it queues a line (a crash handler on it then
// reads the lane as it stands).
inline bool held_by_this_thread(const WriterLane& lane) { return &lane == t_held_lane; }

// Once a crash handler has taken the writer's lines, a thread that logs waits here for the process
// to end: nothing it would answer after its line goes out without the line written.
[[noreturn]] void wait_for_the_end();

// A lane's lock, held by the thread that queues a line, as t_held_lane says. A lane a crash
// handler took stays taken: its thread waits for the end.
class HeldLane {
public:
    HeldLane(WriterLane& lane, const BatchClaim& claim) : lane_(lane) {
        while (!lane_.lock.try_lock()) [[unlikely]] {
                do {
                    if (claim.crashing()) wait_for_the_end();
                    std::this_thread::yield();
                } while (lane_.lock.looks_held());
            }
        t_held_lane = &lane_;
        std::atomic_signal_fence(std::memory_order_seq_cst);  // said before the lane is touched
    }
    ~HeldLane() { let_go(); }
    void let_go() {
        if (!held_) return;
        held_ = false;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        t_held_lane = nullptr;
        lane_.lock.unlock();
    }
    HeldLane(const HeldLane&) = delete;
    HeldLane& operator=(const HeldLane&) = delete;

private:
    WriterLane& lane_;
    bool held_ = true;
};

// Asks for the cache line at `at` to write it. A block was read last by the writer thread, on
// another core: unasked, a line's stores miss, and the lane's next locked instruction awaits them.
inline void prefetch_for_write(const void* at) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(at)));
#else
    __builtin_prefetch(at, 1, 3);
#endif
}
inline constexpr std::size_t kWarmBytes =
    768;  // some lines ahead: the other core answers meanwhile
// Numbers, and room, a lane takes at once: one locked add each rather than one per line. Room
// taken ahead is room other lanes cannot have (up to 63 lines a lane, 16,128 of the 128,000 with
// every lane in use), and numbers taken ahead hold back the count the writer thread reads: each
// batch ends every lane's, so a quiet thread holds none past the next batch.
inline constexpr std::size_t kAhead = 64;

// Pieces handed to one write: a crash handler may take over between two.
inline constexpr std::size_t kMaxPiecesAtOnce = 64;

// Room a crash handler keeps for a deferred line (made ready with the writer); one that would not
// fit is written without its span chain.
inline constexpr std::size_t kCrashTextBytes = 64 * 1024;
inline constexpr std::size_t kCrashLineRoom = 16 * 1024;

// Appends the line of a deferred entry: its function, then the bytes that function reads.
void render_entry(const char* entry, std::size_t size, fmt::memory_buffer& out, std::size_t room);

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

// The queueing of a line, inline where it is called (the logger's file): out of line, a call and
// its spills cost a log line a few percent more.

inline NonBlockingWriter::Lane* NonBlockingWriter::own_lane() {
    if (detail::t_last_lane.writer == id_) [[likely]]
        return detail::t_last_lane.lane;
    return take_own_lane();
}

template <class Write>
bool NonBlockingWriter::queue(Lane& lane, std::size_t bytes, bool deferred, bool urgent,
                              Write&& fill) {
    {
        detail::HeldLane held(lane, claim_);
        if (lane.room == 0) [[unlikely]] {
            const std::size_t before = queued_.fetch_add(detail::kAhead, std::memory_order_relaxed);
            lane.room = before < capacity_ ? std::min(detail::kAhead, capacity_ - before) : 0;
            if (lane.room < detail::kAhead)
                queued_.fetch_sub(detail::kAhead - lane.room, std::memory_order_relaxed);
        }
        if (closing_.load(std::memory_order_relaxed) || lane.room == 0) [[unlikely]] {
            if (claim_.crashing()) {
                held.let_go();  // a lane the handler did not take: it may still want it
                detail::wait_for_the_end();
            }
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // Numbered under the lock: the writer, reading the count before it takes the lanes, finds
        // every line below it. A line that another's caused finds the count moved on.
        if (lane.next == lane.end || next_number_.load(std::memory_order_relaxed) != lane.end)
            [[unlikely]]
            lane.end = (lane.next = next_number_.fetch_add(detail::kAhead)) + detail::kAhead;
        --lane.room;
        Block* block = lane.filling.get();
        // A block is full when its text or its line entries are: the entries are never grown,
        // since a crash handler on this thread may be reading them.
        if (!block || block->capacity - block->size < bytes ||
            block->lines.size() == block->lines.capacity()) [[unlikely]] {
            std::unique_ptr<Block> fresh;
            if (bytes <= kBlockBytes && !lane.spares.empty()) {
                fresh = std::move(lane.spares.back());
                lane.spares.pop_back();
            } else {
                blocks_made_.fetch_add(1, std::memory_order_relaxed);
                fresh = std::make_unique<Block>(std::max(bytes, kBlockBytes));
            }
            fresh->lane = lane.index;
            // An empty block is one too small for a long line: it waits as a spare.
            if (block && block->size > 0) {
                lane.fill_next(std::move(fresh));
            } else {
                if (block && block->capacity == kBlockBytes)
                    lane.spares.push_back(std::move(lane.filling));
                lane.filling = std::move(fresh);
            }
            block = lane.filling.get();
        }
        const std::uint64_t number = lane.next++;
        const std::size_t start = block->size;
        fill(*block, block->bytes.get() + start);
        block->size += bytes;
        // The bytes and the line entries the next lines go to are asked for now (see
        // prefetch_for_write), each cache line once: those past what the last line asked for.
        const std::size_t warm = std::min(block->size + detail::kWarmBytes, block->capacity);
        for (std::size_t at = start == 0 ? 0 : (start + detail::kWarmBytes) & ~63; at < warm;
             at += 64)
            detail::prefetch_for_write(block->bytes.get() + at);
        if (const std::size_t n = block->lines.size();
            n % 4 == 0 && n + 8 < block->lines.capacity())
            detail::prefetch_for_write(block->lines.data() + n + 8);
        block->lines.push_back(Line{number, static_cast<std::uint32_t>(block->size), deferred});
    }
    if (urgent || sleeping_.load()) [[unlikely]]
        wake(urgent);
    return true;
}

inline bool NonBlockingWriter::queue_parts(Lane& lane,
                                           std::initializer_list<std::string_view> parts,
                                           bool urgent) {
    std::size_t bytes = 0;
    for (std::string_view part : parts) bytes += part.size();
    return queue(lane, bytes, false, urgent, [&](Block&, char* to) {
        for (std::string_view part : parts) {
            if (!part.empty()) std::memcpy(to, part.data(), part.size());
            to += part.size();
        }
    });
}

inline bool NonBlockingWriter::try_write_own(std::initializer_list<std::string_view> parts,
                                             bool urgent) {
    // A thread past its end writes through the common lane, its lines numbered after its others.
    Lane* lane = own_lane();
    return queue_parts(lane ? *lane : lanes_[0], parts, urgent);
}

}  // namespace tavro::log
