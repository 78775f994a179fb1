// Sends requests to the server's message port and prints each reply on a line of its own (an
// empty line when the server sent no reply data).
//
//   tavro_ipc_client [--dir DIR] [--id N] [--hold] REQUEST...
//
// --dir names the port's directory (default: the server's), --id the message id (default 0).
// --hold connects and then waits, sending nothing, until standard input closes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actor/server/message_server.h"
#include "bin/tavro_ipc_client/client.h"
#include "sys/message_port.h"

int main(int argc, char** argv) {
    using namespace tavro;
    std::filesystem::path dir = sys::message_port::default_directory();
    std::int32_t id = 0;
    bool hold = false;
    std::vector<std::string> requests;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--id" && i + 1 < argc) {
            id = static_cast<std::int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--hold") {
            hold = true;
        } else {
            requests.push_back(arg);
        }
    }
    auto client =
        ipc_client::Client::connect(sys::message_port::socket_path(dir, actor::server::kPortName));
    if (!client) {
        fmt::print(stderr, "tavro_ipc_client: {}\n", client.error());
        return 1;
    }
    if (hold) {
        std::puts("connected");
        std::fflush(stdout);
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        return 0;
    }
    for (const auto& request : requests) {
        auto reply = client->request(id, request);
        if (!reply) {
            fmt::print(stderr, "tavro_ipc_client: {}\n", reply.error());
            return 1;
        }
        fmt::print("{}\n", *reply);
    }
    return 0;
}
