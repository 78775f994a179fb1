// Random operation sequences over the layout tree, with the invariant checker as the oracle after
// every step. Sequences come from a fixed seed, so a run is reproducible; rapidcheck shrinks a
// failing one to a short table case.

#include "model/invariants.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "testing/common/seeded_property.h"
#include <rapidcheck.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "model/collections.h"

namespace tavro::model::layout_tree {
namespace invariants_test {

using size::ContainerKind;

// One step: what to do and three numbers that pick its targets.
using Step = std::tuple<uint8_t, uint16_t, uint16_t, uint16_t>;

// Equals the number of switch cases in apply plus case 0, which creates a layout; op is reduced
// modulo this.
constexpr int kStepKinds = 23;
// Window ids come from 4 processes with 5 windows each, so random steps often hit the same
// windows.
constexpr int kPids = 4;
constexpr int kWindowsPerPid = 5;

// The pid is n % 4 + 1, in 1..4, and the window number is (n / 4) % 5 + 1, in 1..5. Example: n =
// 13 gives pid 2, window 4.
WindowId window_from(uint16_t n) {
    return WindowId{static_cast<int32_t>(n % kPids) + 1,
                    static_cast<uint32_t>(n / kPids) % kWindowsPerPid + 1};
}

// Collapses everything from "NodeId(" up to the next ')' into N, so a clone, whose nodes carry new
// ids, can be compared with the original drawing.
std::string without_node_ids(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 7, "NodeId(") == 0) {
            i = s.find(')', i);
            out += "N";
        } else {
            out += s[i];
        }
    }
    return out;
}

class Runner {
public:
    Runner() { t.clone_drawing_sink = nullptr; }

