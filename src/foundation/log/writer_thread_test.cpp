#include "log/writer.h"

#include <fcntl.h>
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
#include "testing/host/temp_dir.h"
#include "testing/common/hang_guard.h"

namespace tavro::log {
namespace {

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

std::string numbered(std::size_t i) { return "line " + std::to_string(i) + "\n"; }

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
            EXPECT_EQ(
                writer.flush_while_writing(std::chrono::seconds(1), tavro::testing::kWaitGuard),
                !stuck);
            EXPECT_LT(std::chrono::steady_clock::now() - start, tavro::testing::kWaitGuard);
        }
        ::close(std::exchange(pipe.ends[1], -1));
        reader.join();
        EXPECT_EQ(read, expected);
    }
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
// its own beside them. Every line arrives whole and, for each thread, in order.
TEST(NonBlockingWriterThreads, DeferredLinesOfBusyThreadsArriveWholeAndInOrder) {
    constexpr std::size_t kThreads = 8, kLines = 10'000;  // within the queue's room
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
    std::mutex mutex;
    std::vector<std::string> lines;
    NonBlockingWriter writer("test-writer", [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    std::vector<std::thread> threads;
    std::latch start(kThreads);
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::uint32_t i = 0; i < kLines; ++i) {
                const Entry entry{t, i};
                // Now and then a plain line in the same block, written as it stands.
                const bool ok =
                    i % 7 == 3 ? writer.try_write_own(
                                     {fmt::format("{}:{};{}:{};{}:{};\n", t, i, t, i, t, i)})
                               : writer.try_defer_own(thrice, sizeof entry, fill, &entry, nullptr);
                if (!ok) ADD_FAILURE() << "dropped";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), kThreads * kLines);
    std::vector<std::uint32_t> next(kThreads, 0);
    for (const std::string& line : lines) {
        unsigned t = 0, i = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%u:%u;", &t, &i), 2) << line;
        ASSERT_LT(t, kThreads) << line;
        ASSERT_EQ(line, fmt::format("{}:{};{}:{};{}:{};\n", t, i, t, i, t, i));
        ASSERT_EQ(i, next[t]++) << line;
    }
}

// The room a burst's rendering took is counted with what the writer holds, and once the burst is
// over it goes back, whether the writer thread then rests or goes on with a lighter stream:
// otherwise the writer would keep the most it ever rendered at once.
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

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
            held.let_through(std::numeric_limits<std::size_t>::max());
            while (burst_stays()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_LE(writer.rendering_bytes(), NonBlockingWriter::kRenderingBytesAtRest);
    }
}

