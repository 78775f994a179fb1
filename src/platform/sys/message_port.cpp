#include "sys/message_port.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "posix/injectable_clock.h"
#include "posix/run_loop.h"
#include "log/log.h"

namespace tavro::sys::message_port {
namespace {

constexpr std::string_view kLogTarget = "tavro::sys::message_port";
constexpr std::size_t kHeaderBytes = 8;
// A timer that stays valid after firing; its date is moved to the next connection deadline.
constexpr double kFarFuture = 1.0e18;
// Seconds between two lines about connections closed or refused at the limit: a client that
// opens connections in a loop makes one line per interval, with counts, not one per connection.
constexpr double kCrowdingReportSeconds = 10.0;

void put_u32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// What the peer has not read yet of what was sent to it, as the kernel counts it (whole buffers,
// with their overhead): it shrinks as the peer reads. -1 when it cannot be had.
int unread_by_peer(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// Whether bytes the peer sent wait in the socket for the port to read them.
bool unread_by_port(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCINQ, &queued) == 0 && queued > 0;
}

std::uint32_t get_u32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

// Creates the directory 0700 when missing, then checks what is there without following a link.
bool ensure_private_directory(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        TAVRO_ERROR("Could not create the message port directory {}: {}", dir.string(),
                    std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        TAVRO_ERROR("Could not inspect the message port directory {}: {}", dir.string(),
                    std::strerror(errno));
        return false;
    }
    const char* fault = nullptr;
    if (S_ISLNK(st.st_mode)) {
        fault = "it is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        fault = "it is not a directory";
    } else if (st.st_uid != ::geteuid()) {
        fault = "it belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        fault = "others have access to it";
    }
    if (fault) {
        TAVRO_ERROR("Refusing the message port directory {}: {}", dir.string(), fault);
        return false;
    }
    return true;
}

}  // namespace

std::string_view name(LocalPortCreateError error) {
    switch (error) {
    case LocalPortCreateError::Failed: return "Failed";
    case LocalPortCreateError::AlreadyExists: return "AlreadyExists";
    }
    return "Failed";
}

std::filesystem::path default_directory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "tavro";
    return std::filesystem::path(fmt::format("/tmp/tavro-{}", ::geteuid()));
}

std::filesystem::path socket_path(const std::filesystem::path& directory, std::string_view name) {
    return directory / fmt::format("{}.sock", name);
}

std::string frame_request(std::int32_t id, std::string_view payload) {
    std::string out;
    out.reserve(kHeaderBytes + payload.size());
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    put_u32(out, static_cast<std::uint32_t>(id));
    out.append(payload);
    return out;
}

struct Connection {
    int fd = -1;
    pid_t pid = 0;  // the peer process, when it connected
    int watch = 0;
    short watched = 0;  // the events the watch is for
    // When a byte last moved either way, the peer's reading of what was sent included; the
    // connection's deadline counts from here.
    double last_active = 0;
    int unread = 0;  // unread_by_peer when last looked at
    // The peer ended its side, or the port stopped reading it (a message over the limit): the
    // connection closes once its backlog is handled and the replies owed are sent.
    bool reading_done = false;
    bool turn_posted = false;  // a turn for the backlog waits on the run loop
    std::string in;
    std::string out;
};

struct LocalMessagePort::Impl : std::enable_shared_from_this<Impl> {
    std::shared_ptr<posix::RunLoop> loop;
    Callback callback;
    PortOptions options;
    std::filesystem::path path;
    int lock_fd = -1;
    int listen_fd = -1;
    int listen_watch = 0;
    std::shared_ptr<posix::Timer> timer;
    int next_id = 1;
    std::map<int, Connection> connections;
    // Connections closed for new ones and new ones refused at the limit, not yet reported, and
    // when the next report may be made.
    std::uint64_t pushed_out = 0;
    std::uint64_t refused = 0;
    double next_crowding_report = 0;

    ~Impl() {
        stop_serving();
        if (lock_fd >= 0) ::close(lock_fd);
    }