    // Applies one step and checks what must hold afterwards; the text says what went wrong.
    std::optional<std::string> apply(const Step& step) {
        // op picks the step kind, a the layout and b the node; c picks the window or another
        // target or amount.
        auto [op, a, b, c] = step;
        auto layouts = t.layouts();
        // With no layouts there is nothing to target, so any step creates one; the parities of a
        // and b pick the kind and orientation.
        if (layouts.empty() || op % kStepKinds == 0) {
            t.create_layout_with_kind(a % 2 ? LayoutKind::Scroll : LayoutKind::Tree,
                                      b % 2 ? Orientation::Vertical : Orientation::Horizontal);
            return check();
        }
        LayoutId layout = layouts[a % layouts.size()];
        NodeId root = t.root(layout);
        // Preorder includes the root, so nodes is never empty and b always indexes a node.
        auto nodes = root.traverse_preorder(t.map()).collect();
        NodeId node = nodes[b % nodes.size()];
        WindowId window = window_from(c);
        int32_t pid = window.pid;

        switch (op % kStepKinds) {
        case 1: t.remove_layout(layout); break;
        case 2: {
            auto before = t.draw_tree(layout);
            // The clone must draw the same apart from node ids and keep the same window count.
            LayoutId copy = t.clone_layout(layout);
            if (without_node_ids(t.draw_tree(copy)) != without_node_ids(before)) {
                return "clone draws differently";
            }
            if (t.windows_in_order(copy).size() != t.windows_in_order(layout).size()) {
                return "clone lost windows";
            }
            break;
        }
        case 3:
            // The window is added only when this layout does not already show it.
            if (!t.window_node(layout, window)) t.add_window_after(layout, node, window);
            break;
        case 4: {
            std::vector<WindowId> wanted;
            // The low five bits of b pick which of the process's windows are wanted. Bit 8 of c
            // appends a repeated window. Example: b = 5 with c = 0x100 asks for windows 1, 3 and 1
            // again.
            for (uint32_t i = 0; i < kWindowsPerPid; ++i) {
                if (b & (1u << i)) wanted.push_back(WindowId{pid, i + 1});
            }
            if (c & 0x100) wanted.push_back(wanted.empty() ? window : wanted.front());
            t.set_windows_for_app(layout, pid, wanted);
            std::set<WindowId> shown;
            for (NodeId n : t.windows_in_order(layout)) {
                if (t.window_of(n)->pid == pid) shown.insert(*t.window_of(n));
            }
            // Comparing sets lets a window asked for twice count once.
            if (shown != std::set<WindowId>(wanted.begin(), wanted.end())) {
                return "set_windows_for_app shows other windows than asked";
            }
            break;
        }
        case 5:
            t.remove_window(window);
            if (t.tree.data.window.has_nodes(window)) return "remove_window left a node";
            break;
        case 6:
            t.remove_window_from_layout(layout, window);
            if (t.window_node(layout, window)) return "remove_window_from_layout left the node";
            break;
        case 7: t.remove_windows_for_app(pid); break;
        case 8:
            // Bit p of b keeps process p, and the check afterwards reuses the same test on every
            // pid still present.
            t.retain_apps([&](int32_t p) { return (b >> p) & 1; });
            for (int32_t p : t.tree.data.window.pids()) {
                if (!((b >> p) & 1)) return "retain_apps kept a process";
            }
            break;
        case 9: {
            // other may equal node, so a node can also be swapped with itself.
            NodeId other = nodes[c % nodes.size()];
            t.swap_windows(node, other);
            break;
        }
        case 10:
            t.select(node);
            if (t.selection(layout) != node) return "select did not select";
            break;
        case 11: {
            NodeId before = t.selection(layout);
            // Ascending then descending must return to the same selection; ascending may refuse
            // only at the root.
            if (t.ascend_selection(layout)) {
                if (!t.descend_selection(layout) || t.selection(layout) != before) {
                    return "descend did not return after ascend";
                }
            } else if (before != root) {
                return "ascend refused below the root";
            }
            break;
        }
        case 12: {
            auto surfaced = t.select_returning_surfaced_windows(node);
            auto visible = t.visible_windows_under(root);
            for (WindowId w : surfaced) {
                if (std::find(visible.begin(), visible.end(), w) == visible.end()) {
                    return "a surfaced window is not visible";
                }
            }
            break;
        }
        case 13: {
            NodeId current = t.selection(layout);
            auto order = t.windows_in_order(layout);
            auto next = t.focus_next(layout, current);
            auto prev = t.focus_prev(layout, current);
            // next and prev must exist exactly when the layout shows windows.
            if (order.empty() != !next.has_value() || order.empty() != !prev.has_value()) {
                return "focus order disagrees with the windows";
            }
            // Undoing is required only when the current selection is itself in the window order.
            if (next && t.focus_prev(layout, *next) != current &&
                std::find(order.begin(), order.end(), current) != order.end()) {
                return "focus_prev does not undo focus_next";
            }
            if (next) t.select_returning_surfaced_windows(*next);
            break;
        }
        case 14: t.set_container_kind(node, static_cast<ContainerKind>(c % 4)); break;
        case 15: t.toggle_fullscreen(node); break;
        case 16:
            // The root is never removed this way; case 1 removes whole layouts.
            if (node != root) node.detach(t.tree).remove();
            break;
        case 17: {
            // A move within the layout, as the moves of the navigation code make them.
            NodeId target = nodes[c % nodes.size()];
            bool inside = false;
            for (NodeId up : target.ancestors(t.map())) inside = inside || up == node;
            // The move is skipped for the root, and for any node that appears among target's
            // ancestors.
            if (node == root || inside) break;
            // A target with a parent gets node as its next sibling; a parentless target, the root,
            // gets node as its last child.
            auto moved = t.tree.map[target].parent ? node.detach(t.tree).insert_after(target)
                                                   : node.detach(t.tree).push_back(target);
            // removed_child runs on the old parent only when the node left it.
            if (moved.old_parent != moved.new_parent) {
                Components::removed_child(t.tree, moved.old_parent);
            }
            break;
        }
        // The geometry operations, mixed in with the rest.
        case 18: t.move_node(layout, node, static_cast<size::Direction>(c % 4)); break;
        case 19:
            // Nesting is tried only on a container or a node that shows a window.
            if (node.first_child(t.map()) || t.window_of(node)) {
                t.nest_in_container(layout, node, static_cast<ContainerKind>(c % 4));
            }
            break;
        case 20:
            // The amount (c % 9 - 4) / 20 runs from -0.2 to 0.2 in steps of 0.05. Example: c = 8
            // gives 0.2.
            t.resize(node, static_cast<size::Direction>(c % 4),
                     (static_cast<int>(c % 9) - 4) / 20.0);
            break;
        case 21: t.balance(node); break;
        case 22:
            // Only scroll layouts take this step, and only for a window they do not yet show.
            if (t.layout_kind(layout) == LayoutKind::Scroll && !t.window_node(layout, window)) {
                t.add_window_to_scroll_column_with_visible(layout, window, c & 1, c % 4);
            }
            break;
        }
        return check();
    }

private:
    // Runs the full checker first, then checks visibility and the selection for each layout.
    std::optional<std::string> check() {
        if (auto r = check_invariants(t); !r) return r.error();
        for (LayoutId layout : t.layouts()) {
            NodeId root = t.root(layout);
            auto visible = t.visible_windows_under(root);
            std::set<WindowId> unique(visible.begin(), visible.end());
            // After the duplicate check, each window node's is_visible must match the visible
            // list. Erasing as it goes leaves only visible windows outside the layout's order.
            if (unique.size() != visible.size()) return "a window is visible twice";
            for (NodeId n : t.windows_in_order(layout)) {
                bool listed = unique.contains(*t.window_of(n));
                if (listed != t.is_visible(n)) return "is_visible disagrees with the visible list";
                unique.erase(*t.window_of(n));
            }
            if (!unique.empty()) return "a visible window is not in the layout";
            NodeId selected = t.selection(layout);
            bool in_layout = false;
            // The root must be among the selection's ancestors.
            for (NodeId up : selected.ancestors(t.map())) in_layout = in_layout || up == root;
            if (!in_layout) return "the selection left its layout";
        }
        return std::nullopt;
    }

public:
    LayoutTree t;
};