// The lists of the batch that wrote a burst (its blocks and its runs of lines) go back once the
// writer thread rests, as the room for renderings does: kept, they stayed in the heap for the rest
// of the run, past what the writer counts as held, and a server's heap read a burst as growth.
TEST(NonBlockingWriterThreads, TheListsABurstsBatchGrewGoBackAtRest) {
    HeldWriter held;
    NonBlockingWriter& writer = held.writer;
    const std::string line(99, 'x');
    ASSERT_TRUE(writer.try_write_own({"held\n"}));
    ASSERT_TRUE(held.wait_for_lines(1));
    // What the writer holds is read first: it may give back more meanwhile, never take more.
    const auto uncounted = [&] {
        const std::uint64_t counted = writer.bytes_held();
        return static_cast<std::int64_t>(posix::live_heap_bytes()) -
               static_cast<std::int64_t>(counted);
    };
    const std::int64_t before = uncounted();
    // Lines through the common lane and the thread's own in turn: each a run of its own in the one
    // batch that takes them all.
    constexpr std::size_t kLines = 20'000;
    for (std::size_t i = 0; i < kLines / 2; ++i) {
        ASSERT_TRUE(writer.try_write_parts({line, "\n"}));
        ASSERT_TRUE(writer.try_write_own({line, "\n"}));
    }
    held.let_through(std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(writer.flush(tavro::testing::kWaitGuard.count()));
    // The blocks each lane keeps are counted; what is not is a few bytes a block besides its text
    // and line entries. The runs alone took 24 bytes a line.
    constexpr std::int64_t kSlack = 4096;
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (uncounted() > before + kSlack && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(uncounted(), before + kSlack) << "from " << before;
}

// A crash handler writes what is queued to the file open now, whole and in order, and never
// rotates it: a rotation allocates, formats and starts a thread, none of which a handler may do.
TEST(NonBlockingWriterThreads, LinesWrittenOutOnACrashStayInTheOpenFileUnrotated) {
    host::testing::TempDir dir;
    const std::string stem = (dir.path() / "tavro.7").string();
    auto opened = open_private_file(stem, ".log", ExistingFile::Replace);
    ASSERT_TRUE(opened.has_value());
    NonBlockingWriter writer("crash-writer",
                             std::make_unique<RotatingFile>(std::move(*opened), ".log", 100));
    // The first call keeps the writer thread from taking any line after it.
    writer.write_out_on_crash();
    std::string expected;
    for (std::size_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(writer.try_write_own({numbered(i)}));
        expected += numbered(i);
    }
    writer.write_out_on_crash();
    EXPECT_EQ(host::testing::read_file(stem + ".log"), expected);
    EXPECT_FALSE(std::filesystem::exists(stem + ".log.1"));
}

// Holds the writer thread before one of its writes until let go.
struct WriteGate {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int writes = 0, held_at = 0;
    static inline bool holding = false, open = false;
    static void before_write() {
        std::unique_lock lock(mutex);
        if (++writes != held_at) return;
        holding = true;
        changed.notify_all();
        changed.wait(lock, [] { return open; });
    }
};

// A crash while the writer thread is inside a batch, however slow it is to go on (here held before
// one of its writes, never to come back): the handler writes the rest of the batch from where the
// thread stopped, then what the lanes hold, so that every line is in the file once, whole and in
// order.
TEST(NonBlockingWriterThreads, ACrashWhileTheWriterThreadIsInsideABatchKeepsEveryLineOnce) {
    for (const int held_at : {1, 2, 3}) {
        SCOPED_TRACE(held_at);
        host::testing::TempDir dir;
        const std::string stem = (dir.path() / "tavro.7").string();
        auto opened = open_private_file(stem, ".log", ExistingFile::Replace);
        ASSERT_TRUE(opened.has_value());
        {
            std::lock_guard lock(WriteGate::mutex);
            WriteGate::writes = 0;
            WriteGate::held_at = held_at;
            WriteGate::holding = WriteGate::open = false;
        }
        NonBlockingWriter writer(
            "crash-writer", std::make_unique<RotatingFile>(std::move(*opened), ".log", 1ull << 40));
        writer.set_before_write_for_test(&WriteGate::before_write);
        // Lines of most of a block each: a batch of many is many runs, written a few at a time.
        std::string expected;
        auto put = [&](std::size_t i, std::size_t size) {
            std::string line = numbered(i);
            line.insert(line.size() - 1, std::string(size, 'x'));
            ASSERT_TRUE(writer.try_write_own({line}));
            expected += line;
        };
        std::size_t i = 0;
        for (; i < 300; ++i) put(i, 40'000);
        {
            std::unique_lock lock(WriteGate::mutex);
            ASSERT_TRUE(WriteGate::changed.wait_for(lock, tavro::testing::kWaitGuard,
                                                    [] { return WriteGate::holding; }));
        }
        for (; i < 320; ++i) put(i, 10);
        writer.write_out_on_crash();
        const std::string written = host::testing::read_file(stem + ".log");
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        {
            std::lock_guard lock(WriteGate::mutex);
            WriteGate::open = true;
        }
        WriteGate::changed.notify_all();
    }
}

// Holds a thread at a hook (a plain function) until let go. One per test: the tag tells them apart.
template <int Tag>
struct Hold {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool holding = false, open = false;
    static void reset() {
        std::lock_guard lock(mutex);
        holding = open = false;
    }
    static void here() {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [] { return open; });
    }
    static bool wait_held() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [] { return holding; });
    }
    static void let_go() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Lets go however the test ends, before the writer (declared earlier) waits for its thread.
    struct LetGo {
        ~LetGo() { let_go(); }
    };
};

