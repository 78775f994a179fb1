// Hot paths of the layout geometry: the size solver, the frame computation and navigation.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "config/config.h"
#include "model/layout_tree.h"
#include "model/scroll_constraints.h"

namespace {

using tavro::CGRect;
using tavro::config::Config;
using tavro::model::layout_tree::LayoutId;
using tavro::model::layout_tree::LayoutKind;
using tavro::model::layout_tree::LayoutTree;
using tavro::model::size::ContainerKind;
using tavro::model::size::Direction;
using tavro::model::size::Orientation;
using tavro::model::tree::NodeId;
using tavro::sys::window_server::WindowId;

const CGRect kScreen{{0, 25}, {2560, 1415}};

Config bench_config() {
    Config c;
    c.settings.outer_gap = 8;
    c.settings.inner_gap = 6;
    return c;
}

struct Built {
    LayoutTree tree;
    LayoutId layout{};
    std::uint32_t next_window = 1;

    Built() { tree.clone_drawing_sink = nullptr; }

    NodeId container(NodeId parent, ContainerKind kind) {
        NodeId c = tree.tree.mk_node().push_back(parent);
        tree.set_container_kind(c, kind);
        return c;
    }
    NodeId leaf(NodeId parent) {
        NodeId n = tree.tree.mk_node().push_back(parent);
        tree.tree.data.window.set_window(n, WindowId{1, next_window++});
        return n;
    }
};

// Split containers alternating horizontal and vertical, each halving its windows.
void balanced(Built& b, NodeId parent, std::int64_t windows, bool horizontal) {
    if (windows == 1) {
        b.leaf(parent);
        return;
    }
    NodeId c =
        b.container(parent, horizontal ? ContainerKind::Horizontal : ContainerKind::Vertical);
    balanced(b, c, windows / 2, !horizontal);
    balanced(b, c, windows - windows / 2, !horizontal);
}

void run_frames(benchmark::State& state, Built& b) {
    const Config config = bench_config();
    std::size_t frames = 0;
    for (auto _ : state) {
        auto result = b.tree.calculate_layout_and_groups(b.layout, kScreen, config);
        frames = result.first.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["windows"] = static_cast<double>(frames);
    state.SetComplexityN(state.range(0));
}

void BM_FramesFlat(benchmark::State& state) {
    Built b;
    b.layout = b.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    for (std::int64_t i = 0; i < state.range(0); ++i) b.leaf(b.tree.root(b.layout));
    run_frames(state, b);
}

void BM_FramesBalanced(benchmark::State& state) {
    Built b;
    b.layout = b.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    balanced(b, b.tree.root(b.layout), state.range(0), false);
    run_frames(state, b);
}

// Each level holds one window and the next level, alternating horizontal and vertical.
void BM_FramesDeep(benchmark::State& state) {
    Built b;
    b.layout = b.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    NodeId at = b.tree.root(b.layout);
    for (std::int64_t i = 1; i < state.range(0); ++i) {
        b.leaf(at);
        at = b.container(at, i % 2 ? ContainerKind::Vertical : ContainerKind::Horizontal);
    }
    b.leaf(at);
    run_frames(state, b);
}

// Tabbed groups of stacked groups of four windows, side by side.
void BM_FramesGroups(benchmark::State& state) {
    Built b;
    b.layout = b.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    NodeId root = b.tree.root(b.layout);
    for (std::int64_t placed = 0; placed < state.range(0);) {
        NodeId tabs = b.container(root, ContainerKind::Tabbed);
        for (int s = 0; s < 2 && placed < state.range(0); ++s) {
            NodeId stack = b.container(tabs, ContainerKind::Stacked);
            for (int w = 0; w < 4 && placed < state.range(0); ++w, ++placed) {
                b.tree.select(b.leaf(stack));
            }
        }
    }
    run_frames(state, b);
}

// N columns of two windows each.
void BM_FramesScroll(benchmark::State& state) {
    Built b;
    b.layout = b.tree.create_layout_with_kind(LayoutKind::Scroll, Orientation::Horizontal);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        NodeId top = b.tree.add_window_to_scroll_column_with_visible(
            b.layout, WindowId{2, b.next_window++}, true, 2);
        b.tree.select(top);
        b.tree.add_window_to_scroll_column_with_visible(b.layout, WindowId{2, b.next_window++},
                                                        false, 2);
    }
    run_frames(state, b);
}

BENCHMARK(BM_FramesFlat)->RangeMultiplier(8)->Range(8, 4096)->Complexity();
BENCHMARK(BM_FramesBalanced)->RangeMultiplier(8)->Range(8, 4096)->Complexity();
BENCHMARK(BM_FramesDeep)->RangeMultiplier(8)->Range(8, 4096)->Complexity();
BENCHMARK(BM_FramesGroups)->RangeMultiplier(8)->Range(8, 4096)->Complexity();
BENCHMARK(BM_FramesScroll)->RangeMultiplier(8)->Range(8, 4096)->Complexity();

// A horizontal root holding a chain of `depth` vertical containers and one window to its right.
// The deepest container holds two windows.
struct Chain {
    Built b;
    NodeId deepest_first{};
    NodeId moving{};
    NodeId right{};

