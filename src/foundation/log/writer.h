#pragma once

// A non-blocking writer: a bounded queue of formatted lines and one thread that writes them out.
// Logging threads never wait for the output: when the queue is full the new line is dropped and
// counted.
//
// Lines are gathered in fixed-size blocks. A thread that writes its own lines (try_write_own, the
// log file's events) fills blocks of its own, one per writer, under a lock only the writer thread
// ever shares, and only to take the blocks: queueing a line copies that line and takes no lock
// another logging thread holds. Other lines (try_write, the console tree, whose lines must keep
// the order they were formatted in) go through one queue of blocks under the writer's lock.
//
// The writer thread takes every thread's blocks and the common queue at once, writes them with as
// few system calls as they allow and keeps the blocks for reuse. The lines of one thread keep
// their order; the lines of different threads taken together are written in the order of their
// time stamps, so the output reads in time order as if every line had gone through one queue.
// After a batch the thread waits a millisecond for more lines to gather; when none came,
// it dozes a few milliseconds, looking in every millisecond and taking whatever came
// meanwhile without being woken; only once it has fallen asleep does a logging thread wake it. A
// thread tells the writer only of its first line since the writer's last batch, and takes a kept
// block from it only when its own is full or taken, so a steady stream of lines costs the logging
// threads no system call and the writer's lock once or twice a batch.
//
// A thread may also leave a line for the writer thread to write out (try_defer_own): it queues the
// values the line is made of and a function that writes the line from them, and the writer thread
// writes it when it takes the block, before the lines are merged. Such a line costs the logging
// thread a copy of a few values instead of its text.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <span>
#include <thread>
#include <vector>

#include <fmt/format.h>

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
    // Free blocks kept beyond a burst, besides two for each thread's lane; more are given back to
    // the allocator. A steady stream takes the block of every thread that logged in a batch, and
    // each such thread needs a fresh one meanwhile: with fewer kept, threads allocate and fault in
    // new memory on every batch. Keeping what the largest burst needed would hold that memory (up
    // to the whole queue) for as long as the process runs.
    static constexpr std::size_t kKeptBlocks = 8;
    // Room in the queue a thread takes at once for its own lines: one shared count changed per so
    // many lines rather than per line. What threads hold unused counts as queued, a few lines per
    // thread at most.
    static constexpr std::size_t kCreditLines = 64;
    // Writes one line (it ends with a line break). Runs on the writer thread only.
    using Sink = std::function<void(std::string_view)>;
    // Appends the line (with its break) that a deferred entry's bytes stand for. Runs on the writer
    // thread; the bytes lie at no particular alignment.
    using Render = void (*)(const char* bytes, std::size_t size, fmt::memory_buffer& out);
    enum class Queued : std::uint8_t {
        Yes,
        Dropped,  // the queue is full or closed: dropped and counted
        NotHere,  // the thread has no lane of its own (it is ending): write the line as text
    };

    NonBlockingWriter(std::string thread_name, Sink sink, std::size_t capacity = kDefaultCapacity);
    // Writes to the descriptor, every batch of lines with one write.
    NonBlockingWriter(std::string thread_name, int fd, std::size_t capacity = kDefaultCapacity);
    // Writes to the file, every batch of lines with one write, rotating it as it fills.
    NonBlockingWriter(std::string thread_name, std::unique_ptr<RotatingFile> file,
                      std::size_t capacity = kDefaultCapacity);
    // Flushes what is queued and ends the thread.
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // Queues the line; false (the line dropped and counted) when the queue is full or closed.
    bool try_write(std::string_view line) { return try_write_parts({line}); }
    // Queues the parts, one after the other, as one line (the last part ends it with its break).
    bool try_write_parts(std::initializer_list<std::string_view> parts);
    // Queues the line in the calling thread's own block: it is written after the thread's earlier
    // lines, and among other threads' lines by its stamp (the event's time), the earlier first.
    bool try_write_own(std::int64_t stamp, std::initializer_list<std::string_view> parts);
    // Queues, in the same place, a line the writer thread writes with `render` from `size` bytes,
    // which `fill(to, context)` writes straight into the queue. The span (may be null) is kept
    // alive until the line is written: its bytes may point to it.
    using Filler = void (*)(char* to, const void* context);
    Queued try_defer_own(std::int64_t stamp, Render render, std::size_t size, Filler fill,
                         const void* context, const std::shared_ptr<const SpanData>& span);
    // Lines dropped so far.
    std::uint64_t dropped() const;
    // Blocks allocated so far, the first ones and those beyond what was kept for reuse.
    std::uint64_t blocks_made() const { return blocks_made_.load(std::memory_order_relaxed); }
    // Waits until every line queued before the call is written, at most the given seconds.
    // Returns whether it got there.
    bool flush(double timeout_seconds = 1.0);
    // Writes out what is queued and ends the thread (idempotent). From the writer thread itself it
    // only stops accepting lines, since it cannot wait for itself.
    void shutdown();
    bool on_writer_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Writes the whole line to a descriptor, retrying short writes; errors lose the line.
    static void write_fd(int fd, std::string_view line);
    // Writes the pieces one after the other with as few system calls as they allow (one, unless
    // the descriptor takes them short or they are very many), retrying short writes.
    static void write_fd(int fd, std::span<const std::string_view> pieces);

