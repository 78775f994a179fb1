#include "log/writer.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/bounded_write.h"
#include "common/thread_kept.h"
#include "common/thread_name.h"
#include "log/rotating_file.h"
#include "log/writer_lane.h"

namespace tavro::log {

using detail::BatchClaim;
using detail::kMaxPiecesAtOnce;
using detail::kRotation;
using detail::position;

namespace {

// How long the writer thread lets lines gather after a batch, and after how many empty looks it
// sleeps until woken. A busy stream's millisecond is a few tens of kilobytes, a system call or two;
// looking ten times as often cost the server a tenth more CPU per key press, for nothing to see.
constexpr auto kLook = std::chrono::milliseconds(1);
constexpr int kLooksBeforeSleep = 5;
// Batches, empty looks included, after which the writer thread looks at the room it keeps for
// renderings: at a busy stream's pace, tens of milliseconds; a writer at rest goes to sleep first.
constexpr int kRenderingLook = 64;

// A list of the writer thread's that a burst grew goes back once the burst is over; one a few
// lines a batch need is kept.
template <class List>
void give_back_if_grown(List& list) {
    if (list.capacity() > 256) list = List();
}

// The same lane, kept alive while the thread may write to it. A thread that turns to another
// writer leaves its lane to the first one.
struct LaneOfThread {
    std::shared_ptr<detail::WriterLane> lane;
    ~LaneOfThread() {
        detail::t_last_lane = detail::LastLane{};
        if (lane) lane->left.store(true, std::memory_order_release);
    }
};

}  // namespace

namespace detail {

void wait_for_the_end() {
    while (true) ::pause();
}

void render_entry(const char* entry, std::size_t size, fmt::memory_buffer& out, std::size_t room) {
    NonBlockingWriter::Render render;
    std::memcpy(&render, entry, sizeof render);
    render(entry + sizeof render, size - sizeof render, out, room);
}

}  // namespace detail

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
    crash_text_.reserve(detail::kCrashTextBytes);
    rendering_bytes_.store(rendering_.capacity());
    if (!sink_) output_is_file_ = is_regular_file(file_ ? file_->fd() : fd_);
    thread_ = std::thread([this, name = std::move(thread_name)] {
        set_current_thread_name(name);
        claim_.started_on(static_cast<pid_t>(::gettid()));
        run();
    });
}

NonBlockingWriter::Block::Block(std::size_t capacity)
    : bytes(std::make_unique_for_overwrite<char[]>(capacity)), capacity(capacity) {
    lines.reserve(capacity / 64);
}

void NonBlockingWriter::Block::clear() {
    next = nullptr;
    size = 0;
    lines.clear();
    written = 0;
    spans.clear();
    is_rendered = false;
}