// Replays steps on a fresh runner and names the first failing step. A FatalError thrown while the
// trap is alive is reported as a broken invariant.
std::optional<std::string> run(const std::vector<Step>& steps) {
    tavro::testing::FatalTrap trap;
    Runner runner;
    for (size_t i = 0; i < steps.size(); ++i) {
        try {
            if (auto problem = runner.apply(steps[i])) {
                return fmt::format("step {}: {}", i, *problem);
            }
        } catch (const tavro::testing::FatalError& e) {
            return fmt::format("step {}: broken invariant: {}", i, e.what());
        }
    }
    return std::nullopt;
}

template <class Property>
void check_seeded(Property property, uint64_t seed, int runs) {
    tavro::testing::check_seeded(std::move(property), seed, runs, 120);
}

TEST(LayoutTreeProperty, RandomOperationSequencesKeepEveryInvariant) {
    check_seeded(
        [] {
            // inRange excludes its upper bound, so op covers 0 to kStepKinds - 1.
            auto steps = *rc::gen::container<std::vector<Step>>(rc::gen::tuple(
                rc::gen::inRange<uint8_t>(0, kStepKinds), rc::gen::arbitrary<uint16_t>(),
                rc::gen::arbitrary<uint16_t>(), rc::gen::arbitrary<uint16_t>()));
            auto problem = run(steps);
            // Any problem text fails the property, and rapidcheck then shrinks the sequence.
            RC_ASSERT(problem == std::nullopt);
        },
        0x7a1c0de5, 1000);
}

// Sequences that once failed, kept as table cases.
TEST(LayoutTreeProperty, KeptSequences) {
    std::vector<std::vector<Step>> cases{
        // A container left with one child by a move collapses into the child.
        {{0, 0, 0, 0}, {3, 0, 0, 1}, {3, 0, 1, 2}, {3, 0, 1, 3}, {17, 0, 2, 3}, {17, 0, 2, 1}},
        // Swapping a node with itself, and a window given twice.
        {{0, 0, 0, 0}, {3, 0, 0, 1}, {9, 0, 1, 1}, {4, 0, 3, 0x101}},
    };
    // Each kept case is replayed step by step and must finish with no problem.
    for (const auto& steps : cases) EXPECT_EQ(run(steps), std::nullopt);
}

// Compares remove_all_for_pid with a hand-written split of the same set by pid.
TEST(CollectionsProperty, RemoveAllForPidMatchesAFilter) {
    check_seeded(
        [] {
            auto raw = *rc::gen::container<std::vector<std::pair<int8_t, uint8_t>>>(
                rc::gen::pair(rc::gen::arbitrary<int8_t>(), rc::gen::arbitrary<uint8_t>()));
            // The remainder of a negative int8_t stays negative, so p % 4 also spans -3..3.
            // Example: p = -7 gives -3, which this range can match.
            int32_t pid = *rc::gen::inRange<int32_t>(-3, 4);
            std::set<WindowId> set;
            // The set drops duplicate ids before the expectations are built.
            for (auto [p, i] : raw) set.insert(WindowId{p % 4, i});
            std::set<WindowId> expect_taken, expect_left;
            for (const auto& w : set) (w.pid == pid ? expect_taken : expect_left).insert(w);
            auto taken = collections::BTreeExt::remove_all_for_pid(set, pid);
            RC_ASSERT(taken == expect_taken);
            RC_ASSERT(set == expect_left);
        },
        0x51de, 300);
}

}  // namespace invariants_test
}  // namespace tavro::model::layout_tree
