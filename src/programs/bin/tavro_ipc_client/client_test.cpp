/*
 * Checks that `read_reply` tests the announced length before reading the body. The fake server
 * sends only a 4-byte header and hangs up. At exactly the limit the check passes, so the client
 * tries to read the body and hits end of stream. Above the limit the client refuses without
 * reading. One listener serves every case, each with a new connection.
 */
#include "bin/tavro_ipc_client/client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "testing/host/temp_dir.h"
#include "sys/message_port.h"
#include "testing/common/hang_guard.h"

namespace tavro::ipc_client {
namespace {

// A port that announces a reply of the given length, sends none of it and hangs up.
TEST(IpcClient, ReplyLongerThanThePortsLimitIsRefusedWithoutWaitingForIt) {
    constexpr std::uint32_t kLimit = sys::message_port::kMaxMessageBytes;
    const struct {
        std::uint32_t announced;
        const char* error;
    } cases[] = {
        {kLimit, "the server closed the connection"},
        {kLimit + 1, "the reply of 16777217 bytes exceeds the limit of 16777216"},
        {0xFFFFFFFF, "the reply of 4294967295 bytes exceeds the limit of 16777216"},
    };
    host::testing::TempDir dir;
    const auto path = dir / "port.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The last byte of `sun_path` stays zero from the `addr{}` initialisation, so the path is
    // always terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        auto client = Client::connect(path);
        ASSERT_TRUE(client);
        int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(server, 0);
        const unsigned char header[4] = {static_cast<unsigned char>(c.announced >> 24),
                                         static_cast<unsigned char>(c.announced >> 16),
                                         static_cast<unsigned char>(c.announced >> 8),
                                         static_cast<unsigned char>(c.announced)};
        ASSERT_EQ(::send(server, header, sizeof header, MSG_NOSIGNAL), 4);
        ::close(server);
        // The bounded wait turns a client that waits for the body into a failed test instead of a
        // hang.
        auto reply = client->read_reply(tavro::testing::kWaitGuardMs);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
    }
    ::close(listener);
}

}  // namespace
}  // namespace tavro::ipc_client
