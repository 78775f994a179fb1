#include "log/writer.h"

#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/thread_kept.h"
#include "common/thread_name.h"
#include "log/rotating_file.h"

namespace tavro::log {

namespace detail {

// A lock held for a few instructions (a copy of a line, a swap of blocks, now and then a block's
// allocation): a waiter spins, yielding, rather than sleeping in the kernel. A signal handler only
// tries it, so it never waits for a thread it interrupted.
class SpinLock {
public:
    void lock() {
        while (held_.exchange(true)) {
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    bool try_lock() { return !held_.exchange(true); }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// One thread's lines for one writer (or the common lines, in the writer's first lane).
struct WriterLane {
    using Block = NonBlockingWriter::Block;

    SpinLock lock;
    std::unique_ptr<Block> filling;              // the block the thread writes into
    std::vector<std::unique_ptr<Block>> full;    // filled blocks, oldest first
    std::vector<std::unique_ptr<Block>> spares;  // written blocks, for the next ones
    // Its thread writes here no more: another may take it over, lines and all (numbered first).
    std::atomic<bool> left{false};
    std::uint64_t next = 0, end = 0;  // numbers taken ahead: good while the count stays at `end`
    std::size_t room = 0;             // room in the queue taken ahead
    std::size_t index = 0;            // in the writer's lanes
    std::size_t kept = 0, last_full = 0;  // the writer's: spares kept, blocks full at the last take
};

}  // namespace detail

namespace {

// Asks for the cache line at `at` to write it. A block was read last by the writer thread, on
// another core: unasked, a line's stores miss, and the lane's next locked instruction awaits them.
inline void prefetch_for_write(const void* at) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(at)));
#else
    __builtin_prefetch(at, 1, 3);
#endif
}
constexpr std::size_t kWarmBytes = 768;  // some lines ahead: the other core answers meanwhile
// Numbers, and room, a lane takes at once: one locked add each rather than one per line. Room
// taken ahead is room other lanes cannot have (up to 63 lines a lane, 16,128 of the 128,000 with
// every lane in use), and numbers taken ahead hold back the count the writer thread reads: each
// batch ends every lane's, so a quiet thread holds none past the next batch.
constexpr std::size_t kAhead = 64;

// How long the writer thread lets lines gather after a batch, and after how many empty looks it
// sleeps until woken. A busy stream's millisecond is a few tens of kilobytes, a system call or two;
// looking ten times as often cost the server a tenth more CPU per key press, for nothing to see.
constexpr auto kLook = std::chrono::milliseconds(1);
constexpr int kLooksBeforeSleep = 5;
// Pieces handed to one write: a crash handler may take over between two.
constexpr std::size_t kMaxPiecesAtOnce = 64;
// The longest a crash handler waits for the writer thread to finish taking its lanes or giving
// blocks back, or a write of its own: long enough for a loaded machine to run it again.
constexpr auto kCrashWait = std::chrono::seconds(1);
// The longest a crash handler spends writing to a descriptor that is not a file (standard error
// into a pipe nobody reads, say).
constexpr auto kCrashWriteWait = std::chrono::milliseconds(250);
// A lane's lock is held for a few instructions by a living thread, which a loaded machine may keep
// waiting for a core meanwhile: a crash handler waits for it as long as for the writer thread,
// and at least this long after that wait.
constexpr auto kCrashLaneWait = std::chrono::milliseconds(100);
// Room a crash handler keeps for a deferred line; one that would not fit is written without its
// span chain.
constexpr std::size_t kCrashTextBytes = 64 * 1024;
constexpr std::size_t kCrashLineRoom = 16 * 1024;
// Batches, empty looks included, after which the writer thread looks at the room it keeps for
// renderings: at a busy stream's pace, tens of milliseconds; a writer at rest goes to sleep first.
constexpr int kRenderingLook = 64;

// Values of the claim of a batch's writes besides positions.
constexpr std::uint64_t kNoBatch = ~std::uint64_t{0};
constexpr std::uint64_t kTakenOver = kNoBatch - 1;
// A run's index and a byte of its text: positions rise with the order of writing.
constexpr std::uint64_t position(std::size_t run, std::size_t byte) {
    return (std::uint64_t{run} << 32) | byte;
}
// Marks the claim of the log file's rotation after the write that ends at a position.
constexpr std::uint64_t kRotation = std::uint64_t{1} << 62;

// The calling thread's lane, of the writer it wrote its own lines to last (the log file's, in the
// server), read without the kept value below: plain values, valid to the end of the thread.
struct LastLane {
    std::uint64_t writer = 0;
    detail::WriterLane* lane = nullptr;
};
thread_local LastLane t_last_lane;

// The same lane, kept alive while the thread may write to it. A thread that turns to another
// writer leaves its lane to the first one.
struct LaneOfThread {
    std::shared_ptr<detail::WriterLane> lane;
    ~LaneOfThread() {
        t_last_lane = LastLane{};
        if (lane) lane->left.store(true, std::memory_order_release);
    }
};

// The lane whose lock the calling thread holds while it queues a line: a crash handler that runs
// on the thread then (a fault inside the copy of the line) finds every line in it whole but that
// one, which is not in the lane yet.
thread_local detail::WriterLane* t_held_lane = nullptr;

// A lane's lock, held by the thread that queues a line, as t_held_lane says.
class HeldLane {
public:
    explicit HeldLane(detail::WriterLane& lane) : lane_(lane) {
        lane_.lock.lock();
        t_held_lane = &lane_;
        std::atomic_signal_fence(std::memory_order_seq_cst);  // said before the lane is touched
    }
    ~HeldLane() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        t_held_lane = nullptr;
        lane_.lock.unlock();
    }
    HeldLane(const HeldLane&) = delete;
    HeldLane& operator=(const HeldLane&) = delete;

private:
    detail::WriterLane& lane_;
};

// Appends the line of a deferred entry: its function, then the bytes that function reads.
void render_entry(const char* entry, std::size_t size, fmt::memory_buffer& out,
                  std::size_t room = std::numeric_limits<std::size_t>::max()) {
    NonBlockingWriter::Render render;
    std::memcpy(&render, entry, sizeof render);
    render(entry + sizeof render, size - sizeof render, out, room);
}

// How write_pieces writes.
struct Way {
    // To anything but a file: a page at a time, each once poll finds room for it by `until`, so
    // that a write never waits for a reader (a page fits one free buffer of a pipe). The
    // descriptor's flags are left as they are: other processes may share it.
    bool by_page = false;
    std::chrono::steady_clock::time_point until{};
    off_t at = -1;  // where in the file, or (negative) at the descriptor's own offset
};

// Writes the pieces one after the other, up to 64 with one system call, going on where a short
// write stopped; an error, or no room by the deadline, ends it. Returns the bytes written.
std::size_t write_pieces(int fd, std::span<const std::string_view> pieces, const Way& way) {
    const std::size_t most = way.by_page ? PIPE_BUF : std::numeric_limits<std::size_t>::max();
    std::array<iovec, kMaxPiecesAtOnce> vec;
    std::size_t piece = 0, offset = 0;  // what is written next
    std::size_t total = 0;
    while (true) {
        std::size_t n = 0, bytes = 0;
        for (std::size_t p = piece, o = offset; p < pieces.size() && n < vec.size() && bytes < most;
             ++p, o = 0) {
            const std::size_t take = std::min(pieces[p].size() - o, most - bytes);
            if (take > 0) vec[n++] = iovec{const_cast<char*>(pieces[p].data() + o), take};
            bytes += take;
            if (o + take < pieces[p].size()) break;
        }
        if (bytes == 0) return total;  // what is left is empty
        if (way.by_page) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                way.until - std::chrono::steady_clock::now());
            pollfd out{fd, POLLOUT, 0};
            const int ready =
                left.count() > 0 ? ::poll(&out, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (out.revents & POLLOUT) == 0) return total;
        }
        const auto written = way.at < 0 ? ::writev(fd, vec.data(), static_cast<int>(n))
                                        : ::pwritev(fd, vec.data(), static_cast<int>(n),
                                                    way.at + static_cast<off_t>(total));
        if (written < 0 && (errno == EINTR || (way.by_page && errno == EAGAIN))) continue;
        if (written <= 0) return total;
        total += static_cast<std::size_t>(written);
        // Pieces written whole are passed over; a piece written in part goes on where it stopped.
        auto left = static_cast<std::size_t>(written);
        while (piece < pieces.size() && left >= pieces[piece].size() - offset) {
            left -= pieces[piece].size() - offset;
            ++piece;
            offset = 0;
        }
        offset += left;
    }
}

