#include "log/writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/thread_kept.h"
#include "common/thread_name.h"
#include "log/rotating_file.h"

namespace tavro::log {

namespace {
// How long the writer thread waits for more lines, with none queued, before it falls asleep, and
// how often it looks for them meanwhile, which is also how long it lets them gather after a batch.
// A millisecond's lines of a busy stream are a batch of a few tens of kilobytes, taken with one
// look at the lanes and written with a system call or two; looking ten times as often cost the
// whole server about a tenth more CPU per key press, in wake-ups and writes, for nothing a reader
// of the file could see.
constexpr auto kDoze = std::chrono::milliseconds(5);
constexpr auto kLook = std::chrono::milliseconds(1);
// Pieces handed to one write of the rotating file, which rotates between writes.
constexpr std::size_t kMaxPiecesAtOnce = 64;

// Asks the core for the cache line holding `at`, about to be written. A block's memory was read
// last by the writer thread, on another core: a line written without asking first stalls the
// logging thread on the next locked instruction (a count of a shared pointer, say) until the other
// core gives it up, which cost the reactor more than the lines it wrote.
inline void prefetch_for_write(const void* at) {
#if defined(__x86_64__) && !defined(__PRFCHW__)
    // Without the flag the builtin asks for reading; the instruction is a no-op where unknown.
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(at)));
#else
    __builtin_prefetch(at, 1, 3);
#endif
}

// How far ahead of a lane's next line its block is asked for: some lines' worth, enough for the
// other core to answer before the thread gets there.
constexpr std::size_t kWarmBytes = 768;

// The same for the places in a vector the thread appends to next: as it starts a cache line's
// worth of entries, the two lines after it.
template <class T>
void prefetch_ahead_of(const std::vector<T>& v) {
    constexpr std::size_t kPerLine = 64 / sizeof(T);
    const std::size_t n = v.size();
    if (n % kPerLine == 0 && n + 3 * kPerLine <= v.capacity()) {
        prefetch_for_write(v.data() + n + kPerLine);
        prefetch_for_write(v.data() + n + 2 * kPerLine);
    }
}

}  // namespace

namespace detail {

// Held by a logging thread while it copies a line into its block and by the writer thread while it
// takes or gives back blocks; neither waits for anything else meanwhile, so a spin is short.
class LaneLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// One thread's lines for one writer.
struct WriterLane {
    using Block = NonBlockingWriter::Block;
    using Blocks = NonBlockingWriter::Blocks;

    // The block the next `bytes` go to, with room for them: a written one the writer kept, when
    // it fits.
    Block* block_for(std::size_t bytes, NonBlockingWriter& writer) {
        // An empty block is one too small for a long line: it goes back unused.
        if (filling && filling->size > 0) full.push_back(std::move(filling));
        filling = writer.fresh_block(bytes);
        warm_to = 0;
        return filling.get();
    }
    // Asks ahead for the filling block's memory the next lines go to.
    void warm_ahead() {
        Block& block = *filling;
        const std::size_t to = std::min(block.size + kWarmBytes, block.capacity);
        if (warm_to < to) {
            std::size_t at = std::max(warm_to, block.size);
            for (; at < to; at += 64) prefetch_for_write(block.bytes.get() + at);
            warm_to = at;
        }
        prefetch_ahead_of(block.ends);
        prefetch_ahead_of(block.stamps);
        prefetch_ahead_of(block.deferred);
    }
    // The thread writes here no more; the writer takes what is left and lets the lane go.
    void leave() {
        std::lock_guard guard(lock);
        left = true;
    }

    LaneLock lock;
    std::unique_ptr<Block> filling;  // the block the thread writes into
    std::size_t warm_to = 0;         // how far of it has been asked for ahead of writing
    Blocks full;                     // filled blocks, oldest first
    std::size_t credit = 0;          // room in the queue taken ahead for the thread's next lines
    bool told = false;    // the writer knows of lines here it has not taken
    bool closed = false;  // the writer takes no more lines
    bool left = false;    // the thread has gone
};

}  // namespace detail

