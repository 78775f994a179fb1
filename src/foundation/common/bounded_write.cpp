#include "common/bounded_write.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace tavro {

Written write_bounded(int fd, std::span<const std::string_view> pieces, const WriteBound& bound) {
    const std::size_t most = bound.by_page ? PIPE_BUF : std::numeric_limits<std::size_t>::max();
    std::array<iovec, 64> vec;
    std::size_t piece = 0, offset = 0;  // what is written next
    Written done;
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
        const auto written = bound.at < 0 ? ::writev(fd, vec.data(), static_cast<int>(n))
                                          : ::pwritev(fd, vec.data(), static_cast<int>(n),
                                                      bound.at + static_cast<off_t>(done.bytes));
        if (written < 0 && (errno == EINTR || (bound.by_page && errno == EAGAIN))) continue;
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
