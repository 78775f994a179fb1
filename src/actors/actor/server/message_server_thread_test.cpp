// The message server on a real socket, served from a run loop on its own thread, asked by the
// client program in another process.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "actor/server/message_server.h"
#include "bin/tavro_ipc_client/client.h"
#include "posix/injectable_clock.h"
#include "posix/process.h"
#include "posix/run_loop.h"
#include "log/log.h"
#include "testing/common/child_process.h"
#include "testing/common/hang_guard.h"
#include "testing/log/capture.h"

namespace tavro::actor::server {
namespace {

namespace fs = std::filesystem;
using sys::message_port::LocalPortCreateError;
using sys::message_port::PortOptions;

struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tavro-ipc-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A thread whose run loop serves one message server.
class ServerThread {
public:
    explicit ServerThread(PortOptions options) {
        auto [tx, rx] = channel<wm_controller::WmEvent>();
        controller_rx.emplace(std::move(rx));
        auto [utx, urx] = updater::request_channel();
        updater_rx.emplace(std::move(urx));
        shared = std::make_shared<updater::SharedUpdaterState>();
        std::promise<Result<void, LocalPortCreateError>> started;
        auto result = started.get_future();
        thread_ = std::thread(
            [&, tx = std::move(tx), utx = std::move(utx), options = std::move(options)]() mutable {
                loop_ = posix::RunLoop::current();
                auto server = MessageServer::create(kPortName, std::move(tx),
                                                    updater::UpdaterHandle(std::move(utx), shared),
                                                    std::move(options));
                if (!server) {
                    started.set_value(unexpected(server.error()));
                    return;
                }
                started.set_value({});
                loop_->run();
                server->reset();
            });
        created = result.get();
    }
    ~ServerThread() {
        if (created) loop_->stop();
        thread_.join();
    }

