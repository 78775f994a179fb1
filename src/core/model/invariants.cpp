/*
 * Checks a layout tree for consistency and reports the first inconsistency it finds as a one-line
 * message. check_invariants runs its phases in a fixed order and returns at the first failure. The
 * phases are the slot arenas, the links of each node, the layout roots and kinds, an iterative
 * walk from each root, and then the size, selection and window components. The order matters:
 * map[] is indexed only with ids that an earlier step proved live. The window check also reads the
 * layout_of vector that the walk fills in.
 */
#include "model/invariants.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tavro::model::layout_tree {

namespace {

using tree::Node;

// Wraps a message as the error side of Result; each check returns either through here or with an
// empty success.
Result<void, std::string> fail(std::string message) { return unexpected(std::move(message)); }

// Slot 0 must be a vacant sentinel, odd versions must mark exactly the occupied slots, and the
// occupied count must equal size(). The free list must then reach each non-sentinel vacant slot
// once and end at slots.size(). Example: versions [0,1,2,3] with values in slots 1 and 3 give
// occupied 2 and vacant 1, so free_head must be 2 and slot 2's next_free must be 4.
template <class K, class V>
Result<void, std::string> check_arena(const SlotMap<K, V>& map, std::string_view what) {
    const auto& slots = map.slots();
    // An empty slot vector has no sentinel, so it fails before slots[0] is read.
    if (slots.empty()) return fail(fmt::format("{}: no sentinel slot", what));
    // The sentinel must be vacant both by value and by version parity.
    if (slots[0].value || (slots[0].version & 1u)) {
        return fail(fmt::format("{}: slot 0 is occupied", what));
    }
    size_t occupied = 0;
    size_t vacant = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        bool odd = (slots[i].version & 1u) != 0;
        if (odd != slots[i].value.has_value()) {
            return fail(fmt::format("{}: slot {} has version {} but is {}", what, i,
                                    slots[i].version, slots[i].value ? "occupied" : "vacant"));
        }
        if (odd) {
            ++occupied;
        } else if (i != 0) {
            // Slot 0 is left out of the vacant count because it never belongs on the free list;
            // the walk below rejects index 0.
            ++vacant;
        }
    }
    if (occupied != map.size()) {
        return fail(fmt::format("{}: count {} but {} occupied slots", what, map.size(), occupied));
    }
    // The free list visits every vacant slot but the sentinel exactly once.
    std::vector<bool> seen(slots.size(), false);
    size_t visited = 0;
    // The walk stops only on the end marker slots.size(). A zero, out-of-range, repeated or
    // occupied index fails, and the seen marks bound the walk even when the links loop.
    for (uint32_t at = map.free_head(); at != slots.size();) {
        if (at == 0 || at > slots.size() || seen[at] || slots[at].value) {
            return fail(fmt::format("{}: free list is broken at slot {}", what, at));
        }
        seen[at] = true;
        ++visited;
        at = slots[at].next_free;
    }
    // Every index visited was distinct and vacant, so equal counts mean the list covers all vacant
    // slots.
    if (visited != vacant) {
        return fail(
            fmt::format("{}: free list holds {} of {} vacant slots", what, visited, vacant));
    }
    return {};
}

// Whether a key-indexed table holds entries only for live nodes.
template <class V>
Result<void, std::string> check_table_keys(const KeyTable<NodeId, V>& table, const NodeMap& map,
                                           std::string_view what) {
    const auto& entries = table.entries();
    for (uint32_t i = 0; i < entries.size(); ++i) {
        // The key is the entry's index plus its stored version, so an entry left from an earlier
        // occupant of a reused slot also counts as dead.
        if (entries[i].value && !map.contains(NodeId{i, entries[i].version})) {
            return fail(
                fmt::format("{} entry for dead node {}", what, NodeId{i, entries[i].version}));
        }
    }
    return {};
}

// Non-finite values are not compared and pass. The tolerance is 1e-4 times the largest of 1,
// |total| and the sum of absolute child sizes, so signed sizes that cancel do not tighten it.
// Example: total 2.0 against children 1.0 and 1.00005 gives sum 2.00005 and tolerance about
// 0.0002, so it passes.
bool close_enough(float total, double sum, double magnitude) {
    if (!std::isfinite(total) || !std::isfinite(sum)) return true;
    double tolerance = 1e-4 * std::max({1.0, std::fabs(static_cast<double>(total)), magnitude});
    return std::fabs(static_cast<double>(total) - sum) <= tolerance;
}

}  // namespace

