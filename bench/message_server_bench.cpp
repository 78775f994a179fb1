// A ping's round trip through the message port's socket and the serving thread's run loop, as the
// command-line tool sees it: frame, send, the run loop's descriptor callback, reading the request,
// reversing the text, writing the reply, receiving it. Reports p50 and p99 per round trip.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "actor/server/message_server.h"
#include "bin/tavro_ipc_client/client.h"
#include "posix/run_loop.h"

namespace {

using namespace tavro;

// The server is created and run on its own thread, whose run loop comes from RunLoop::current();
// the promise hands that loop back so this thread can stop it at the end, and a null loop means
// creating the port failed.
void BM_PingRoundTrip(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern lives in a writable string;
    // the port's socket goes under this fresh directory, which is removed once the server thread
    // is joined.
    const std::filesystem::path dir = ::mkdtemp(pattern.data());
    auto [tx, rx] = actor::channel<actor::wm_controller::WmEvent>();
    auto [utx, urx] = actor::updater::request_channel();
    auto shared = std::make_shared<actor::updater::SharedUpdaterState>();
    std::promise<std::shared_ptr<posix::RunLoop>> started;
    std::thread server_thread([&, tx = std::move(tx), utx = std::move(utx)]() mutable {
        auto loop = posix::RunLoop::current();
        sys::message_port::PortOptions options;
        options.directory = dir / "port";
        auto server = actor::server::MessageServer::create(
            actor::server::kPortName, std::move(tx),
            actor::updater::UpdaterHandle(std::move(utx), shared), std::move(options));
        if (!server) {
            started.set_value(nullptr);
            return;
        }
        started.set_value(loop);
        loop->run();
        // The server is destroyed on its own thread, after run() has returned because of the
        // stop() below.
        server->reset();
    });
    auto loop = started.get_future().get();
    if (!loop) {
        server_thread.join();
        state.SkipWithError("could not create the port");
        return;
    }
    auto client = ipc_client::Client::connect(
        sys::message_port::socket_path(dir / "port", actor::server::kPortName));
    // SkipWithError does not leave the benchmark by itself; the check at the top of the loop ends
    // the iterations.
    if (!client) state.SkipWithError("could not connect");
    std::vector<double> micros;
    for (auto _ : state) {
        if (!client) break;
        const auto start = std::chrono::steady_clock::now();
        auto reply = client->request(0, "Ping(\"benchmark\")");
        const auto end = std::chrono::steady_clock::now();
        if (!reply) {
            state.SkipWithError("no reply");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        // With the 20000 samples, p50 is micros[10000] and p99 is micros[19800]; for a single
        // sample both indices are 0.
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    // Stopping the loop lets run() return on the server thread, which then releases the server;
    // only after the join is the port's directory removed.
    loop->stop();
    server_thread.join();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PingRoundTrip)->Iterations(20000);

}  // namespace
