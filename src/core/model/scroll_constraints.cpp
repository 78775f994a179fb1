/*
 * Solves one length per child along an axis in three stages. First, children with a fixed length,
 * or with a maximum not above their minimum, are pinned. Next, repeated passes pin any child whose
 * minimum beats its weighted share and hand out what remains by weight. Finally, lengths over a
 * maximum are cut, and the excess is shared once among children that are neither pinned nor
 * capped. When the space cannot hold the minimums, a separate path shares by weight alone.
 * solve_sizes is solve_sizes_into with a fresh workspace.
 */
#include "model/scroll_constraints.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "common/fatal.h"

namespace tavro::model::scroll_constraints {
namespace {

// These floors also apply on the shortage path: every returned length is at least kMinLength.
constexpr double kMinWeight = 0.1;
constexpr double kMinLength = 1.0;

// fmax rather than std::max throughout: a NaN weight or length must give way to the floor.
double floored_weight(const SizeConstraint& c) { return std::fmax(c.weight, kMinWeight); }

// Shortage path: weight times max(avail, 0) divided by total weight (multiply first, unlike the
// passes), floored at 1, always flagged constrained. Example: three weight-1 children on avail 10
// get 10/3 each; a negative avail gives shares of 0, so each gets 1.
void share_by_weight_alone(std::span<const SizeConstraint> constraints, double avail,
                           std::vector<SolvedSize>& out) {
    double total_weight = 0.0;
    for (const auto& c : constraints) total_weight += floored_weight(c);
    const double remaining = std::fmax(avail, 0.0);
    for (const auto& c : constraints) {
        double length = kMinLength;
        if (total_weight > 0.0) {
            length = std::fmax(floored_weight(c) * remaining / total_weight, kMinLength);
        }
        out.push_back({length, true});
    }
}

}  // namespace

std::vector<SolvedSize> solve_sizes(std::span<const SizeConstraint> constraints, double available,
                                    double gap) {
    SolverWorkspace workspace;
    std::vector<SolvedSize> out;
    solve_sizes_into(constraints, available, gap, workspace, out);
    return out;
}

void solve_sizes_into(std::span<const SizeConstraint> constraints, double available, double gap,
                      SolverWorkspace& workspace, std::vector<SolvedSize>& out) {
    // Cleared before the empty check, so an empty call never leaves the previous result behind.
    out.clear();
    const std::size_t n = constraints.size();
    if (n == 0) return;
    out.reserve(n);

    double sum_min = 0.0;
    for (const auto& c : constraints) sum_min += c.min;
    // Only n - 1 gaps, between neighbours: two children, 410 available, gap 10 share 400. A
    // negative gap adds length.
    const double avail = available - gap * static_cast<double>(n - 1);

    // Judged on raw minimums, before fixed lengths or maximums are looked at.
    if (avail <= 0.0 || avail < sum_min) {
        share_by_weight_alone(constraints, avail, out);
        return;
    }

    auto& lengths = workspace.lengths;
    auto& weights = workspace.weights;
    auto& pinned = workspace.pinned;
    auto& capped = workspace.capped;
    // Every list is rewritten for all n entries, so pins and caps from an earlier, larger call
    // cannot leak in; weights needs no fill since each entry is set below.
    lengths.assign(n, 0.0);
    weights.resize(n);
    pinned.assign(n, 0);
    capped.assign(n, 0);

    bool any_max = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = constraints[i];
        weights[i] = floored_weight(c);
        any_max = any_max || c.max.has_value();
        if (c.fixed) {
            const double hi = c.max.value_or(std::numeric_limits<double>::max());
            TAVRO_CHECK(c.min <= hi, "size constraint with a fixed length has max below min: {}",
                        c);
            // Clamps fixed into [min, hi]; a NaN fixed falls to min. Example: min 10, max 200,
            // fixed 500 gives 200.
            lengths[i] = std::fmin(hi, std::fmax(c.min, *c.fixed));
            pinned[i] = 1;
        } else if (c.max && c.min >= *c.max) {
            lengths[i] = c.min;
            pinned[i] = 1;
        }
    }

    // Each pass pins the first child whose minimum beats its share, which changes every other
    // share; at most one pass per child plus the final one that hands out the shares.
    for (std::size_t pass = 0; pass <= n; ++pass) {
        double pinned_length = 0.0;
        double unpinned_weight = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (pinned[i]) {
                pinned_length += lengths[i];
            } else {
                unpinned_weight += weights[i];
            }
        }
        const double remaining = avail - pinned_length;
        // Everyone pinned: the pinned lengths stand even if they do not add up to avail.
        if (unpinned_weight <= 0.0) break;

        bool pinned_one = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (pinned[i]) continue;
            // Divide before multiply, (w / U) * R; the tests pin this exact rounding. Only the
            // first offender is pinned per pass, since pinning changes both U and R.
            if (constraints[i].min > (weights[i] / unpinned_weight) * remaining) {
                lengths[i] = constraints[i].min;
                pinned[i] = 1;
                pinned_one = true;
                break;
            }
        }
        if (pinned_one) continue;
        for (std::size_t i = 0; i < n; ++i) {
            if (!pinned[i]) lengths[i] = (weights[i] / unpinned_weight) * remaining;
        }
        break;
    }

    // Without any maximum nothing is capped and there is no excess to share.
    double excess = 0.0;
    // Pinned children are checked against their maximum too; a NaN maximum never compares greater,
    // so it never caps.
    for (std::size_t i = 0; any_max && i < n; ++i) {
        const auto& max = constraints[i].max;
        if (max && lengths[i] > *max) {
            excess += lengths[i] - *max;
            lengths[i] = *max;
            capped[i] = 1;
        }
    }
    if (excess > 0.0) {
        double free_weight = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!pinned[i] && !capped[i]) free_weight += weights[i];
        }
        // Shared once: a child pushed over its own maximum here is not capped again, and an excess
        // nobody can take is dropped.
        if (free_weight > 0.0) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!pinned[i] && !capped[i]) lengths[i] += (weights[i] / free_weight) * excess;
            }
        }
    }

    constexpr double eps = std::numeric_limits<double>::epsilon();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = constraints[i];
        // The floor is applied last, after sharing and caps, so the lengths can sum to more than
        // avail.
        const double length = std::fmax(lengths[i], kMinLength);
        bool constrained = false;
        // Only pinned children can be constrained. With a maximum, that holds unless the length
        // ended above it away from the minimum. Without one, it holds only at the minimum, within
        // one absolute machine epsilon. A capped but unpinned child, or a fixed length above its
        // minimum with no maximum, reports false.
        if (pinned[i]) {
            const bool at_min = std::fabs(length - c.min) < eps;
            if (c.max) {
                const bool exceeds_max = length > *c.max;
                constrained = !exceeds_max || at_min;
            } else {
                constrained = at_min;
            }
        }
        out.push_back({length, constrained});
    }
}

}  // namespace tavro::model::scroll_constraints
