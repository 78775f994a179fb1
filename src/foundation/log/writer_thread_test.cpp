#include "log/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "log/rotating_file.h"
#include "posix/live_heap.h"
#include "testing/common/child_process.h"
#include "testing/common/hang_guard.h"
#include "testing/common/thread_state.h"
#include "testing/host/temp_dir.h"
#include "testing/log/crash_fixtures.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocator hooks (its header is not installed with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#define TAVRO_TEST_HEAP_HOOKS 1
#endif

namespace tavro::log {
namespace {

// The live heap without what the writer counts as held. What it holds is read first: it may give
// back more meanwhile, never take more.
std::int64_t uncounted_heap(const NonBlockingWriter& writer) {
    const std::uint64_t counted = writer.bytes_held();
    return static_cast<std::int64_t>(posix::live_heap_bytes()) - static_cast<std::int64_t>(counted);
}

// How far the heap a writer thread holds rises above its lowest since a moment: a measure of a
// peak, which the heap's count read now and then misses. Only where the sanitizer's allocator
// tells each allocation; elsewhere nothing is watched.
struct WriterThreadHeap {
    static inline thread_local bool on_writer = false;  // set by the writer thread itself
    static inline std::atomic<bool> watching{false};
    // Changed by the writer thread alone, read once it is done.
    static inline std::atomic<long long> now{0}, lowest{0}, most{0};
#ifdef TAVRO_TEST_HEAP_HOOKS
    static void allocated(const volatile void*, std::size_t size) {
        if (!on_writer || !watching.load()) return;
        now += static_cast<long long>(size);
        most = std::max(most.load(), now.load() - lowest.load());
    }
    static void freed(const volatile void* p) {
        if (!on_writer || !watching.load() || p == nullptr) return;
        now -= static_cast<long long>(__sanitizer_get_allocated_size(p));
        lowest = std::min(lowest.load(), now.load());
    }
#endif
    // From now on; false where nothing can be watched.
    static bool watch() {
#ifdef TAVRO_TEST_HEAP_HOOKS
        static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&allocated, &freed);
        now = lowest = most = 0;
        watching = hooked;
        return hooked;
#else
        return false;
#endif
    }
    // The most it rose by above its lowest.
    static long long stop() {
        watching = false;
        return most.load();
    }
};

// A sink that holds the writer thread inside its first line until released, and keeps every line.
class GatedSink {
public:
    NonBlockingWriter::Sink sink() {
        return [this](std::string_view line) {
            std::unique_lock lock(mutex_);
            lines_.emplace_back(line);
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        };
    }
    bool wait_for_lines(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, tavro::testing::kWaitGuard,
                                 [&] { return lines_.size() >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Holds the writer thread again, inside the next line it writes.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool open_ = false;
};

using testing::as_queued;
using testing::CrashFile;
using testing::Hold;
using testing::numbered;
using testing::padded;
using testing::WriteGate;

// A writer whose thread a test holds inside a line: its sink counts the lines, keeping none (the
// heap can be weighed), and lets through as many in all as it is told. The rest go at the end.
struct HeldWriter {
    ~HeldWriter() { let_through(std::numeric_limits<std::size_t>::max()); }
    void let_through(std::size_t lines) {
        std::lock_guard lock(mutex);
        allowed = lines;
        changed.notify_all();
    }
    // Until the writer thread is inside the n-th line.
    bool wait_for_lines(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, tavro::testing::kWaitGuard, [&] { return written >= n; });
    }
    std::size_t lines() {
        std::lock_guard lock(mutex);
        return written;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t written = 0, allowed = 0;
    NonBlockingWriter writer{"test-writer", [this](std::string_view) {
                                 WriterThreadHeap::on_writer = true;
                                 std::unique_lock lock(mutex);
                                 ++written;
                                 changed.notify_all();
                                 changed.wait(lock, [&] { return written <= allowed; });
                             }};
};

// Deferred lines of 1000 bytes each, 65 to a block, that the writer thread renders four times over.
constexpr std::size_t kDeferredLine = 1000;
constexpr std::size_t kRenderedLine = 4 * (kDeferredLine - 1) + 1;
std::atomic<std::size_t> least_rendering_room{0};
const std::string deferred_line(kDeferredLine - 1, 'x');  // made before any heap is weighed
void defer_fourfold(NonBlockingWriter& writer, std::size_t lines) {
    const NonBlockingWriter::Render fourfold = [](const char* bytes, std::size_t size,
                                                  fmt::memory_buffer& out, std::size_t) {
        least_rendering_room.store(std::min(least_rendering_room.load(), out.capacity()));
        for (int i = 0; i < 4; ++i) out.append(bytes, bytes + size - 1);
        out.push_back('\n');
    };
    const NonBlockingWriter::Fill fill = [](char* to, const void* context) {
        const auto& text = *static_cast<const std::string*>(context);
        std::copy(text.begin(), text.end(), to);
        to[text.size()] = '\n';
    };
    for (std::size_t i = 0; i < lines; ++i) {
        ASSERT_TRUE(writer.try_defer_own(fourfold, kDeferredLine, fill, &deferred_line, nullptr));
    }
}

// Through the common queue and through the thread's own blocks alike.
TEST(NonBlockingWriterThreads, AFullQueueDropsNewLinesAndCountsThem) {
    using Write = bool (*)(NonBlockingWriter&, std::string_view);
    const std::pair<const char*, Write> ways[] = {
        {"common", [](NonBlockingWriter& w, std::string_view line) { return w.try_write(line); }},
        {"own",
         [](NonBlockingWriter& w, std::string_view line) { return w.try_write_own({line}); }},
    };
    for (const auto& [way, write] : ways) {
        SCOPED_TRACE(way);
        GatedSink gate;
        NonBlockingWriter writer("test-writer", gate.sink());
        ASSERT_EQ(NonBlockingWriter::kDefaultCapacity, 128'000u);

        // The writer thread takes line 0 and stays inside the sink; the queue behind it then fills.
        ASSERT_TRUE(write(writer, numbered(0)));
        ASSERT_TRUE(gate.wait_for_lines(1));
        for (std::size_t i = 1; i <= NonBlockingWriter::kDefaultCapacity; ++i) {
            ASSERT_TRUE(write(writer, numbered(i))) << i;
        }
        // Neither waits: the new lines are dropped, the queued ones kept.
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(write(writer, "dropped\n"));
        EXPECT_EQ(writer.dropped(), 5u);

        gate.open();
        ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
        auto lines = gate.lines();
        ASSERT_EQ(lines.size(), NonBlockingWriter::kDefaultCapacity + 1);
        for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], numbered(i));

        // Once drained there is room again; after shutdown nothing is taken, and that counts too.
        EXPECT_TRUE(write(writer, "after\n"));
        writer.shutdown();
        EXPECT_EQ(gate.lines().back(), "after\n");
        EXPECT_FALSE(write(writer, "late\n"));
        EXPECT_EQ(writer.dropped(), 6u);
    }
}

// Threads that end leave their lanes to later threads, and a lane's room in the queue, taken some
// lines ahead, goes back once the writer takes its lines: neither a thread that ended nor one that
// logged and went quiet holds any, and the queue holds its whole capacity again.
TEST(NonBlockingWriterThreads, ThreadsThatEndOrGoQuietLeaveTheWholeCapacity) {
    GatedSink gate;
    gate.open();
    NonBlockingWriter writer("test-writer", gate.sink());
    // Lets the writer thread go however the test ends, so that the writer can end.
    struct Opener {
        GatedSink& gate;
        ~Opener() { gate.open(); }
    } opener{gate};
    std::latch logged(1), done(1);
    std::thread quiet([&] {
        EXPECT_TRUE(writer.try_write_own({"quiet\n"}));
        logged.count_down();
        done.wait();
    });
    struct Ender {
        std::latch& done;
        std::thread& thread;
        ~Ender() {
            done.count_down();
            thread.join();
        }
    } ender{done, quiet};
    logged.wait();
    constexpr std::size_t kThreads = 200;  // more than there are lanes
    for (std::size_t i = 0; i < kThreads; ++i) {
        std::thread([&writer, i] { ASSERT_TRUE(writer.try_write_own({numbered(i)})); }).join();
    }
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    ASSERT_TRUE(gate.wait_for_lines(kThreads + 1));

    // As in a full queue above: the writer held inside a line, the whole capacity behind it.
    gate.close();
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(gate.wait_for_lines(kThreads + 2));
    for (std::size_t i = 1; i <= NonBlockingWriter::kDefaultCapacity; ++i) {
        ASSERT_TRUE(writer.try_write_own({numbered(i)})) << i;
    }
    EXPECT_FALSE(writer.try_write_own({"dropped\n"}));
    EXPECT_EQ(writer.dropped(), 1u);
    gate.open();
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    EXPECT_EQ(gate.lines().size(), kThreads + 2 + NonBlockingWriter::kDefaultCapacity);
}

// Every batch takes the block of each thread that logged, and each such thread needs a fresh one
// meanwhile: a steady stream must reuse written blocks rather than allocate (and fault in) new
// memory on every batch. However many rounds run, a thread uses at most two blocks (the one it
// fills and the one being written); when written blocks are not reused, the count grows each round.
TEST(NonBlockingWriterThreads, ASteadyStreamOfManyThreadsUsesAtMostTwoBlocksPerThread) {
    std::atomic<std::size_t> written{0};
    NonBlockingWriter writer("test-writer", [&](std::string_view) { written.fetch_add(1); });
    constexpr std::ptrdiff_t kThreads = 12;
    constexpr int kRounds = 30;
    // Each round every thread writes a line, then one flush takes all their blocks at once.
    std::barrier round(kThreads, [&]() noexcept {
        EXPECT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    });
    std::vector<std::thread> threads;
    for (std::ptrdiff_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                EXPECT_TRUE(writer.try_write_own({numbered(static_cast<std::size_t>(r))}));
                round.arrive_and_wait();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(written.load(), static_cast<std::size_t>(kThreads) * kRounds);
    EXPECT_LE(writer.blocks_made(), static_cast<std::uint64_t>(2 * kThreads));
}

// A busy thread fills one block by a batch, then two, then one again, as the reactor's lines vary
// with the commands: its blocks come back for the next lines however the need moves. A lane that
// kept only what its last batch took, or got its written blocks back a batch late, made a block
// every other round, for as long as the stream lasted. Each round is one batch whatever the
// machine's pace: the writer thread is held inside the last round's last line while it goes in.
TEST(NonBlockingWriterThreads, AStreamWhoseNeedVariesReusesItsBlocks) {
    HeldWriter held;
    ASSERT_TRUE(held.writer.try_write_own({"first\n"}));
    ASSERT_TRUE(held.wait_for_lines(1));
    const std::string line(1023, 'x');
    const std::size_t lines_per_block = NonBlockingWriter::kBlockBytes / 1024;
    std::size_t sent = 1;
    for (int round = 0; round < 40; ++round) {
        const std::size_t lines = (round % 2 == 0 ? 3 : 5) * lines_per_block / 2;
        for (std::size_t i = 0; i < lines; ++i) {
            ASSERT_TRUE(held.writer.try_write_own({line, "\n"}));
        }
        sent += lines;
        held.let_through(sent - 1);
        ASSERT_TRUE(held.wait_for_lines(sent));
    }
    held.let_through(sent);
    ASSERT_TRUE(held.writer.flush(tavro::testing::kWaitGuard.count()));
    EXPECT_EQ(held.lines(), sent);
    // Five: two rounds' blocks at a time (the one written, the one filled), one more the first
    // line's. A lane that kept only its last batch's need made 24.
    EXPECT_LE(held.writer.blocks_made(), 5u);
}

// At an exit the writer's lines go out however long its thread takes to get to them (on a busy
// machine it may not run for seconds; a wait of a second lost them), and a write that the output
// takes no more of (a pipe nobody reads) holds the exit a second, not the whole wait.
TEST(NonBlockingWriterThreads, AnExitWaitsForASlowWriterThreadButNotForAStuckOutput) {
    static std::atomic<bool> slow{false};
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "a pipe nobody reads" : "a slow writer thread");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::string expected;
        if (stuck) {  // full, so that the writer thread's write waits for a reader
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
            const std::string page(4096, '#');
            while (::write(ends[1], page.data(), page.size()) > 0) expected += page;
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
        }
        std::string read;
        std::thread reader;
        struct Pipe {  // ends the reader however the test ends, once the writer has
            int ends[2];
            std::thread& reader;
            ~Pipe() {
                ::close(ends[1]);
                if (reader.joinable()) reader.join();
                ::close(ends[0]);
            }
        } pipe{{ends[0], ends[1]}, reader};
        {
            NonBlockingWriter writer("exit-writer", ends[1]);
            struct Reader {  // started before the writer ends, which writes out what it holds
                std::thread& reader;
                int fd;
                std::string& read;
                void start() {
                    if (reader.joinable()) return;
                    reader = std::thread([fd = fd, &read = read] {
                        char buffer[4096];
                        ssize_t n;
                        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) read.append(buffer, n);
                    });
                }
                ~Reader() { start(); }
            } starts{reader, ends[0], read};
            if (!stuck) starts.start();
            slow = !stuck;
            // As on a busy machine, the writer thread takes a second and a half to get to its write.
            writer.set_before_write_for_test([] {
                if (slow.exchange(false))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            });
            ASSERT_TRUE(writer.try_write_own({"last line\n"}));
            expected += "last line\n";
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(writer.flush_while_writing(
                          std::chrono::seconds(1),
                          std::chrono::steady_clock::now() + tavro::testing::kWaitGuard),
                      !stuck);
            EXPECT_LT(std::chrono::steady_clock::now() - start, tavro::testing::kWaitGuard);
        }
        ::close(std::exchange(pipe.ends[1], -1));
        reader.join();
        EXPECT_EQ(read, expected);
    }
}

