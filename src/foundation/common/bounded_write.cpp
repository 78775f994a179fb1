#include "common/bounded_write.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>

namespace tavro {
namespace {

// The output as a page's write reaches it: through a description of its own, non-blocking, so
// that a terminal with less than a page of room (its reader stopped) takes what fits and the
// write returns, and the flags others share with the descriptor stay as they are. A socket cannot
// be opened so: it is sent to without waiting instead. Where neither can be had (a
// pseudo-terminal's master side, a descriptor that cannot be opened again), the descriptor itself, whose page a pipe
// takes at once once poll finds room for it, and a terminal may hold.
class PageOutput {
public:
    explicit PageOutput(int fd) : fd_(fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        if (S_ISSOCK(st.st_mode)) {
            socket_ = true;
            return;
        }
        // A pseudo-terminal's master side, opened again, would be a new pseudo-terminal.
        if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2)) return;
        // "/proc/self/fd/<fd>", made by hand: nothing here may allocate.
        constexpr char kStem[] = "/proc/self/fd/";
        std::array<char, sizeof kStem + 12> path{};
        std::copy(kStem, kStem + sizeof kStem - 1, path.begin());
        std::array<char, 12> digits{};
        std::size_t n = 0;
        for (unsigned value = static_cast<unsigned>(fd); n == 0 || value > 0; value /= 10) {
            digits[n++] = static_cast<char>('0' + value % 10);
        }
        std::reverse_copy(digits.begin(), digits.begin() + n, path.begin() + sizeof kStem - 1);
        own_ = ::open(path.data(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    ~PageOutput() {
        if (own_ >= 0) ::close(own_);
    }
    PageOutput(const PageOutput&) = delete;
    PageOutput& operator=(const PageOutput&) = delete;

    ssize_t write(const iovec* vec, int n) const {
        if (!socket_) return ::writev(own_ >= 0 ? own_ : fd_, vec, n);
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(vec);
        message.msg_iovlen = static_cast<std::size_t>(n);
        return ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

private:
    int fd_;
    int own_ = -1;
    bool socket_ = false;
};

}  // namespace

Written write_bounded(int fd, std::span<const std::string_view> pieces, const WriteBound& bound) {
    const std::size_t most = bound.by_page ? PIPE_BUF : std::numeric_limits<std::size_t>::max();
    std::array<iovec, 64> vec;
    std::size_t piece = 0, offset = 0;  // what is written next
    Written done;
    bool full = false;  // the last write found no room, though poll said there was some
    std::optional<PageOutput> page_output;
    if (bound.by_page) page_output.emplace(fd);
    while (true) {
        std::size_t n = 0, bytes = 0;
        for (std::size_t p = piece, o = offset; p < pieces.size() && n < vec.size() && bytes < most;
             ++p, o = 0) {
            const std::size_t take = std::min(pieces[p].size() - o, most - bytes);
            if (take > 0) vec[n++] = iovec{const_cast<char*>(pieces[p].data() + o), take};
            bytes += take;
            if (o + take < pieces[p].size()) break;
        }
        if (bytes == 0) return done;  // what is left is empty
        if (bound.by_page) {
            // A terminal says it has room while it has any, however little: after a write that
            // found it taken, a moment passes before the next look.
            if (full) ::poll(nullptr, 0, 1);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                bound.until - std::chrono::steady_clock::now());
            pollfd out{fd, POLLOUT, 0};
            const int ready =
                left.count() > 0 ? ::poll(&out, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return {done.bytes, errno};
            if (ready == 0) return {done.bytes, ETIMEDOUT};
            if ((out.revents & POLLOUT) == 0) return {done.bytes, EPIPE};  // an error or hang-up
        }
        const auto written = bound.by_page ? page_output->write(vec.data(), static_cast<int>(n))
                             : bound.at < 0
                                 ? ::writev(fd, vec.data(), static_cast<int>(n))
                                 : ::pwritev(fd, vec.data(), static_cast<int>(n),
                                             bound.at + static_cast<off_t>(done.bytes));
        full = bound.by_page && written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (full || (written < 0 && errno == EINTR)) continue;
        if (written < 0) return {done.bytes, errno};
        if (written == 0) return {done.bytes, EIO};
        done.bytes += static_cast<std::size_t>(written);
        // Pieces written whole are passed over; a piece written in part goes on where it stopped.
        auto left = static_cast<std::size_t>(written);
        while (piece < pieces.size() && left >= pieces[piece].size() - offset) {
            left -= pieces[piece].size() - offset;
            ++piece;
            offset = 0;
        }
        offset += left;
    }
}

bool is_regular_file(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

Written write_within(int fd, std::string_view text, std::chrono::steady_clock::time_point until) {
    return write_bounded(fd, std::span(&text, 1), WriteBound{!is_regular_file(fd), until});
}

}  // namespace tavro
