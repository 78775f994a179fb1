// Frame requests through one application thread to the simulated host: each request is a frame
// set with read-back (size, position, frame) and its report; the thread also handles the moved
// and resized notifications that every frame brings back.

#include <cstdint>
#include <optional>
#include <thread>

#include <benchmark/benchmark.h>

#include "actor/app/app_thread.h"
#include "testing/host/driver.h"

namespace {

using namespace tavro;
using actor::app::Request;
using WsEvent = actor::window_server::Event;

// Requests in flight at once: 1 is a round trip per frame, 64 lets the thread take batches.
void BM_FrameRequestsThroughAppThread(benchmark::State& state) {
    const auto in_flight = static_cast<uint32_t>(state.range(0));
    host::testing::Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    auto app = d.launch_app({.pid = 500, .bundle_id = "com.example.app", .name = "App"});
    auto window = d.create_window(app, {.frame = {{0, 0}, {800, 600}}});
    actor::app::WindowId wid{500, *d.window_number(window)};
    auto [tx, rx] = actor::channel<WsEvent>();
    auto thread = actor::app::start_app_thread(500, {"com.example.app", "App"}, tx);
    std::optional<actor::app::AppThreadHandle> handle;
    while (!handle) {
        if (auto m = rx.try_recv())
            if (auto* l = m->message.get<WsEvent::ApplicationLaunched>()) handle = l->handle;
    }

    uint32_t txid = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < in_flight; ++i) {
            ++txid;
            double x = (txid % 2) ? 10 : 20;
            (void)handle->send(Request::SetWindowFrame{
                wid, {{x, x}, {800 - x, 600 - x}}, actor::reactor::TransactionId(txid)});
        }
        uint32_t answered = 0;
        while (answered < in_flight) {
            auto m = rx.try_recv();
            if (!m) {
                std::this_thread::yield();
                continue;
            }
            if (auto* r = m->message.get<WsEvent::ReactorEvent>())
                if (auto* f = r->event.get<actor::reactor::Event::WindowFrameChanged>())
                    if (f->requested.value) ++answered;
        }
        frames += in_flight;
        state.PauseTiming();
        d.clear_journal();
        state.ResumeTiming();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    (void)handle->send(Request::Terminate{});
    thread.join();
}
BENCHMARK(BM_FrameRequestsThroughAppThread)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace
