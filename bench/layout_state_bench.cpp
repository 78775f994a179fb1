// Writing and reading the layout manager's saved state: the saver writes it after every change
// (at most once a second), start-up reads it once. A desktop of 10 spaces with 50 windows each.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "layout/layout_manager.h"

namespace {

using namespace tavro;
using namespace tavro::actor::layout;

LayoutWindowInfo window_info(bool floating, double x) {
    LayoutWindowInfo info;
    info.frame = CGRect{{x, 25}, {800, 600}};
    info.bundle_id = "com.example.app";
    info.app_name = "Example";
    info.title = std::string("Document");
    info.layer = 0;
    info.is_standard = true;
    info.is_resizable = !floating;
    info.ax_role = "AXWindow";
    info.ax_subrole = "AXStandardWindow";
    return info;
}

// Each space: 45 tiled windows of 5 applications, split into nested and grouped containers, and
// 5 floating windows. With `remembered`, each space was also seen on a screen of another size and
// changed there, so it holds a second copy of its layout.
LayoutManager desktop(int spaces, int windows, bool remembered) {
    auto config = std::make_shared<const config::Config>(config::Config::default_config());
    LayoutManager m(config);
    m.tree.clone_drawing_sink = nullptr;
    m.set_config(config);
    using Direction = model::size::Direction;
    using Orientation = model::size::Orientation;
    for (int s = 1; s <= spaces; ++s) {
        const SpaceId space{static_cast<uint64_t>(s)};
        const std::vector<SpaceId> visible{space};
        m.handle_event(LayoutEvent::SpaceExposed{space, {1440, 900}});
        for (int i = 1; i <= windows; ++i) {
            const WindowId w{100 * s + i % 5, static_cast<uint32_t>(i)};
            const bool floating = i % 10 == 0;
            m.handle_event(LayoutEvent::WindowAdded{space, w, window_info(floating, i)});
            if (floating) continue;
            m.handle_event(LayoutEvent::WindowFocused{visible, w});
            if (i % 7 == 0)
                m.handle_command(space, visible, LayoutCommand::Split{Orientation::Vertical});
            if (i % 11 == 0)
                m.handle_command(space, visible, LayoutCommand::Group{Orientation::Horizontal});
            if (i % 13 == 0)
                m.handle_command(space, visible, LayoutCommand::MoveNode{Direction::Left});
            if (i % 3 == 0)
                m.handle_command(space, visible, LayoutCommand::Resize{Direction::Right, 3});
        }
        if (!remembered) continue;
        m.handle_event(LayoutEvent::SpaceExposed{space, {1920, 1080}});
        m.handle_command(space, visible, LayoutCommand::Balance{});
        m.handle_event(LayoutEvent::SpaceExposed{space, {1440, 900}});
    }
    return m;
}

void BM_WriteState(benchmark::State& state) {
    const LayoutManager m = desktop(10, 50, state.range(0) != 0);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = m.serialize_to_string();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["nodes"] = static_cast<double>(m.tree.tree.map.map.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// Argument 1: every space also remembers a layout for a second screen size.
BENCHMARK(BM_WriteState)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ReadState(benchmark::State& state) {
    const std::string text = desktop(10, 50, state.range(0) != 0).serialize_to_string();
    for (auto _ : state) {
        auto m = LayoutManager::deserialize_text(text);
        if (!m) state.SkipWithError(m.error().to_string().c_str());
        benchmark::DoNotOptimize(m);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadState)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The part of reading that is the built-in configuration every read manager starts with.
void BM_BuiltinConfiguration(benchmark::State& state) {
    for (auto _ : state) {
        auto config = std::make_shared<const config::Config>(config::Config::default_config());
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_BuiltinConfiguration)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