// A write to a file that takes long (a thread a busy machine does not run for a second; here held
// inside it) is waited for at an exit, however soon an unfinished write to anything else would end
// the wait: a file takes its bytes in the end.
TEST(NonBlockingWriterThreads, AnExitWaitsForASlowWriteToAFile) {
    static std::atomic<bool> slow{true};
    host::testing::TempDir dir;
    const std::string stem = (dir.path() / "tavro.7").string();
    auto opened = open_private_file(stem, ".log", ExistingFile::Replace);
    ASSERT_TRUE(opened.has_value());
    auto file = std::make_unique<RotatingFile>(std::move(*opened), ".log", 1ull << 40);
    file->set_hook_for_test([](RotatingFile::Step) {
        if (slow.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    NonBlockingWriter writer("exit-writer", std::move(file));
    ASSERT_TRUE(writer.try_write_own({"last line\n"}));
    // No time at all for an unfinished write to a pipe or a terminal.
    EXPECT_TRUE(
        writer.flush_while_writing(std::chrono::milliseconds(0),
                                   std::chrono::steady_clock::now() + tavro::testing::kWaitGuard));
    EXPECT_EQ(host::testing::read_file(stem + ".log"), "last line\n");
}

// Threads that each once logged a burst of several blocks leave no written blocks behind once they
// go unused: a server's threads come and go for weeks, and blocks kept for each lane that once had
// a burst would make its memory grow with every new thread's burst.
TEST(NonBlockingWriterThreads, BurstsOfManyThreadsLeaveOnlyTheKeptBlocksBehind) {
    GatedSink gate;
    NonBlockingWriter writer("test-writer", gate.sink());
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(gate.wait_for_lines(1));
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kBlocksEach = 4;
    const std::string line(1023, 'x');
    const std::size_t lines_each = kBlocksEach * NonBlockingWriter::kBlockBytes / 1024;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = 0; i < lines_each; ++i) {
                ASSERT_TRUE(writer.try_write_own({line, "\n"}));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_GE(writer.blocks_held(), kThreads * kBlocksEach);
    gate.open();
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    EXPECT_EQ(gate.lines().size(), 1 + kThreads * lines_each);
    // Two more batches: the written blocks come back to their lanes, then go unused.
    for (const char* more : {"one\n", "two\n"}) {
        ASSERT_TRUE(writer.try_write_own({more}));
        ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    }
    EXPECT_LE(writer.blocks_held(), 2u);
}

// Lines of several threads taken in one batch are written in the order they were handed over.
TEST(NonBlockingWriterThreads, LinesTakenTogetherKeepTheOrderOfHandOver) {
    GatedSink gate;
    NonBlockingWriter writer("test-writer", gate.sink());
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(gate.wait_for_lines(1));
    // While the writer is held the threads queue their lines, by turns.
    const std::vector<std::vector<std::string>> by_thread = {
        {"a1\n", "a2\n"}, {"b1\n"}, {"a3\n"}, {"c1\n", "c2\n"}, {"b2\n", "b3\n"}};
    std::vector<std::thread> threads;
    std::vector<std::string> expected{"held\n"};
    std::mutex turn_mutex;
    std::condition_variable turn_changed;
    std::size_t turn = 0;
    auto take_turns = [&](std::vector<std::size_t> turns) {
        for (std::size_t t : turns) {
            std::unique_lock lock(turn_mutex);
            turn_changed.wait(lock, [&] { return turn == t; });
            for (const auto& line : by_thread[t]) ASSERT_TRUE(writer.try_write_own({line}));
            ++turn;
            turn_changed.notify_all();
        }
    };
    for (const auto& lines : by_thread) expected.insert(expected.end(), lines.begin(), lines.end());
    threads.emplace_back(take_turns, std::vector<std::size_t>{0, 2});
    threads.emplace_back(take_turns, std::vector<std::size_t>{1, 4});
    threads.emplace_back(take_turns, std::vector<std::size_t>{3});
    for (auto& thread : threads) thread.join();
    gate.open();
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    EXPECT_EQ(gate.lines(), expected);
}

// A thread's lines reach the output after it ended, and a line it writes while its thread-local
// values are being destroyed comes after them, not lost and not ahead of them, and ahead of a line
// another thread wrote after it ended.
TEST(NonBlockingWriterThreads, LinesOfAnEndedThreadAndItsLastWordsArrive) {
    std::mutex mutex;
    std::vector<std::string> lines;
    NonBlockingWriter writer("test-writer", [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    struct LastWords {
        NonBlockingWriter* writer = nullptr;
        ~LastWords() {
            if (writer) writer->try_write_own({"last\n"});
        }
    };
    std::thread([&writer] {
        thread_local LastWords last_words;  // made before the thread's lanes, so gone after them
        last_words.writer = &writer;
        ASSERT_TRUE(writer.try_write_own({"first\n"}));
        ASSERT_TRUE(writer.try_write_own({"second\n"}));
    }).join();
    ASSERT_TRUE(writer.try_write_own({"after\n"}));
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"first\n", "second\n", "last\n", "after\n"}));
}

// A line handed over in parts is queued and written as one line, in order with the others.
TEST(NonBlockingWriterThreads, PartsAreWrittenAsOneLine) {
    std::mutex mutex;
    std::vector<std::string> lines;
    NonBlockingWriter writer("test-writer", [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    ASSERT_TRUE(writer.try_write("first\n"));
    ASSERT_TRUE(writer.try_write_parts({"head ", "", "and tail\n"}));
    ASSERT_TRUE(writer.try_write_parts({"last\n"}));
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"first\n", "head and tail\n", "last\n"}));
}

// Lines short and long, filling the queue's blocks exactly, passing their ends and longer than one,
// reach a sink one by one and a descriptor in batches, each whole and in order, through the common
// queue and through a thread's own blocks.
TEST(NonBlockingWriterThreads, LinesOfEverySizeArriveWholeAndInOrder) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own" : "common");
        const std::size_t block = NonBlockingWriter::kBlockBytes;
        std::vector<std::string> sent;
        std::string all;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t size : {std::size_t{1}, std::size_t{100}, block - 1, block, block + 1,
                                     std::size_t{10}, 3 * block, std::size_t{2}}) {
                std::string line(size - 1, static_cast<char>('a' + sent.size() % 26));
                line += '\n';
                all += line;
                sent.push_back(std::move(line));
            }
        }
        // Split at the middle: the parts of a line stay together across blocks too.
        auto write = [own](NonBlockingWriter& writer, std::string_view v) {
            const std::string_view head = v.substr(0, v.size() / 2), tail = v.substr(v.size() / 2);
            return own ? writer.try_write_own({head, tail}) : writer.try_write_parts({head, tail});
        };

        std::mutex mutex;
        std::vector<std::string> lines;
        {
            NonBlockingWriter writer("test-writer", [&](std::string_view line) {
                std::lock_guard lock(mutex);
                lines.emplace_back(line);
            });
            for (std::size_t i = 0; i < sent.size(); ++i) {
                ASSERT_TRUE(write(writer, sent[i]));
            }
            ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
        }
        EXPECT_EQ(lines, sent);

        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            NonBlockingWriter writer("test-writer", ::fileno(file));
            for (std::size_t i = 0; i < sent.size(); ++i) {
                ASSERT_TRUE(write(writer, sent[i]));
            }
        }  // shutdown writes out what is queued
        std::string written(all.size() + 1, '\0');
        std::rewind(file);
        written.resize(std::fread(written.data(), 1, written.size(), file));
        std::fclose(file);
        EXPECT_TRUE(written == all) << "wrote " << written.size() << " bytes of " << all.size();
    }
}

