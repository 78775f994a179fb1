/*
 * Tests the size solver through a table of named cases, each checking every entry's length with
 * EXPECT_DOUBLE_EQ and its constrained flag exactly. Direct tests cover workspace reuse, the
 * rounding order of the two sharing paths, and the fatal check on a fixed length whose maximum
 * lies below its minimum. Two rapidcheck properties run random lists. One checks counts and the
 * floor of 1, that shortages flag every entry, and that other lists fill the available length and
 * keep their minimums. The other checks that scaling all weights leaves the lengths unchanged.
 */
#include "model/scroll_constraints.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"

namespace tavro::model::scroll_constraints {
namespace {

// Used both as a weight, where the floor turns it into 0.1, and as a maximum, where no comparison
// with it is true.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A constraint with no fixed length; min defaults to 1, so the floor of 1 on lengths only shows
// when a case passes min 0.
SizeConstraint weighted(double weight, double min = 1.0, std::optional<double> max = std::nullopt) {
    return SizeConstraint{.min = min, .max = max, .fixed = std::nullopt, .weight = weight};
}

// One table row; `name` becomes the test's suffix through the lambda at the end of the
// instantiation.
struct SolverCase {
    std::string name;
    std::vector<SizeConstraint> constraints;
    double available;
    double gap;
    std::vector<SolvedSize> expected;
};

class SolverTable : public ::testing::TestWithParam<SolverCase> {};

TEST_P(SolverTable, GivesTheExpectedLengths) {
    const auto& c = GetParam();
    auto result = solve_sizes(c.constraints, c.available, c.gap);
    // ASSERT rather than EXPECT so the loop never indexes past a short result.
    ASSERT_EQ(result.size(), c.expected.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
        EXPECT_DOUBLE_EQ(result[i].length, c.expected[i].length) << "entry " << i;
        EXPECT_EQ(result[i].constrained, c.expected[i].constrained) << "entry " << i;
    }
}

// Worked traces. ZeroWeight: weights 0.1 and 1 share 110 as 10 and 100. NaNWeightInAShortage:
// minimums 100 exceed 55, so 55 * 0.1 / 1.1 = 5 and 50, all constrained. GapLargerThanAvailable:
// avail is 100 - 150 = -50, a shortage with shares of 0 floored to 1. LengthsNeverFallBelowOne:
// minimums 0, so no pins, and 10 * 0.1 / 1000.1 floors to 1 yet stays unconstrained; the lengths
// then sum past 10.
INSTANTIATE_TEST_SUITE_P(
    SizeSolver, SolverTable,
    ::testing::Values(
        SolverCase{"Empty", {}, 1000, 10, {}},
        SolverCase{"OneEntryTakesEverything", {weighted(1)}, 1000, 10, {{1000, false}}},
        SolverCase{"WeightsShareTheLength",
                   {weighted(1), weighted(3)},
                   400,
                   0,
                   {{100, false}, {300, false}}},
        SolverCase{"GapComesOffBeforeSharing",
                   {weighted(1), weighted(1)},
                   410,
                   10,
                   {{200, false}, {200, false}}},
        SolverCase{"MinimumsPinOnePerPass",
                   {weighted(1, 100), weighted(1, 100), weighted(8, 100)},
                   500,
                   0,
                   {{100, true}, {100, true}, {300, false}}},
        SolverCase{"ShortageSharesByWeightAlone",
                   {weighted(1, 50), weighted(1, 50), weighted(1, 50)},
                   10,
                   0,
                   {{10.0 / 3, true}, {10.0 / 3, true}, {10.0 / 3, true}}},
        SolverCase{"GapLargerThanAvailableFloorsAtOne",
                   {weighted(1), weighted(1)},
                   100,
                   150,
                   {{1, true}, {1, true}}},
        SolverCase{"ZeroWeightCountsAsATenth",
                   {weighted(0), weighted(1)},
                   110,
                   0,
                   {{10, false}, {100, false}}},
        SolverCase{"NaNWeightCountsAsATenth",
                   {weighted(kNaN), weighted(1)},
                   110,
                   0,
                   {{10, false}, {100, false}}},
        SolverCase{"NaNWeightInAShortage",
                   {weighted(kNaN, 50), weighted(1, 50)},
                   55,
                   0,
                   {{5, true}, {50, true}}},
        SolverCase{
            "CapDropsTheExcessWithNobodyToTakeIt", {weighted(1, 1, 800)}, 1000, 0, {{800, false}}},
        SolverCase{"CapHandsTheExcessToTheOthers",
                   {weighted(1, 1, 100), weighted(1)},
                   1000,
                   0,
                   {{100, false}, {900, false}}},
        SolverCase{"MaxNotAboveMinPinsAtMin",
                   {weighted(1, 300, 200), weighted(1)},
                   1000,
                   0,
                   // pinned at its minimum, then capped like every other entry; the second
                   // receives the difference
                   {{200, true}, {800, false}}},
        SolverCase{"FixedLengthIsClampedAndPinned",
                   {SizeConstraint{.min = 10, .max = 200, .fixed = 500, .weight = 1}, weighted(1)},
                   1000,
                   0,
                   {{200, true}, {800, false}}},
        SolverCase{
            "FixedAtItsMinimum",
            {SizeConstraint{.min = 10, .max = std::nullopt, .fixed = 3, .weight = 1}, weighted(1)},
            100,
            0,
            {{10, true}, {90, false}}},
        SolverCase{"NaNMaximumIsNeverExceeded",
                   {SizeConstraint{.min = 10, .max = kNaN, .fixed = std::nullopt, .weight = 1}},
                   100,
                   0,
                   {{100, false}}},
        SolverCase{"RedistributionCanPushPastAMaximumOnce",
                   {weighted(1, 1, 100), weighted(1, 1, 450)},
                   1000,
                   0,
                   // both capped: the excess has nobody to go to
                   {{100, false}, {450, false}}},
        SolverCase{"RedistributionIsNotCappedAgain",
                   {weighted(1, 1, 100), weighted(1, 1, 600), weighted(2, 1, 510)},
                   1000,
                   0,
                   // shares 250, 250, 500: first capped (excess 150) and given wholly to the
                   // uncapped second and third (weights 1 and 2): 300 and 600, over the 510 cap
                   {{100, false}, {300, false}, {600, false}}},
        SolverCase{"LengthsNeverFallBelowOne",
                   {weighted(0.1, 0), weighted(1000, 0)},
                   10,
                   0,
                   {{1, false}, {10000.0 / 1000.1, false}}}),
    [](const auto& info) { return info.param.name; });

TEST(SizeSolver, ReusedWorkspaceGivesTheSameLengths) {
    // A large call leaves stale pins and caps behind; the next, smaller call must not see them.
    SolverWorkspace workspace;
    std::vector<SolvedSize> out;
    // This list pins entries 0 and 1 at 100, and gives entry 2 a share of 300, capped at 200. Its
    // excess of 100 is dropped, since nobody is free. Pins and a cap are then left in every slot
    // the small call reuses.
    std::vector<SizeConstraint> big{weighted(1, 100), weighted(1, 100), weighted(8, 100, 200)};
    solve_sizes_into(big, 500, 0, workspace, out);
    std::vector<SizeConstraint> small{weighted(1), weighted(3)};
    solve_sizes_into(small, 400, 0, workspace, out);
    EXPECT_EQ(out, solve_sizes(small, 400, 0));
    // The empty span must also clear `out`, which the solver does before its early return.
    solve_sizes_into({}, 400, 0, workspace, out);
    EXPECT_TRUE(out.empty());
}

TEST(SizeSolver, SharesUseDivideThenMultiply) {
    // (w / U) * R and w * R / U differ in the last bit here; the passes divide first.
    std::vector<SizeConstraint> cs{weighted(1), weighted(1), weighted(1)};
    // Minimums sum to 3, well under 100, so this runs the passes, not the shortage path.
    auto result = solve_sizes(cs, 100, 0);
    EXPECT_EQ(result[0].length, (1.0 / 3.0) * 100.0);
    EXPECT_NE(result[0].length, 1.0 * 100.0 / 3.0);
}

// Minimums sum to 150 over an available 10, so this takes the shortage path, which multiplies
// first; the expectations swap accordingly.
TEST(SizeSolver, ShortageMultipliesThenDivides) {
    std::vector<SizeConstraint> cs{weighted(1, 50), weighted(1, 50), weighted(1, 50)};
    auto result = solve_sizes(cs, 10, 0);
    EXPECT_EQ(result[0].length, 1.0 * 10.0 / 3.0);
    EXPECT_NE(result[0].length, (1.0 / 3.0) * 10.0);
}

TEST(SizeSolver, FixedLengthWithMaxBelowMinIsABrokenInvariant) {
    // With the trap in scope, the failed TAVRO_CHECK is expected to surface as a thrown FatalError
    // rather than ending the process.
    tavro::testing::FatalTrap trap;
    // Min 10 above max 5 trips the check only because a fixed length is present; without one the
    // entry would simply pin at 10.
    std::vector<SizeConstraint> cs{SizeConstraint{.min = 10, .max = 5, .fixed = 7, .weight = 1}};
    EXPECT_THROW(solve_sizes(cs, 100, 0), tavro::testing::FatalError);
}

// Invariants over random constraint lists: one length per entry, none below 1, and, without a
// shortage and without caps, the lengths fill the available length and respect the minimums.
RC_GTEST_PROP(SizeSolverProperty, SumsAndMinimumsHold, ()) {
    // Zero is included so the empty result is covered too.
    const auto n = *rc::gen::inRange<std::size_t>(0, 40);
    std::vector<SizeConstraint> cs;
    for (std::size_t i = 0; i < n; ++i) {
        // Weights from 0 to 4 in thousandths, so some fall below the 0.1 floor.
        const double weight = *rc::gen::inRange(0, 4000) / 1000.0;
        // Minimums up to 120 across up to 40 entries can reach 4800, so both shortages and plenty
        // of space occur within the 0 to 5000 range.
        const double min = *rc::gen::element(1.0, 50.0, 120.0);
        cs.push_back(weighted(weight, min));
    }
    const double available = *rc::gen::inRange(0, 5000);
    // Negative gaps widen avail; the same formula is recomputed below to tell which path ran.
    const double gap = *rc::gen::inRange(-10, 30);
    const auto result = solve_sizes(cs, available, gap);
    RC_ASSERT(result.size() == n);
    if (n == 0) return;
    for (const auto& r : result) {
        RC_ASSERT(std::isfinite(r.length));
        RC_ASSERT(r.length >= 1.0);
    }
    const double avail = available - gap * static_cast<double>(n - 1);
    const double sum_min = std::accumulate(cs.begin(), cs.end(), 0.0,
                                           [](double s, const auto& c) { return s + c.min; });
    // Mirrors the solver's shortage test exactly, so the flags checked here come from the
    // weight-alone path.
    if (avail <= 0 || avail < sum_min) {
        for (const auto& r : result) RC_ASSERT(r.constrained);
        return;
    }
    // With no maximums and every minimum at least 1, each pinned length is its minimum and each
    // share is at least its minimum. The floor never bites, so the sum equals avail to a relative
    // 1e-9.
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += result[i].length;
        RC_ASSERT(result[i].length >= cs[i].min - 1e-9);
    }
    RC_ASSERT(std::fabs(sum - avail) <= 1e-9 * std::fmax(avail, 1.0));
}

RC_GTEST_PROP(SizeSolverProperty, ScalingTheWeightsChangesNothing, ()) {
    // The gap is 0 here, so avail equals available and no gap arithmetic enters the comparison.
    const auto n = *rc::gen::inRange<std::size_t>(1, 20);
    const double scale = *rc::gen::element(2.0, 3.0, 10.0);
    std::vector<SizeConstraint> cs, scaled;
    for (std::size_t i = 0; i < n; ++i) {
        // Weights start at 0.1, so the floor never replaces one before or after scaling. A floored
        // weight would break the proportion that makes scaling harmless.
        const double weight = *rc::gen::inRange(100, 4000) / 1000.0;
        const double min = *rc::gen::element(1.0, 50.0);
        cs.push_back(weighted(weight, min));
        scaled.push_back(weighted(weight * scale, min));
    }
    const double available = *rc::gen::inRange(0, 5000);
    const auto a = solve_sizes(cs, available, 0);
    const auto b = solve_sizes(scaled, available, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // The tolerance scales with the available length, since both runs round the shares
        // differently.
        RC_ASSERT(std::fabs(a[i].length - b[i].length) <= 1e-9 * std::fmax(available, 1.0));
    }
}

}  // namespace
}  // namespace tavro::model::scroll_constraints