    explicit Chain(std::int64_t depth) {
        b.layout = b.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
        NodeId at = b.container(b.tree.root(b.layout), ContainerKind::Vertical);
        right = b.leaf(b.tree.root(b.layout));
        for (std::int64_t i = 1; i < depth; ++i) {
            NodeId next = b.container(at, ContainerKind::Vertical);
            b.leaf(at);
            at = next;
        }
        deepest_first = b.leaf(at);
        moving = b.leaf(at);
    }
};

void BM_TraverseDeepChain(benchmark::State& state) {
    Chain c(state.range(0));
    for (auto _ : state) {
        // Climbs every level to find the right-hand window, then descends them all again.
        benchmark::DoNotOptimize(c.b.tree.traverse(c.deepest_first, Direction::Right));
        benchmark::DoNotOptimize(c.b.tree.traverse(c.right, Direction::Left));
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_TraverseDeepChain)->Arg(256);

void BM_MoveNodeDeepChain(benchmark::State& state) {
    Chain c(state.range(0));
    auto& t = c.b.tree;
    // Out of the chain to the root and back into its deepest container: each move climbs or
    // descends every level. (The first round trip collapses one level; after that it is stable.)
    t.move_node(c.b.layout, c.moving, Direction::Right);
    t.move_node(c.b.layout, c.moving, Direction::Left);
    for (auto _ : state) {
        t.move_node(c.b.layout, c.moving, Direction::Right);
        t.move_node(c.b.layout, c.moving, Direction::Left);
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_MoveNodeDeepChain)->Arg(256);

void BM_NavigateFlat(benchmark::State& state) {
    Built b;
    b.layout = b.tree.create_layout_with_kind(LayoutKind::Tree, Orientation::Horizontal);
    std::vector<NodeId> leaves;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        leaves.push_back(b.leaf(b.tree.root(b.layout)));
    NodeId middle = leaves[leaves.size() / 2];
    b.tree.select(middle);
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.tree.traverse(middle, Direction::Right));
        b.tree.move_node(b.layout, middle, Direction::Right);
        b.tree.move_node(b.layout, middle, Direction::Left);
    }
    state.SetItemsProcessed(3 * state.iterations());
}
BENCHMARK(BM_NavigateFlat)->Arg(512);

using tavro::model::scroll_constraints::SizeConstraint;
using tavro::model::scroll_constraints::solve_sizes;

// Plenty of space: one pass hands out the shares.
void BM_SolveSizesPlain(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<SizeConstraint> cs;
    for (std::size_t i = 0; i < n; ++i) cs.push_back({1.0, {}, {}, 1.0 + 0.01 * double(i % 7)});
    for (auto _ : state) benchmark::DoNotOptimize(solve_sizes(cs, 100.0 * double(n), 10.0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SolveSizesPlain)->Arg(32)->Arg(1024)->Complexity();

// Exactly the sum of the minimums to share, weights falling with the index: every pass pins the
// first child below the running average, one per pass, until one is left (n - 1 passes).
void BM_SolveSizesPinCascade(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<SizeConstraint> cs;
    for (std::size_t i = 0; i < n; ++i) {
        cs.push_back({50.0, {}, {}, 2.0 - double(i) / double(n)});
    }
    std::size_t pinned = 0;
    for (const auto& r : solve_sizes(cs, 50.0 * double(n), 0.0)) pinned += r.constrained;
    state.counters["pinned"] = double(pinned);
    for (auto _ : state) benchmark::DoNotOptimize(solve_sizes(cs, 50.0 * double(n), 0.0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SolveSizesPinCascade)->Arg(32)->Arg(1024)->Complexity();

}  // namespace