// A living thread's burst leaves no more than two written blocks with its lane: the server's
// threads live for weeks, and each one keeping what its biggest burst took made memory grow.
TEST(NonBlockingWriterThreads, ABurstOfALivingThreadLeavesOnlyTheKeptBlocks) {
    GatedSink gate;
    NonBlockingWriter writer("test-writer", gate.sink());
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(gate.wait_for_lines(1));
    const std::string line(1023, 'x');
    const std::size_t lines = 8 * NonBlockingWriter::kBlockBytes / 1024;
    for (std::size_t i = 0; i < lines; ++i) ASSERT_TRUE(writer.try_write_own({line, "\n"}));
    ASSERT_GE(writer.blocks_held(), 8u);
    gate.open();
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    for (const char* more : {"one\n", "two\n"}) {
        ASSERT_TRUE(writer.try_write_own({more}));
        ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    }
    // The block the thread filled last and the ones kept.
    EXPECT_LE(writer.blocks_held(), 1 + NonBlockingWriter::kKeptBlocks);
}

// A written block kept for reuse keeps no rendering: each spare held what its lane last rendered,
// a few times a block's bytes, for as long as its thread lived. What the writer thread keeps for
// renderings is counted with what it holds.
TEST(NonBlockingWriterThreads, BlocksKeptForReuseKeepNoRendering) {
    HeldWriter held;
    NonBlockingWriter& writer = held.writer;
    const std::string line(kDeferredLine - 1, 'x');
    // Four blocks' worth queued while the writer thread is held, then written; then two quiet
    // batches, after which the lane keeps only its kept blocks.
    const auto burst = [&](bool deferred) {
        const std::size_t before = held.lines();
        held.let_through(before);
        ASSERT_TRUE(writer.try_write_own({"held\n"}));
        ASSERT_TRUE(held.wait_for_lines(before + 1));
        if (deferred) {
            defer_fourfold(writer, 4 * 65);
        } else {
            for (std::size_t i = 0; i < 4 * 65; ++i) {
                ASSERT_TRUE(writer.try_write_own({line, "\n"}));
            }
        }
        held.let_through(std::numeric_limits<std::size_t>::max());
        ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
        for (const char* more : {"one\n", "two\n"}) {
            ASSERT_TRUE(writer.try_write_own({more}));
            ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
        }
    };
    burst(false);
    const std::uint64_t blocks = writer.blocks_held();
    const std::uint64_t bytes = writer.bytes_held();
    const std::size_t heap = posix::live_heap_bytes();
    burst(true);
    EXPECT_EQ(writer.blocks_held(), blocks);
    // Read before the heap: the writer thread may give room back meanwhile, never take more. A
    // sanitizer's heap rounds a large rendering up to whole pages, and adds one.
    const std::uint64_t counted = writer.bytes_held() - bytes;
    EXPECT_LE(posix::live_heap_bytes(), heap + counted + 16 * 1024)
        << "from " << heap << ", counted " << counted;
}

// A steady stream renders each batch into the room the batch before it left: rendering into room
// grown anew each batch copied the text at each step and mapped and unmapped large room each time,
// which made a logged command many times dearer.
TEST(NonBlockingWriterThreads, ASteadyStreamRendersIntoTheRoomItsLastBatchLeft) {
    HeldWriter held;
    NonBlockingWriter& writer = held.writer;
    constexpr std::size_t kLines = 2 * 65;  // two blocks a batch
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(held.wait_for_lines(1));
    // Each round's lines are queued while the writer thread is held inside the last batch, then
    // taken by one batch, inside whose second line it is held again.
    for (std::size_t round = 0; round < 8; ++round) {
        defer_fourfold(writer, kLines);
        least_rendering_room.store(std::numeric_limits<std::size_t>::max());
        const std::size_t first = 1 + round * kLines + 1;
        held.let_through(first);
        ASSERT_TRUE(held.wait_for_lines(first + 1));
        if (round > 0) {
            EXPECT_GE(least_rendering_room.load(), 65 * kRenderedLine) << "round " << round;
        }
    }
}

// Threads that log deferred lines all at once have some of them numbered while the writer thread
// takes the lanes: their blocks are rendered by one batch and written by the next, which renders
// its own beside them. Every line arrives whole and, for each thread, in order. So that this
// always happens, the writer thread is kept inside its lanes' taking (a thread holds the first
// lane, inside the copy of a deferred line) while the others start, after the lines numbered
// before theirs were rendered ahead of them.
TEST(NonBlockingWriterThreads, DeferredLinesOfBusyThreadsArriveWholeAndInOrder) {
    constexpr std::uint32_t kThreads = 8, kLines = 10'000;  // within the queue's room
    struct Entry {
        std::uint32_t thread, line;
    };
    // Each line is its entry's text three times over.
    const NonBlockingWriter::Render thrice = [](const char* bytes, std::size_t size,
                                                fmt::memory_buffer& out, std::size_t) {
        Entry entry;
        std::memcpy(&entry, bytes, std::min(size, sizeof entry));
        for (int i = 0; i < 3; ++i)
            fmt::format_to(std::back_inserter(out), "{}:{};", entry.thread, entry.line);
        out.push_back('\n');
    };
    const NonBlockingWriter::Fill fill = [](char* to, const void* context) {
        std::memcpy(to, context, sizeof(Entry));
    };
    using Held = Hold<struct BusyThreadsLane>;
    Held::reset();
    const NonBlockingWriter::Fill held_fill = [](char* to, const void* context) {
        Held::here();
        std::memcpy(to, context, sizeof(Entry));
    };
    std::mutex mutex;
    std::vector<std::string> lines;
    NonBlockingWriter writer("busy-writer", [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    // The holder, "thread" kThreads, takes the first lane; each busy thread a lane after it, with
    // its first line. Once those are written, a fresh number is taken for each line after them.
    std::latch holder_has_a_lane(1), lanes_made(kThreads), hold(1), go(1), streaming(kThreads);
    std::vector<std::thread> threads;
    // Lets every thread go on however the test ends.
    struct Join {
        std::vector<std::thread>& threads;
        std::latch &hold, &go;
        bool held = false, gone = false;
        void let_hold() {
            if (!std::exchange(held, true)) hold.count_down();
        }
        void let_go() {
            if (!std::exchange(gone, true)) go.count_down();
        }
        ~Join() {
            let_hold();
            let_go();
            Held::let_go();
            for (auto& thread : threads) thread.join();
        }
    } join{threads, hold, go};
    const auto defer = [&](Entry entry, NonBlockingWriter::Fill with) {
        if (!writer.try_defer_own(thrice, sizeof entry, with, &entry, nullptr))
            ADD_FAILURE() << "dropped";
    };
    threads.emplace_back([&] {
        defer({kThreads, 0}, fill);
        holder_has_a_lane.count_down();
        hold.wait();
        defer({kThreads, 1}, held_fill);
    });
    holder_has_a_lane.wait();
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            defer({t, 0}, fill);
            lanes_made.count_down();
            go.wait();
            for (std::uint32_t i = 1; i < kLines; ++i) {
                // Now and then a plain line in the same block, written as it stands.
                if (i % 7 == 3) {
                    if (!writer.try_write_own(
                            {fmt::format("{}:{};{}:{};{}:{};\n", t, i, t, i, t, i)}))
                        ADD_FAILURE() << "dropped";
                } else {
                    defer({t, i}, fill);
                }
                if (i == 1) streaming.count_down();
            }
        });
    }
    lanes_made.wait();
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    // Asleep, so that no batch has read the count before the holder's line is numbered.
    const pid_t writer_thread = tavro::testing::thread_named("busy-writer");
    ASSERT_GT(writer_thread, 0);
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (!tavro::testing::sleeps_without_deadline(writer_thread) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(tavro::testing::sleeps_without_deadline(writer_thread));
    join.let_hold();  // the busy threads wait until they are let go
    ASSERT_TRUE(Held::wait_held());
    // A flush wakes the writer thread, which reads the count of lines and then waits for the
    // holder's lane, spinning: once it has spent far more time on a processor than the rest of a
    // batch's start takes, it is there.
    const std::uint64_t ran = tavro::testing::cpu_nanoseconds(writer_thread);
    threads.emplace_back([&] { EXPECT_TRUE(writer.flush(tavro::testing::kWaitGuard.count())); });
    while (tavro::testing::cpu_nanoseconds(writer_thread) - ran < 50'000'000 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(tavro::testing::cpu_nanoseconds(writer_thread) - ran, 50'000'000u);
    // Every busy thread's lines from here on are numbered past the count the writer thread read,
    // and taken with the lanes once the holder lets go.
    join.let_go();
    streaming.wait();
    Held::let_go();
    for (auto& thread : threads) thread.join();
    threads.clear();
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), kThreads * kLines + 2);
    std::vector<std::uint32_t> next(kThreads + 1, 0);
    for (const std::string& line : lines) {
        unsigned t = 0, i = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%u:%u;", &t, &i), 2) << line;
        ASSERT_LE(t, kThreads) << line;
        ASSERT_EQ(line, fmt::format("{}:{};{}:{};{}:{};\n", t, i, t, i, t, i));
        ASSERT_EQ(i, next[t]++) << line;
    }
}