// A writer of a log file in a folder of the test's own, rotated past `max_bytes`.
struct CrashFile {
    explicit CrashFile(std::uint64_t max_bytes, void (*hook)(RotatingFile::Step) = nullptr) {
        auto opened = open_private_file(stem(), ".log", ExistingFile::Replace);
        EXPECT_TRUE(opened.has_value());
        auto file = std::make_unique<RotatingFile>(std::move(*opened), ".log", max_bytes);
        file->set_hook_for_test(hook);
        writer.emplace("crash-writer", std::move(file));
    }
    std::string stem() const { return (dir.path() / "tavro.7").string(); }
    std::string now() const { return host::testing::read_file(stem() + ".log"); }
    std::string previous() const {
        return std::filesystem::exists(stem() + ".log.1")
                   ? host::testing::read_file(stem() + ".log.1")
                   : std::string();
    }

    host::testing::TempDir dir;
    std::optional<NonBlockingWriter> writer;
};

// A line of about 40 bytes.
std::string padded(std::size_t i) {
    std::string line = numbered(i);
    line.insert(line.size() - 1, std::string(32, '.'));
    return line;
}

// The writer thread can be stopped while it takes a batch (here inside the rendering of a line,
// for good), and the crash handler, once its wait is over, writes what the lanes hold. The thread,
// going on later, must not publish that batch and write it beside the handler's lines.
TEST(NonBlockingWriterThreads, ABatchTakenBeforeACrashIsNotWrittenBesideTheHandler) {
    using Held = Hold<1>;
    Held::reset();
    CrashFile log(1ull << 40);
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    const NonBlockingWriter::Render held = [](const char* bytes, std::size_t size,
                                              fmt::memory_buffer& out, std::size_t) {
        Held::here();
        out.append(bytes, bytes + size);
    };
    const NonBlockingWriter::Fill fill = [](char* to, const void* context) {
        const auto& text = *static_cast<const std::string*>(context);
        std::copy(text.begin(), text.end(), to);
    };
    const std::string taken = "taken\n";
    ASSERT_TRUE(writer.try_defer_own(held, taken.size(), fill, &taken, nullptr));
    ASSERT_TRUE(Held::wait_held());
    std::string expected;
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(writer.try_write_own({numbered(i)}));
        expected += numbered(i);
    }
    writer.write_out_on_crash();  // after its second's wait for the writer thread
    EXPECT_EQ(log.now(), expected);
    Held::let_go();
    writer.shutdown();
    EXPECT_EQ(log.now(), expected);
}

// A crash handler that finds the writer thread inside a rotation waits for it, and writes the
// rest to the new file: the old one's descriptor is closed by then.
TEST(NonBlockingWriterThreads, ACrashDuringARotationWritesTheRestToTheNewFile) {
    using Held = Hold<2>;
    Held::reset();
    CrashFile log(1000, [](RotatingFile::Step step) {
        if (step == RotatingFile::Step::Renamed) Held::here();
    });
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    writer.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
        if (what == NonBlockingWriter::CrashWait::ClaimedWrite) Held::let_go();
    });
    std::string expected;
    std::size_t i = 0;
    for (; i < 30; ++i) {  // past the size once
        ASSERT_TRUE(writer.try_write_own({padded(i)}));
        expected += padded(i);
    }
    ASSERT_TRUE(Held::wait_held());
    for (; i < 40; ++i) {
        ASSERT_TRUE(writer.try_write_own({padded(i)}));
        expected += padded(i);
    }
    writer.write_out_on_crash();
    const std::string previous = log.previous(), now = log.now();
    EXPECT_FALSE(previous.empty());
    EXPECT_FALSE(now.empty());
    EXPECT_EQ(previous + now, expected);
}

