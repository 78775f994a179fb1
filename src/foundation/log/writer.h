#pragma once

// A non-blocking writer: a bounded queue of formatted lines and one thread that writes them out.
// Logging threads never wait for the output: when the queue is full the new line is dropped and
// counted.
//
// The queue is a chain of fixed-size blocks: a line is copied into the block being filled, and a
// full block is set aside for the writer thread and replaced by one from a free list, so queueing
// a line copies that line only, and once the free list holds enough blocks it touches no fresh
// memory. The writer thread takes every queued block at once, writes them with one system call and
// puts them back on the free list. After a batch the thread waits a tenth of a millisecond for more
// lines to gather; when none came, it dozes a few milliseconds, looking in every tenth of a
// millisecond and taking whatever came meanwhile without being woken; only once it has fallen
// asleep does a logging thread wake it. So a steady stream of lines costs the logging threads no
// system call and seldom a contended lock, and an idle writer costs no wake-ups.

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

namespace tavro::log {

class RotatingFile;

class NonBlockingWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 128'000;  // lines
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    // Free blocks kept beyond a burst; more are given back to the allocator. A steady stream
    // needs a block or two per batch; keeping what the largest burst needed would hold that
    // memory (up to the whole queue) for as long as the process runs.
    static constexpr std::size_t kKeptBlocks = 4;
    // Writes one line (it ends with a line break). Runs on the writer thread only.
    using Sink = std::function<void(std::string_view)>;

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
    // Lines dropped so far.
    std::uint64_t dropped() const;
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
    // Lines one after the other, and where each ends. A block holds kBlockBytes, or one longer
    // line alone.
    struct Block {
        explicit Block(std::size_t capacity);
        std::size_t room() const { return capacity - size; }
        std::unique_ptr<char[]> bytes;
        std::size_t capacity;
        std::size_t size = 0;
        std::vector<std::size_t> ends;
    };
    using Blocks = std::vector<std::unique_ptr<Block>>;
    enum class State : std::uint8_t { Writing, Dozing, Asleep };

    void start(std::string thread_name);
    void run();
    // The block the next `bytes` go to, with room for them.
    Block* block_for(std::size_t bytes);
    void write_out(const Blocks& blocks);
    // Puts the written blocks back on the free list, as far as it keeps them.
    void recycle(Blocks& written);

    Sink sink_;
    int fd_ = -1;
    std::unique_ptr<RotatingFile> file_;  // used by the writer thread only
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable written_;
    std::unique_ptr<Block> filling_;  // the block lines are copied into; null until needed
    Blocks full_;                      // filled blocks, oldest first, waiting for the writer
    Blocks free_;                      // written blocks kept for reuse
    std::size_t pending_lines_ = 0;    // lines in filling_ and full_
    Blocks writing_;  // the writer thread's own: the blocks it takes out of the lock
    State state_ = State::Writing;
    std::uint64_t queued_total_ = 0;   // lines accepted so far
    std::uint64_t written_total_ = 0;  // lines handed to the sink so far
    std::uint64_t dropped_ = 0;
    bool closing_ = false;
    bool finished_ = false;  // the thread has left its loop
    std::thread thread_;
};

}  // namespace tavro::log
