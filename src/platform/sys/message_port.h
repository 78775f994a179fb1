#pragma once

// The local message port: a named endpoint on which other processes of the same user send a
// request and get one reply. It is a Unix-domain stream socket in a directory only the user can
// enter, served from the creating thread's run loop (one descriptor source), so the callback runs
// on that thread between its other work.
//
// Framing, per connection, several exchanges in order:
//   request: payload length (u32, big-endian), message id (i32, big-endian), payload
//   reply:   payload length (u32, big-endian), payload; length 0 means "no reply data"
//
// Safety: the directory is created 0700 and checked (a directory, not a link, the user's own, no
// group or other bits); the socket is 0600; every connection's peer user is checked; one instance
// per name through a lock file beside the socket (the kernel drops it when the holder dies, so a
// crashed server never blocks a restart); every descriptor is close-on-exec. No read blocks:
// a message has a size cap, a connection that waits on its peer while no byte moves for a while
// (the peer's reading of the replies counts) is closed, and the number of open connections is
// capped (a new client pushes out the one idle the longest of the process holding the most, one
// the port owes no reply first, unless that would be its own process: then the new client is
// refused).
// Fairness: one turn of a connection handles a bounded number of requests, then the other
// connections get theirs before it goes on with its backlog.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/result.h"

namespace tavro::sys::message_port {

// In declared order.
enum class LocalPortCreateError {
    Failed,         // the port could not be set up (directory, socket, bind ...)
    AlreadyExists,  // another live port of that name holds it, in this or another process
};
std::string_view name(LocalPortCreateError error);

// The callback gets the message id and the payload and returns the reply payload (empty: none).
using Callback = std::function<std::string(std::int32_t id, std::string_view bytes)>;

// The largest payload a message or a reply may have, unless a port is told otherwise.
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;

struct PortOptions {
    // Where the socket and its lock live; empty means default_directory().
    std::filesystem::path directory;
    std::size_t max_message_bytes = kMaxMessageBytes;
    // Seconds (host clock) a connection may wait on its peer without a byte read from it or
    // written to it; while a request of it waits for the port, it is not idle.
    double read_timeout = 5.0;
    // At this many open connections a new one closes the connection idle the longest of the
    // process holding the most, one the port owes nothing first.
    std::size_t max_connections = 16;
    // Requests one connection's turn handles before the other connections get theirs.
    std::size_t requests_per_turn = 16;
    // Whether a peer with this user id may talk to the port; empty means "the same effective
    // user as this process". Tests inject it to stand for another user.
    std::function<bool(uid_t)> peer_allowed;
};

// $XDG_RUNTIME_DIR/tavro when that variable is set, otherwise /tmp/tavro-<uid>.
std::filesystem::path default_directory();
// The socket of a port name inside a directory: "<dir>/<name>.sock".
std::filesystem::path socket_path(const std::filesystem::path& directory, std::string_view name);

// Frames a request as a client writes it.
std::string frame_request(std::int32_t id, std::string_view payload);

class LocalMessagePort {
public:
    // Creates the port on the current thread's run loop.
    static Result<std::unique_ptr<LocalMessagePort>, LocalPortCreateError> create(
        std::string_view name, Callback callback, PortOptions options = {});

    // Stops serving, closes every connection, removes the socket file and releases the lock.
    ~LocalMessagePort();
    LocalMessagePort(const LocalMessagePort&) = delete;
    LocalMessagePort& operator=(const LocalMessagePort&) = delete;

    // Stops serving, closes every connection and removes the socket file, when the port still
    // exists (later calls do nothing); the lock stays held until the process ends, so that no
    // second server starts meanwhile. For the end of the process, where the owner is never
    // destroyed. Run-loop thread only.
    std::function<void()> closer() const;

    const std::filesystem::path& path() const;
    // Open client connections right now (run-loop thread only).
    std::size_t connection_count() const;

    struct Impl;

private:
    explicit LocalMessagePort(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavro::sys::message_port

template <>
struct fmt::formatter<tavro::sys::message_port::LocalPortCreateError>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::sys::message_port::LocalPortCreateError e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::sys::message_port::name(e), ctx);
    }
};
