// Random desktops drive the layout manager with every command and event, the wheel, mouse drags
// and reconfiguration; after every step the manager must still hang together. Runs come from fixed
// seeds; a failure names the seed, the failing step and every step before it.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include "testing/layout/random_driver.h"
#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "testing/common/seeded_property.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::actor::layout {
namespace {

using testing::RandomDriver;
using testing::RandomSetup;
using testing::RandomStep;

// Runs the steps; the problem, with the step that caused it and the steps before, or nothing.
// Adds to `tiled_then_floating` how often a tiled window was reported again as floating.
std::optional<std::string> run(const RandomSetup& setup, const std::vector<RandomStep>& steps,
                               size_t& tiled_then_floating) {
    tavro::testing::FatalTrap trap;
    log::testing::Capture quiet;  // refusals are logged by design; keep them off the console
    std::vector<std::string> done;
    auto report = [&](size_t i, const std::string& problem) {
        std::string out = fmt::format("step {} of {}: {}\n", i, steps.size(), problem);
        for (size_t k = 0; k < done.size(); ++k) out += fmt::format("  {}: {}\n", k, done[k]);
        return out;
    };
    try {
        RandomDriver driver(setup);
        if (auto problem = driver.check()) return report(0, "at start: " + *problem);
        uint64_t generation = driver.manager().generation;
        for (size_t i = 0; i < steps.size(); ++i) {
            const size_t reached = driver.tiled_then_floating();
            done.push_back(driver.apply(steps[i]));
            tiled_then_floating += driver.tiled_then_floating() - reached;
            if (auto problem = driver.check()) return report(i, *problem);
            if (driver.manager().generation < generation) return report(i, "generation went back");
            generation = driver.manager().generation;
        }
    } catch (const tavro::testing::FatalError& e) {
        return report(done.size(), fmt::format("broken invariant: {}", e.what()));
    }
    return std::nullopt;
}

// Returns how often the runs reported a tiled window again as floating.
size_t check_runs(uint64_t seed, int runs) {
    size_t tiled_then_floating = 0;
    tavro::testing::check_seeded(
        [seed, &tiled_then_floating] {
            const RandomSetup setup = *testing::gen_random_setup();
            const auto steps = *testing::gen_random_steps();
            const auto problem = run(setup, steps, tiled_then_floating);
            if (problem) RC_FAIL(fmt::format("seed {:#x}, {}", seed, *problem));
        },
        seed, runs, 200);
    return tiled_then_floating;
}

TEST(LayoutManagerProperty, RandomDesktopsKeepTheManagerConsistent) {
    // The runs must reach the path where a window gains the other role.
    EXPECT_GT(check_runs(0x1a7005eed, 300), 0u);
}

}  // namespace
}  // namespace tavro::actor::layout