namespace {

// The lanes of the calling thread, by writer; a thread writes to a writer or two, so a few places
// do, the one used longest ago giving way to a new one.
struct LanesOfThread {
    struct Place {
        std::uint64_t writer = 0;
        std::shared_ptr<detail::WriterLane> lane;
    };
    std::array<Place, 4> places;
    std::size_t next = 0;
    ~LanesOfThread();
};

// The lane used last, looked up without the table: plain values, valid to the end of the thread.
struct LastLane {
    std::uint64_t writer = 0;
    detail::WriterLane* lane = nullptr;
};
thread_local LastLane t_last_lane;

LanesOfThread::~LanesOfThread() {
    t_last_lane = LastLane{};
    for (auto& place : places) {
        if (place.lane) place.lane->leave();
    }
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

void NonBlockingWriter::start(std::string thread_name) {
    thread_ = std::thread([this, name = std::move(thread_name)] {
        set_current_thread_name(name);
        run();
    });
}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

NonBlockingWriter::Block::Block(std::size_t capacity)
    : bytes(std::make_unique_for_overwrite<char[]>(capacity)), capacity(capacity) {
    ends.reserve(capacity / 64);
    stamps.reserve(capacity / 64);
}

void NonBlockingWriter::Block::clear() {
    size = 0;
    ends.clear();
    stamps.clear();
    deferred.clear();
    spans.clear();
    rendered = nullptr;
    rendered_at = 0;
    rendered_ends.clear();
}

std::uint64_t NonBlockingWriter::next_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

NonBlockingWriter::Block* NonBlockingWriter::block_for(std::size_t bytes) {
    if (filling_ && filling_->room() >= bytes) return filling_.get();
    if (filling_) {
        // An empty block is one too small for a long line: it goes back unused.
        (filling_->size > 0 ? full_ : free_).push_back(std::move(filling_));
    }
    if (bytes <= kBlockBytes && !free_.empty()) {
        filling_ = std::move(free_.back());
        free_.pop_back();
    } else {
        blocks_made_.fetch_add(1, std::memory_order_relaxed);
        filling_ = std::make_unique<Block>(std::max(bytes, kBlockBytes));
    }
    return filling_.get();
}

bool NonBlockingWriter::try_write_parts(std::initializer_list<std::string_view> parts) {
    std::size_t bytes = 0;
    for (std::string_view part : parts) bytes += part.size();
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_ || pending_lines_.load(std::memory_order_relaxed) >= capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Block* block = filling_ && filling_->room() >= bytes ? filling_.get() : block_for(bytes);
        for (std::string_view part : parts) {
            if (part.empty()) continue;
            std::memcpy(block->bytes.get() + block->size, part.data(), part.size());
            block->size += part.size();
        }
        block->ends.push_back(block->size);
        ++shared_lines_;
        pending_lines_.fetch_add(1, std::memory_order_relaxed);
        if (state_ == State::Asleep) {
            state_ = State::Writing;  // one wake is enough
            wake = true;
        }
    }
    if (wake) work_.notify_one();
    return true;
}

NonBlockingWriter::Lane* NonBlockingWriter::own_lane() {
    if (t_last_lane.writer == id_) [[likely]] return t_last_lane.lane;
    auto* lanes = ThreadKept<LanesOfThread>::get();
    if (!lanes) [[unlikely]] return nullptr;  // the thread is ending
    LanesOfThread::Place* found = nullptr;
    for (auto& place : lanes->places) {
        if (place.writer == id_) found = &place;
    }
    if (!found) {
        auto lane = add_lane();
        if (!lane) return nullptr;
        found = &lanes->places[lanes->next];
        lanes->next = (lanes->next + 1) % lanes->places.size();
        if (found->lane) found->lane->leave();
        *found = LanesOfThread::Place{id_, std::move(lane)};
    }
    t_last_lane = LastLane{id_, found->lane.get()};
    return found->lane.get();
}

std::shared_ptr<NonBlockingWriter::Lane> NonBlockingWriter::add_lane() {
    std::lock_guard lock(mutex_);
    if (closing_) return nullptr;
    return lanes_.emplace_back(std::make_shared<Lane>());
}

void NonBlockingWriter::announce() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        announced_ = true;
        if (state_ == State::Asleep) {
            state_ = State::Writing;
            wake = true;
        }
    }
    if (wake) work_.notify_one();
}

bool NonBlockingWriter::take_credit(Lane& lane) {
    const std::size_t before = pending_lines_.fetch_add(kCreditLines, std::memory_order_relaxed);
    const std::size_t room = before < capacity_ ? std::min(kCreditLines, capacity_ - before) : 0;
    if (room < kCreditLines)
        pending_lines_.fetch_sub(kCreditLines - room, std::memory_order_relaxed);
    lane.credit = room;
    return room != 0;
}

