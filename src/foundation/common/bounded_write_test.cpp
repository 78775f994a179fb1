#include "common/bounded_write.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/common/child_process.h"

namespace tavro {
namespace {

TEST(BoundedWrite, APipeTakesWhatItHasRoomForByTheDeadlineAFileTakesAll) {
    // Three pieces, the middle one crossing the pages.
    const std::string a(3000, 'a'), b(9000, 'b'), c(5000, 'c');
    const std::array<std::string_view, 3> pieces{a, b, c};
    const std::string all = a + b + c;

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    testing::fill_pipe(fds[1]);
    // Two pages of room, read by nobody after that. The deadline leaves a loaded machine time for
    // both pages (20 ms once let it write one).
    std::string room(2 * PIPE_BUF, '\0');
    ASSERT_EQ(::read(fds[0], room.data(), room.size()), static_cast<ssize_t>(room.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const Written to_pipe = write_bounded(fds[1], pieces, WriteBound{true, until});
    EXPECT_EQ(to_pipe.error, ETIMEDOUT);
    ASSERT_EQ(to_pipe.bytes, room.size());
    // The pipe holds what filled it, then the first two pages of the pieces.
    std::string held(64 * 1024, '\0');
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string read_back;
    for (ssize_t n; (n = ::read(fds[0], held.data(), held.size())) > 0;) {
        read_back.append(held.data(), static_cast<std::size_t>(n));
    }
    ASSERT_GE(read_back.size(), room.size());
    EXPECT_EQ(read_back.substr(read_back.size() - room.size()), all.substr(0, room.size()));
    ::close(fds[0]);
    ::close(fds[1]);

    // A regular file takes all, whatever the deadline says.
    const int file = ::memfd_create("bounded-write", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_TRUE(is_regular_file(file));
    const std::string big(1 << 20, 'x');
    const Written to_file = write_within(file, big, std::chrono::steady_clock::now());
    EXPECT_EQ(to_file.error, 0);
    EXPECT_EQ(to_file.bytes, big.size());
    EXPECT_EQ(::lseek(file, 0, SEEK_END), static_cast<off_t>(big.size()));
    ::close(file);
}

// A terminal whose reader stopped says it has room while it has any, however little, and a page
// written into less room waited for the reader, past any deadline. Filled, then read a little or
// not at all: the write returns by its deadline with what fitted, the descriptor's flags as they
// were.
TEST(BoundedWrite, ATerminalWhoseReaderStoppedTakesWhatFitsByTheDeadline) {
    const std::string text(64 * 1024, 'x');
    for (const std::size_t read : {0, 100}) {
        SCOPED_TRACE(read);
        const testing::StoppedTerminal terminal(read);
        const int flags = ::fcntl(terminal.writer, F_GETFL);
        std::promise<Written> written;
        std::thread writing([&] {
            written.set_value(write_within(terminal.writer, text,
                                           std::chrono::steady_clock::now() + kOutputWait));
        });
        auto result = written.get_future();
        const bool returned =
            result.wait_for(testing::kWaitGuard) == std::future_status::ready;
        // A write the terminal holds goes on once it is read.
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            terminal.take_what_is_there();
        }
        writing.join();
        ASSERT_TRUE(returned) << "still waiting for the terminal's reader";
        const Written to_terminal = result.get();
        EXPECT_EQ(to_terminal.error, ETIMEDOUT);
        EXPECT_LT(to_terminal.bytes, text.size());
        EXPECT_EQ(::fcntl(terminal.writer, F_GETFL), flags);
    }
}

}  // namespace
}  // namespace tavro