// Whether the named thread of this process waits in a writev.
bool in_writev(std::string_view thread_name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (host::testing::read_file(task.path() / "comm") != std::string(thread_name) + "\n")
            continue;
        const std::string call = host::testing::read_file(task.path() / "syscall");
        return call.starts_with(std::to_string(SYS_writev) + " ");
    }
    return false;
}

// Standard error into a pipe with a slow reader (a terminal, a tee): the crash comes while the
// writer thread waits inside a write to it. The handler waits for that write, within its quarter
// second, and then writes the rest; it used to look once and give the lines up.
TEST(NonBlockingWriterThreads, ACrashWaitsForAWriteToAPipeWithinItsQuarterSecond) {
    using Held = Hold<3>;  // the reader, until the handler waits
    Held::reset();
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Full, so that the writer thread's first write waits for the reader.
    std::string expected;
    {
        ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
        const std::string page(4096, '#');
        while (::write(ends[1], page.data(), page.size()) > 0) expected += page;
        ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
    }
    std::string read;
    std::thread reader([&] {
        Held::here();
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) read.append(buffer, n);
    });
    // Ends the reader however the test ends, once the writer has.
    struct Ends {
        int read, write;
        std::thread& reader;
        ~Ends() {
            Held::let_go();
            ::close(write);
            reader.join();
            ::close(read);
        }
    };
    double took = 0;
    {
        Ends close{ends[0], ends[1], reader};
        NonBlockingWriter writer("pipe-writer", ends[1]);
        Held::LetGo let_go;
        writer.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
            if (what == NonBlockingWriter::CrashWait::ClaimedWrite) Held::let_go();
        });
        std::size_t i = 0;
        for (; i < 40; ++i) {
            ASSERT_TRUE(writer.try_write_own({numbered(i)}));
            expected += numbered(i);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!in_writev("pipe-writer") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(in_writev("pipe-writer"));
        for (; i < 80; ++i) {
            ASSERT_TRUE(writer.try_write_own({numbered(i)}));
            expected += numbered(i);
        }
        const auto crashed = std::chrono::steady_clock::now();
        writer.write_out_on_crash();
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - crashed).count();
    }
    std::printf("the handler ended %.3f s after it began\n", took);
    EXPECT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected);
}

// Renders a deferred line as the bytes queued.
void as_queued(const char* bytes, std::size_t size, fmt::memory_buffer& out, std::size_t) {
    out.append(bytes, bytes + size);
}

// A thread holds its lane's lock for a moment (here inside the copy of a line, until the crash
// handler waits for it) as the crash comes on another: the handler waits for it, rather than pass
// the lane over with every line in it.
TEST(NonBlockingWriterThreads, ACrashWaitsForALaneAnotherThreadHoldsForAMoment) {
    using Held = Hold<4>;
    Held::reset();
    CrashFile log(1ull << 40);
    NonBlockingWriter& writer = *log.writer;
    writer.write_out_on_crash();  // the writer thread takes no more lines: they stay in the lane
    writer.set_crash_wait_for_test([](NonBlockingWriter::CrashWait what) {
        if (what == NonBlockingWriter::CrashWait::Lane) Held::let_go();
    });
    std::string expected;
    for (std::size_t i = 0; i < 10; ++i) expected += numbered(i);
    const std::string last = "held\n";
    expected += last;
    std::thread holder([&] {
        for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(writer.try_write_own({numbered(i)}));
        const NonBlockingWriter::Fill held = [](char* to, const void* context) {
            Held::here();
            const auto& text = *static_cast<const std::string*>(context);
            std::copy(text.begin(), text.end(), to);
        };
        EXPECT_TRUE(writer.try_defer_own(&as_queued, last.size(), held, &last, nullptr));
    });
    struct Join {
        std::thread& thread;
        ~Join() {
            Held::let_go();
            thread.join();
        }
    } join{holder};
    ASSERT_TRUE(Held::wait_held());
    writer.write_out_on_crash();
    EXPECT_EQ(log.now(), expected);
}

