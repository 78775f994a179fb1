// Cross-thread latency of the reactor thread: an event pushed from another thread until the first
// frame request it causes is seen by a fake application thread. The reactor runs on its own thread
// with 50 windows of one application on one screen; each event is a screen report whose width
// alternates, so every window gets a new frame each time (animation off: the frames are set at
// once). Reports the 50th and 99th percentiles in microseconds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "actor/reactor/reactor_loop.h"
#include "testing/reactor/harness.h"
#include "testing/reactor/thread.h"

namespace {

using namespace tavro;
using namespace tavro::actor::reactor;
namespace rt = tavro::actor::reactor::testing;
using Clock = std::chrono::steady_clock;

constexpr int kWindows = 50;
constexpr int32_t kPid = 10;

// The application thread: takes requests as they come and stamps the first frame request of each
// layout pass.
struct FakeAppThread {
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> first_seen_ns{0};
    std::thread thread;

    explicit FakeAppThread(actor::Receiver<actor::app::Request> rx)
        : thread([this, rx = std::move(rx)]() mutable {
              while (true) {
                  std::optional<actor::Received<actor::app::Request>> out;
                  auto status = rx.try_recv(out);
                  if (status == actor::Receiver<actor::app::Request>::Status::Ended) return;
                  if (!out) continue;
                  if (!std::holds_alternative<actor::app::Request::SetWindowFrame>(
                          out->message.value))
                      continue;
                  uint64_t n = frames.load(std::memory_order_relaxed);
                  if (n % kWindows == 0) {
                      first_seen_ns.store(Clock::now().time_since_epoch().count(),
                                          std::memory_order_relaxed);
                  }
                  frames.store(n + 1, std::memory_order_release);
              }
          }) {}
};

void wait_frames(const FakeAppThread& app, uint64_t count) {
    while (app.frames.load(std::memory_order_acquire) < count) {
    }
}

void BM_EventToFrameRequestAcrossThreads(benchmark::State& state) {
    config::Config base;
    base.settings.animate = false;
    auto config = std::make_shared<const config::Config>(std::move(base));
    auto [bars_tx, bars_rx] = actor::channel<actor::group_bars::Event>();
    auto [events_tx, events_rx] = actor::channel<Event>();
    auto [app_tx, app_rx] = actor::channel<actor::app::Request>();
    actor::app::AppThreadHandle handle(std::move(app_tx));
    FakeAppThread app(std::move(app_rx));

    Reactor::spawn(rt::thread_inputs(config, std::move(bars_tx), std::move(events_rx), events_tx));

    std::vector<WindowServerInfo> infos;
    std::vector<std::pair<WindowId, WindowInfo>> windows;
    for (int i = 0; i < kWindows; ++i) {
        WindowId wid{kPid, static_cast<uint32_t>(100 + i)};
        CGRect frame = rt::rect(10.0 * i, 10, 300, 300);
        infos.push_back(rt::server_info(wid, frame));
        windows.emplace_back(wid, rt::window_info(frame, wid.idx));
    }
    events_tx.send(rt::one_screen_report(1600, 900, infos));
    events_tx.send(Event::ApplicationLaunched{
        kPid, AppInfo{std::string("com.example.app"), std::string("Example")}, handle, true,
        windows.front().first, std::move(windows)});
    // The first layout pass gives every window its frame.
    wait_frames(app, kWindows);

    std::vector<double> latencies;
    uint64_t expected = kWindows;
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        Event e = rt::one_screen_report(wide ? 1800 : 1600, 900, infos);
        auto sent = Clock::now();
        events_tx.send(std::move(e));
        wait_frames(app, expected + 1);
        auto seen = app.first_seen_ns.load(std::memory_order_relaxed);
        double us = static_cast<double>(seen - sent.time_since_epoch().count()) / 1000.0;
        latencies.push_back(us);
        state.SetIterationTime(us / 1e6);
        // The whole pass is out before the next event.
        expected += kWindows;
        wait_frames(app, expected);
    }

    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))];
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);

    // Closing the reactor's queue ends its thread, which lets go of the application's queue.
    { actor::Sender<Event> last = std::move(events_tx); }
    { actor::app::AppThreadHandle gone = std::move(handle); }
    app.thread.join();
}
BENCHMARK(BM_EventToFrameRequestAcrossThreads)
    ->UseManualTime()
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