std::size_t size_of(std::span<const std::string_view> pieces) {
    std::size_t bytes = 0;
    for (std::string_view piece : pieces) bytes += piece.size();
    return bytes;
}

}  // namespace

NonBlockingWriter::NonBlockingWriter(std::string thread_name, Sink sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity) {
    start(std::move(thread_name));
}

NonBlockingWriter::NonBlockingWriter(std::string thread_name, int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity) {
    start(std::move(thread_name));
}

NonBlockingWriter::NonBlockingWriter(std::string thread_name, std::unique_ptr<RotatingFile> file,
                                     std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {
    start(std::move(thread_name));
}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

void NonBlockingWriter::start(std::string thread_name) {
    lanes_ = std::make_unique<Lane[]>(kMaxLanes);
    for (std::size_t i = 0; i < kMaxLanes; ++i) lanes_[i].index = i;
    crash_text_.reserve(kCrashTextBytes);
    rendering_bytes_.store(rendering_.capacity());
    thread_ = std::thread([this, name = std::move(thread_name)] {
        set_current_thread_name(name);
        run();
    });
}

NonBlockingWriter::Block::Block(std::size_t capacity)
    : bytes(std::make_unique_for_overwrite<char[]>(capacity)), capacity(capacity) {
    lines.reserve(capacity / 64);
}

void NonBlockingWriter::Block::clear() {
    size = 0;
    lines.clear();
    written = 0;
    spans.clear();
    is_rendered = false;
}

NonBlockingWriter::Lane* NonBlockingWriter::own_lane() {
    if (t_last_lane.writer == id_) [[likely]]
        return t_last_lane.lane;
    auto* own = ThreadKept<LaneOfThread>::get();
    if (!own || closing_.load(std::memory_order_relaxed)) [[unlikely]]
        return nullptr;
    // A lane a thread that ended left behind, or a new one.
    std::shared_ptr<Lane> lane;
    const std::size_t count = std::min(lane_count_.load(), kMaxLanes);
    for (std::size_t i = 1; i < count && !lane; ++i) {
        bool left = true;
        if (lanes_[i].left.compare_exchange_strong(left, false)) lane = {lanes_, &lanes_[i]};
    }
    if (!lane) {
        const std::size_t i = lane_count_.fetch_add(1);
        if (i >= kMaxLanes) return nullptr;
        lane = {lanes_, &lanes_[i]};
    }
    if (own->lane) own->lane->left.store(true, std::memory_order_release);
    own->lane = std::move(lane);
    t_last_lane = LastLane{id_, own->lane.get()};
    return own->lane.get();
}

template <class Write>
bool NonBlockingWriter::queue(Lane& lane, std::size_t bytes, bool deferred, bool urgent,
                              Write&& fill) {
    {
        const HeldLane held(lane);
        if (lane.room == 0) [[unlikely]] {
            const std::size_t before = queued_.fetch_add(kAhead, std::memory_order_relaxed);
            lane.room = before < capacity_ ? std::min(kAhead, capacity_ - before) : 0;
            if (lane.room < kAhead)
                queued_.fetch_sub(kAhead - lane.room, std::memory_order_relaxed);
        }
        if (closing_.load(std::memory_order_relaxed) || lane.room == 0) [[unlikely]] {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // Numbered under the lock: the writer, reading the count before it takes the lanes, finds
        // every line below it. A line that another's caused finds the count moved on.
        if (lane.next == lane.end || next_number_.load(std::memory_order_relaxed) != lane.end)
            [[unlikely]]
            lane.end = (lane.next = next_number_.fetch_add(kAhead)) + kAhead;
        --lane.room;
        Block* block = lane.filling.get();
        if (!block || block->capacity - block->size < bytes) [[unlikely]] {
            std::unique_ptr<Block> fresh;
            if (bytes <= kBlockBytes && !lane.spares.empty()) {
                fresh = std::move(lane.spares.back());
                lane.spares.pop_back();
            } else {
                blocks_made_.fetch_add(1, std::memory_order_relaxed);
                fresh = std::make_unique<Block>(std::max(bytes, kBlockBytes));
            }
            // An empty block is one too small for a long line: it waits as a spare.
            if (block && block->size > 0)
                lane.full.push_back(std::move(lane.filling));
            else if (block && block->capacity == kBlockBytes)
                lane.spares.push_back(std::move(lane.filling));
            lane.filling = std::move(fresh);
            block = lane.filling.get();
            block->lane = lane.index;
        }
        const std::uint64_t number = lane.next++;
        const std::size_t start = block->size;
        fill(*block, block->bytes.get() + start);
        block->size += bytes;
        // The bytes and the line entries the next lines go to are asked for now (see
        // prefetch_for_write), each cache line once: those past what the last line asked for.
        const std::size_t warm = std::min(block->size + kWarmBytes, block->capacity);
        for (std::size_t at = start == 0 ? 0 : (start + kWarmBytes) & ~63; at < warm; at += 64)
            prefetch_for_write(block->bytes.get() + at);
        if (const std::size_t n = block->lines.size();
            n % 4 == 0 && n + 8 < block->lines.capacity())
            prefetch_for_write(block->lines.data() + n + 8);
        block->lines.push_back(Line{number, static_cast<std::uint32_t>(block->size), deferred});
    }
    if (urgent || sleeping_.load()) [[unlikely]]
        wake(urgent);
    return true;
}

void NonBlockingWriter::wake(bool urgent) {
    if (!urgent && !sleeping_.exchange(false)) return;  // another thread woke it
    {
        std::lock_guard lock(mutex_);
        sleeping_.store(false);
        urgent_ = urgent_ || urgent;
    }
    work_.notify_one();
}

bool NonBlockingWriter::queue_parts(Lane& lane, std::initializer_list<std::string_view> parts,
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

bool NonBlockingWriter::try_write_parts(std::initializer_list<std::string_view> parts) {
    return queue_parts(lanes_[0], parts, false);
}

bool NonBlockingWriter::try_write_own(std::initializer_list<std::string_view> parts, bool urgent) {
    // A thread past its end writes through the common lane, its lines numbered after its others.
    Lane* lane = own_lane();
    return queue_parts(lane ? *lane : lanes_[0], parts, urgent);
}

bool NonBlockingWriter::try_defer_own(Render render, std::size_t size, Fill fill,
                                      const void* context,
                                      const std::shared_ptr<const SpanData>& span, bool urgent) {
    Lane* lane = own_lane();
    if (!lane) [[unlikely]]
        return false;
    queue(*lane, sizeof render + size, true, urgent, [&](Block& block, char* to) {
        std::memcpy(to, &render, sizeof render);
        fill(to + sizeof render, context);
        // The lines of a span come in runs: it is kept once per run.
        if (span && (block.spans.empty() || block.spans.back() != span)) {
            block.spans.push_back(span);
        }
    });
    return true;
}

bool NonBlockingWriter::flush(double timeout_seconds) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(timeout_seconds));
    return flush_while_writing(wait, wait);
}

bool NonBlockingWriter::flush_while_writing(std::chrono::milliseconds stuck,
                                            std::chrono::milliseconds most) {
    if (on_writer_thread()) return false;
    const std::uint64_t wanted = next_number_.load();
    const auto start = Clock::now();
    std::uint64_t step = kNoBatch;  // the unfinished write seen last, and since when
    auto step_seen = start;
    std::unique_lock lock(mutex_);
    flush_wanted_ = std::max(flush_wanted_, wanted);
    sleeping_.store(false);
    work_.notify_one();
    const auto written = [&] { return written_below_ >= wanted || finished_; };
    while (!written_.wait_for(lock, std::chrono::milliseconds(50), written)) {
        const auto now = Clock::now();
        if (now - start >= most) return false;
        // A step claimed and not done is a write (or a rotation) the thread is inside.
        const std::uint64_t claimed = claimed_.load();
        if (claimed == kNoBatch || claimed == done_.load()) {
            step = kNoBatch;
        } else if (claimed != step) {
            step = claimed;
            step_seen = now;
        } else if (now - step_seen >= stuck) {
            return false;
        }
    }
    return true;
}

void NonBlockingWriter::shutdown() {
    {
        std::lock_guard lock(mutex_);
        closing_.store(true);
        sleeping_.store(false);
    }
    work_.notify_one();
    if (!on_writer_thread() && thread_.joinable()) thread_.join();
}

void NonBlockingWriter::run() {
    std::unique_lock lock(mutex_);
    auto due = [&] { return urgent_ || closing_.load() || flush_wanted_ > written_below_; };
    int empty_looks = 0;
    while (true) {
        // Let the lines gather rather than take them a few at a time.
        if (!due()) work_.wait_for(lock, kLook, due);
        urgent_ = false;
        const bool last = closing_.load();
        lock.unlock();
        bool wrote = false;
        const std::uint64_t below = batch(last, wrote);
        lock.lock();
        written_below_ = below;
        written_.notify_all();
        if (last) break;
        if (wrote || !hands_.empty() || ++empty_looks < kLooksBeforeSleep) {
            if (wrote) empty_looks = 0;
            continue;
        }
        empty_looks = 0;
        // Whatever burst there was is over, and no block in hands reads the rendering: the room
        // it grew goes back, freed before anything else is asked for.
        if (rendering_.capacity() > 2 * kRenderingBytesAtRest) {
            rendering_ = fmt::memory_buffer();
            rendering_bytes_.store(rendering_.capacity(), std::memory_order_relaxed);
        }
        // So do the lists of its batches, which grew with its blocks and runs.
        runs_ = decltype(runs_)();
        pieces_ = decltype(pieces_)();
        hands_ = decltype(hands_)();
        // A logging thread that numbers a line after this reads the flag and wakes the thread.
        sleeping_.store(true);
        work_.wait(lock, [&] {
            return !sleeping_.load() || due() || next_number_.load() != written_below_;
        });
        sleeping_.store(false);
    }
    finished_ = true;
    written_.notify_all();
}

std::uint64_t NonBlockingWriter::batch(bool last, bool& wrote) {
    busy_.store(true);
    if (crashing_.load()) {
        busy_.store(false);
        return written_below_;
    }
    const std::uint64_t below = next_number_.load();
    const std::size_t count = std::min(lane_count_.load(), kMaxLanes);
    const std::size_t held = hands_.size();
    std::vector<std::unique_ptr<Block>> unused;  // freed once the lanes are let go
    std::size_t freed = 0;                       // room in the queue: lines taken, room given up
    // A thread that crashed holding its lane's lock never lets it go: on a crash the batch passes
    // over the lane, so that the handler can write out the rest.
    const auto lock = [this](Lane& lane) {
        bool locked = false;
        while (!(locked = lane.lock.try_lock()) && !crashing_.load()) std::this_thread::yield();
        return locked;
    };
    for (std::size_t i = 0; i < count; ++i) {
        Lane* lane = &lanes_[i];
        if (!lock(*lane)) continue;
        std::lock_guard guard(lane->lock, std::adopt_lock);
        lane->kept =
            lane->full.size() + std::exchange(lane->last_full, lane->full.size()) + kKeptBlocks;
        lane->next = lane->end;  // numbers and room taken ahead end here
        freed += std::exchange(lane->room, 0);
        for (auto& block : lane->full) hands_.push_back(std::move(block));
        lane->full.clear();
        if (lane->filling && lane->filling->size > 0) hands_.push_back(std::move(lane->filling));
        // Spares beyond what the lane keeps go back, all once its thread has ended.
        const std::size_t keep = lane->left.load(std::memory_order_relaxed) ? 0 : lane->kept;
        while (lane->spares.size() > keep) {
            unused.push_back(std::move(lane->spares.back()));
            lane->spares.pop_back();
        }
    }
    for (std::size_t b = held; b < hands_.size(); ++b) freed += hands_[b]->lines.size();
    queued_.fetch_sub(freed, std::memory_order_relaxed);
    blocks_freed_.fetch_add(unused.size(), std::memory_order_relaxed);
    unused.clear();
    reuse_rendering(held);
    for (std::size_t b = held; b < hands_.size(); ++b) render(*hands_[b]);
    rendering_need_ = std::max(rendering_need_, rendering_.size());
    rendering_bytes_.store(rendering_.capacity(), std::memory_order_relaxed);

    runs_.clear();
    merge(hands_, last ? std::numeric_limits<std::uint64_t>::max() : below,
          [&](const Block& block, std::size_t first, std::size_t end) {
              runs_.push_back(Run{&block, first, end});
          });
    wrote = !runs_.empty();
    // Taken over by a crash handler, which reads the blocks: they are left as they are.
    if (!write_runs()) return below;

    // Written blocks go back to their lanes' spares at once (the lines before the next batch need
    // them), as many as a lane keeps; the rest are freed.
    std::erase_if(hands_, [&](std::unique_ptr<Block>& block) {
        if (block->written < block->lines.size()) return false;
        Lane& lane = lanes_[block->lane];
        block->clear();
        if (block->capacity == kBlockBytes && lock(lane)) {
            std::lock_guard guard(lane.lock, std::adopt_lock);
            if (!lane.left.load(std::memory_order_relaxed) && lane.spares.size() < lane.kept)
                return lane.spares.push_back(std::move(block)), true;
        }
        blocks_freed_.fetch_add(1, std::memory_order_relaxed);
        return true;
    });
    busy_.store(false);
    return last ? next_number_.load() : below;
}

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

void NonBlockingWriter::reuse_rendering(std::size_t kept_blocks) {
    // A block is rendered once, and the batch after the one that took it writes the rest of it:
    // the text still needed is that of the blocks kept, in the order they were rendered, so each
    // moves down onto text already moved or no longer needed.
    std::size_t kept = 0;
    for (std::size_t b = 0; b < kept_blocks; ++b) {
        Block& block = *hands_[b];
        if (!block.is_rendered) continue;
        const std::size_t from = block.written == 0 ? 0 : block.lines[block.written - 1].end;
        const std::size_t bytes = block.lines.back().end - from;
        std::memmove(rendering_.data() + kept, rendering_.data() + (block.rendered_at + from),
                     bytes);
        block.rendered_at = kept - from;
        kept += bytes;
    }
    rendering_.resize(kept);
    // Room a burst made is given back once the batches since need far less, rather than each
    // batch growing it again (copying at each step, and mapping a large one anew).
    if (++rendering_batches_ == kRenderingLook) {
        trim_rendering(rendering_need_);
        rendering_need_ = 0;
        rendering_batches_ = 0;
    }
}

void NonBlockingWriter::trim_rendering(std::size_t need) {
    const std::size_t keep = std::max({need, rendering_.size(), kRenderingBytesAtRest});
    if (rendering_.capacity() <= 2 * keep) return;
    fmt::memory_buffer smaller;
    smaller.reserve(keep);
    smaller.append(rendering_.data(), rendering_.data() + rendering_.size());
    rendering_ = std::move(smaller);
    rendering_bytes_.store(rendering_.capacity(), std::memory_order_relaxed);
}

void NonBlockingWriter::render(Block& block) {
    if (std::ranges::none_of(block.lines, &Line::deferred)) return;
    fmt::memory_buffer& out = rendering_;
    block.rendering = &rendering_;
    block.rendered_at = out.size();
    out.reserve(out.size() + block.size);
    std::size_t start = 0;
    for (Line& line : block.lines) {
        const char* at = block.bytes.get() + start;
        const std::size_t size = line.end - start;
        start = line.end;
        line.deferred ? render_entry(at, size, out) : out.append(at, at + size);
        line.end = static_cast<std::uint32_t>(out.size() - block.rendered_at);
    }
    block.is_rendered = true;
    // Let go here, on the writer thread, rather than where the block is reused.
    block.spans.clear();
}

bool NonBlockingWriter::write_runs() {
    if (sink_) {
        for (const Run& run : runs_) {
            for (std::size_t line = run.first; line < run.end; ++line) {
                sink_(run.block->text(line, line + 1));
            }
        }
        return true;
    }
    if (runs_.empty()) return true;
    // Each step (a write, or the log file's rotation) claims what it does first: a crash handler
    // that takes the claim over writes from there on, and this thread stops. Published, done
    // first, before a handler may read it.
    std::uint64_t claimed = position(0, 0);
    done_.store(claimed);
    std::uint64_t none = kNoBatch;
    if (!claimed_.compare_exchange_strong(none, claimed)) return false;
    const auto text = [&](std::size_t run) {
        return runs_[run].block->text(runs_[run].first, runs_[run].end);
    };
    std::size_t run = 0, byte = 0;  // where the next write starts
    while (run < runs_.size()) {
        pieces_.clear();
        for (std::size_t r = run; r < runs_.size() && pieces_.size() < kMaxPiecesAtOnce; ++r) {
            pieces_.push_back(text(r).substr(r == run ? byte : 0));
        }
        // A write to the log file ends with the line that fills it: the rotation is a step apart.
        std::size_t bytes =
            file_ ? file_->bytes_to_fill(pieces_) : std::numeric_limits<std::size_t>::max();
        std::size_t last = 0;
        for (; last + 1 < pieces_.size() && bytes > pieces_[last].size(); ++last) {
            bytes -= pieces_[last].size();
        }
        bytes = std::min(bytes, pieces_[last].size());
        pieces_[last] = pieces_[last].substr(0, bytes);
        pieces_.resize(last + 1);
        byte = (last == 0 ? byte : 0) + bytes;
        run += last;
        if (byte == text(run).size()) {
            ++run;
            byte = 0;
        }
        const std::uint64_t end = position(run, byte);
        if (auto hook = before_write_.load(std::memory_order_relaxed)) [[unlikely]]
            hook();
        // Where the write lands in the log file, for a handler that finds it unfinished.
        if (file_) claim_offset_.store(file_->size());
        if (!claimed_.compare_exchange_strong(claimed, end)) return false;
        write(pieces_);
        done_.store(end);
        claimed = end;
        if (file_ && file_->full()) {
            if (!claimed_.compare_exchange_strong(claimed, end | kRotation)) return false;
            file_->rotate();
            done_.store(end | kRotation);
            claimed = end | kRotation;
        }
    }
    pieces_.clear();
    return claimed_.compare_exchange_strong(claimed, kNoBatch);
}

void NonBlockingWriter::write(std::span<const std::string_view> pieces) {
    if (file_) {
        file_->append(pieces);
    } else {
        write_fd(fd_, pieces);
    }
}

// Where a crash handler's lines go, gathered a few at a time (it allocates nothing).
struct NonBlockingWriter::CrashOutput {
    int fd = -1;
    bool file = false;  // a regular file, written without a deadline
    Clock::time_point until = Clock::time_point::max();  // for anything else
    off_t at = -1;             // where in the file, or (negative) at the descriptor's own offset
    fmt::memory_buffer& text;  // room made ready for deferred lines rendered here
    bool open = true;          // false once a write gave up
    std::array<std::string_view, kMaxPiecesAtOnce> pieces{};
    std::size_t n = 0;

    void put(std::string_view piece) {
        if (n == pieces.size()) put_out();
        pieces[n++] = piece;
    }
    // A deferred line, rendered after the lines gathered so far in the room left.
    void put_rendered(std::string_view entry) {
        if (n == pieces.size() || text.capacity() - text.size() < kCrashLineRoom) put_out();
        const std::size_t at = text.size();
        render_entry(entry.data(), entry.size(), text, text.capacity() - at);
        put(std::string_view(text.data() + at, text.size() - at));
    }
    void put_out() {
        const std::span<const std::string_view> out(pieces.data(), n);
        if (open && n > 0) {
            const std::size_t written = write_pieces(fd, out, Way{!file, until, at});
            open = written == size_of(out);
            if (at >= 0) at += static_cast<off_t>(written);
        }
        n = 0;
        text.clear();
    }
};

void NonBlockingWriter::crash_wait(CrashWait what) {
    if (auto hook = crash_wait_.load(std::memory_order_relaxed)) [[unlikely]]
        hook(what);
    ::sched_yield();
}

void NonBlockingWriter::write_out_on_crash() {
    if (sink_) return;
    crashing_.store(true);
    const auto until = Clock::now() + kCrashWait;  // a clock_gettime
    Stopped stopped = stop_writer_thread(until);
    CrashOutput out{.text = crash_text_};
    if (!find_where_the_rest_goes(stopped, until, out)) return;
    if (stopped.where == WriterWas::Writing) put_rest_of_batch(stopped.from, out);
    write_queued_lines(stopped.where != WriterWas::Stuck, until, out);
}

NonBlockingWriter::Stopped NonBlockingWriter::stop_writer_thread(Clock::time_point until) {
    // Where the writer thread is: between batches (its hands are ours to read), inside a batch's
    // writes (the claim on the rest is taken over), or elsewhere in a batch past the wait (or this
    // is the writer thread itself, interrupted there): only the lanes are read then.
    const bool on_writer = on_writer_thread();
    while (true) {
        if (claimed_.load() < kTakenOver) {
            const std::uint64_t from = claimed_.exchange(kTakenOver);
            if (from < kTakenOver) return {WriterWas::Writing, from};
        }
        if (!on_writer && !busy_.load()) return {WriterWas::Idle, kNoBatch};
        if (on_writer || Clock::now() >= until) {
            // Kept from publishing a batch it is still taking: it would write beside this.
            const std::uint64_t from = claimed_.exchange(kTakenOver);
            return {from < kTakenOver ? WriterWas::Writing : WriterWas::Stuck, from};
        }
        crash_wait(CrashWait::WriterThread);
    }
}

bool NonBlockingWriter::find_where_the_rest_goes(Stopped& stopped, Clock::time_point until,
                                                 CrashOutput& out) {
    out.fd = file_ ? file_->fd() : fd_;
    struct stat st {};
    out.file = ::fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode);
    // Anything but a file has a quarter second, the wait for the writer thread's write included.
    if (!out.file) out.until = Clock::now() + kCrashWriteWait;
    if (stopped.where != WriterWas::Writing) return true;
    // The step the writer thread claimed goes first: the rest follows whatever it wrote.
    const auto wait_until = std::min(until, out.until);
    while (!on_writer_thread() && done_.load() != stopped.from && Clock::now() < wait_until) {
        crash_wait(CrashWait::ClaimedWrite);
    }
    const std::uint64_t offset = claim_offset_.load();  // read first: the unfinished step's
    const std::uint64_t done = done_.load();
    if (file_) out.fd = file_->fd();  // after a rotation, the new file
    if (done == stopped.from) {
        stopped.from &= ~kRotation;
        return true;
    }
    // Unfinished. A write to the log file is written again, from its start and at its place in
    // the file: the thread, should it go on, puts the same bytes there. Nothing else could be
    // written without overtaking the step: a write to anything else may be stuck for good (a
    // pipe nobody reads), and a rotation renames the file and closes its descriptor whenever it
    // goes on, the file the lines after it belong in not open yet: what is left is given up.
    if (!file_ || !out.file || (stopped.from & kRotation) != 0) return false;
    out.at = static_cast<off_t>(offset);
    stopped.from = done & ~kRotation;
    return true;
}

