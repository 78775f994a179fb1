#pragma once

// A non-blocking writer: a bounded queue of formatted lines and one thread that writes them out.
// Logging threads never wait for the output: when the queue is full the new line is dropped and
// counted. They wait, briefly, only on the few instructions a lane's lock guards (a copy of the
// line, or the writer swapping a lane's blocks out).
//
// Every thread that writes its own lines (try_write_own, the log file's events) has a lane of its
// own per writer, a lock only the writer thread shares with it. Other lines (try_write: the console
// tree, whose lines keep the order they were formatted in, and those of a thread past its end) go
// through a common lane that every thread may lock.
//
// Each line takes a number from one count under its lane's lock (a few at once, as room in the
// queue). The writer thread reads the count, then takes every lane's blocks: every line numbered
// below it is in its hands then, and it writes those in the order of their numbers, keeping the
// rest for the next batch. So the output reads as if every line had gone through one queue.
//
// After a batch the thread waits a millisecond for more lines to gather; after a few milliseconds
// without lines it sleeps until a line comes (only then does a logging thread wake it). An urgent
// line (warnings and errors) wakes it at once.
//
// A thread may also queue a line as the values it is made of and a function that writes it from
// them (try_defer_own), which the writer thread calls: a copy of a few values instead of the text.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/batch_claim.h"

namespace tavro::log {

class RotatingFile;
struct SpanData;
namespace detail {
struct WriterLane;
}

class NonBlockingWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 128'000;  // lines
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    // Written blocks a lane keeps while its thread lives, and one more for each it filled up by its
    // last two batches (a stream's need varies): a burst's go back after it, all after the thread.
    static constexpr std::size_t kKeptBlocks = 2;
    // Threads with lanes of their own at once; further threads write through the common lane.
    static constexpr std::size_t kMaxLanes = 256;
    // Writes one line (it ends with a line break). Runs on the writer thread only.
    using Sink = std::function<void(std::string_view)>;
    // On the writer thread, appends the line (and break) of a deferred entry's unaligned bytes,
    // growing `out` by no more than `room` bytes at any time (a crash handler may not allocate).
    using Render = void (*)(const char* bytes, std::size_t size, fmt::memory_buffer& out,
                            std::size_t room);

    NonBlockingWriter(std::string thread_name, Sink sink, std::size_t capacity = kDefaultCapacity);
    // Writes to the descriptor, every batch of lines with one write.
    NonBlockingWriter(std::string thread_name, int fd, std::size_t capacity = kDefaultCapacity);
    // Writes to the file, every batch of lines with one write, rotating it as it fills.
    NonBlockingWriter(std::string thread_name, std::unique_ptr<RotatingFile> file,
                      std::size_t capacity = kDefaultCapacity);
    // Flushes what is queued and ends the thread.
    ~NonBlockingWriter();

