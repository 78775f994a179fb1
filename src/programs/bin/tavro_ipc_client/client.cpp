/*
 * Wraps one connected Unix stream socket, owned through `fd_`. `request` frames the payload with
 * `message_port::frame_request` and sends it whole with `send_raw`. `read_reply` then reads a
 * 4-byte big-endian length and that many body bytes through `read_exact`, which polls before each
 * chunk. The move constructor leaves -1 behind, so only one object ever closes the descriptor.
 */
#include "bin/tavro_ipc_client/client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "sys/message_port.h"

namespace tavro::ipc_client {

Result<Client, std::string> Client::connect(const std::filesystem::path& socket) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The `>=` keeps one byte free for the terminating NUL, which the memcpy below copies as the
    // `+ 1`.
    if (socket.native().size() >= sizeof addr.sun_path)
        return unexpected(std::string("socket path too long"));
    std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(fmt::format("socket: {}", std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The message is formatted before `close`, so errno still holds the error from `connect`.
        std::string error =
            fmt::format("could not connect to {}: {}", socket.string(), std::strerror(errno));
        ::close(fd);
        return unexpected(std::move(error));
    }
    return Client(fd);
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

Client::Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Result<void, std::string> Client::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes writing to a closed peer return an error (EPIPE) instead of raising
        // SIGPIPE. The loop covers partial sends, and a zero-byte send counts as failure.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return unexpected(fmt::format("send: {}", std::strerror(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void, std::string> Client::read_exact(char* out, std::size_t n, int timeout_ms) {
    while (n > 0) {
        pollfd p{fd_, POLLIN, 0};
        // The timeout applies to each poll, not to the whole read, so a reply arriving in pieces
        // can take longer than `timeout_ms`. A poll error other than EINTR is also reported as a
        // timeout.
        int ready = ::poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return unexpected(std::string("timed out waiting for the reply"));
        ssize_t got = ::recv(fd_, out, n, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means end of stream before `n` bytes arrived.
        if (got == 0) return unexpected(std::string("the server closed the connection"));
        if (got < 0) return unexpected(fmt::format("recv: {}", std::strerror(errno)));
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return {};
}

Result<std::string, std::string> Client::request(std::int32_t id, std::string_view payload,
                                                 int timeout_ms) {
    TAVRO_TRY(send_raw(sys::message_port::frame_request(id, payload)));
    return read_reply(timeout_ms);
}

Result<std::string, std::string> Client::read_reply(int timeout_ms) {
    unsigned char header[4];
    TAVRO_TRY(read_exact(reinterpret_cast<char*>(header), 4, timeout_ms));
    // Big-endian: the header bytes 00 00 01 00 give 256.
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) |
                                 (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // The length comes from the peer: nothing is allocated for more than the port would send.
    if (length > sys::message_port::kMaxMessageBytes) {
        return unexpected(fmt::format("the reply of {} bytes exceeds the limit of {}", length,
                                      sys::message_port::kMaxMessageBytes));
    }
    // A zero length gives an empty reply, and `read_exact` then returns at once.
    std::string reply(length, '\0');
    TAVRO_TRY(read_exact(reply.data(), length, timeout_ms));
    return reply;
}

bool Client::wait_closed(int timeout_ms) {
    char byte;
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // Received bytes are thrown away and the wait goes on. End of stream or a recv error
        // returns true; a timeout or poll error returns false.
        ssize_t got = ::recv(fd_, &byte, 1, 0);
        if (got <= 0) return true;
    }
}

}  // namespace tavro::ipc_client
