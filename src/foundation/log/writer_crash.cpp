// The writer's crash path: what a fatal signal's handler, or a failed check, writes out of a
// writer, with only what such a handler may do (see write_out_on_crash).

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "common/bounded_write.h"
#include "log/rotating_file.h"
#include "log/writer.h"
#include "log/writer_lane.h"

namespace tavro::log {

using detail::kCrashLineRoom;
using detail::kMaxPiecesAtOnce;
using detail::kNoBatch;
using detail::kRotation;
using detail::kTakenOver;

namespace {

// The longest a crash handler waits for a write of the writer thread's, and then for the lanes:
// long enough for a loaded machine to run the thread again. A write unfinished by then is written
// again; a lane is held for a few instructions.
constexpr auto kCrashWait = std::chrono::seconds(1);
// A lane's lock is held for a few instructions by a living thread, which a loaded machine may keep
// waiting for a core meanwhile: a crash handler waits for it as long as for the writer thread,
// and at least this long after that wait.
constexpr auto kCrashLaneWait = std::chrono::milliseconds(100);
// The most blocks a crash handler gathers.
constexpr std::size_t kCrashBlocks = 1024;

}  // namespace

// Where a crash handler's lines go, gathered a few at a time (it allocates nothing).
struct NonBlockingWriter::CrashOutput {
    int fd = -1;
    bool file = false;  // a regular file, written without a deadline
    Clock::time_point until = Clock::time_point::max();  // for anything else
    off_t at = -1;             // where in the file, or (negative) at the descriptor's own offset
    int own = -1;              // a descriptor the handler opened, closed at the end
    fmt::memory_buffer& text;  // room made ready for deferred lines rendered here
    bool open = true;          // false once a write gave up
    std::array<std::string_view, kMaxPiecesAtOnce> pieces{};
    std::size_t n = 0;

    ~CrashOutput() {
        if (own >= 0) ::close(own);
    }
    void put(std::string_view piece) {
        if (n == pieces.size()) put_out();
        pieces[n++] = piece;
    }
    // A deferred line, rendered after the lines gathered so far in the room left.
    void put_rendered(std::string_view entry) {
        if (n == pieces.size() || text.capacity() - text.size() < kCrashLineRoom) put_out();
        const std::size_t at = text.size();
        detail::render_entry(entry.data(), entry.size(), text, text.capacity() - at);
        put(std::string_view(text.data() + at, text.size() - at));
    }
    void put_out() {
        const std::span<const std::string_view> out(pieces.data(), n);
        if (open && n > 0) {
            const Written written = write_bounded(fd, out, WriteBound{!file, until, at});
            open = written.error == 0;
            if (at >= 0) at += static_cast<off_t>(written.bytes);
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
    closing_.store(true);  // a line queued from now on waits for the end (see queue)
    Stopped stopped = stop_writer_thread();
    const auto until = Clock::now() + kCrashWait;  // a clock_gettime
    const std::span<Block* const> blocks =
        take_queued_blocks(stopped.where != WriterWas::Stuck, until);
    CrashOutput out{.text = crash_text_};
    if (!find_where_the_rest_goes(stopped, until, out)) return;
    if (stopped.where == WriterWas::Writing) put_rest_of_batch(stopped.from, out);
    merge(blocks, std::numeric_limits<std::uint64_t>::max(),
          [&](const Block& block, std::size_t first, std::size_t end) {
              if (block.is_rendered) return out.put(block.text(first, end));
              for (std::size_t line = first; line < end; ++line) {
                  const std::string_view text = block.text(line, line + 1);
                  block.lines[line].deferred ? out.put_rendered(text) : out.put(text);
              }
          });
    out.put_out();
}

NonBlockingWriter::Stopped NonBlockingWriter::stop_writer_thread() {
    // Where the writer thread is: between batches (its hands are ours to read), inside a batch's
    // writes (the claim on the rest is taken over), or elsewhere in a batch past the wait (or this
    // is the writer thread itself, interrupted there): only the lanes are read then, and the lines
    // in its hands are lost, so it is waited for far longer than a write.
    const bool on_writer = on_writer_thread();
    const auto until = Clock::now() + kCrashBatchWait;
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

bool NonBlockingWriter::take_lane_on_crash(Lane& lane, Clock::time_point until) {
    while (!lane.lock.try_lock()) {
        // Held by this thread, where the crash came: read as it stands.
        if (detail::held_by_this_thread(lane)) return true;
        if (Clock::now() >= until) return false;
        crash_wait(CrashWait::Lane);
    }
    return true;
}

std::span<NonBlockingWriter::Block* const> NonBlockingWriter::take_queued_blocks(
    bool with_hands, Clock::time_point until) {
    // Blocks are read where they lie. The lanes taken are never let go: a thread that would queue
    // a line after these waits for the end instead.
    static std::array<Block*, kCrashBlocks> blocks;
    std::size_t count_blocks = 0;
    auto add = [&](const Block* block) {
        if (count_blocks < blocks.size()) blocks[count_blocks++] = const_cast<Block*>(block);
    };
    if (with_hands) {
        for (const auto& block : hands_) add(block.get());
    }
    const std::size_t count = std::min(lane_count_.load(), kMaxLanes);
    const auto lanes_until = std::max(until, Clock::now() + kCrashLaneWait);
    for (std::size_t i = 0; i < count; ++i) {
        Lane& lane = lanes_[i];
        if (take_lane_on_crash(lane, lanes_until)) lane.each_queued_block(add);
    }
    return {blocks.data(), count_blocks};
}

bool NonBlockingWriter::find_where_the_rest_goes(Stopped& stopped, Clock::time_point until,
                                                 CrashOutput& out) {
    out.fd = file_ ? file_->fd() : fd_;
    out.file = is_regular_file(out.fd);
    // Anything but a file has a quarter second, from when the lines are in hand: the wait for the
    // writer thread's write included, not the wait for the lanes.
    if (!out.file) out.until = Clock::now() + kOutputWait;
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
    // Unfinished. A write to anything but the log file may be stuck for good (a pipe nobody
    // reads): nothing more is written, rather than beside it.
    if (!file_ || !out.file) return false;
    if ((stopped.from & kRotation) == 0) {
        // A write to the log file is written again, from its start and at its place in the file:
        // the thread, should it go on, puts the same bytes there.
        out.at = static_cast<off_t>(offset);
    } else {
        // A rotation renames the file and closes its descriptor whenever it goes on, and the file
        // the rest belongs in may not be open yet: the rest goes to a file of its own.
        out.own = file_->open_crash_file();
        if (out.own < 0) return false;
        out.fd = out.own;
    }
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

}  // namespace tavro::log
