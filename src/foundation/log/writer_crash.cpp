// The writer's crash path: what a fatal signal's handler, or a failed check, writes out of a
// writer, with only what such a handler may do (see write_out_on_crash).

#include <fcntl.h>
#include <time.h>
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

using detail::BatchClaim;
using detail::kCrashLineRoom;
using detail::kMaxPiecesAtOnce;
using detail::kRotation;

namespace {

// The longest a crash handler waits for a write of the writer thread's, and for the lanes: long
// enough for a loaded machine to run the thread again. A write unfinished by then is written
// again; a lane is held for a few instructions.
constexpr auto kCrashWait = std::chrono::seconds(1);
// The most blocks a crash handler gathers.
constexpr std::size_t kCrashBlocks = 1024;

// Whether the thread runs, or waits only for a core (its state in /proc is R): it gets on as soon
// as it has one. Asleep (on a lock), stopped, or not known, it does not.
bool runnable(pid_t thread) {
    if (thread <= 0) return false;
    char path[48] = "/proc/self/task/";
    char* at = path + 16;
    char digits[12];
    int n = 0;
    for (auto id = static_cast<unsigned>(thread); id > 0; id /= 10) digits[n++] = '0' + id % 10;
    while (n > 0) *at++ = digits[--n];
    for (const char c : "/stat") *at++ = c;  // its terminating zero included
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char stat[64];  // "tid (name) S ...": a name is 15 bytes at most
    const ssize_t got = ::read(fd, stat, sizeof stat);
    ::close(fd);
    // The state follows the name's last ')', whatever the name holds.
    for (ssize_t i = got - 1; i >= 0; --i) {
        if (stat[i] == ')') return i + 2 < got && stat[i + 2] == 'R';
    }
    return false;
}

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
    // A moment's sleep rather than a spin: the thread waited for may want this core.
    constexpr timespec kMoment{0, 1'000'000};
    ::nanosleep(&kMoment, nullptr);
}

void NonBlockingWriter::write_out_on_crash() {
    if (sink_) return;
    claim_.crash();
    closing_.store(true);  // a line queued from now on waits for the end (see queue)
    const Stopped stopped = stop_writer_thread();
    const auto until = Clock::now() + kCrashWait;  // a clock_gettime
    const std::span<Block* const> blocks =
        take_queued_blocks(stopped.where != WriterWas::Stuck, until);
    CrashOutput out{.text = crash_text_};
    aim_at_the_output(out);
    if (stopped.where == WriterWas::Writing) {
        // The step the writer thread claimed goes first: the rest follows whatever it wrote.
        const BatchClaim::Reached reached =
            wait_for_claimed_step(stopped.from, std::min(until, out.until));
        if (file_) out.fd = file_->fd();  // after a rotation, the new file
        if (reached.done != stopped.from &&
            !aim_past_unfinished_step(stopped.from, reached.offset, out))
            return;
        put_rest_of_batch(reached.done & ~kRotation, out);
    }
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
    // writes (the claim on the rest is taken over), or elsewhere in a batch once it no longer gets
    // on (or this is the writer thread itself, interrupted there): only the lanes are read then,
    // and the lines in its hands are lost. So it is waited for as long as it gets on: while it
    // runs or waits for a core, or its count of steps moves. Asleep (on a lock the crashed thread
    // holds, say) it never will, and costs kCrashStall.
    const bool on_writer = on_writer_thread();
    const auto start = Clock::now();
    auto got_on = start;
    std::uint64_t steps = claim_.steps();
    while (true) {
        if (const std::uint64_t from = claim_.take_over_a_step(); from < BatchClaim::kTakenOver)
            return {WriterWas::Writing, from};
        if (!on_writer && !claim_.busy()) return {WriterWas::Idle, BatchClaim::kNone};
        const auto now = Clock::now();
        if (const std::uint64_t seen = claim_.steps(); seen != steps || runnable(claim_.thread())) {
            steps = seen;
            got_on = now;
        }
        if (on_writer || now - got_on >= kCrashStall || now - start >= kCrashBatchWait) {
            // Kept from publishing a batch it is still taking: it would write beside this.
            const std::uint64_t from = claim_.take_over();
            return {from < BatchClaim::kTakenOver ? WriterWas::Writing : WriterWas::Stuck, from};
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
    for (std::size_t i = 0; i < count; ++i) {
        Lane& lane = lanes_[i];
        if (take_lane_on_crash(lane, until)) lane.each_queued_block(add);
    }
    return {blocks.data(), count_blocks};
}

void NonBlockingWriter::aim_at_the_output(CrashOutput& out) {
    out.fd = file_ ? file_->fd() : fd_;
    out.file = is_regular_file(out.fd);
    // Anything but a file has a quarter second, from when the lines are in hand: the wait for the
    // writer thread's write included, not the wait for the lanes.
    if (!out.file) out.until = Clock::now() + kOutputWait;
}

BatchClaim::Reached NonBlockingWriter::wait_for_claimed_step(std::uint64_t claim,
                                                             Clock::time_point until) {
    while (!on_writer_thread() && claim_.reached().done != claim && Clock::now() < until) {
        crash_wait(CrashWait::ClaimedWrite);
    }
    return claim_.reached();
}

bool NonBlockingWriter::aim_past_unfinished_step(std::uint64_t claim, std::uint64_t offset,
                                                 CrashOutput& out) {
    // A write to anything but the log file may be stuck for good (a pipe nobody reads): nothing
    // more is written, rather than beside it.
    if (!file_ || !out.file) return false;
    if ((claim & kRotation) == 0) {
        // A write to the log file is written again, from its start and at its place in the file:
        // the thread, should it go on, puts the same bytes there.
        out.at = static_cast<off_t>(offset);
        return true;
    }
    // A rotation renames the file and closes its descriptor whenever it goes on, and the file the
    // rest belongs in may not be open yet: the rest goes to a file of its own, or, when none can
    // be had, after what the log file's descriptor holds rather than nowhere.
    out.own = file_->open_crash_file();
    if (out.own >= 0) out.fd = out.own;
    return true;
}

void NonBlockingWriter::put_rest_of_batch(std::uint64_t from, CrashOutput& out) {
    std::size_t byte = detail::byte_of(from);
    for (std::size_t run = detail::run_of(from); run < runs_.size(); ++run, byte = 0) {
        const Run& r = runs_[run];
        const std::string_view text = r.block->text(r.first, r.end);
        if (byte < text.size()) out.put(text.substr(byte));
    }
}

}  // namespace tavro::log