template <class Fill>
NonBlockingWriter::Queued NonBlockingWriter::queue_own(Lane& lane, std::int64_t stamp,
                                                       std::size_t bytes, Fill&& fill) {
    std::lock_guard guard(lane.lock);
    if (lane.closed || (lane.credit == 0 && !take_credit(lane))) [[unlikely]] {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Queued::Dropped;
    }
    --lane.credit;
    Block* block = lane.filling.get();
    if (!block || block->room() < bytes) [[unlikely]]
        block = lane.block_for(bytes, *this);
    fill(*block, block->bytes.get() + block->size);
    block->size += bytes;
    block->ends.push_back(block->size);
    block->stamps.push_back(stamp);
    lane.warm_ahead();
    if (!lane.told) [[unlikely]] {
        lane.told = true;
        announce();
    }
    return Queued::Yes;
}

bool NonBlockingWriter::try_write_own(std::int64_t stamp,
                                      std::initializer_list<std::string_view> parts) {
    Lane* lane = own_lane();
    // A thread past its end writes through the common queue, after what its lane held.
    if (!lane) [[unlikely]]
        return try_write_parts(parts);
    std::size_t bytes = 0;
    for (std::string_view part : parts) bytes += part.size();
    return queue_own(*lane, stamp, bytes, [&](Block&, char* to) {
               for (std::string_view part : parts) {
                   std::memcpy(to, part.data(), part.size());
                   to += part.size();
               }
           }) == Queued::Yes;
}

NonBlockingWriter::Queued NonBlockingWriter::try_defer_own(
    std::int64_t stamp, Render render, std::size_t size, Filler fill, const void* context,
    const std::shared_ptr<const SpanData>& span) {
    Lane* lane = own_lane();
    if (!lane) [[unlikely]]
        return Queued::NotHere;
    return queue_own(*lane, stamp, sizeof render + size, [&](Block& block, char* to) {
        std::memcpy(to, &render, sizeof render);
        fill(to + sizeof render, context);
        block.deferred.push_back(block.ends.size());
        // The lines of a span come in runs: it is kept once per run.
        if (span && (block.spans.empty() || block.spans.back() != span)) {
            block.spans.push_back(span);
        }
    });
}

std::uint64_t NonBlockingWriter::dropped() const {
    return dropped_.load(std::memory_order_relaxed);
}

bool NonBlockingWriter::flush(double timeout_seconds) {
    if (on_writer_thread()) return false;
    std::unique_lock lock(mutex_);
    // Answered by the first batch that starts after this: it takes every line queued before.
    const auto wanted = ++flush_wanted_;
    if (state_ == State::Asleep) state_ = State::Writing;
    work_.notify_one();  // a dozing writer need not finish its doze
    return written_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                             [&] { return flush_done_ >= wanted || finished_; });
}

void NonBlockingWriter::shutdown() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (state_ == State::Asleep) state_ = State::Writing;
    }
    work_.notify_one();
    if (on_writer_thread()) return;
    if (thread_.joinable()) thread_.join();
}

void NonBlockingWriter::run() {
    std::unique_lock lock(mutex_);
    auto has_work = [&] {
        return closing_ || shared_lines_ != 0 || announced_ || flush_done_ != flush_wanted_;
    };
    while (true) {
        if (!has_work()) {
            state_ = State::Dozing;
            const auto until = std::chrono::steady_clock::now() + kDoze;
            while (!has_work() && std::chrono::steady_clock::now() < until) {
                work_.wait_for(lock, kLook);
            }
            if (!has_work()) {
                state_ = State::Asleep;
                work_.wait(lock, has_work);
            }
            state_ = State::Writing;
            continue;
        }
        const bool last = closing_;
        const auto flushes = flush_wanted_;
        announced_ = false;
        writing_.swap(full_);
        if (filling_ && filling_->size > 0) writing_.push_back(std::move(filling_));
        std::size_t taken = shared_lines_;
        shared_lines_ = 0;
        sweeping_ = lanes_;
        lock.unlock();
        taken += take_lanes(last);
        pending_lines_.fetch_sub(taken, std::memory_order_relaxed);
        render_lanes();
        // A thread's lines in its lane came before any it wrote through the common queue.
        write_lanes();
        write_out(writing_);
        recycle_lanes();
        lock.lock();
        recycle(writing_);
        std::erase_if(lanes_, [&](const std::shared_ptr<Lane>& lane) {
            return std::find(leaving_.begin(), leaving_.end(), lane.get()) != leaving_.end();
        });
        leaving_.clear();
        sweeping_.clear();
        flush_done_ = flushes;
        written_.notify_all();
        if (last) break;
        // Let the next lines gather rather than take them a few at a time, each time through the
        // lane's lock and a thread's word; a flush or shutdown cuts the wait short.
        if (!closing_) work_.wait_for(lock, kLook);
    }
    finished_ = true;
    written_.notify_all();
}

