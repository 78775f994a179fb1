#pragma once

// A client of the local message port: connects to the socket, sends requests and reads replies
// with the port's framing. Used by the command-line client program, the tests and the benchmark.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavro::ipc_client {

class Client {
public:
    // Connects to the socket; the error says why not.
    static Result<Client, std::string> connect(const std::filesystem::path& socket);
    ~Client();
    Client(Client&& other) noexcept;
    Client& operator=(Client&&) = delete;

    // Sends one request and waits at most `timeout_ms` for its reply; an empty reply means the
    // server sent no reply data.
    Result<std::string, std::string> request(std::int32_t id, std::string_view payload,
                                             int timeout_ms = 10000);
    // Waits at most `timeout_ms` for the next reply. A reply announced longer than the port's
    // message limit is an error (the connection is then out of step and of no further use).
    Result<std::string, std::string> read_reply(int timeout_ms = 10000);
    // Sends raw bytes as they are (to test framing faults).
    Result<void, std::string> send_raw(std::string_view bytes);
    // Waits for the server to close the connection.
    bool wait_closed(int timeout_ms);

private:
    explicit Client(int fd) : fd_(fd) {}
    Result<void, std::string> read_exact(char* out, std::size_t n, int timeout_ms);
    int fd_ = -1;
};

}  // namespace tavro::ipc_client
