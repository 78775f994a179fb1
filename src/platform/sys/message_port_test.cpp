// The message port served from this thread's run loop, with peers on plain sockets and a manual
// clock, so that the order in which connections are served and their deadlines are exact.

#include "sys/message_port.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "posix/injectable_clock.h"
#include "log/log.h"
#include "posix/run_loop.h"
#include "testing/common/child_process.h"
#include "testing/host/temp_dir.h"
#include "testing/log/capture.h"

namespace tavro::sys::message_port {
namespace {

namespace fs = std::filesystem;

// A client of the port on a plain socket: writes bytes as they are and collects, without
// waiting, the replies that have come.
class Peer {
public:
    explicit Peer(const fs::path& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        // The listening socket's backlog takes the connection before the port accepts it.
        EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << std::strerror(errno);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void end_writing() { ::shutdown(fd_, SHUT_WR); }
    // Bytes sent that the port has not read yet.
    int unread() const {
        int bytes = -1;
        EXPECT_EQ(::ioctl(fd_, SIOCOUTQ, &bytes), 0) << std::strerror(errno);
        return bytes;
    }
    // Bytes of replies received so far.
    std::size_t received() {
        collect();
        return received_;
    }

    const std::vector<std::string>& replies() {
        collect();
        return replies_;
    }
    // Reads at most so many bytes, as a slow reader does, and returns the replies had so far.
    std::size_t read_at_most(std::size_t bytes) {
        collect(bytes);
        return replies_.size();
    }
    // Waits at most that long for something to read (a reply, or the end).
    void wait_readable(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, timeout_ms);
    }
    // Whether the end of the connection was read, without reading more.
    bool end_read() const { return closed_; }
    bool closed() {
        collect();
        return closed_;
    }

private:
    void collect(std::size_t limit = SIZE_MAX) {
        char buffer[65536];
        while (!closed_ && limit > 0) {
            ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, limit), MSG_DONTWAIT);
            if (n > 0) {
                limit -= static_cast<std::size_t>(n);
                pending_.append(buffer, static_cast<std::size_t>(n));
                received_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                closed_ = true;
            }
        }
        while (pending_.size() >= 4) {
            auto b = reinterpret_cast<const unsigned char*>(pending_.data());
            const std::size_t length = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) |
                                       (std::size_t(b[2]) << 8) | std::size_t(b[3]);
            if (pending_.size() < 4 + length) break;
            replies_.push_back(pending_.substr(4, length));
            pending_.erase(0, 4 + length);
        }
    }

    int fd_ = -1;
    std::string pending_;
    std::vector<std::string> replies_;
    std::size_t received_ = 0;
    bool closed_ = false;
};

class MessagePortTest : public ::testing::Test {
protected:
    ~MessagePortTest() override {
        port_.reset();
        loop_->run_for(0);  // turns still posted find no port and leave the loop as it was
    }

    // Opens the port; its callback notes each payload and answers with it (or with
    // `reply_bytes` bytes when that is set).
    void open(PortOptions options = {}) {
        options.directory = dir_ / "port";
        auto port = LocalMessagePort::create(
            "org.example.port",
            [this](std::int32_t, std::string_view bytes) {
                handled_.emplace_back(bytes);
                return reply_bytes_ ? std::string(reply_bytes_, 'r') : std::string(bytes);
            },
            std::move(options));
        ASSERT_TRUE(port);
        port_ = std::move(*port);
    }

    fs::path socket() const { return port_->path(); }

    // Runs this thread's loop until the condition holds (or the guard against a hang passes). A
    // step of the manual clock waits for it: how much the loop does in a slice of real time
    // depends on the machine's load.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::seconds limit = tavro::testing::kWaitGuard) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop_->run_for(0.005);
        }
        return true;
    }
    // Lets the loop do whatever is due now; only for what must not happen, since a busy machine
    // may give the loop no turn in that slice.
    void pump() { loop_->run_for(0.02); }

    static std::string batch(std::string_view payload, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += frame_request(1, payload);
        return out;
    }

    posix::clock::ManualClock clock_;
    host::testing::TempDir dir_;
    std::shared_ptr<posix::RunLoop> loop_ = posix::RunLoop::current();
    std::unique_ptr<LocalMessagePort> port_;
    std::vector<std::string> handled_;  // payloads in the order the callback got them
    std::size_t reply_bytes_ = 0;
};