std::size_t NonBlockingWriter::take_lanes(bool last) {
    std::size_t lines = 0;
    std::size_t credit_back = 0;
    for (auto& lane : sweeping_) {
        Taken taken{lane, {}};
        {
            std::lock_guard guard(lane->lock);
            taken.blocks.swap(lane->full);
            if (lane->filling && lane->filling->size > 0) {
                taken.blocks.push_back(std::move(lane->filling));
            }
            lane->told = false;
            if (last) lane->closed = true;
            if (lane->left) leaving_.push_back(lane.get());
            // A lane that takes no more lines gives back the room it took ahead.
            if (lane->left || lane->closed) credit_back += std::exchange(lane->credit, 0);
        }
        for (const auto& block : taken.blocks) lines += block->ends.size();
        if (!taken.blocks.empty()) taken_.push_back(std::move(taken));
    }
    return lines + credit_back;
}

void NonBlockingWriter::recycle_lanes() {
    // Kept with the common queue's, for whichever thread fills one next.
    for (auto& taken : taken_) {
        for (auto& block : taken.blocks) writing_.push_back(std::move(block));
    }
    taken_.clear();
}

std::unique_ptr<NonBlockingWriter::Block> NonBlockingWriter::fresh_block(std::size_t bytes) {
    if (bytes <= kBlockBytes) {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            auto block = std::move(free_.back());
            free_.pop_back();
            return block;
        }
    }
    blocks_made_.fetch_add(1, std::memory_order_relaxed);
    return std::make_unique<Block>(std::max(bytes, kBlockBytes));
}

void NonBlockingWriter::recycle(Blocks& written) {
    const std::size_t kept = kKeptBlocks + 2 * lanes_.size();
    for (auto& block : written) {
        if (block->capacity != kBlockBytes || free_.size() >= kept) continue;
        block->clear();
        free_.push_back(std::move(block));
    }
    written.clear();  // frees the blocks not kept
}

void NonBlockingWriter::render_lanes() {
    // The text of a batch is kept for the next one, unless a burst made it very large.
    constexpr std::size_t kKeptText = 4 << 20;
    if (rendered_.capacity() > kKeptText) rendered_ = fmt::memory_buffer();
    rendered_.clear();
    bool any = false;
    for (auto& taken : taken_) {
        for (auto& block : taken.blocks) {
            if (block->deferred.empty()) continue;
            render(*block);
            any = true;
        }
    }
    if (!any) return;
    // Once the text is whole: it may have moved while it grew.
    for (auto& taken : taken_) {
        for (auto& block : taken.blocks) {
            if (!block->deferred.empty()) block->rendered = rendered_.data() + block->rendered_at;
        }
    }
}

void NonBlockingWriter::render(Block& block) {
    fmt::memory_buffer& out = rendered_;
    const std::size_t from = out.size();
    block.rendered_at = from;
    block.rendered_ends.clear();
    std::size_t start = 0;
    std::size_t next = 0;  // the next deferred entry
    for (std::size_t line = 0; line < block.ends.size(); ++line) {
        const std::size_t end = block.ends[line];
        const char* at = block.bytes.get() + start;
        if (next < block.deferred.size() && block.deferred[next] == line) {
            Render render;
            std::memcpy(&render, at, sizeof render);
            render(at + sizeof render, end - start - sizeof render, out);
            ++next;
        } else {
            out.append(at, at + (end - start));
        }
        block.rendered_ends.push_back(out.size() - from);
        start = end;
    }
    block.ends.swap(block.rendered_ends);
    // Let go here, not under the writer's lock where the block is kept for reuse.
    block.spans.clear();
}

