#pragma once

// Everything that must hold of a layout tree between operations: the arenas and their free lists,
// the links (no cycles, nothing orphaned), the layout roots and kinds, the components, the weight
// totals, the window bindings and the selection. Used by the property tests after every step, and
// to refuse a saved tree that reads without a syntax error but does not hang together.
//
// Walks the tree iteratively and never trusts a link before checking it, so it terminates on any
// input and never trips a broken-invariant check itself.

#include <string>

#include "common/result.h"
#include "model/layout_tree.h"

namespace tavro::model::layout_tree {

// The first inconsistency found, described in one line.
Result<void, std::string> check_invariants(const LayoutTree& tree);

}  // namespace tavro::model::layout_tree