// A fault inside the copy of a line (a value it reads is gone, say) comes on the thread that holds
// its lane's lock, and the handler runs there: the lane's lines are whole, full blocks and the one
// being filled, and are written; only the line being queued is not.
TEST(NonBlockingWriterThreads, ACrashWhileQueueingALineKeepsTheLinesQueuedBefore) {
    CrashFile log(1ull << 40);
    NonBlockingWriter& writer = *log.writer;
    writer.write_out_on_crash();  // the writer thread takes no more lines: they stay in the lane
    std::string expected;
    std::thread([&] {
        // More than a block's worth.
        for (std::size_t i = 0; i < 100; ++i) {
            std::string line = numbered(i);
            line.insert(line.size() - 1, std::string(1000, 'x'));
            EXPECT_TRUE(writer.try_write_own({line}));
            expected += line;
        }
        const NonBlockingWriter::Fill crashes = [](char* to, const void* context) {
            std::memcpy(to, "half", 4);
            const_cast<NonBlockingWriter*>(static_cast<const NonBlockingWriter*>(context))
                ->write_out_on_crash();
            std::memcpy(to + 4, " a line\n", 8);
        };
        EXPECT_TRUE(writer.try_defer_own(&as_queued, 12, crashes, &writer, nullptr));
    }).join();
    EXPECT_GT(expected.size(), NonBlockingWriter::kBlockBytes);
    EXPECT_EQ(log.now().size(), expected.size());
    EXPECT_TRUE(log.now() == expected);
}

// The writer thread is held inside a write to the log file (before its system call, here) past
// the crash handler's wait. The handler writes that write itself, at its place in the file, and
// the rest after it; the thread, going on later, puts the same bytes in the same place. Nothing is
// lost, overtaken or written twice, however far the thread got.
TEST(NonBlockingWriterThreads, AWriteHeldPastTheCrashWaitIsWrittenInItsPlaceOnce) {
    using Held = Hold<5>;
    Held::reset();
    CrashFile log(1ull << 40, [](RotatingFile::Step step) {
        if (step == RotatingFile::Step::Write) Held::here();
    });
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    std::string expected;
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
    writer.write_out_on_crash();  // after its second's wait for the write
    EXPECT_EQ(log.now(), expected);
    Held::let_go();
    writer.shutdown();
    EXPECT_EQ(log.now(), expected);
}

// The writer thread is held inside a rotation, the log file renamed and the new one not yet open,
// past the crash handler's wait. The lines after it belong in a file that is not there yet, and
// the renamed one's descriptor is closed whenever the thread goes on: the handler writes nothing
// more (the lines left are lost), rather than put them into the older file or a closed descriptor.
TEST(NonBlockingWriterThreads, ARotationHeldPastTheCrashWaitGetsNothingWrittenBesideIt) {
    using Held = Hold<6>;
    Held::reset();
    CrashFile log(1000, [](RotatingFile::Step step) {
        if (step == RotatingFile::Step::Renamed) Held::here();
    });
    NonBlockingWriter& writer = *log.writer;
    Held::LetGo let_go;
    std::string expected;
    std::size_t i = 0;
    for (; i < 30; ++i) {  // past the size once
        ASSERT_TRUE(writer.try_write_own({padded(i)}));
        expected += padded(i);
    }
    ASSERT_TRUE(Held::wait_held());
    const std::string renamed = log.previous();
    ASSERT_GE(renamed.size(), 1000u);
    for (; i < 40; ++i) {
        ASSERT_TRUE(writer.try_write_own({padded(i)}));
        expected += padded(i);
    }
    writer.write_out_on_crash();  // after its second's wait for the rotation
    EXPECT_EQ(log.previous(), renamed);
    Held::let_go();
    writer.shutdown();
    // In order and once, what was written.
    EXPECT_EQ(log.previous(), renamed);
    EXPECT_TRUE(expected.starts_with(log.previous() + log.now())) << log.now();
}
}  // namespace
}  // namespace tavro::log
