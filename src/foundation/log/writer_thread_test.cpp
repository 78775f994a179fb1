#include "log/writer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return lines_.size() >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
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

TEST(NonBlockingWriterThreads, AFullQueueDropsNewLinesAndCountsThem) {
    GatedSink gate;
    NonBlockingWriter writer("test-writer", gate.sink());
    ASSERT_EQ(NonBlockingWriter::kDefaultCapacity, 128'000u);

    // The writer thread takes line 0 and stays inside the sink; the queue behind it then fills.
    ASSERT_TRUE(writer.try_write(numbered(0)));
    ASSERT_TRUE(gate.wait_for_lines(1));
    for (std::size_t i = 1; i <= NonBlockingWriter::kDefaultCapacity; ++i) {
        ASSERT_TRUE(writer.try_write(numbered(i))) << i;
    }
    // Neither waits: the new lines are dropped, the queued ones kept.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(writer.try_write("dropped\n"));
    EXPECT_EQ(writer.dropped(), 5u);

    gate.open();
    ASSERT_TRUE(writer.flush(30.0));
    auto lines = gate.lines();
    ASSERT_EQ(lines.size(), NonBlockingWriter::kDefaultCapacity + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], numbered(i));

    // Once drained there is room again; after shutdown nothing is taken, and that counts too.
    EXPECT_TRUE(writer.try_write("after\n"));
    writer.shutdown();
    EXPECT_EQ(gate.lines().back(), "after\n");
    EXPECT_FALSE(writer.try_write("late\n"));
    EXPECT_EQ(writer.dropped(), 6u);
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
    ASSERT_TRUE(writer.flush(30.0));
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"first\n", "head and tail\n", "last\n"}));
}

// Lines short and long, filling the queue's blocks exactly, passing their ends and longer than one,
// reach a sink one by one and a descriptor in batches, each whole and in order.
TEST(NonBlockingWriterThreads, LinesOfEverySizeArriveWholeAndInOrder) {
    constexpr std::size_t kBlock = NonBlockingWriter::kBlockBytes;
    std::vector<std::string> sent;
    std::string all;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t size : {std::size_t{1}, std::size_t{100}, kBlock - 1, kBlock, kBlock + 1,
                                 std::size_t{10}, 3 * kBlock, std::size_t{2}}) {
            std::string line(size - 1, static_cast<char>('a' + sent.size() % 26));
            line += '\n';
            all += line;
            sent.push_back(std::move(line));
        }
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    {
        NonBlockingWriter writer("test-writer", [&](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
        for (const auto& line : sent) ASSERT_TRUE(writer.try_write(line));
        ASSERT_TRUE(writer.flush(30.0));
    }
    EXPECT_EQ(lines, sent);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        NonBlockingWriter writer("test-writer", ::fileno(file));
        for (const auto& line : sent) {
            // Split at the middle: the parts of a line stay together across blocks too.
            const std::string_view v(line);
            ASSERT_TRUE(
                writer.try_write_parts({v.substr(0, v.size() / 2), v.substr(v.size() / 2)}));
        }
    }  // shutdown writes out what is queued
    std::string written(all.size() + 1, '\0');
    std::rewind(file);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_TRUE(written == all) << "wrote " << written.size() << " bytes of " << all.size();
}

}  // namespace
}  // namespace tavro::log