void NonBlockingWriter::write_lanes() {
    if (taken_.empty()) return;
    pieces_.clear();
    // Lines [first, last) of a block, to the sink one by one or as one piece.
    auto put = [&](const Block& block, std::size_t first, std::size_t last) {
        const std::size_t begin = first == 0 ? 0 : block.ends[first - 1];
        if (!sink_) {
            pieces_.emplace_back(block.text() + begin, block.ends[last - 1] - begin);
            return;
        }
        for (std::size_t line = first, at = begin; line < last; at = block.ends[line++]) {
            pieces_.emplace_back(block.text() + at, block.ends[line] - at);
        }
    };
    if (taken_.size() == 1) {
        for (const auto& block : taken_.front().blocks) put(*block, 0, block->ends.size());
    } else {
        // Merged by stamp: each time the lane whose next line is the earliest gives every line up
        // to the next line of the others; a tie goes to the lane taken first.
        struct Cursor {
            const Blocks* blocks;
            std::size_t block = 0, line = 0;
            bool done() const { return block == blocks->size(); }
            std::int64_t stamp() const { return (*blocks)[block]->stamps[line]; }
        };
        std::vector<Cursor> cursors;
        cursors.reserve(taken_.size());
        for (const auto& taken : taken_) cursors.push_back(Cursor{&taken.blocks});
        while (true) {
            Cursor* best = nullptr;
            std::int64_t others = std::numeric_limits<std::int64_t>::max();
            for (auto& cursor : cursors) {
                if (cursor.done()) continue;
                if (!best || cursor.stamp() < best->stamp()) {
                    if (best) others = std::min(others, best->stamp());
                    best = &cursor;
                } else {
                    others = std::min(others, cursor.stamp());
                }
            }
            if (!best) break;
            const Block& block = *(*best->blocks)[best->block];
            const std::size_t first = best->line;
            while (best->line < block.ends.size() && block.stamps[best->line] <= others) {
                ++best->line;
            }
            put(block, first, best->line);
            if (best->line == block.ends.size()) {
                ++best->block;
                best->line = 0;
            }
        }
    }
    write_pieces();
}

void NonBlockingWriter::write_pieces() {
    if (sink_) {
        for (std::string_view line : pieces_) sink_(line);
    } else if (file_) {
        for (std::size_t at = 0; at < pieces_.size(); at += kMaxPiecesAtOnce) {
            const std::size_t n = std::min(kMaxPiecesAtOnce, pieces_.size() - at);
            file_->write(std::span<const std::string_view>(pieces_.data() + at, n));
        }
    } else {
        write_fd(fd_, pieces_);
    }
    pieces_.clear();
}

void NonBlockingWriter::write_out(const Blocks& blocks) {
    if (!sink_) {
        std::array<std::string_view, 64> pieces;
        std::size_t at = 0;
        while (at < blocks.size()) {
            const std::size_t n = std::min(pieces.size(), blocks.size() - at);
            for (std::size_t i = 0; i < n; ++i) {
                pieces[i] = std::string_view(blocks[at + i]->bytes.get(), blocks[at + i]->size);
            }
            const std::span<const std::string_view> batch(pieces.data(), n);
            if (file_) {
                file_->write(batch);
            } else {
                write_fd(fd_, batch);
            }
            at += n;
        }
        return;
    }
    for (const auto& block : blocks) {
        std::size_t start = 0;
        for (std::size_t end : block->ends) {
            sink_(std::string_view(block->bytes.get() + start, end - start));
            start = end;
        }
    }
}

void NonBlockingWriter::write_fd(int fd, std::string_view line) {
    while (!line.empty()) {
        auto n = ::write(fd, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

void NonBlockingWriter::write_fd(int fd, std::span<const std::string_view> pieces) {
    constexpr std::size_t kMaxPieces = 64;  // well under IOV_MAX
    std::array<iovec, kMaxPieces> vec;
    while (!pieces.empty()) {
        std::size_t n = 0;
        for (; n < pieces.size() && n < kMaxPieces; ++n) {
            vec[n] = iovec{const_cast<char*>(pieces[n].data()), pieces[n].size()};
        }
        auto written = ::writev(fd, vec.data(), static_cast<int>(n));
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Whole pieces written are done; a piece written in part is finished on its own.
        auto left = static_cast<std::size_t>(written);
        std::size_t whole = 0;
        while (whole < n && pieces[whole].size() <= left) left -= pieces[whole++].size();
        if (whole < n && left > 0) {
            write_fd(fd, pieces[whole].substr(left));
            ++whole;
        }
        pieces = pieces.subspan(whole);
    }
}

}  // namespace tavro::log