void NonBlockingWriter::put_rest_of_batch(std::uint64_t from, CrashOutput& out) {
    std::size_t byte = from & 0xffff'ffff;
    for (std::size_t run = from >> 32; run < runs_.size(); ++run, byte = 0) {
        const Run& r = runs_[run];
        const std::string_view text = r.block->text(r.first, r.end);
        if (byte < text.size()) out.put(text.substr(byte));
    }
}

bool NonBlockingWriter::take_lane_on_crash(Lane& lane, Clock::time_point until) {
    while (!lane.lock.try_lock()) {
        // Held by this thread, where the crash came: read as it stands.
        if (&lane == t_held_lane) return true;
        if (Clock::now() >= until) return false;
        crash_wait(CrashWait::Lane);
    }
    return true;
}

void NonBlockingWriter::write_queued_lines(bool with_hands, Clock::time_point until,
                                           CrashOutput& out) {
    // Blocks are read where they lie, their lanes' locks held until they are written.
    static std::array<Block*, 1024> blocks;
    std::size_t count_blocks = 0;
    auto add = [&](Block* block) {
        if (block && count_blocks < blocks.size()) blocks[count_blocks++] = block;
    };
    if (with_hands) {
        for (const auto& block : hands_) add(block.get());
    }
    const std::size_t count = std::min(lane_count_.load(), kMaxLanes);
    const auto lanes_until = std::max(until, Clock::now() + kCrashLaneWait);
    std::bitset<kMaxLanes> taken;
    for (std::size_t i = 0; i < count; ++i) {
        Lane& lane = lanes_[i];
        if (!take_lane_on_crash(lane, lanes_until)) continue;
        taken[i] = &lane != t_held_lane;  // that one is the interrupted thread's to let go
        for (const auto& block : lane.full) add(block.get());
        add(lane.filling.get());
    }
    merge(std::span<Block* const>(blocks.data(), count_blocks),
          std::numeric_limits<std::uint64_t>::max(),
          [&](const Block& block, std::size_t first, std::size_t end) {
              if (block.is_rendered) return out.put(block.text(first, end));
              for (std::size_t line = first; line < end; ++line) {
                  const std::string_view text = block.text(line, line + 1);
                  block.lines[line].deferred ? out.put_rendered(text) : out.put(text);
              }
          });
    out.put_out();
    for (std::size_t i = 0; i < count; ++i) {
        if (taken[i]) lanes_[i].lock.unlock();
    }
}

std::size_t NonBlockingWriter::write_fd(int fd, std::span<const std::string_view> pieces) {
    return write_pieces(fd, pieces, Way{});
}

}  // namespace tavro::log