// The room a burst's rendering took is counted with what the writer holds, and once the burst is
// over it goes back, whether the writer thread then rests or goes on with a lighter stream:
// otherwise the writer would keep the most it ever rendered at once. A writer at rest frees it
// before it asks for anything more.
TEST(NonBlockingWriterThreads, TheRoomABurstsRenderingTookIsCountedAndGivenBack) {
    for (const bool stream_goes_on : {false, true}) {
        SCOPED_TRACE(stream_goes_on ? "a lighter stream goes on" : "the writer rests");
        HeldWriter held;
        NonBlockingWriter& writer = held.writer;
        ASSERT_TRUE(writer.try_write_own({"held\n"}));
        ASSERT_TRUE(held.wait_for_lines(1));
        const std::uint64_t bytes = writer.bytes_held();
        const std::size_t heap = posix::live_heap_bytes();
        // Sixteen blocks' worth, rendered by one batch, inside whose second line the writer thread
        // is held.
        constexpr std::size_t kLines = 16 * 65;
        defer_fourfold(writer, kLines);
        held.let_through(2);
        ASSERT_TRUE(held.wait_for_lines(3));
        EXPECT_GE(writer.rendering_bytes(), kLines * kRenderedLine);
        const std::uint64_t counted = writer.bytes_held() - bytes;
        EXPECT_LE(posix::live_heap_bytes(), heap + counted + 64 * 1024)
            << "from " << heap << ", counted " << counted;

        const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
        const auto burst_stays = [&] {
            return writer.rendering_bytes() > NonBlockingWriter::kRenderingBytesAtRest &&
                   std::chrono::steady_clock::now() < deadline;
        };
        if (stream_goes_on) {
            // A line a batch, each queued while the writer thread is held inside the last one: it
            // never looks for lines in vain, so it never goes to sleep.
            for (std::size_t sent = 1 + kLines; burst_stays(); ++sent) {
                defer_fourfold(writer, 1);
                held.let_through(sent);
                ASSERT_TRUE(held.wait_for_lines(sent + 1));
            }
        } else {
            // Freed before anything else is asked for: the heap never holds the burst's room
            // and another beside it (a smaller room made first, and the rest copied there).
            const bool watched = WriterThreadHeap::watch();
            held.let_through(std::numeric_limits<std::size_t>::max());
            while (burst_stays()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const long long rose = WriterThreadHeap::stop();
            if (watched) {
                EXPECT_LT(rose, 4 * 1024) << "the writer thread's heap rose";
            }
        }
        EXPECT_LE(writer.rendering_bytes(), NonBlockingWriter::kRenderingBytesAtRest);
    }
}

// The lists of the batch that wrote a burst (its blocks and its runs of lines) go back once the
// writer thread rests, as the room for renderings does: kept, they stayed in the heap for the rest
// of the run, past what the writer counts as held, and a server's heap read a burst as growth. The
// heap is weighed in a process of its own: the whole process's figure moves with what other tests'
// threads allocate meanwhile.
TEST(NonBlockingWriterThreads, TheListsABurstsBatchGrewGoBackAtRest) {
    // The blocks each lane keeps are counted; what is not is a few bytes a block besides its text
    // and line entries. The runs alone took 24 bytes a line.
    constexpr std::int64_t kSlack = 4096;
    const auto child = tavro::testing::run_child("burst", [] {
        const auto fail = [](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            ::_exit(1);
        };
        HeldWriter held;
        NonBlockingWriter& writer = held.writer;
        const std::string line(99, 'x');
        if (!writer.try_write_own({"held\n"}) || !held.wait_for_lines(1))
            fail("the writer thread never took the first line");
        const auto uncounted = [&] { return uncounted_heap(writer); };
        const std::int64_t before = uncounted();
        // Lines through the common lane and the thread's own in turn: each a run of its own in the
        // one batch that takes them all.
        constexpr std::size_t kLines = 20'000;
        for (std::size_t i = 0; i < kLines / 2; ++i) {
            if (!writer.try_write_parts({line, "\n"}) || !writer.try_write_own({line, "\n"}))
                fail("a line was dropped");
        }
        held.let_through(std::numeric_limits<std::size_t>::max());
        if (!writer.flush(tavro::testing::kWaitGuard.count())) fail("the writer never flushed");
        const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
        while (uncounted() > before + kSlack && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::fprintf(stderr, "uncounted %lld from %lld\n", static_cast<long long>(uncounted()),
                     static_cast<long long>(before));
        ::_exit(0);
    });
    if (child.skipped) return;
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
    long long after = 0, before = 0;
    ASSERT_EQ(std::sscanf(child.line_after("uncounted ").c_str(), "%lld from %lld", &after, &before),
              2)
        << child.err;
    EXPECT_LE(after, before + kSlack) << "from " << before;
}

// The spans a block's deferred lines point to go with their lines, and so does the room their list
// grew to: kept with the block for its next use, it was up to 16 kB a block past what the writer
// counts as held, and a server's heap read the most spans its kept blocks ever took as growth. The
// same lines without spans, in a process of their own, are the measure: whatever else the burst
// leaves (a sanitizer's allocator leaves some) is left by both.
TEST(NonBlockingWriterThreads, TheRoomOfABlocksSpansGoesBackOnceItsLinesAreRendered) {
    const auto burst = [](bool spans) {
        return tavro::testing::run_child(spans ? "spans" : "no spans", [spans] {
            const auto fail = [](const char* what) {
                std::fprintf(stderr, "%s\n", what);
                ::_exit(1);
            };
            HeldWriter held;
            NonBlockingWriter& writer = held.writer;
            if (!writer.try_write_own({"held\n"}) || !held.wait_for_lines(1))
                fail("the writer thread never took the first line");
            const auto uncounted = [&] { return uncounted_heap(writer); };
            // Two spans in turn, so that every line keeps one: a block's list as long as its lines.
            const auto a = std::make_shared<const SpanData>();
            const auto b = std::make_shared<const SpanData>();
            const std::int64_t before = uncounted();
            const NonBlockingWriter::Render copy = [](const char* bytes, std::size_t size,
                                                      fmt::memory_buffer& out, std::size_t) {
                out.append(bytes, bytes + size);
            };
            const NonBlockingWriter::Fill fill = [](char* to, const void*) {
                std::memset(to, 'x', 15);
                to[15] = '\n';
            };
            constexpr std::size_t kLines = 4 * 1024;
            for (std::size_t i = 0; i < kLines; ++i) {
                const std::shared_ptr<const SpanData> none;
                if (!writer.try_defer_own(copy, 16, fill, nullptr, !spans ? none : i % 2 ? a : b))
                    fail("a line was dropped");
            }
            held.let_through(std::numeric_limits<std::size_t>::max());
            if (!writer.flush(tavro::testing::kWaitGuard.count())) fail("the writer never flushed");
            // Until what the writer gives back at rest has gone: no change for 50 ms.
            const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
            std::int64_t last = uncounted();
            for (int same = 0; same < 50 && std::chrono::steady_clock::now() < deadline;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const std::int64_t now = uncounted();
                same = now == last ? same + 1 : 0;
                last = now;
            }
            std::fprintf(stderr, "grew %lld\n", static_cast<long long>(last - before));
            ::_exit(0);
        });
    };
    long long grew[2] = {0, 0};
    for (const bool spans : {false, true}) {
        const auto child = burst(spans);
        if (child.skipped) continue;  // in the child of the other call
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
        ASSERT_EQ(std::sscanf(child.line_after("grew ").c_str(), "%lld", &grew[spans]), 1)
            << child.err;
    }
    // One kept block's list alone took 16 kB.
    EXPECT_LE(grew[1], grew[0] + 4096) << "without spans " << grew[0];
}

// The lists a batch is merged in keep what a batch of a few hundred lines grew them to (they go back
// only past that): counted as held, or the live heap read without what the writer holds grows by
// them as a server's batches grow.
TEST(NonBlockingWriterThreads, TheListsABatchKeepsAreCountedAsHeld) {
    HeldWriter held;
    NonBlockingWriter& writer = held.writer;
    const std::string line(99, 'x');
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(held.wait_for_lines(1));
    const auto uncounted = [&] { return uncounted_heap(writer); };
    const std::int64_t before = uncounted();
    // Through the two lanes in turn: 200 runs of a line each in the batch that takes them, 24 bytes
    // a run kept.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(writer.try_write_parts({line, "\n"}));
        ASSERT_TRUE(writer.try_write_own({line, "\n"}));
    }
    held.let_through(std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    // Left out of the count are the second lane's block record and the like, under 2 kB; the
    // lists, 8 kB.
    EXPECT_LE(uncounted(), before + 4096) << "from " << before;
}

// A crash handler writes what is queued to the file open now, whole and in order, and never
// rotates it: a rotation allocates, formats and starts a thread, none of which a handler may do.
TEST(NonBlockingWriterThreads, LinesWrittenOutOnACrashStayInTheOpenFileUnrotated) {
    CrashFile log(100);
    Hold<struct OpenFileUnrotated>::LetGo let_go;
    log.hold_writer_thread<struct OpenFileUnrotated>();  // the lines stay in the lane
    ASSERT_TRUE(log.put(0, 50));
    log.writer->write_out_on_crash();
    EXPECT_EQ(log.now(), log.expected);
    EXPECT_FALSE(std::filesystem::exists(log.stem() + ".log.1"));
}

// A crash while the writer thread is inside a batch, however slow it is to go on (here held before
// one of its writes, never to come back): the handler writes the rest of the batch from where the
// thread stopped, then what the lanes hold, so that every line is in the file once, whole and in
// order.
TEST(NonBlockingWriterThreads, ACrashWhileTheWriterThreadIsInsideABatchKeepsEveryLineOnce) {
    for (const int held_at : {1, 2, 3}) {
        SCOPED_TRACE(held_at);
        WriteGate::reset(held_at);
        CrashFile log(1ull << 40);
        NonBlockingWriter& writer = *log.writer;
        WriteGate::LetGo let_go;
        writer.set_before_write_for_test(&WriteGate::before_write);
        // Lines of most of a block each: a batch of many is many runs, written a few at a time.
        const auto long_line = [](std::size_t i) {
            std::string line = numbered(i);
            line.insert(line.size() - 1, std::string(i < 300 ? 40'000 : 10, 'x'));
            return line;
        };
        ASSERT_TRUE(log.put(0, 300, long_line));
        ASSERT_TRUE(WriteGate::wait_held());
        ASSERT_TRUE(log.put(300, 320, long_line));
        writer.write_out_on_crash();
        const std::string written = log.now();
        EXPECT_EQ(written.size(), log.expected.size());
        EXPECT_TRUE(written == log.expected);
    }
}

// Queues "taken\n" as a deferred line whose rendering holds the writer thread (at Held::here) and
// waits until it is held: the writer thread is then inside a batch, the line in its hands alone.
template <class Held>
void hold_writer_thread_taking_its_batch(CrashFile& log) {
    Held::reset();
    const NonBlockingWriter::Render held = [](const char* bytes, std::size_t size,
                                              fmt::memory_buffer& out, std::size_t) {
        Held::here();
        out.append(bytes, bytes + size);
    };
    const NonBlockingWriter::Fill fill = [](char* to, const void* context) {
        const auto& text = *static_cast<const std::string*>(context);
        std::copy(text.begin(), text.end(), to);
    };
    static const std::string taken = "taken\n";
    ASSERT_TRUE(log.writer->try_defer_own(held, taken.size(), fill, &taken, nullptr));
    ASSERT_TRUE(Held::wait_held());
}

// The writer thread can be stopped while it takes a batch (here inside the rendering of a line,
// for good), and the crash handler, once its wait is over, writes what the lanes hold. The thread,
// going on later, must not publish that batch and write it beside the handler's lines.
TEST(NonBlockingWriterThreads, ABatchTakenBeforeACrashIsNotWrittenBesideTheHandler) {
    using Held = Hold<struct BatchTakenBeforeACrash>;
    CrashFile log(1ull << 40);
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    hold_writer_thread_taking_its_batch<Held>(log);
    ASSERT_TRUE(log.put(0, 10));
    writer.write_out_on_crash();  // after its wait for the writer thread
    EXPECT_EQ(log.now(), log.expected);
    Held::let_go();
    writer.shutdown();
    EXPECT_EQ(log.now(), log.expected);
}

// A writer thread slow to take its batch (a loaded machine, a page read back from a busy disk):
// the lines it has taken are in its hands alone, so a crash handler waits for it as long as it
// gets on, well past the second it gives one that does not. Here the thread is kept inside the
// rendering of the lines it took, for over a second of the handler's waits: running all the while
// (it only wants a core), or asleep but rendering a line every 300 ms (each time the handler looks
// it is asleep again). Every line is then in the file, in order.
struct SlowWriter {
    static constexpr std::size_t kLines = 6;  // rendered by the writer thread, one at a time
    static inline std::atomic<bool> running{false}, released{false};
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::size_t entered = 0, rendered = 0, allowed = 0;
    static inline std::atomic<pid_t> thread{0};
    static inline std::chrono::steady_clock::time_point first_wait{}, last_step{};

    static void reset(bool run) {
        running = run;
        released = false;
        std::lock_guard lock(mutex);
        entered = rendered = allowed = 0;
        first_wait = last_step = {};
    }
    static void release_all() {
        released = true;
        std::lock_guard lock(mutex);
        allowed = kLines;
        changed.notify_all();
    }
    static void render(const char* bytes, std::size_t size, fmt::memory_buffer& out, std::size_t) {
        {
            std::unique_lock lock(mutex);
            thread = static_cast<pid_t>(::gettid());
            ++entered;
            changed.notify_all();
            if (!running) changed.wait(lock, [] { return rendered < allowed; });
        }
        while (running && !released) std::this_thread::yield();
        out.append(bytes, bytes + size);
        std::lock_guard lock(mutex);
        ++rendered;
        changed.notify_all();
    }
    // Until the writer thread is inside its first rendering, asleep there unless it runs.
    static bool wait_inside() {
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, tavro::testing::kWaitGuard, [] { return entered > 0; }))
                return false;
        }
        return running || wait_asleep();
    }
    static bool wait_asleep() {
        const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
        while (!tavro::testing::sleeps_without_deadline(thread)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST(NonBlockingWriterThreads, ACrashWaitsForAWriterThreadAsLongAsItGetsOn) {
    using AtWrite = Hold<struct SlowWriterAtWrite>;
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "asleep between its steps");
        SlowWriter::reset(running);
        CrashFile log(1ull << 40);
        NonBlockingWriter& writer = *log.writer;
        struct Release {
            ~Release() { SlowWriter::release_all(); }
        } release;
        Hold<struct SlowWriterFirst>::LetGo let_go;
        log.hold_writer_thread<struct SlowWriterFirst>();
        // Taken together in the next batch, the deferred lines rendered one at a time.
        ASSERT_TRUE(log.put(0, 10));
        const NonBlockingWriter::Fill fill = [](char* to, const void* context) {
            const auto& text = *static_cast<const std::string*>(context);
            std::copy(text.begin(), text.end(), to);
        };
        std::vector<std::string> taken;
        for (std::size_t i = 0; i < SlowWriter::kLines; ++i)
            taken.push_back("taken " + std::to_string(i) + "\n");
        for (const std::string& line : taken) {
            ASSERT_TRUE(
                writer.try_defer_own(&SlowWriter::render, line.size(), fill, &line, nullptr));
            log.expected += line;
        }
        AtWrite::reset();
        AtWrite::let_go();  // it only says when the writer thread is there
        writer.set_before_write_for_test(&AtWrite::here);
        Hold<struct SlowWriterFirst>::let_go();
        ASSERT_TRUE(SlowWriter::wait_inside());
        ASSERT_TRUE(log.put(10, 20));
        writer.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
            if (what != NonBlockingWriter::CrashWait::WriterThread) return;
            const auto now = std::chrono::steady_clock::now();
            if (SlowWriter::first_wait == decltype(now){}) SlowWriter::first_wait = now;
            if (SlowWriter::running) {
                // Past the second a thread that does not get on is given.
                if (now - SlowWriter::first_wait < std::chrono::milliseconds(1500)) return;
                SlowWriter::release_all();
                EXPECT_TRUE(AtWrite::wait_held());
                return;
            }
            // A step every 300 ms, the handler held meanwhile: between two of its looks the
            // thread always took a step, however long a busy machine keeps the handler itself.
            std::this_thread::sleep_until(SlowWriter::last_step + std::chrono::milliseconds(300));
            SlowWriter::last_step = std::chrono::steady_clock::now();
            std::unique_lock lock(SlowWriter::mutex);
            const std::size_t step = ++SlowWriter::allowed;
            SlowWriter::changed.notify_all();
            // Until the line is rendered and the thread is asleep again, in the next one or at
            // its first write.
            EXPECT_TRUE(SlowWriter::changed.wait_for(lock, tavro::testing::kWaitGuard,
                                                     [&] { return SlowWriter::rendered == step; }));
            lock.unlock();
            EXPECT_TRUE(step == SlowWriter::kLines ? AtWrite::wait_held()
                                                   : SlowWriter::wait_asleep());
        });
        writer.write_out_on_crash();
        EXPECT_EQ(log.now(), log.expected);
    }
}

