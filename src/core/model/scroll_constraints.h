#pragma once

// Divides a length among the children of a horizontal or vertical container. Each child brings a
// weight (its share while space is plentiful), a minimum, and optionally a maximum and a length
// asked for outright; neighbouring children are separated by a gap. Knows nothing of trees or
// pixels: plain 64-bit floats in, one length per child out.

#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"

namespace tavro::model::scroll_constraints {

struct SizeConstraint {
    double min = 0.0;
    std::optional<double> max;
    // Kept within [min, max]; a constraint with both `fixed` and `max` needs max >= min.
    std::optional<double> fixed;
    // Values below 0.1, and NaN, count as 0.1.
    double weight = 1.0;

    bool operator==(const SizeConstraint&) const = default;
};

struct SolvedSize {
    double length = 0.0;
    // The length was decided by the child's own constraint rather than by its weight (always true
    // when the space is short).
    bool constrained = false;

    bool operator==(const SolvedSize&) const = default;
};

// One entry per constraint, in the same order. The gap only reduces the length to share; callers
// place each child at the previous child's end plus the gap.
std::vector<SolvedSize> solve_sizes(std::span<const SizeConstraint> constraints, double available,
                                    double gap);

// Working lists of the solver, kept between calls by callers that solve many containers in a row
// (the frame computation) so that solving allocates nothing once they have grown.
struct SolverWorkspace {
    std::vector<double> lengths;
    std::vector<double> weights;
    std::vector<unsigned char> pinned;
    std::vector<unsigned char> capped;
};

// solve_sizes into `out` (replacing its contents), using `workspace` for the working lists.
void solve_sizes_into(std::span<const SizeConstraint> constraints, double available, double gap,
                      SolverWorkspace& workspace, std::vector<SolvedSize>& out);

}  // namespace tavro::model::scroll_constraints

template <>
struct fmt::formatter<tavro::model::scroll_constraints::SizeConstraint>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::scroll_constraints::SizeConstraint& c, Ctx& ctx) const {
        return fmt::format_to(
            ctx.out(), "SizeConstraint {{ min: {}, max: {}, fixed: {}, weight: {} }}",
            tavro::dbg(c.min), tavro::dbg(c.max), tavro::dbg(c.fixed), tavro::dbg(c.weight));
    }
};