    // Queues the line through the common lane; false (dropped and counted) when full or closed.
    bool try_write(std::string_view line) { return try_write_parts({line}); }
    // Queues the parts, one after the other, as one line (the last part ends it with its break).
    bool try_write_parts(std::initializer_list<std::string_view> parts);
    // Queues in the calling thread's own lane (the common one if it is ending); urgent wakes now.
    // Inline (writer_lane.h): it is most of a log line's cost.
    bool try_write_own(std::initializer_list<std::string_view> parts, bool urgent = false);
    // Queues, in the same place, a line the writer thread writes with `render` from `size` bytes,
    // which `fill(to, context)` writes straight into the queue. The span (may be null), which the
    // bytes may point to, is kept alive until the line is written. False when the thread has no
    // lane of its own (it is ending): the line is to be written as text. True for a dropped line.
    using Fill = void (*)(char* to, const void* context);
    bool try_defer_own(Render render, std::size_t size, Fill fill, const void* context,
                       const std::shared_ptr<const SpanData>& span, bool urgent = false);
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }  // lines
    std::uint64_t blocks_made() const { return blocks_made_.load(std::memory_order_relaxed); }
    // Blocks made and not yet given back: queued, being written, or kept for reuse.
    std::uint64_t blocks_held() const {
        return blocks_made() - blocks_freed_.load(std::memory_order_relaxed);
    }
    // What the blocks held take, each counted as one of the usual size (its text and line entries),
    // the room for renderings and the lists a batch is merged in.
    std::uint64_t bytes_held() const {
        return blocks_held() * (kBlockBytes + kBlockBytes / 64 * sizeof(Line)) + rendering_bytes() +
               lists_bytes_.load(std::memory_order_relaxed);
    }
    // The writer thread renders deferred lines into room it keeps from batch to batch. Room a burst
    // grew past twice this much goes back once the burst is over.
    static constexpr std::size_t kRenderingBytesAtRest = kBlockBytes;
    std::uint64_t rendering_bytes() const {
        return rendering_bytes_.load(std::memory_order_relaxed);
    }
    // Waits up to the given seconds for the lines queued before the call to be written; true if so.
    bool flush(double timeout_seconds = 1.0);
    // Waits for the lines queued before the call to be written until `until`, for as long as the
    // writer thread gets on with them, whatever the machine's load; true if they are. To anything
    // but a regular file one write of theirs unfinished for `stuck` ends the wait (a console nobody
    // reads holds it for ever); a write to a file is slow at worst, and is waited for.
    bool flush_while_writing(std::chrono::milliseconds stuck,
                             std::chrono::steady_clock::time_point until);
    // Writes out what is queued and ends the thread (idempotent). From the writer thread itself it
    // only stops accepting lines, since it cannot wait for itself.
    void shutdown();
    bool on_writer_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // From a handler of a fatal signal, or a failed check: writes out what the writer thread and
    // the lanes hold, in order, once, whole lines only, straight to the descriptor open now (the
    // log file is not rotated here). From then on the writer takes no line: a thread that logs
    // waits for the process to end, so that nothing it answers after the drain goes without its
    // line.
    //
    // A writer thread inside its batch's writes is stopped where it is, between two of its steps
    // (a write, or the log file's rotation), and the rest of the batch is written after the step
    // it is inside; one still taking its lanes, rendering, or putting written blocks back (what
    // it holds then is in its hands alone) is waited for as long as it gets on: while it runs or
    // waits for a core, or its count of steps moves, up to kCrashBatchWait in all. One that does
    // none of these for kCrashStall (asleep on a lock the crashed thread holds, or frozen) is
    // waited for no longer. Each wait sleeps a millisecond at a time, leaving the core to it.
    // The lanes are taken next, and the step the thread went on to is waited for, for a second
    // in all (a lane whose lock another thread holds is waited for within it, and one the
    // crashing thread held as it queued a line gives up that line alone). A write to the log file
    // unfinished by then is written again from its start, at its place in the file (the thread
    // would put the same bytes there); after a rotation unfinished by then, or one the crash
    // interrupted on the writer thread, the rest goes to a file of its own beside the log (see
    // RotatingFile::open_crash_file), or when none can be had, to the log file's descriptor;
    // after any other unfinished step nothing more is written, rather than beside it to a
    // descriptor that may never take it. A descriptor that is not a file is then written a page at
    // a time once poll finds room, within a quarter second in all, the wait for a write the
    // writer thread is inside included; a file is written whole.
    //
    // Only tries locks, allocates nothing (a deferred line is rendered into room made ready,
    // without its span chain where that would not fit), dates by arithmetic, and makes no system
    // call but clock_gettime, nanosleep, open, read, lstat, fstat, poll, unlink, close, writev,
    // sendmsg, pwritev and getpid.
    // A writer with a Sink writes nothing here.
    void write_out_on_crash();
    // How long write_out_on_crash waits for a writer thread in a batch that no longer gets on,
    // and in all; and the longest it takes, writing a regular file aside: that wait, a second for
    // the lanes and the step the thread went on to, and a quarter second's writing to anything
    // but a regular file.
    static constexpr auto kCrashStall = std::chrono::seconds(1);
    static constexpr auto kCrashBatchWait = std::chrono::seconds(10);
    static constexpr auto kLongestCrashDrain = kCrashBatchWait + std::chrono::milliseconds(1250);
    // For tests: called on the writer thread before each write of a batch, where a crash handler
    // can take over from it.
    void set_before_write_for_test(void (*hook)()) { before_write_.store(hook); }
    // For tests: called by a crash handler each time it waits, with what it waits for.
    enum class CrashWait { WriterThread, ClaimedWrite, Lane };
    void set_crash_wait_for_test(void (*hook)(CrashWait)) { crash_wait_.store(hook); }

    // Writes the pieces to a descriptor one after the other, with one system call unless it takes
    // them short or they are very many, retrying short writes; errors lose them. Returns the bytes
    // written.
    static std::size_t write_fd(int fd, std::span<const std::string_view> pieces);