// A request that trickles in keeps its connection as long as bytes keep coming.
TEST_F(MessagePortTest, DeadlineCountsFromTheLastByteRead) {
    open();
    Peer peer(socket());
    const std::string request = frame_request(1, "slow");
    for (std::size_t at = 0; at + 3 < request.size(); at += 3) {
        peer.send(request.substr(at, 3));
        ASSERT_TRUE(pump_until([&] { return peer.unread() == 0; })) << "byte " << at;
        clock_.advance(4);
        pump();
        ASSERT_FALSE(peer.closed()) << "after byte " << at;
    }
    clock_.advance(1.5);
    EXPECT_TRUE(pump_until([&] { return peer.closed(); }));
    EXPECT_TRUE(handled_.empty());
}

// A pipelining client that sends a large batch and then reads the replies slowly gets them all.
TEST_F(MessagePortTest, DeadlineCountsFromTheLastByteWritten) {
    reply_bytes_ = 64 * 1024;
    open();
    Peer peer(socket());
    peer.send(batch("x", 64));
    // Each step of the clock follows bytes written since the last one.
    while (peer.replies().size() < 64 && !peer.closed()) {
        const std::size_t before = peer.received();
        ASSERT_TRUE(pump_until([&] { return peer.received() > before || peer.closed(); }));
        clock_.advance(4);
    }
    EXPECT_EQ(peer.replies().size(), 64u);
    EXPECT_FALSE(peer.closed());
}

// A pipelining client that reads its replies steadily but slowly keeps its connection, though the
// port can send nothing for longer than the deadline (the kernel lets it write again only once most
// of what it wrote is read): the peer's reading is movement too.
TEST_F(MessagePortTest, APeerReadingItsRepliesSlowlyIsMoving) {
    reply_bytes_ = 100;
    open();
    Peer peer(socket());
    constexpr std::size_t kRequests = 5000;  // 0.5 MB of replies, more than a socket holds
    peer.send(batch("x", kRequests));
    std::size_t received = 0;
    for (int second = 0; second < 1000 && received < kRequests && !peer.end_read(); ++second) {
        pump();
        received = peer.read_at_most(16 * 1024);  // 16 KB a second: 160 replies
        clock_.advance(1);
    }
    EXPECT_EQ(received, kRequests);
    EXPECT_FALSE(peer.closed());
}

// The loop, busy elsewhere past a connection's deadline, finds a request waiting in its socket:
// the connection waited on the port, not the port on it, and it is served.
TEST_F(MessagePortTest, ARequestWaitingForABusyPortIsNoIdleness) {
    open();
    Peer peer(socket());
    ASSERT_TRUE(pump_until([&] { return port_->connection_count() == 1; }));
    peer.send(frame_request(1, "late"));
    clock_.advance(6);  // before the loop's next pass
    EXPECT_TRUE(pump_until([&] { return !peer.replies().empty() || peer.closed(); }));
    EXPECT_EQ(peer.replies(), std::vector<std::string>{"late"});
    EXPECT_FALSE(peer.closed());
}