NonBlockingWriter::Lane* NonBlockingWriter::take_own_lane() {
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
    detail::t_last_lane = detail::LastLane{id_, own->lane.get()};
    return own->lane.get();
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

bool NonBlockingWriter::try_write_parts(std::initializer_list<std::string_view> parts) {
    return queue_parts(lanes_[0], parts, false);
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
    return flush_while_writing(wait, Clock::now() + wait);
}

bool NonBlockingWriter::flush_while_writing(std::chrono::milliseconds stuck,
                                            Clock::time_point until) {
    if (on_writer_thread()) return false;
    const std::uint64_t wanted = next_number_.load();
    std::uint64_t step = BatchClaim::kNone;  // the unfinished step seen last, and since when
    auto step_seen = Clock::now();
    std::unique_lock lock(mutex_);
    flush_wanted_ = std::max(flush_wanted_, wanted);
    sleeping_.store(false);
    work_.notify_one();
    const auto written = [&] { return written_below_ >= wanted || finished_; };
    while (!written_.wait_for(lock, std::chrono::milliseconds(50), written)) {
        const auto now = Clock::now();
        if (now >= until) return false;
        // A step claimed and not done is a write (or a rotation) the thread is inside.
        const std::uint64_t unfinished = claim_.unfinished_step();
        if (unfinished == BatchClaim::kNone) {
            step = BatchClaim::kNone;
        } else if (unfinished != step) {
            step = unfinished;
            step_seen = now;
        } else if (!output_is_file_ && now - step_seen >= stuck) {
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
        count_lists();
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
        // So do the lists of its batches, when a burst's blocks and runs grew them. Inside a
        // batch's mark, as a batch is: a crash handler reads the hands between batches.
        if (claim_.enter()) {
            give_back_if_grown(runs_);
            give_back_if_grown(pieces_);
            give_back_if_grown(hands_);
            claim_.leave();
        }
        count_lists();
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
    if (!claim_.enter()) return written_below_;
    const std::uint64_t below = next_number_.load();
    const std::size_t count = std::min(lane_count_.load(), kMaxLanes);
    const std::size_t held = hands_.size();
    std::vector<std::unique_ptr<Block>> unused;  // freed once the lanes are let go
    std::size_t freed = 0;                       // room in the queue: lines taken, room given up
    // A thread that crashed holding its lane's lock never lets it go: on a crash the batch passes
    // over the lane, so that the handler can write out the rest. Each lane taken is a step a
    // crash handler sees the thread make.
    const auto lock = [this](Lane& lane) {
        bool locked = false;
        while (!(locked = lane.lock.try_lock()) && !claim_.crashing()) std::this_thread::yield();
        claim_.step();
        return locked;
    };
    for (std::size_t i = 0; i < count; ++i) {
        Lane* lane = &lanes_[i];
        if (!lock(*lane)) continue;
        std::lock_guard guard(lane->lock, std::adopt_lock);
        lane->kept =
            lane->full_count + std::exchange(lane->last_full_count, lane->full_count) + kKeptBlocks;
        lane->next = lane->end;  // numbers and room taken ahead end here
        freed += std::exchange(lane->room, 0);
        lane->take_full([&](std::unique_ptr<Block> block) { hands_.push_back(std::move(block)); });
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
    claim_.leave();
    return last ? next_number_.load() : below;
}

void NonBlockingWriter::count_lists() {
    lists_bytes_.store(runs_.capacity() * sizeof(Run) +
                           pieces_.capacity() * sizeof(std::string_view) +
                           hands_.capacity() * sizeof(std::unique_ptr<Block>),
                       std::memory_order_relaxed);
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
        if (line.deferred) {
            detail::render_entry(at, size, out, std::numeric_limits<std::size_t>::max());
            claim_.step();  // a crash handler sees the thread get on
        } else {
            out.append(at, at + size);
        }
        line.end = static_cast<std::uint32_t>(out.size() - block.rendered_at);
    }
    block.is_rendered = true;
    // Let go here, on the writer thread, rather than where the block is reused; the room too,
    // which is not counted as held: a kept block kept the most spans it ever took.
    std::vector<std::shared_ptr<const SpanData>>().swap(block.spans);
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
    if (!claim_.begin_writes()) return false;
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
        const RotatingFile::Cut cut =
            file_ ? file_->cut_at_filling_line(pieces_)
                  : RotatingFile::Cut{pieces_.size() - 1, pieces_.back().size()};
        pieces_[cut.piece] = pieces_[cut.piece].substr(0, cut.bytes);
        pieces_.resize(cut.piece + 1);
        byte = (cut.piece == 0 ? byte : 0) + cut.bytes;
        run += cut.piece;
        if (byte == text(run).size()) {
            ++run;
            byte = 0;
        }
        const std::uint64_t end = position(run, byte);
        if (auto hook = before_write_.load(std::memory_order_relaxed)) [[unlikely]]
            hook();
        if (file_) claim_.lands_at(file_->size());
        if (!claim_.claim(end)) return false;
        write(pieces_);
        claim_.done();
        if (file_ && file_->full()) {
            if (!claim_.claim(end | kRotation)) return false;
            file_->rotate();
            claim_.done();
        }
    }
    pieces_.clear();
    return claim_.end_writes();
}

void NonBlockingWriter::write(std::span<const std::string_view> pieces) {
    if (file_) {
        file_->append(pieces);
    } else {
        write_fd(fd_, pieces);
    }
}

std::size_t NonBlockingWriter::write_fd(int fd, std::span<const std::string_view> pieces) {
    return write_bounded(fd, pieces, WriteBound{}).bytes;
}

}  // namespace tavro::log