// A writer thread asleep on a lock the crashed thread holds (the allocator's: a thread that
// crashed inside malloc) never gets on. The handler gives it up after a second without a step,
// not the ten it gives one that gets on, and writes what the lanes hold; the lines in the thread's
// hands are lost. Going on later, the thread writes nothing beside the handler's lines.
TEST(NonBlockingWriterThreads, ACrashGivesUpOnAWriterThreadAsleepOnALockItHolds) {
    static std::mutex crashed_holds;
    static std::atomic<pid_t> writer_thread{0};
    CrashFile log(1ull << 40);
    NonBlockingWriter& writer = *log.writer;
    Hold<struct AsleepOnALock>::LetGo let_go;
    log.hold_writer_thread<struct AsleepOnALock>();
    std::unique_lock held(crashed_holds);
    const NonBlockingWriter::Render on_the_lock = [](const char* bytes, std::size_t size,
                                                     fmt::memory_buffer& out, std::size_t) {
        writer_thread = static_cast<pid_t>(::gettid());
        const std::lock_guard lock(crashed_holds);
        out.append(bytes, bytes + size);
    };
    const NonBlockingWriter::Fill fill = [](char* to, const void*) {
        std::memcpy(to, "lost\n", 5);
    };
    ASSERT_TRUE(writer.try_defer_own(on_the_lock, 5, fill, nullptr, nullptr));
    Hold<struct AsleepOnALock>::let_go();
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (writer_thread == 0 || !tavro::testing::sleeps_without_deadline(writer_thread)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(log.put(0, 10));
    const auto crashed = std::chrono::steady_clock::now();
    writer.write_out_on_crash();
    // Given up before the ten seconds a thread that gets on may have, however long a busy machine
    // keeps the handler itself (5.7 s once, its stall a second of them): waiting for the ceiling,
    // it would not have told the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - crashed, NonBlockingWriter::kCrashBatchWait);
    EXPECT_EQ(log.now(), log.expected);
    held.unlock();
    writer.shutdown();
    EXPECT_EQ(log.now(), log.expected);
}

// A crash handler that finds the writer thread inside a rotation waits for it, and writes the
// rest to the new file: the old one's descriptor is closed by then.
TEST(NonBlockingWriterThreads, ACrashDuringARotationWritesTheRestToTheNewFile) {
    using Held = Hold<struct CrashDuringARotation>;
    Held::reset();
    CrashFile log(1000, [](RotatingFile::Step step) {
        if (step == RotatingFile::Step::Renamed) Held::here();
    });
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    writer.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
        if (what == NonBlockingWriter::CrashWait::ClaimedWrite) Held::let_go();
    });
    ASSERT_TRUE(log.put(0, 30, padded));  // past the size once
    ASSERT_TRUE(Held::wait_held());
    ASSERT_TRUE(log.put(30, 40, padded));
    writer.write_out_on_crash();
    const std::string previous = log.previous(), now = log.now();
    EXPECT_FALSE(previous.empty());
    EXPECT_FALSE(now.empty());
    EXPECT_EQ(previous + now, log.expected);
}