    Result<void, LocalPortCreateError> created;
    std::optional<Receiver<wm_controller::WmEvent>> controller_rx;
    std::optional<updater::RequestReceiver> updater_rx;
    std::shared_ptr<updater::SharedUpdaterState> shared;

private:
    std::shared_ptr<posix::RunLoop> loop_;
    std::thread thread_;
};

struct Output {
    int status = -1;
    std::string out;
};

// Runs the client program and collects its standard output.
Output run_client(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = std::move(prefix);
    argv.push_back(TAVRO_IPC_CLIENT_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t pid =
        tavro::testing::spawn(argv, tavro::testing::environment_with({}), pipe_fds[1]);
    ::close(pipe_fds[1]);
    Output result;
    if (pid > 0) {
        const int status = tavro::testing::wait_reading(pid, pipe_fds[0], result.out);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipe_fds[0]);
    return result;
}

class MessageServerSocketTest : public ::testing::Test {
protected:
    PortOptions options() const {
        PortOptions o;
        o.directory = dir.path / "port";
        return o;
    }
    fs::path socket() const { return sys::message_port::socket_path(dir.path / "port", kPortName); }

    TempDir dir;
};

TEST_F(MessageServerSocketTest, ClientInAnotherProcessGetsTheExactReplies) {
    ServerThread server(options());
    ASSERT_TRUE(server.created);
    server.shared->update(
        [](updater::UpdaterState& s) { s.disabled = "not running from an app bundle"; });
    auto result = run_client({"--dir", (dir.path / "port").string(), "Ping(\"héllo\")",
                              "Hello(client_version:\"9\",protocol:7)", "SetEnabled(false)",
                              "UpdateStatus", "CheckForUpdate", "InstallUpdate", "Service(Install)",
                              "Service(Uninstall)", "not a request", "Ping(\"after\")"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        result.out,
        "Pong(\"olléh\")\n"
        "Hello(server_version:\"0.2.18\",protocol:1)\n"
        "Success\n"
        "UpdateStatus((disabled:Some(\"not running from an app bundle\"),checks:0,available:None,"
        "installing:false,error:None))\n"
        "Error(\"Updates are disabled: not running from an app bundle\")\n"
        "Error(\"Updates are disabled: not running from an app bundle\")\n"
        "Success\n"
        "Success\n"
        "\n"
        "Pong(\"retfa\")\n");
    auto event = server.controller_rx->try_recv();
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->message.get<wm_controller::WmEvent::Command>());
}

TEST_F(MessageServerSocketTest, PortIsPrivateToTheUser) {
    ServerThread server(options());
    ASSERT_TRUE(server.created);
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path / "port").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(MessageServerSocketTest, UnsafeDirectoryIsRefused) {
    fs::create_directory(dir.path / "open");
    ::chmod((dir.path / "open").c_str(), 0755);
    fs::create_directory(dir.path / "target", dir.path);
    ::chmod((dir.path / "target").c_str(), 0700);
    fs::create_directory_symlink(dir.path / "target", dir.path / "link");
    std::ofstream(dir.path / "file") << "x";
    for (const char* name : {"open", "link", "file"}) {
        PortOptions o;
        o.directory = dir.path / name;
        ServerThread server(std::move(o));
        ASSERT_FALSE(server.created) << name;
        EXPECT_EQ(server.created.error(), LocalPortCreateError::Failed) << name;
    }
    EXPECT_FALSE(fs::exists(dir.path / "target" / "org.rozuvuv.server.sock"));
}

TEST_F(MessageServerSocketTest, SecondServerIsRefusedAndTheFirstKeepsServing) {
    ServerThread first(options());
    ASSERT_TRUE(first.created);
    {
        ServerThread second(options());
        ASSERT_FALSE(second.created);
        EXPECT_EQ(second.created.error(), LocalPortCreateError::AlreadyExists);
    }
    auto client = ipc_client::Client::connect(socket());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->request(1, "Ping(\"ok\")").value(), "Pong(\"ko\")");
}

TEST_F(MessageServerSocketTest, KilledServerDoesNotBlockARestart) {
    // The child serves this process's port folder, named in a variable, until it is killed.
    auto child = tavro::testing::start_child(
        "server",
        [&] {
            fs::remove_all(dir.path);  // the child's own, unused
            PortOptions o;
            o.directory = std::getenv("TAVRO_TEST_PORT_DIR");
            auto port = sys::message_port::LocalMessagePort::create(
                kPortName, [](std::int32_t, std::string_view) { return std::string(); }, o);
            if (!port) ::_exit(1);
            ::pause();
        },
        {"TAVRO_TEST_PORT_DIR=" + options().directory.string()});
    if (child.skipped) return;
    ASSERT_GE(child.pid, 0);
    // Up once a client gets in (the child is this test program started again).
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kHangGuard;
    bool up = false, ended = false;
    while (!(up = ipc_client::Client::connect(socket()).has_value()) &&
           std::chrono::steady_clock::now() < deadline &&
           !(ended = ::waitpid(child.pid, nullptr, WNOHANG) != 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Ended, it is reaped already: its id may be another process's.
    if (!up && !ended) ::kill(child.pid, SIGKILL);
    ASSERT_TRUE(up);
    const pid_t child_pid = child.pid;
    {
        ServerThread refused(options());
        ASSERT_FALSE(refused.created);
        EXPECT_EQ(refused.created.error(), LocalPortCreateError::AlreadyExists);
    }
    ::kill(child_pid, SIGKILL);
    ::waitpid(child_pid, nullptr, 0);
    ASSERT_TRUE(fs::exists(socket()));  // left behind by the killed server

    ServerThread restarted(options());
    ASSERT_TRUE(restarted.created);
    auto client = ipc_client::Client::connect(socket());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->request(1, "Ping(\"up\")").value(), "Pong(\"pu\")");
}

TEST_F(MessageServerSocketTest, IdleClientDoesNotDelayAnotherClientsPing) {
    auto o = options();
    o.read_timeout = 600;  // the idle clients are not timed out during the test
    ServerThread server(std::move(o));
    ASSERT_TRUE(server.created);
    auto idle = ipc_client::Client::connect(socket());
    ASSERT_TRUE(idle);
    auto half = ipc_client::Client::connect(socket());
    ASSERT_TRUE(half);
    ASSERT_TRUE(half->send_raw(sys::message_port::frame_request(1, "Ping(\"x\")").substr(0, 6)));
    // Timed from the request alone: starting the command-line tool can take seconds on a loaded
    // machine, and it gives up on its own after ten.
    auto quick = ipc_client::Client::connect(socket());
    ASSERT_TRUE(quick);
    // Held up by the idle clients it would wait for their time-out, ten minutes: it gives up
    // long before.
    auto reply = quick->request(2, "Ping(\"fast\")", tavro::testing::kWaitGuardMs);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "Pong(\"tsaf\")");
    auto result = run_client({"--dir", (dir.path / "port").string(), "Ping(\"quick\")"});
    EXPECT_EQ(result.out, "Pong(\"kciuq\")\n");
    // The idle client is still served when it finally asks.
    EXPECT_EQ(idle->request(1, "Ping(\"z\")").value(), "Pong(\"z\")");
}

TEST_F(MessageServerSocketTest, PeerOfAnotherUserIsRefusedWithAWarn) {
    log::testing::Capture capture;
    auto o = options();
    o.peer_allowed = [](uid_t) { return false; };  // stands for a peer of another user
    ServerThread server(std::move(o));
    ASSERT_TRUE(server.created);
    auto client = ipc_client::Client::connect(socket());
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->request(1, "SetEnabled(false)", 5000));
    EXPECT_TRUE(capture.contains(log::Level::Warn, "Refused an IPC connection from another user"));
    EXPECT_FALSE(server.controller_rx->try_recv());
}

TEST_F(MessageServerSocketTest, ClientRunningAsAnotherUserCannotReachThePort) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv";
    ServerThread server(options());
    ASSERT_TRUE(server.created);
    auto result =
        run_client({"--dir", (dir.path / "port").string(), "SetEnabled(false)"},
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(server.controller_rx->try_recv());
}

TEST_F(MessageServerSocketTest, OversizedMessageClosesTheConnection) {
    auto o = options();
    o.max_message_bytes = 64;
    ServerThread server(std::move(o));
    ASSERT_TRUE(server.created);
    auto client = ipc_client::Client::connect(socket());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->request(1, "Ping(\"" + std::string(50, 'a') + "\")").value().size(), 58u);
    ASSERT_TRUE(
        client->send_raw(sys::message_port::frame_request(1, std::string(65, ' ')).substr(0, 8)));
    EXPECT_TRUE(client->wait_closed(tavro::testing::kWaitGuardMs));
}