    // Everything but the lock, which a port closed for the end of the process holds until the
    // process is gone: no second server may start before this one's last save.
    void stop_serving() {
        for (auto& [id, c] : connections) {
            loop->unwatch_fd(c.watch);
            ::close(c.fd);
        }
        connections.clear();
        if (timer) timer->invalidate();
        if (listen_fd >= 0) {
            loop->unwatch_fd(listen_watch);
            ::close(listen_fd);
            listen_fd = -1;
            // Still holding the lock, so the file is ours to remove.
            ::unlink(path.c_str());
        }
    }

    // What a connection buffers of its peer's bytes before it handles some of them.
    std::size_t input_cap() const { return kHeaderBytes + options.max_message_bytes; }

    void watch(int id, Connection& c, short events) {
        if (c.watch && events == c.watched) return;
        if (c.watch) loop->unwatch_fd(c.watch);
        c.watched = events;
        std::weak_ptr<Impl> weak = weak_from_this();
        c.watch = loop->watch_fd(c.fd, events, [weak, id](short revents) {
            if (auto self = weak.lock()) self->serve(id, revents);
        });
    }

    void close_connection(int id) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        loop->unwatch_fd(it->second.watch);
        ::close(it->second.fd);
        connections.erase(it);
        reschedule();
    }

    // The timer goes off at the earliest deadline as it was when set; activity since then only
    // moves deadlines later, so a timer that finds nothing due simply looks again later.
    void reschedule() {
        double earliest = kFarFuture;
        for (const auto& [id, c] : connections)
            earliest = std::min(earliest, c.last_active + options.read_timeout);
        if (pushed_out + refused > 0) earliest = std::min(earliest, next_crowding_report);
        timer->set_next_fire_date(earliest);
    }

    // Whether the peer is reading what was sent to it: it read some since the last look and has
    // more to read. A client that pipelines its requests and reads the replies slowly leaves the
    // port nothing to send for a long while (the kernel lets a writer go on only once most of its
    // buffer is read), yet it is moving. One that has read everything may have done so long ago,
    // so it is idle.
    static bool peer_reading(Connection& c) {
        const int unread = unread_by_peer(c.fd);
        const bool reading = unread >= 0 && unread < c.unread && (unread > 0 || !c.out.empty());
        c.unread = unread;
        return reading;
    }

    // Whether the next move is the port's: a whole request waits for its turn, or bytes the peer
    // sent wait to be read. The loop may have been busy elsewhere past the connection's deadline,
    // and the timer comes before the descriptors and the turns in the loop's pass: such a
    // connection was not idle, the port was.
    bool port_behind(const Connection& c) const {
        return request_waiting(c) || (!c.reading_done && unread_by_port(c.fd));
    }

    // Whether the port still owes the peer something: a request begun or whole and not answered
    // (read, or still in the socket), or a reply not all sent.
    bool owes(const Connection& c) const {
        return !c.in.empty() || !c.out.empty() || (!c.reading_done && unread_by_port(c.fd));
    }

    void on_timer() {
        const double now = posix::clock::absolute_now();
        std::vector<int> expired;
        for (auto& [id, c] : connections) {
            if (c.last_active + options.read_timeout > now) continue;
            if (port_behind(c) || peer_reading(c)) {
                c.last_active = now;
            } else {
                expired.push_back(id);
            }
        }
        for (int id : expired) {
            TAVRO_WARN("Closing an IPC connection on which nothing moved in {} s",
                       options.read_timeout);
            close_connection(id);
        }
        report_crowding(now);
        reschedule();
    }

    void report_crowding(double now) {
        if (pushed_out + refused == 0 || now < next_crowding_report) return;
        TAVRO_WARN(log::Fields{log::field("closed", pushed_out), log::field("refused", refused)},
                   "IPC connections at their limit of {}: closed {} idle the longest for new "
                   "ones, refused {} new ones",
                   options.max_connections, pushed_out, refused);
        pushed_out = 0;
        refused = 0;
        next_crowding_report = now + kCrowdingReportSeconds;
    }

    // Makes room for a new connection of process `pid`: the process holding the most connections
    // gives way with its one idle the longest, so that a client opening connections in a loop
    // pushes out only its own, never the command-line call that came between. One that the port
    // owes nothing goes before one whose request or reply is under way, however long that one has
    // been idle: closing it would drop a request made or a reply owed. The newcomer counts for its
    // own process and wins a tie; when that process would hold the most, it is refused.
    bool make_room(pid_t pid) {
        if (connections.size() < options.max_connections) return true;
        std::map<pid_t, std::size_t> held;
        for (const auto& [id, c] : connections) ++held[c.pid];
        std::size_t most = 0;
        for (const auto& [p, n] : held) {
            if (p != pid) most = std::max(most, n);
        }
        if (most <= held[pid]) {
            ++refused;
            return false;
        }
        int idle = -1;
        bool idle_owes = false;
        for (const auto& [id, c] : connections) {
            if (c.pid == pid || held[c.pid] != most) continue;
            const bool owed = owes(c);
            if (idle < 0 || (idle_owes && !owed) ||
                (owed == idle_owes && c.last_active < connections.at(idle).last_active)) {
                idle = id;
                idle_owes = owed;
            }
        }
        ++pushed_out;
        close_connection(idle);
        return true;
    }

    void on_accept() {
        while (true) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    TAVRO_WARN("Could not accept an IPC connection: {}", std::strerror(errno));
                }
                return;
            }
            struct ucred cred {};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                TAVRO_WARN("Refused an IPC connection whose peer is unknown: {}",
                           std::strerror(errno));
                ::close(fd);
                continue;
            }
            const bool allowed =
                options.peer_allowed ? options.peer_allowed(cred.uid) : cred.uid == ::geteuid();
            if (!allowed) {
                TAVRO_WARN(log::Fields{log::field("uid", cred.uid), log::field("pid", cred.pid)},
                           "Refused an IPC connection from another user");
                ::close(fd);
                continue;
            }
            if (options.max_connections == 0) {
                TAVRO_WARN("Refused an IPC connection: no connections are allowed");
                ::close(fd);
                continue;
            }
            const double now = posix::clock::absolute_now();
            const bool room = make_room(cred.pid);
            report_crowding(now);
            if (!room) {
                ::close(fd);
                reschedule();
                continue;
            }
            const int id = next_id++;
            Connection& c = connections[id];
            c.fd = fd;
            c.pid = cred.pid;
            c.last_active = now;
            watch(id, c, posix::kFdReadable);
            reschedule();
        }
    }

    // One turn of a connection: reads what has come (when the descriptor said so), handles a
    // bounded number of whole requests, and sends what it can of the replies.
    void serve(int id, short revents) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        Connection& c = it->second;
        if (revents & ~posix::kFdWritable) receive(c);
        handle_requests(c);
        if (!flush(c) || (c.reading_done && !request_waiting(c) && c.out.empty())) {
            close_connection(id);
            return;
        }
        if (request_waiting(c)) post_turn(id, c);
        short events = c.out.empty() ? 0 : posix::kFdWritable;
        if (!c.reading_done && c.in.size() < input_cap()) events |= posix::kFdReadable;
        watch(id, c, events);
    }

    // Reads until the peer has nothing more to give now, up to the input cap.
    void receive(Connection& c) {
        if (c.reading_done) return;
        char buffer[65536];
        while (c.in.size() < input_cap()) {
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                c.in.append(buffer, static_cast<std::size_t>(n));
                c.last_active = posix::clock::absolute_now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            c.reading_done = true;  // orderly end, or an error that ends the connection anyway
            return;
        }
    }

    // Whether the buffered bytes start with something to handle: a whole request, or the header
    // of one over the limit.
    bool request_waiting(const Connection& c) const {
        if (c.in.size() < kHeaderBytes) return false;
        const std::uint32_t length = get_u32(c.in.data());
        return length > options.max_message_bytes || c.in.size() >= kHeaderBytes + length;
    }

    // Whole requests, answered in order, at most a turn's worth.
    void handle_requests(Connection& c) {
        std::size_t used = 0;
        for (std::size_t handled = 0; handled < options.requests_per_turn; ++handled) {
            if (c.in.size() - used < kHeaderBytes) break;
            const std::uint32_t length = get_u32(c.in.data() + used);
            if (length > options.max_message_bytes) {
                TAVRO_WARN(
                    "Closing an IPC connection whose message of {} bytes exceeds the limit of {}",
                    length, options.max_message_bytes);
                // The requests before it took effect: their replies go out before the close.
                c.reading_done = true;
                c.in.clear();
                return;
            }
            if (c.in.size() - used < kHeaderBytes + length) break;
            const auto message_id = static_cast<std::int32_t>(get_u32(c.in.data() + used + 4));
            std::string reply =
                callback(message_id, std::string_view(c.in).substr(used + kHeaderBytes, length));
            put_u32(c.out, static_cast<std::uint32_t>(reply.size()));
            c.out += reply;
            used += kHeaderBytes + length;
        }
        c.in.erase(0, used);
    }

    // Requests already read wait for the connection's next turn, after the other connections',
    // so that one client's batch does not hold up everyone else.
    void post_turn(int id, Connection& c) {
        if (c.turn_posted) return;
        c.turn_posted = true;
        std::weak_ptr<Impl> weak = weak_from_this();
        loop->post([weak, id] {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->connections.find(id);
            if (it == self->connections.end()) return;
            it->second.turn_posted = false;
            self->serve(id, 0);
        });
    }

    // Writes what the connection can take now; false when the connection is broken or the peer
    // lets replies pile up.
    bool flush(Connection& c) {
        bool sent = false;
        while (!c.out.empty()) {
            ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.out.erase(0, static_cast<std::size_t>(n));
                sent = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return false;
        }
        if (sent) {
            c.last_active = posix::clock::absolute_now();
            c.unread = unread_by_peer(c.fd);
        }
        if (c.out.size() > 2 * input_cap()) {
            TAVRO_WARN("Closing an IPC connection that does not read its replies");
            return false;
        }
        return true;
    }
};