private:
    friend struct detail::WriterLane;
    // Lines one after the other, where each ends and, in a thread's own block, their stamps. A
    // block holds its capacity, or one longer line alone. A block with deferred entries is
    // rendered by the writer thread before it is written: its text is then `rendered`, in the
    // writer's text of the batch, and `ends` tell where its lines end there.
    struct Block {
        explicit Block(std::size_t capacity);
        std::size_t room() const { return capacity - size; }
        void clear();
        const char* text() const { return rendered ? rendered : bytes.get(); }
        std::unique_ptr<char[]> bytes;
        std::size_t capacity;
        std::size_t size = 0;
        std::vector<std::size_t> ends;
        std::vector<std::int64_t> stamps;
        std::vector<std::size_t> deferred;  // the entries to render, by index, in order
        std::vector<std::shared_ptr<const SpanData>> spans;  // what deferred entries point to
        const char* rendered = nullptr;
        std::size_t rendered_at = 0;  // where `rendered` starts in the writer's text
        std::vector<std::size_t> rendered_ends;
    };
    using Blocks = std::vector<std::unique_ptr<Block>>;
    using Lane = detail::WriterLane;
    // The blocks taken from one thread's lane in a batch, oldest first.
    struct Taken {
        std::shared_ptr<Lane> lane;
        Blocks blocks;
    };
    enum class State : std::uint8_t { Writing, Dozing, Asleep };

    void start(std::string thread_name);
    void run();
    // The block the next `bytes` go to, with room for them.
    Block* block_for(std::size_t bytes);
    // The calling thread's lane of this writer, made on its first line; null when the thread can
    // no longer keep one (it is ending) or the writer takes no more lines.
    Lane* own_lane();
    // Queues a line of `bytes` in the lane, which `fill(block, at)` writes at the block's end.
    template <class Fill>
    Queued queue_own(Lane& lane, std::int64_t stamp, std::size_t bytes, Fill&& fill);
    std::shared_ptr<Lane> add_lane();
    // Tells the writer thread that a lane has lines (called with the lane's lock held).
    void announce();
    // Takes the blocks of every lane; on the last batch, closes them. Returns the room in the
    // queue this frees: the lines taken, and what lanes that take no more lines had taken ahead.
    std::size_t take_lanes(bool last);
    // Takes room in the queue for the lane's next lines, as much as is left up to kCreditLines;
    // false when the queue is full.
    bool take_credit(Lane& lane);
    void write_out(const Blocks& blocks);
    // Writes the deferred entries of the blocks taken from the lanes as text.
    void render_lanes();
    void render(Block& block);
    void write_lanes();
    void write_pieces();
    // Puts the written blocks back on the free list, as far as it keeps them.
    void recycle(Blocks& written);
    // Adds the blocks taken from the lanes to the written ones.
    void recycle_lanes();
    // A block with room for `bytes`: a kept one when it fits.
    std::unique_ptr<Block> fresh_block(std::size_t bytes);

    static std::uint64_t next_id();

    const std::uint64_t id_ = next_id();  // names the writer in each thread's table of lanes
    Sink sink_;
    int fd_ = -1;
    std::unique_ptr<RotatingFile> file_;  // used by the writer thread only
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable written_;
    std::unique_ptr<Block> filling_;  // the block lines are copied into; null until needed
    Blocks full_;                      // filled blocks, oldest first, waiting for the writer
    Blocks free_;                      // written blocks kept for reuse, by the lanes too
    std::size_t shared_lines_ = 0;     // lines in filling_ and full_
    std::vector<std::shared_ptr<Lane>> lanes_;
    bool announced_ = false;           // a lane has had lines since the last batch
    // Lines queued and not yet taken to be written, and the room lanes took ahead.
    std::atomic<std::size_t> pending_lines_{0};
    Blocks writing_;  // the writer thread's own: the blocks it takes out of the lock
    std::vector<std::shared_ptr<Lane>> sweeping_;  // the writer thread's own: lanes of a batch
    std::vector<Taken> taken_;                     // the writer thread's own
    std::vector<const Lane*> leaving_;             // the writer thread's own: lanes left
    std::vector<std::string_view> pieces_;         // the writer thread's own
    fmt::memory_buffer rendered_;  // the writer thread's own: the deferred blocks' text
    State state_ = State::Writing;
    std::uint64_t flush_wanted_ = 0;   // flushes asked for so far
    std::uint64_t flush_done_ = 0;     // the flushes the last finished batch answers
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> blocks_made_{0};
    bool closing_ = false;
    bool finished_ = false;  // the thread has left its loop
    std::thread thread_;
};

}  // namespace tavro::log