TEST_F(MessageServerSocketTest, ConnectionBeyondTheLimitPushesOutTheOneIdleTheLongest) {
    posix::clock::ManualClock clock;
    auto o = options();
    o.max_connections = 2;
    // Not timed out while the command-line tool starts, which can take seconds on a loaded machine.
    o.read_timeout = 600;
    ServerThread server(std::move(o));
    ASSERT_TRUE(server.created);
    auto a = ipc_client::Client::connect(socket());
    ASSERT_TRUE(a);
    auto b = ipc_client::Client::connect(socket());
    ASSERT_TRUE(b);
    EXPECT_EQ(a->request(1, "Ping(\"a\")").value(), "Pong(\"a\")");
    clock.advance(1);
    EXPECT_EQ(b->request(1, "Ping(\"b\")").value(), "Pong(\"b\")");
    // The command-line client is served; a, idle the longest of this process's, gives way.
    auto result = run_client({"--dir", (dir.path / "port").string(), "Ping(\"c\")"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Pong(\"c\")\n");
    EXPECT_TRUE(a->wait_closed(tavro::testing::kWaitGuardMs));
    auto again = b->request(1, "Ping(\"b\")");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "Pong(\"b\")");
}

// This process holds every connection and opens more in a loop, pinging on each, so that none
// of them is ever idle (the clock stands still): the command-line calls are served all the same,
// and the connections the loop holds go on being answered.
TEST_F(MessageServerSocketTest, ALoopHoldingEveryConnectionLocksOutNoCommandLineCall) {
    posix::clock::ManualClock clock;
    auto o = options();
    o.max_connections = 4;
    o.read_timeout = 600;
    ServerThread server(std::move(o));
    ASSERT_TRUE(server.created);

    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::size_t held_count = 0, refused = 0, answered = 0;
    std::thread loop([&] {
        std::list<ipc_client::Client> held;
        auto next = held.end();
        auto ping = [](ipc_client::Client& c) {
            return c.request(1, "Ping(\"ab\")", tavro::testing::kWaitGuardMs).value_or("") ==
                   "Pong(\"ba\")";
        };
        while (true) {
            auto client = ipc_client::Client::connect(socket());
            ASSERT_TRUE(client) << client.error();
            const bool in = ping(*client);
            if (in) held.push_back(std::move(*client));
            // The held ones in turn, so that every one keeps moving; one the server closed goes.
            if (next == held.end()) next = held.begin();
            const bool moved = next != held.end() && ping(*next);
            if (next != held.end()) next = moved ? std::next(next) : held.erase(next);
            std::lock_guard lock(mutex);
            held_count = held.size();
            refused += in ? 0 : 1;
            answered += moved ? 1 : 0;
            changed.notify_all();
            if (stop) return;
        }
    });
    auto wait_for = [&](auto condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, tavro::testing::kWaitGuard, condition);
    };
    // Full, and the loop's new connections are turned away.
    EXPECT_TRUE(wait_for([&] { return held_count == 4 && refused >= 3; }));

    for (int i = 0; i < 5; ++i) {
        auto result = run_client({"--dir", (dir.path / "port").string(), "Ping(\"cli\")"});
        EXPECT_EQ(result.status, 0) << "call " << i;
        EXPECT_EQ(result.out, "Pong(\"ilc\")\n") << "call " << i;
    }
    std::size_t answered_before = 0;
    {
        std::lock_guard lock(mutex);
        answered_before = answered;
    }
    EXPECT_TRUE(wait_for([&] { return answered >= answered_before + 8; }));
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    loop.join();
}

TEST_F(MessageServerSocketTest, ConnectionWithoutAWholeMessageInTimeIsClosed) {
    posix::clock::ManualClock clock;
    auto o = options();
    o.read_timeout = 5;
    ServerThread server(std::move(o));
    ASSERT_TRUE(server.created);
    auto client = ipc_client::Client::connect(socket());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_raw(sys::message_port::frame_request(1, "Ping(\"x\")").substr(0, 3)));
    EXPECT_FALSE(client->wait_closed(100));
    // The timeout counts from the server thread's read of the bytes, which a loaded machine may
    // make late: past it again until the connection is closed.
    const auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        clock.advance(6);
        closed = client->wait_closed(100);
    }
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace tavro::actor::server
