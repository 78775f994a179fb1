// Hot paths of the layout tree: window churn, per-application window sync, layout cloning and the
// focus order.

#include <benchmark/benchmark.h>

#include "model/layout_tree.h"
#include "notation/notation.h"

namespace {

using namespace tavro::model::layout_tree;
using tavro::sys::window_server::WindowId;

LayoutTree quiet_tree() {
    LayoutTree t;
    t.clone_drawing_sink = nullptr;
    return t;
}

// A layout of n windows: a horizontal root of columns, each a vertical container of four windows.
LayoutId populate(LayoutTree& t, int n) {
    LayoutId l = t.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    NodeId root = t.root(l);
    NodeId column = root;
    for (int i = 0; i < n; ++i) {
        if (i % 4 == 0) {
            column = t.tree.mk_node().push_back(root);
            t.set_container_kind(column, ContainerKind::Vertical);
        }
        NodeId leaf = t.tree.mk_node().push_back(column);
        t.tree.data.window.set_window(leaf, WindowId{100 + i % 8, static_cast<uint32_t>(i + 1)});
    }
    return l;
}

// Add a window after the selection and remove it again; the arena must not grow.
void BM_AddRemoveWindowChurn(benchmark::State& state) {
    LayoutTree t = quiet_tree();
    LayoutId l = populate(t, 64);
    NodeId after = t.windows_in_order(l)[10];
    size_t slots_before = t.tree.map.map.slots().size();
    WindowId extra{999, 1};
    for (auto _ : state) {
        for (int i = 0; i < 10'000; ++i) {
            t.add_window_after(l, after, extra);
            t.remove_window(extra);
        }
    }
    state.counters["slots_grown"] =
        static_cast<double>(t.tree.map.map.slots().size() - slots_before);
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_AddRemoveWindowChurn)->Unit(benchmark::kMillisecond);

// Sync one application's 256 windows into a layout: all new, then all already there.
void BM_SetWindowsForApp256(benchmark::State& state) {
    std::vector<WindowId> windows;
    for (uint32_t i = 256; i > 0; --i) windows.push_back(WindowId{42, i * 7});
    for (auto _ : state) {
        state.PauseTiming();
        LayoutTree t = quiet_tree();
        LayoutId l = populate(t, 32);
        state.ResumeTiming();
        t.set_windows_for_app(l, 42, windows);
        t.set_windows_for_app(l, 42, windows);
        benchmark::DoNotOptimize(t.tree.map.map.size());
        state.PauseTiming();
        t = quiet_tree();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetWindowsForApp256)->Unit(benchmark::kMicrosecond);

void BM_CloneLayout512(benchmark::State& state) {
    LayoutTree t = quiet_tree();
    LayoutId l = populate(t, 512 - 512 / 5);  // about 512 nodes with the columns and the root
    state.counters["nodes"] = static_cast<double>(t.tree.map.map.size());
    for (auto _ : state) {
        LayoutId copy = t.clone_layout(l);
        state.PauseTiming();
        t.remove_layout(copy);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CloneLayout512)->Unit(benchmark::kMicrosecond);

void BM_FocusNext512(benchmark::State& state) {
    LayoutTree t = quiet_tree();
    LayoutId l = populate(t, 512);
    NodeId current = t.windows_in_order(l)[300];
    for (auto _ : state) {
        auto next = t.focus_next(l, current);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_FocusNext512)->Unit(benchmark::kMicrosecond);

// Ten layouts of about a hundred nodes each, written and read back.
LayoutTree saved_tree() {
    LayoutTree t = quiet_tree();
    for (int i = 0; i < 10; ++i) {
        LayoutId l = populate(t, 80);
        t.select(t.windows_in_order(l)[static_cast<size_t>(i)]);
    }
    return t;
}

void BM_WriteTree(benchmark::State& state) {
    LayoutTree t = saved_tree();
    std::string text;
    for (auto _ : state) {
        text.clear();
        tavro::notation::Writer w(text);
        benchmark::DoNotOptimize(t.serialize(w));
    }
    state.counters["nodes"] = static_cast<double>(t.tree.map.map.size());
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_WriteTree)->Unit(benchmark::kMicrosecond);

void BM_ReadTree(benchmark::State& state) {
    LayoutTree t = saved_tree();
    std::string text;
    tavro::notation::Writer w(text);
    (void)t.serialize(w);
    for (auto _ : state) {
        tavro::notation::Reader r(text);
        auto back = LayoutTree::deserialize(r);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMicrosecond);

}  // namespace