private:
    friend struct detail::WriterLane;
    struct Line {
        std::uint64_t number;  // taken at hand-over
        std::uint32_t end;     // where the line ends in the block's text
        bool deferred;         // its bytes are rendered by the writer thread
    };
    // Lines one after the other, or one longer line alone. Once rendered, a block with deferred
    // lines has its text in the writer thread's rendering from `rendered_at` on, where its lines'
    // ends point.
    struct Block {
        explicit Block(std::size_t capacity);
        // The text of the lines from `first` to before `end`.
        std::string_view text(std::size_t first, std::size_t end) const {
            const std::size_t from = first == 0 ? 0 : lines[first - 1].end;
            return {is_rendered ? rendering->data() + (rendered_at + from) : bytes.get() + from,
                    lines[end - 1].end - from};
        }
        void clear();
        std::unique_ptr<char[]> bytes;
        std::size_t capacity;
        std::size_t size = 0;
        std::vector<Line> lines;
        std::size_t written = 0;  // lines written so far, by the writer thread
        std::size_t lane = 0;     // the lane it came from
        std::vector<std::shared_ptr<const SpanData>> spans;  // what deferred lines point to
        const fmt::memory_buffer* rendering = nullptr;
        std::size_t rendered_at = 0;  // may have wrapped: only the lines not yet written are read
        bool is_rendered = false;
        Block* next = nullptr;  // the next of its lane's full blocks
    };
    using Lane = detail::WriterLane;

    void start(std::string thread_name);
    void run();
    // Takes the lanes' blocks and writes every line numbered below what the count read first (all
    // on the last batch). Returns that bound and whether any line was written.
    std::uint64_t batch(bool last, bool& wrote);
    // The calling thread's lane of this writer, made on its first line; null when the thread can
    // no longer keep one (it is ending), has none to be had, or the writer takes no more lines.
    Lane* own_lane();
    Lane* take_own_lane();  // its first line, or the first since another writer's
    // Queues a line of `bytes` that `fill(block, at)` writes at the block's end; false if dropped.
    template <class Write>
    bool queue(Lane& lane, std::size_t bytes, bool deferred, bool urgent, Write&& fill);
    bool queue_parts(Lane& lane, std::initializer_list<std::string_view> parts, bool urgent);
    void wake(bool urgent);
    // Moves what the blocks kept from the last batch have still to write to the rendering's start
    // and frees the rest of it for this batch's, giving back a burst's room now and then.
    void reuse_rendering(std::size_t kept_blocks);
    void render(Block& block);
    // Gives back the room for renderings when it is over twice what `need` (or the size at rest)
    // takes; the text in it stays.
    void trim_rendering(std::size_t need);
    // Marks lines numbered below `below` written, calling put(block, first, end) per run, in order.
    template <class Blocks, class Put>
    static void merge(const Blocks& blocks, std::uint64_t below, Put&& put);
    // Writes the runs of the batch, in order; false when a crash handler took the rest over.
    bool write_runs();
    // Writes the pieces out to the file or descriptor.
    void write(std::span<const std::string_view> pieces);

    // The steps of write_out_on_crash (writer_crash.cpp).
    using Clock = std::chrono::steady_clock;
    struct CrashOutput;
    enum class WriterWas { Idle, Writing, Stuck };
    struct Stopped {
        WriterWas where;
        std::uint64_t from;  // writing: where its claim ended; then where the handler writes from
    };
    // Keeps the writer thread from writing any more, and says where it was.
    Stopped stop_writer_thread();
    // Takes every lane (kept until the process ends) and gathers their blocks, and the writer
    // thread's hands unless it was stopped elsewhere in a batch. Returns the blocks gathered.
    std::span<Block* const> take_queued_blocks(bool with_hands, Clock::time_point until);
    // Aims at the descriptor open now, giving anything but a regular file its quarter second.
    void aim_at_the_output(CrashOutput& out);
    // Waits up to `until` for the step the writer thread claimed (ending at `claim`) to be done;
    // how far it got.
    detail::BatchClaim::Reached wait_for_claimed_step(std::uint64_t claim, Clock::time_point until);
    // Where the rest goes after a step left unfinished, whose write landed at `offset`; false
    // when nothing more is to be written.
    bool aim_past_unfinished_step(std::uint64_t claim, std::uint64_t offset, CrashOutput& out);
    // The lines of the batch the writer thread was stopped in, from `from` on.
    void put_rest_of_batch(std::uint64_t from, CrashOutput& out);
    // Lets other threads run a moment (a test may look on).
    void crash_wait(CrashWait what);
    // Locks the lane, waiting for it up to `until`; false if it could not. A lane this thread
    // holds (it crashed queueing a line) is taken as it is.
    bool take_lane_on_crash(Lane& lane, Clock::time_point until);

    Sink sink_;
    int fd_ = -1;
    std::unique_ptr<RotatingFile> file_;  // used by the writer thread only
    // Names the writer in each thread's table of lanes.
    static inline std::atomic<std::uint64_t> next_id_{1};
    const std::uint64_t id_ = next_id_++;
    std::size_t capacity_;

    // The lanes, the first the common one; those below the count are in use, a thread's while kept.
    std::shared_ptr<Lane[]> lanes_;
    std::atomic<std::size_t> lane_count_{1};
    std::atomic<std::uint64_t> next_number_{0};
    std::atomic<std::size_t> queued_{0};  // lines in the lanes, and room taken ahead: to capacity
    std::atomic<bool> closing_{false};
    std::atomic<bool> sleeping_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> blocks_made_{0};
    std::atomic<std::uint64_t> blocks_freed_{0};

    std::mutex mutex_;  // for the waits below
    std::condition_variable work_;
    std::condition_variable written_;
    bool urgent_ = false;
    std::uint64_t flush_wanted_ = 0;   // a flush waits for the lines numbered below it
    std::uint64_t written_below_ = 0;  // every line numbered below it is written
    bool finished_ = false;            // the thread has left its loop
    // The writer thread's own.
    std::vector<std::unique_ptr<Block>> hands_;  // taken, with lines not yet written
    // The lines of a batch, in the order they are written: runs of lines of a block.
    struct Run {
        const Block* block;
        std::size_t first, end;
    };
    std::vector<Run> runs_;
    std::vector<std::string_view> pieces_;
    // The text of the rendered blocks in hands, one after the other in the order rendered; the most
    // a batch rendered and the batches since the last look at its size.
    fmt::memory_buffer rendering_;
    std::size_t rendering_need_ = 0;
    int rendering_batches_ = 0;
    std::atomic<std::size_t> rendering_bytes_{0};  // its capacity, read by other threads
    std::atomic<std::size_t> lists_bytes_{0};  // the capacity of the lists above and hands_
    void count_lists();
    // Where the writer thread is in a batch, for a crash handler and a flush.
    detail::BatchClaim claim_;
    bool output_is_file_ = true;  // a regular file (or a Sink): never stuck for good
    std::atomic<void (*)()> before_write_{nullptr};
    std::atomic<void (*)(CrashWait)> crash_wait_{nullptr};
    fmt::memory_buffer crash_text_;  // made ready for lines rendered on a crash

    std::thread thread_;
};

}  // namespace tavro::log

// The lanes, and the inline queueing of a line.
#include "log/writer_lane.h"