Result<void, std::string> check_invariants(const LayoutTree& lt) {
    const NodeMap& map = lt.tree.map;
    const Components& data = lt.tree.data;
    const auto& slots = map.map.slots();

    // The arenas come first because the loops below read slots directly and rely on held values
    // matching odd versions.
    TAVRO_TRY(check_arena(map.map, "node arena"));
    TAVRO_TRY(check_arena(lt.layout_roots, "layout roots"));

    // A link counts as live only if it is present and its index and version still name an occupied
    // slot.
    auto live = [&](const std::optional<NodeId>& id) { return id && map.contains(*id); };

    // Links of every live node name live nodes and agree with each other.
    for (uint32_t i = 1; i < slots.size(); ++i) {
        // Vacant slots are skipped; slot 0 is skipped by starting at 1.
        if (!slots[i].value) continue;
        NodeId id{i, slots[i].version};
        const Node& n = *slots[i].value;
        for (const auto* link :
             {&n.parent, &n.prev_sibling, &n.next_sibling, &n.first_child, &n.last_child}) {
            // All five links are proved live before any map[] lookup on them in this iteration.
            if (link->has_value() && !live(*link)) {
                return fail(fmt::format("{} links to dead node {}", id, **link));
            }
        }
        if (n.prev_sibling && map[*n.prev_sibling].next_sibling != id) {
            return fail(fmt::format("{} and its previous sibling disagree", id));
        }
        if (n.next_sibling && map[*n.next_sibling].prev_sibling != id) {
            return fail(fmt::format("{} and its next sibling disagree", id));
        }
        // A node with siblings must have a parent, since roots stand alone.
        if ((n.prev_sibling || n.next_sibling) && !n.parent) {
            return fail(fmt::format("root {} has siblings", id));
        }
        if (n.first_child.has_value() != n.last_child.has_value()) {
            return fail(fmt::format("{} has only one of first and last child", id));
        }
        // The first child must point back and have no previous sibling; the last child, checked
        // next, must have no next sibling.
        if (n.first_child &&
            (map[*n.first_child].parent != id || map[*n.first_child].prev_sibling)) {
            return fail(fmt::format("first child of {} does not point back", id));
        }
        if (n.last_child && (map[*n.last_child].parent != id || map[*n.last_child].next_sibling)) {
            return fail(fmt::format("last child of {} does not point back", id));
        }
        if (n.parent) {
            const Node& p = map[*n.parent];
            // A child's parent must list children at all, and a node at either end of its sibling
            // chain must be that end of the parent.
            if (!p.first_child) return fail(fmt::format("parent of {} has no children", id));
            if (!n.prev_sibling && p.first_child != id) {
                return fail(
                    fmt::format("{} has no previous sibling but is not the first child", id));
            }
            if (!n.next_sibling && p.last_child != id) {
                return fail(fmt::format("{} has no next sibling but is not the last child", id));
            }
        }
    }

    // Layout roots: live, parentless, distinct; kinds recorded for all or (read without kinds)
    // for none.
    std::vector<NodeId> roots;
    // One recorded kind is enough to make kinds required for every layout in the loop below.
    const bool has_kinds = std::ranges::any_of(lt.layout_kinds.entries(),
                                               [](const auto& e) { return e.value.has_value(); });
    for (LayoutId layout : lt.layout_roots.keys()) {
        const auto& owned = lt.layout_roots[layout].get();
        // get() yields an optional node id; an empty one fails.
        if (!owned) return fail(fmt::format("{} owns no root", layout));
        if (!map.contains(*owned)) {
            return fail(fmt::format("root {} of {} is not a live node", *owned, layout));
        }
        if (map[*owned].parent)
            return fail(fmt::format("root {} of {} has a parent", *owned, layout));
        // A linear search, so the cost grows with the square of the layout count.
        if (std::find(roots.begin(), roots.end(), *owned) != roots.end()) {
            return fail(fmt::format("root {} belongs to two layouts", *owned));
        }
        roots.push_back(*owned);
        if (has_kinds && !lt.layout_kinds.contains(layout)) {
            return fail(fmt::format("{} has no kind", layout));
        }
    }
    const auto& kinds = lt.layout_kinds.entries();
    // This is the reverse direction: each recorded kind must belong to a layout that still exists,
    // matched by index and version.
    for (uint32_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i].value && !lt.layout_roots.contains(LayoutId{i, kinds[i].version})) {
            return fail(
                fmt::format("kind recorded for missing layout {}", LayoutId{i, kinds[i].version}));
        }
    }

    // Every live node is reached exactly once from the roots: no cycles, nothing orphaned, and each
    // node is walked with its layout's root known.
    std::vector<uint32_t> layout_of(slots.size(), 0);  // root slot index + 1 of the node's layout
    // Together with the reached-twice check, this count equals the live count only if every live
    // node sits under exactly one root.
    size_t reached = 0;
    for (NodeId root : roots) {
        std::vector<NodeId> stack{root};
        while (!stack.empty()) {
            NodeId id = stack.back();
            stack.pop_back();
            // layout_of holds root.idx + 1 so that 0 can mean not reached. Example: every node
            // under the root in slot 5 gets 6.
            if (layout_of[id.idx] != 0) return fail(fmt::format("{} is reached twice", id));
            layout_of[id.idx] = root.idx + 1;
            ++reached;
            size_t children = 0;
            std::optional<NodeId> child = map[id].first_child;
            while (child) {
                if (map[*child].parent != id) {
                    return fail(fmt::format("child {} of {} names another parent", *child, id));
                }
                // A sibling chain that loops back on itself would otherwise spin forever. More
                // children than live nodes is impossible without such a loop, and the parent check
                // above does not catch it.
                if (++children > map.map.size()) {
                    return fail(fmt::format("children of {} form a cycle", id));
                }
                // An explicit stack rather than recursion keeps the depth of the C++ call stack
                // fixed however deep the tree is.
                stack.push_back(*child);
                child = map[*child].next_sibling;
            }
        }
    }
    // Nodes in a detached cycle or an unreachable subtree are never popped, so the count falls
    // short.
    if (reached != map.map.size()) {
        return fail(fmt::format("{} live nodes but {} reached from the layout roots",
                                map.map.size(), reached));
    }

    // Components.
    TAVRO_TRY(check_table_keys(data.size.info, map, "size"));
    TAVRO_TRY(check_table_keys(data.selection.nodes, map, "selection"));
    TAVRO_TRY(check_table_keys(data.window.windows, map, "window"));
    // For each live node, a container's size total must match its children, a selection must name
    // a direct child, and windows may sit only on non-root leaves.
    for (uint32_t i = 1; i < slots.size(); ++i) {
        if (!slots[i].value) continue;
        NodeId id{i, slots[i].version};
        const Node& n = *slots[i].value;
        const auto* info = data.size.info.get(id);
        // Every live node needs a size record, not only those under a container.
        if (!info) return fail(fmt::format("{} has no size record", id));
        if (n.first_child) {
            double sum = 0;
            double magnitude = 0;
            // Walking next_sibling is bounded here because the walk above already rejected looping
            // chains.
            for (std::optional<NodeId> c = n.first_child; c; c = map[*c].next_sibling) {
                const auto* ci = data.size.info.get(*c);
                if (!ci) return fail(fmt::format("{} has no size record", *c));
                sum += ci->size;
                magnitude += std::fabs(static_cast<double>(ci->size));
            }
            if (!close_enough(info->total, sum, magnitude)) {
                return fail(fmt::format("total of {} is {} but its children weigh {}", id,
                                        dbg(info->total), dbg(sum)));
            }
        }
        if (const auto* sel = data.selection.nodes.get(id)) {
            // contains() is tested first, so map[] is read only for a live id.
            if (!map.contains(sel->selected_child) || map[sel->selected_child].parent != id) {
                return fail(fmt::format("selection of {} names {}, which is not its child", id,
                                        sel->selected_child));
            }
        }
        const auto* window = data.window.windows.get(id);
        if (window) {
            if (!n.parent) return fail(fmt::format("root {} shows a window", id));
            if (n.first_child) return fail(fmt::format("container {} shows a window", id));
            // The window's reverse list must hold this node exactly once.
            const auto& nodes = data.window.nodes_of(*window);
            if (std::count(nodes.begin(), nodes.end(), id) != 1) {
                return fail(fmt::format("{} shows {} but is not listed once for it", id, *window));
            }
        } else if (n.parent && !n.first_child) {
            return fail(fmt::format("leaf {} shows no window", id));
        }
    }
    // From the window side, each listed node must be live and map back to the window, and no two
    // listed nodes may share a layout.
    for (const auto& [window, nodes] : data.window.window_nodes) {
        if (nodes.empty()) return fail(fmt::format("{} has an empty node list", window));
        std::set<uint32_t> layouts;
        for (NodeId node : nodes) {
            if (!map.contains(node) || data.window.window_of(node) != window) {
                return fail(fmt::format("{} lists {}, which does not show it", window, node));
            }
            // Each node here is live, so the walk gave it a nonzero layout_of. Example: two nodes
            // under the root in slot 5 both give 6, and the second insert fails.
            if (!layouts.insert(layout_of[node.idx]).second) {
                return fail(fmt::format("{} has two nodes in one layout", window));
            }
        }
    }
    return {};
}

}  // namespace tavro::model::layout_tree