// At the limit, a newcomer of another process pushes out a connection the port owes nothing
// rather than one idle longer whose exchange is under way: the request made there is answered.
TEST_F(MessagePortTest, ANewcomerPushesOutAConnectionOwedNothingFirst) {
    PortOptions options;
    options.max_connections = 2;
    options.read_timeout = 600;
    open(std::move(options));
    const std::string request = frame_request(1, "held");
    const struct {
        const char* name;
        std::size_t reply_bytes;
        std::function<void(Peer&)> begin;  // leaves the exchange under way
        std::function<void(Peer&)> end;    // lets it finish
        std::size_t handled_before;        // requests handled while it is under way
        std::size_t replies;
    } cases[] = {
        // Replies beyond what the socket holds wait in the port for the peer to read.
        {"replies not all sent", 200 * 1024, [](Peer& p) { p.send(batch("x", 8)); }, [](Peer&) {},
         8, 8},
        {"a request half received", 0,
         [&](Peer& p) { p.send(request.substr(0, request.size() / 2)); },
         [&](Peer& p) { p.send(request.substr(request.size() / 2)); }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The connections of the case before are gone (in a child, that case went no further
        // than its own child's start).
        ASSERT_TRUE(pump_until([&] { return port_->connection_count() == 0; }));
        reply_bytes_ = c.reply_bytes;
        handled_.clear();
        Peer held(socket());
        c.begin(held);
        ASSERT_TRUE(pump_until([&] {
            return held.unread() == 0 && handled_.size() == c.handled_before &&
                   port_->connection_count() == 1;
        }));
        clock_.advance(10);
        Peer idle(socket());
        idle.send(frame_request(1, "idle"));
        ASSERT_TRUE(pump_until([&] { return idle.replies().size() == 1; }));
        clock_.advance(10);

        // The newcomer, another process, waits for its reply and ends with 0 once it has it.
        auto child = tavro::testing::start_child(
            c.name,
            [this] {
                Peer newcomer(std::getenv("TAVRO_TEST_PORT_SOCKET"));
                newcomer.send(frame_request(1, "new"));
                for (int i = 0; i < 600 && newcomer.replies().empty() && !newcomer.end_read(); ++i)
                    newcomer.wait_readable(100);
                const int status = newcomer.replies().size() == 1 ? 0 : 1;
                // The fixture this process made on its way here is never destroyed: its folder
                // goes now.
                std::error_code ignored;
                fs::remove_all(dir_.path(), ignored);
                ::_exit(status);
            },
            {"TAVRO_TEST_PORT_SOCKET=" + socket().string()});
        if (child.skipped) continue;
        ASSERT_GT(child.pid, 0);
        struct Reap {
            pid_t pid;
            int status = -1;
            bool ended() { return ::waitpid(pid, &status, WNOHANG) == pid && (pid = -1, true); }
            ~Reap() {
                if (pid <= 0) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } reap{child.pid};
        ASSERT_TRUE(pump_until([&] { return reap.ended(); }, tavro::testing::kHangGuard));
        EXPECT_TRUE(WIFEXITED(reap.status) && WEXITSTATUS(reap.status) == 0) << reap.status;

        EXPECT_TRUE(pump_until([&] { return idle.closed(); }));
        c.end(held);
        EXPECT_TRUE(
            pump_until([&] { return held.replies().size() == c.replies || held.closed(); }));
        EXPECT_EQ(held.replies().size(), c.replies);
        EXPECT_FALSE(held.closed());
    }
}

// A process that opens connections in a loop while it holds every one pushes out none of its own:
// its new ones are refused, however long the held ones have been idle. (A new connection of
// another process is served; the server's tests show that with the command-line client.) Nor
// does it flood the log: one line says how many were refused (and pushed out), at most once an
// interval.
TEST_F(MessagePortTest, NewConnectionsOfTheProcessHoldingEveryOneAreRefused) {
    log::testing::Capture capture;
    PortOptions options;
    options.max_connections = 2;
    options.read_timeout = 600;
    open(std::move(options));
    Peer a(socket());
    a.send(frame_request(1, "a1"));
    Peer b(socket());
    std::vector<std::unique_ptr<Peer>> crowd;
    for (int i = 0; i < 10; ++i) crowd.push_back(std::make_unique<Peer>(socket()));
    ASSERT_TRUE(pump_until([&] {
        return a.replies().size() == 1 &&
               std::all_of(crowd.begin(), crowd.end(), [](auto& p) { return p->closed(); });
    }));
    EXPECT_EQ(a.replies(), std::vector<std::string>{"a1"});
    EXPECT_FALSE(a.closed());
    EXPECT_FALSE(b.closed());

    auto crowding = [&] {
        std::vector<log::Record> out;
        for (auto& r : capture.events(log::Level::Warn)) {
            if (r.message.starts_with("IPC connections at their limit of 2: ")) out.push_back(r);
        }
        return out;
    };
    ASSERT_EQ(crowding().size(), 1u);  // at once, for the first
    EXPECT_EQ(crowding()[0].message,
              "IPC connections at their limit of 2: closed 0 idle the longest for new ones, "
              "refused 1 new ones");
    clock_.advance(10);
    EXPECT_TRUE(pump_until([&] { return crowding().size() == 2; }));
    EXPECT_EQ(crowding()[1].message,
              "IPC connections at their limit of 2: closed 0 idle the longest for new ones, "
              "refused 9 new ones");
    EXPECT_EQ(capture.events(log::Level::Warn).size(), 2u);

    Peer c(socket());
    c.send(frame_request(1, "c1"));
    EXPECT_TRUE(pump_until([&] { return c.closed(); }));
    EXPECT_TRUE(c.replies().empty());
    b.send(frame_request(1, "b1"));
    EXPECT_TRUE(pump_until([&] { return b.replies().size() == 1; }));
    EXPECT_FALSE(a.closed());
}

// Closed for the end of the process, the port removes its socket but keeps its name taken until
// it is gone, so that no second server starts before the first has made its last save.
TEST_F(MessagePortTest, ClosingForTheEndRemovesTheSocketAndHoldsTheName) {
    open();
    const fs::path path = socket();
    auto close = port_->closer();
    close();
    close();  // once is enough
    EXPECT_FALSE(fs::exists(path));
    auto another = [&] {
        PortOptions options;
        options.directory = dir_ / "port";
        return LocalMessagePort::create(
            "org.example.port", [](std::int32_t, std::string_view) { return std::string(); },
            std::move(options));
    };
    auto refused = another();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), LocalPortCreateError::AlreadyExists);
    port_.reset();
    close();  // the port is gone: nothing to do
    EXPECT_TRUE(another());
}

TEST_F(MessagePortTest, ABatchOnOneConnectionLetsTheOthersTakeTheirTurn) {
    open();
    Peer batcher(socket()), other(socket());
    batcher.send(batch("a", 100));
    other.send(frame_request(1, "b"));
    ASSERT_TRUE(pump_until([&] { return handled_.size() == 101; }));
    const auto other_at = std::find(handled_.begin(), handled_.end(), "b") - handled_.begin();
    EXPECT_LE(other_at, static_cast<std::ptrdiff_t>(PortOptions{}.requests_per_turn));
    EXPECT_TRUE(pump_until([&] { return batcher.replies().size() == 100; }));
    EXPECT_EQ(other.replies(), std::vector<std::string>{"b"});
}

// Requests that took effect get their replies, however the connection ends after them: a message
// over the limit, or the peer's end of writing. Twenty of them take more than one turn.
TEST_F(MessagePortTest, RepliesOwedAreSentBeforeTheConnectionCloses) {
    PortOptions options;
    options.max_message_bytes = 64;
    open(std::move(options));
    const struct {
        const char* name;
        std::function<void(Peer&)> end;
    } cases[] = {
        {"a message over the limit",
         [](Peer& p) { p.send(frame_request(1, std::string(65, ' '))); }},
        {"the end of writing", [](Peer& p) { p.end_writing(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handled_.clear();
        Peer peer(socket());
        peer.send(batch("x", 20));
        c.end(peer);
        EXPECT_TRUE(pump_until([&] { return peer.closed(); }));
        EXPECT_EQ(handled_.size(), 20u);
        EXPECT_EQ(peer.replies(), std::vector<std::string>(20, "x"));
    }
}

}  // namespace
}  // namespace tavro::sys::message_port