// A pipe's reader for the handler's wait below: the handler reads the pipe itself, then waits
// until the writer thread is past its write (asleep in its loop), so that neither the reader nor
// the writer thread has to run within the handler's quarter second.
struct PipeEmptiedByTheHandler {
    static inline int fd = -1;
    static inline pid_t writer = -1;
    static inline std::string read;
    static void empty() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) read.append(buffer, n);
    }
    static void at_wait(NonBlockingWriter::CrashWait what) {
        if (what != NonBlockingWriter::CrashWait::ClaimedWrite) return;
        const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
        do {
            empty();
            // The writer thread's next futex is past its write: it waits for lines again, or it
            // has ended (a crash closes the writer).
            if (tavro::testing::in_system_call(writer, SYS_futex) ||
                tavro::testing::has_ended(writer))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
    }
};

// Standard error into a pipe with a slow reader (a terminal, a tee): the crash comes while the
// writer thread waits inside a write to it. The handler waits for that write, within its quarter
// second, and then writes the rest; it used to look once and give the lines up. A write that stays
// stuck (nobody reads) is left to the writer thread: the handler gives up, and writes nothing
// beside it. The handler's quarter second runs while the writer thread finishes: a round where it
// may have passed before the handler wrote (the handler took longer) proves nothing, and another
// is run.
TEST(NonBlockingWriterThreads, ACrashWaitsForAWriteToAPipeWithinItsQuarterSecond) {
    constexpr auto kQuarterSecond = std::chrono::milliseconds(250);  // the handler's, for a pipe
    const auto give_up = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    for (const bool reader : {true, false}) {
        SCOPED_TRACE(reader ? "the write finishes" : "the write stays stuck");
        bool conclusive = false;
        for (int round = 0; !conclusive && std::chrono::steady_clock::now() < give_up; ++round) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            // Full, so that the writer thread's first write waits for the reader.
            std::string full;
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
            const std::string page(4096, '#');
            while (::write(ends[1], page.data(), page.size()) > 0) full += page;
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
            ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
            PipeEmptiedByTheHandler::fd = ends[0];
            PipeEmptiedByTheHandler::read.clear();
            std::string read_after;
            std::thread after;
            std::string expected = full, written_by_thread;
            std::chrono::steady_clock::duration took{};
            {
                // Ends the reader however the round ends, once the writer has.
                struct Ends {
                    int read, write;
                    std::thread& after;
                    ~Ends() {
                        ::close(write);
                        if (after.joinable()) after.join();
                        ::close(read);
                    }
                } close{ends[0], ends[1], after};
                NonBlockingWriter writer("pipe-writer", ends[1]);
                // Reads what is left once the handler is done, the writer thread's write included.
                struct After {
                    std::thread& after;
                    int fd;
                    std::string& read;
                    void start() {
                        if (after.joinable()) return;
                        ::fcntl(fd, F_SETFL, 0);
                        after = std::thread([fd = fd, &read = read] {
                            char buffer[4096];
                            ssize_t n;
                            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                                read.append(buffer, n);
                        });
                    }
                    ~After() { start(); }
                } reads_after{after, ends[0], read_after};
                if (reader) writer.set_crash_wait_for_test(&PipeEmptiedByTheHandler::at_wait);
                // One line of forty, so that the write the writer thread waits in holds them all
                // (forty lines of their own may come to it in batches, the rest left queued).
                std::size_t i = 0;
                for (; i < 40; ++i) written_by_thread += numbered(i);
                ASSERT_TRUE(writer.try_write_own({written_by_thread}));
                const auto in_writev = [] {
                    const pid_t tid = tavro::testing::thread_named("pipe-writer");
                    PipeEmptiedByTheHandler::writer = tid;
                    return tid > 0 && tavro::testing::in_system_call(tid, SYS_writev);
                };
                const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
                while (!in_writev() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(in_writev());
                expected += written_by_thread;
                for (; i < 80; ++i) {
                    ASSERT_TRUE(writer.try_write_own({numbered(i)}));
                    if (reader) expected += numbered(i);
                }
                const auto crashed = std::chrono::steady_clock::now();
                writer.write_out_on_crash();
                took = std::chrono::steady_clock::now() - crashed;
            }
            const std::string read = PipeEmptiedByTheHandler::read + read_after;
            // Stuck, the handler writes nothing whatever its pace; once the write finished, all
            // the rest when the handler was done within its quarter second.
            conclusive = !reader || took < kQuarterSecond;
            if (conclusive) {
                EXPECT_EQ(read.size(), expected.size()) << "round " << round;
                EXPECT_TRUE(read == expected) << "round " << round;
            } else {
                EXPECT_TRUE(expected.starts_with(read)) << "round " << round;
            }
        }
        EXPECT_TRUE(conclusive) << "no handler ended within its quarter second";
    }
}

// A thread that queues the lines numbered 0 to 9 through its own lane, then holds the lane inside
// the copy of `last` (at Hold<Tag>::here) until let go, and says when it has let go of the lane
// (Hold<Tag>::holding false again). Let go and joined however the test ends.
template <class Tag>
class LaneHolder {
public:
    LaneHolder(NonBlockingWriter& writer, const std::string& last)
        : thread_([&writer, &last] {
              for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(writer.try_write_own({numbered(i)}));
              const NonBlockingWriter::Fill held = [](char* to, const void* context) {
                  Hold<Tag>::here();
                  const auto& text = *static_cast<const std::string*>(context);
                  std::copy(text.begin(), text.end(), to);
              };
              EXPECT_TRUE(writer.try_defer_own(&as_queued, last.size(), held, &last, nullptr));
              std::lock_guard lock(Hold<Tag>::mutex);
              Hold<Tag>::holding = false;
              Hold<Tag>::changed.notify_all();
          }) {}
    ~LaneHolder() {
        Hold<Tag>::let_go();
        thread_.join();
    }
    static std::string lines() {
        std::string text;
        for (std::size_t i = 0; i < 10; ++i) text += numbered(i);
        return text;
    }

private:
    std::thread thread_;
};