Result<std::unique_ptr<LocalMessagePort>, LocalPortCreateError> LocalMessagePort::create(
    std::string_view name, Callback callback, PortOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->loop = posix::RunLoop::current();
    impl->callback = std::move(callback);
    if (options.directory.empty()) options.directory = default_directory();
    impl->options = std::move(options);
    const auto& dir = impl->options.directory;
    impl->path = socket_path(dir, name);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& path = impl->path.native();
    if (path.size() >= sizeof addr.sun_path) {
        TAVRO_ERROR("The message port path {} is too long", path);
        return unexpected(LocalPortCreateError::Failed);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (!ensure_private_directory(dir)) return unexpected(LocalPortCreateError::Failed);

    const auto lock_path = dir / fmt::format("{}.lock", name);
    impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (impl->lock_fd < 0) {
        TAVRO_ERROR("Could not open the message port lock {}: {}", lock_path.string(),
                    std::strerror(errno));
        return unexpected(LocalPortCreateError::Failed);
    }
    if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return unexpected(LocalPortCreateError::AlreadyExists);
        TAVRO_ERROR("Could not lock the message port {}: {}", lock_path.string(),
                    std::strerror(errno));
        return unexpected(LocalPortCreateError::Failed);
    }
    // Holding the lock: a socket file still there was left by a server that died.
    ::unlink(path.c_str());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        TAVRO_ERROR("Could not create the message port socket: {}", std::strerror(errno));
        return unexpected(LocalPortCreateError::Failed);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        TAVRO_ERROR("Could not bind the message port {}: {}", path, std::strerror(errno));
        ::close(fd);
        return unexpected(LocalPortCreateError::Failed);
    }
    impl->listen_fd = fd;  // from here on the destructor removes the socket file
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        TAVRO_ERROR("Could not set up the message port {}: {}", path, std::strerror(errno));
        return unexpected(LocalPortCreateError::Failed);
    }

    std::weak_ptr<Impl> weak = impl;
    impl->timer = std::make_shared<posix::Timer>(kFarFuture, kFarFuture, [weak] {
        if (auto self = weak.lock()) self->on_timer();
    });
    impl->loop->add_timer(impl->timer);
    impl->listen_watch = impl->loop->watch_fd(fd, posix::kFdReadable, [weak](short) {
        if (auto self = weak.lock()) self->on_accept();
    });
    return std::unique_ptr<LocalMessagePort>(new LocalMessagePort(std::move(impl)));
}

LocalMessagePort::~LocalMessagePort() = default;

std::function<void()> LocalMessagePort::closer() const {
    return [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto impl = weak.lock()) impl->stop_serving();
    };
}

const std::filesystem::path& LocalMessagePort::path() const { return impl_->path; }

std::size_t LocalMessagePort::connection_count() const { return impl_->connections.size(); }

}  // namespace tavro::sys::message_port
