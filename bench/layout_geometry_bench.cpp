// Hot paths of the layout geometry: the size solver, the frame computation and navigation.

#include <benchmark/benchmark.h>

#include <vector>

#include "model/scroll_constraints.h"

namespace {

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
