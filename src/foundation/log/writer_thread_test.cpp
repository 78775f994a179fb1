#include "log/writer.h"

#include <chrono>
#include <condition_variable>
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

}  // namespace
}  // namespace tavro::log
