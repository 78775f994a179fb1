// The cost of one accessibility call through the whole stack: the typed binding, the simulated
// platform and its desktop model. Later end-to-end benchmarks run on top of this, so it must stay
// far below the work they measure.

#include <benchmark/benchmark.h>

#include "accessibility/ui_element.h"
#include "testing/host/driver.h"
#include "sys/app.h"

namespace {

using tavro::accessibility::AXUIElement;
using tavro::host::testing::Driver;

struct Desktop {
    Desktop() {
        d.add_display({{0, 0}, {1440, 900}}, 2);
        auto app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
        for (int i = 0; i < 20; ++i) d.create_window(app, {.frame = {{double(i), 0}, {800, 600}}});
        window = AXUIElement(d.element(tavro::host::testing::WindowRef{10}).object());
    }
    Driver d;
    AXUIElement window;
};

void BM_ReadFrame(benchmark::State& state) {
    Desktop desktop;
    for (auto _ : state) {
        auto frame = desktop.window.frame();
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadFrame);

void BM_SetPosition(benchmark::State& state) {
    Desktop desktop;
    double x = 0;
    for (auto _ : state) {
        auto done = desktop.window.set_position({x, 0});
        benchmark::DoNotOptimize(done);
        x = x > 1000 ? 0 : x + 1;
        // Keep the journal from growing without bound.
        if (static_cast<int>(x) % 1000 == 0) {
            state.PauseTiming();
            desktop.d.clear_journal();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetPosition);

void BM_WindowInfo(benchmark::State& state) {
    Desktop desktop;
    for (auto _ : state) {
        auto info = tavro::sys::app::WindowInfo::try_from(desktop.window);
        benchmark::DoNotOptimize(info);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowInfo);

}  // namespace