// A thread holds its lane's lock for a moment (here inside the copy of a line, until the crash
// handler waits for it) as the crash comes on another: the handler waits for it, rather than pass
// the lane over with every line in it. The handler is held until the thread has let go, so that a
// busy machine's pace of the thread cannot outlast the handler's wait.
TEST(NonBlockingWriterThreads, ACrashWaitsForALaneAnotherThreadHoldsForAMoment) {
    using Held = Hold<struct LaneHeldForAMoment>;
    Held::reset();
    CrashFile log(1ull << 40);
    NonBlockingWriter& writer = *log.writer;
    Hold<struct LaneHeldForAMomentWriter>::LetGo let_writer_go;
    log.hold_writer_thread<struct LaneHeldForAMomentWriter>();  // the lines stay in the lane
    writer.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
        if (what != NonBlockingWriter::CrashWait::Lane) return;
        Held::let_go();
        std::unique_lock lock(Held::mutex);
        EXPECT_TRUE(Held::changed.wait_for(lock, tavro::testing::kWaitGuard,
                                           [] { return !Held::holding; }));
    });
    const std::string last = "last\n";
    const LaneHolder<struct LaneHeldForAMoment> holder(writer, last);
    ASSERT_TRUE(Held::wait_held());
    writer.write_out_on_crash();
    EXPECT_EQ(log.now(), log.expected + LaneHolder<struct LaneHeldForAMoment>::lines() + last);
}

// A fault inside the copy of a line (a value it reads is gone, say) comes on the thread that holds
// its lane's lock, and the handler runs there: the lane's lines are whole, full blocks and the one
// being filled, and are written; only the line being queued is not.
TEST(NonBlockingWriterThreads, ACrashWhileQueueingALineKeepsTheLinesQueuedBefore) {
    CrashFile log(1ull << 40);
    NonBlockingWriter& writer = *log.writer;
    Hold<struct CrashWhileQueueing>::LetGo let_go;
    log.hold_writer_thread<struct CrashWhileQueueing>();  // the lines stay in the lane
    std::thread([&] {
        // More than a block's worth.
        EXPECT_TRUE(log.put(0, 100, [](std::size_t i) {
            std::string line = numbered(i);
            line.insert(line.size() - 1, std::string(1000, 'x'));
            return line;
        }));
        const NonBlockingWriter::Fill crashes = [](char* to, const void* context) {
            std::memcpy(to, "half", 4);
            const_cast<NonBlockingWriter*>(static_cast<const NonBlockingWriter*>(context))
                ->write_out_on_crash();
            std::memcpy(to + 4, " a line\n", 8);
        };
        EXPECT_TRUE(writer.try_defer_own(&as_queued, 12, crashes, &writer, nullptr));
    }).join();
    EXPECT_GT(log.expected.size(), NonBlockingWriter::kBlockBytes);
    EXPECT_EQ(log.now().size(), log.expected.size());
    EXPECT_TRUE(log.now() == log.expected);
}

// The writer thread is held inside a write to the log file (before its system call, here) past
// the crash handler's wait. The handler writes that write itself, at its place in the file, and
// the rest after it; the thread, going on later, puts the same bytes in the same place. Nothing is
// lost, overtaken or written twice, however far the thread got.
TEST(NonBlockingWriterThreads, AWriteHeldPastTheCrashWaitIsWrittenInItsPlaceOnce) {
    using Held = Hold<struct WriteHeldPastTheCrashWait>;
    Held::reset();
    CrashFile log(1ull << 40, [](RotatingFile::Step step) {
        if (step == RotatingFile::Step::Write) Held::here();
    });
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    ASSERT_TRUE(log.put(0, 20));
    ASSERT_TRUE(Held::wait_held());
    ASSERT_TRUE(log.put(20, 40));
    writer.write_out_on_crash();  // after its second's wait for the write
    EXPECT_EQ(log.now(), log.expected);
    Held::let_go();
    writer.shutdown();
    EXPECT_EQ(log.now(), log.expected);
}

// The writer thread is held inside a rotation, the log file renamed and the new one not yet open,
// past the crash handler's wait. The lines after it belong in a file that is not there yet, and
// the renamed one's descriptor is closed whenever the thread goes on: the handler writes the rest
// to a file of its own beside the log, rather than into the older file or a closed descriptor.
TEST(NonBlockingWriterThreads, ARotationHeldPastTheCrashWaitHasTheRestWrittenToAFileOfItsOwn) {
    using Held = Hold<struct RotationHeldPastTheCrashWait>;
    Held::reset();
    CrashFile log(1000, [](RotatingFile::Step step) {
        if (step == RotatingFile::Step::Renamed) Held::here();
    });
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    ASSERT_TRUE(log.put(0, 30, padded));  // past the size once
    ASSERT_TRUE(Held::wait_held());
    const std::string renamed = log.previous();
    ASSERT_GE(renamed.size(), 1000u);
    ASSERT_TRUE(log.put(30, 40, padded));
    writer.write_out_on_crash();  // after its second's wait for the rotation
    const std::string crash_path = log.stem() + ".log.crash";
    EXPECT_EQ(log.previous(), renamed);
    EXPECT_EQ(renamed + host::testing::read_file(crash_path), log.expected);
    Held::let_go();
    writer.shutdown();
    // Nothing written beside it once the thread goes on.
    EXPECT_EQ(log.previous() + log.now() + host::testing::read_file(crash_path), log.expected);
}

// The file of its own a crash handler writes the rest to (a rotation held past its wait) replaces
// only the user's own plain file at its name: another user's file, a link or a folder there is
// left as it was, and the rest goes to a name of its own beside it. When no file can be made at
// all (here the folder is gone), the rest goes to the log file's descriptor, after what the
// renamed file holds, rather than nowhere.
TEST(NonBlockingWriterThreads, WhatIsAtTheCrashFilesNameIsLeftAloneAndTheRestStillWritten) {
    enum class AtTheName { AnotherUsersFile, ALink, AFolder, NoFileCanBeMade };
    using Held = Hold<struct CrashFileNameTaken>;
    for (const AtTheName at : {AtTheName::AnotherUsersFile, AtTheName::ALink, AtTheName::AFolder,
                               AtTheName::NoFileCanBeMade}) {
        SCOPED_TRACE(static_cast<int>(at));
        Held::reset();
        CrashFile log(1000, [](RotatingFile::Step step) {
            if (step == RotatingFile::Step::Renamed) Held::here();
        });
        Held::LetGo let_go;
        const std::filesystem::path folder = log.dir.path();
        const std::string crash_path = log.stem() + ".log.crash";
        const std::string target = (folder / "target").string();
        switch (at) {
        case AtTheName::AnotherUsersFile:
            host::testing::write_file(crash_path, "theirs\n");
            if (::chown(crash_path.c_str(), 65534, 65534) != 0) {
                std::printf("skipped: another user's file needs root\n");
                continue;
            }
            break;
        case AtTheName::ALink:
            host::testing::write_file(target, "target\n");
            std::filesystem::create_symlink(target, crash_path);
            break;
        case AtTheName::AFolder: std::filesystem::create_directory(crash_path); break;
        case AtTheName::NoFileCanBeMade: break;
        }
        ASSERT_TRUE(log.put(0, 30, padded));  // past the size once
        ASSERT_TRUE(Held::wait_held());
        const std::string renamed = log.previous();
        ASSERT_TRUE(log.put(30, 40, padded));
        const std::filesystem::path away = folder.string() + ".away";
        if (at == AtTheName::NoFileCanBeMade) std::filesystem::rename(folder, away);
        log.writer->write_out_on_crash();  // after its second's wait for the rotation
        if (at == AtTheName::NoFileCanBeMade) std::filesystem::rename(away, folder);
        std::vector<std::string> own;  // tavro.7.log.XXXXXX.crash
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.size() == std::string("tavro.7.log.XXXXXX.crash").size() &&
                name.starts_with("tavro.7.log.") && name.ends_with(".crash"))
                own.push_back(entry.path().string());
        }
        struct stat st {};
        switch (at) {
        case AtTheName::AnotherUsersFile:
            ASSERT_EQ(::lstat(crash_path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(host::testing::read_file(crash_path), "theirs\n");
            break;
        case AtTheName::ALink:
            EXPECT_TRUE(std::filesystem::is_symlink(crash_path));
            EXPECT_EQ(std::filesystem::read_symlink(crash_path), target);
            EXPECT_EQ(host::testing::read_file(target), "target\n");
            break;
        case AtTheName::AFolder:
            EXPECT_TRUE(std::filesystem::is_directory(crash_path));
            EXPECT_TRUE(std::filesystem::is_empty(crash_path));
            break;
        case AtTheName::NoFileCanBeMade:
            EXPECT_FALSE(std::filesystem::exists(crash_path));
            EXPECT_TRUE(own.empty());
            EXPECT_EQ(log.previous(), log.expected);
            break;
        }
        if (at != AtTheName::NoFileCanBeMade) {
            ASSERT_EQ(own.size(), 1u);
            EXPECT_EQ(renamed + host::testing::read_file(own[0]), log.expected);
        }
    }
}

// A crash on the writer thread itself, inside its rotation (the file renamed, the new one not yet
// open): the handler cannot wait for its own thread, and writes the rest, the batch and the
// lanes, to the file of its own.
TEST(NonBlockingWriterThreads,
     ACrashOnTheWriterThreadInsideItsRotationWritesTheRestToAFileOfItsOwn) {
    static std::atomic<NonBlockingWriter*> crashing{nullptr};
    using Crashed = Hold<struct CrashedInItsRotation>;  // told once the handler is done
    Crashed::reset();
    CrashFile log(1000, [](RotatingFile::Step step) {
        if (step != RotatingFile::Step::Renamed) return;
        if (NonBlockingWriter* w = crashing.exchange(nullptr)) {
            w->write_out_on_crash();
            Crashed::let_go();
            std::lock_guard lock(Crashed::mutex);
            Crashed::holding = true;
            Crashed::changed.notify_all();
        }
    });
    NonBlockingWriter& writer = *log.writer;
    using Writer = Hold<struct WriterBeforeItsRotation>;
    Writer::LetGo let_go;
    log.hold_writer_thread<struct WriterBeforeItsRotation>();
    crashing = &writer;
    ASSERT_TRUE(log.put(0, 40, padded));  // past the size once
    Writer::let_go();
    ASSERT_TRUE(Crashed::wait_held());
    writer.shutdown();
    const std::string crash_path = log.stem() + ".log.crash";
    ASSERT_TRUE(std::filesystem::exists(crash_path));
    EXPECT_GE(log.previous().size(), 1000u);
    EXPECT_EQ(log.previous() + host::testing::read_file(crash_path), log.expected);
}

// A crash comes while another thread holds its lane for longer than the console's quarter second
// (here 400 ms, inside the copy of a line). The quarter second is for writing: the handler takes
// the lanes first, and then writes every line to the pipe.
TEST(NonBlockingWriterThreads, ACrashGivesAPipeItsQuarterSecondAfterWaitingForALane) {
    using Held = Hold<struct LaneHeldPastAQuarterSecond>;  // the thread in its lane
    Held::reset();
    static std::atomic<bool> released{false};
    released = false;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string read;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) read.append(buffer, n);
    });
    const std::string last = "last\n";
    {
        NonBlockingWriter writer("pipe-writer", ends[1]);
        using Writer = Hold<struct PipeWriterHeld>;
        Writer::LetGo let_writer_go;
        testing::hold_writer_thread<struct PipeWriterHeld>(writer);
        writer.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
            if (what != NonBlockingWriter::CrashWait::Lane || released.exchange(true)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            Held::let_go();
            // Until the thread has let go of its lane, however slow it is to run.
            std::unique_lock lock(Held::mutex);
            Held::changed.wait(lock, [] { return !Held::holding; });
        });
        const LaneHolder<struct LaneHeldPastAQuarterSecond> holder(writer, last);
        ASSERT_TRUE(Held::wait_held());
        writer.write_out_on_crash();
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(read, "held\n" + LaneHolder<struct LaneHeldPastAQuarterSecond>::lines() + last);
}

// A crash on a thread that logs nothing, while another logs and answers in a loop (the server's
// main thread answering pings): once the handler has the lines, the other waits for the end rather
// than answer with a line that is never written.
TEST(NonBlockingWriterThreads, NothingIsAnsweredAfterACrashWithoutItsLine) {
    const auto child = tavro::testing::run_child("answers", [] {
        auto opened = open_private_file(fmt::format("/tmp/tavro.{}", ::getpid()), ".log",
                                        ExistingFile::Replace);
        if (!opened) ::_exit(2);
        NonBlockingWriter writer(
            "crash-writer", std::make_unique<RotatingFile>(std::move(*opened), ".log", 1ull << 40));
        static std::atomic<std::size_t> answered{0};
        static std::atomic<pid_t> answering{0};
        std::thread([&writer] {
            answering = static_cast<pid_t>(::syscall(SYS_gettid));
            for (std::size_t i = 0;; ++i) {
                writer.try_write_own({numbered(i)});
                answered.store(i + 1);
            }
        }).detach();
        const auto wait_for = [](auto done) {
            const auto until = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
            while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            if (!done()) ::_exit(3);
        };
        wait_for([] { return answered.load() >= 1000; });
        writer.write_out_on_crash();
        const std::size_t at_drain = answered.load();
        // The answer of a line queued before the drain may still come; the next one must not.
        wait_for([&] {
            return answered.load() > at_drain + 1 ||
                   tavro::testing::in_system_call(answering.load(), SYS_pause);
        });
        std::fprintf(stderr, "answered %zu\n", answered.load());
        std::fflush(stderr);
        writer.shutdown();  // its thread has ended with the crash: joined
        ::_exit(0);
    });
    if (child.skipped) return;
    const std::string written = host::testing::read_file(child.stem() + ".log");
    tavro::testing::remove_child_files(child);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
    const std::size_t answered = std::stoul(child.line_after("answered "));
    std::string expected;
    for (std::size_t i = 0; i < answered; ++i) expected += numbered(i);
    EXPECT_TRUE(written.starts_with(expected))
        << answered << " answered, " << std::count(written.begin(), written.end(), '\n')
        << " lines written";
}

// A log file opened to append, with lines of an earlier run in it: a write held past the crash
// wait is written again at its place, after those lines, and not once more at the end.
TEST(NonBlockingWriterThreads, AWriteRewrittenOnACrashLandsInItsPlaceInAFileOpenedToAppend) {
    using Held = Hold<struct WriteToAFileOpenedToAppend>;
    Held::reset();
    host::testing::TempDir dir;
    const std::string stem = (dir.path() / "tavro.7").string();
    {
        auto earlier = open_private_file(stem, ".log", ExistingFile::Replace);
        ASSERT_TRUE(earlier.has_value());
        ASSERT_EQ(::write(earlier->fd, "earlier\n", 8), 8);
        ::close(earlier->fd);
    }
    auto opened = open_private_file(stem, ".log", ExistingFile::Append);
    ASSERT_TRUE(opened.has_value());
    auto file = std::make_unique<RotatingFile>(std::move(*opened), ".log", 1ull << 40);
    file->set_hook_for_test([](RotatingFile::Step step) {
        if (step == RotatingFile::Step::Write) Held::here();
    });
    NonBlockingWriter writer("crash-writer", std::move(file));
    Held::LetGo let_go;
    std::string expected = "earlier\n";
    std::size_t i = 0;
    for (; i < 20; ++i) {
        ASSERT_TRUE(writer.try_write_own({numbered(i)}));
        expected += numbered(i);
    }
    ASSERT_TRUE(Held::wait_held());
    for (; i < 40; ++i) {
        ASSERT_TRUE(writer.try_write_own({numbered(i)}));
        expected += numbered(i);
    }
    writer.write_out_on_crash();
    EXPECT_EQ(host::testing::read_file(stem + ".log"), expected);
    Held::let_go();
    writer.shutdown();
    EXPECT_EQ(host::testing::read_file(stem + ".log"), expected);
}

#if defined(__SANITIZE_ADDRESS__)
// Runs a crash handler at the first free on the armed thread, and counts such frees.
struct CrashAtFree {
    static inline thread_local bool armed = false;
    static inline std::atomic<NonBlockingWriter*> writer{nullptr};
    static inline std::atomic<int> frees{0};
    static void on_malloc(const volatile void*, std::size_t) {}
    static void on_free(const volatile void*) {
        if (!armed) return;
        armed = false;
        if (frees.fetch_add(1) == 0) writer.load()->write_out_on_crash();
    }
};
#endif

// A crash can come anywhere while a thread queues a line holding its lane (a fault in the copy of
// a line), and the handler then reads the lane as it stands. Nothing it reads is reallocated under
// it: neither the lane's full blocks as they grow past any number (a frozen writer thread) nor a
// block's line entries past the usual thousand (short lines). Here the crash comes at any free
// while a line is queued: every line queued before is written, and none is freed at all.
TEST(NonBlockingWriterThreads, ACrashWhileALaneGrowsFindsEveryLineQueuedBefore) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the allocator's hooks come with AddressSanitizer";
#else
    static const int installed =
        __sanitizer_install_malloc_and_free_hooks(&CrashAtFree::on_malloc, &CrashAtFree::on_free);
    ASSERT_GT(installed, 0);
    struct Case {
        const char* name;
        std::size_t pad, lines;
    };
    for (const Case& c : {Case{"short lines", 0, 3000}, Case{"full blocks", 1000, 600}}) {
        SCOPED_TRACE(c.name);
        CrashFile log(1ull << 40);
        NonBlockingWriter& writer = *log.writer;
        Hold<struct LaneGrows>::LetGo let_go;
        log.hold_writer_thread<struct LaneGrows>();
        CrashAtFree::writer = &writer;
        CrashAtFree::frees = 0;
        std::string queued;
        std::thread([&] {
            const auto line = [&](std::size_t i) {
                std::string text = numbered(i);
                text.insert(text.size() - 1, std::string(c.pad, 'x'));
                return text;
            };
            // The first line makes the thread's lane.
            EXPECT_TRUE(writer.try_write_own({line(0)}));
            log.expected += line(0);
            for (std::size_t i = 1; i < c.lines && CrashAtFree::frees == 0; ++i) {
                queued = line(i);
                CrashAtFree::armed = true;
                EXPECT_TRUE(writer.try_write_own({queued}));
                CrashAtFree::armed = false;
                if (CrashAtFree::frees == 0) log.expected += std::exchange(queued, "");
            }
            if (CrashAtFree::frees == 0) writer.write_out_on_crash();
        }).join();
        const std::string written = log.now();
        EXPECT_EQ(CrashAtFree::frees, 0);
        EXPECT_TRUE(written == log.expected || written == log.expected + queued)
            << written.size() << " bytes written of " << log.expected.size();
    }
#endif
}
}  // namespace
}  // namespace tavro::log
