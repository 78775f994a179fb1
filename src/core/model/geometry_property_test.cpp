// Random operation sequences over the layout tree with the geometry operations (moves, nesting,
// navigation, resizing, balancing, scroll columns) mixed in, checked after every step by the
// tree's invariant checker and by the frame computation's own properties. Sequences come from a
// fixed seed; a failing one, once shrunk, is kept as a table case.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "testing/common/seeded_property.h"
#include <rapidcheck.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "config/config.h"
#include "model/invariants.h"
#include "model/layout_tree.h"

namespace tavro::model::layout_tree {
namespace {

using size::ContainerKind;
using size::Direction;

using Step = std::tuple<uint8_t, uint16_t, uint16_t, uint16_t>;

// op % kStepKinds picks the case in apply. Value 0, like an empty tree, creates a layout.
constexpr int kStepKinds = 18;
// Shared by resize and resize_smart and picked by c modulo the count. The signs are mixed, so
// steps both grow and shrink.
constexpr double kFractions[] = {0.05, 0.1, -0.05, 0.3, -0.4};

// Because 3 divides 24, n % 24 decides n % 3. Only 24 distinct ids come out, so adds and removes
// often meet windows that are already placed.
WindowId window_from(uint16_t n) { return WindowId{static_cast<int32_t>(n % 3) + 1, n % 24u + 1}; }

bool is_inside(const LayoutTree& t, NodeId node, NodeId ancestor) {
    for (NodeId a : node.ancestors(t.map())) {
        if (a == ancestor) return true;
    }
    return false;
}

// A snapshot of every node's weight under root, used to compare the weights before and after a
// resize.
std::map<NodeId, float> weights(const LayoutTree& t, NodeId root) {
    std::map<NodeId, float> out;
    for (NodeId n : root.traverse_preorder(t.map())) out[n] = t.tree.data.size.info[n].size;
    return out;
}

class Runner {
public:
    // Bit 0 sets the inner gap to 10, bit 1 sets the outer gap to 8, and bit 2 turns bars off. Bit
    // 3 caps a single column at 4:3. Bit 4 moves the screen to 1280 by 800 at x 1440, instead of
    // 1000 by 775 at y 25. That makes 32 combinations.
    explicit Runner(uint16_t settings) {
        t.clone_drawing_sink = nullptr;
        config.settings.inner_gap = (settings & 1) ? 10 : 0;
        config.settings.outer_gap = (settings & 2) ? 8 : 0;
        config.settings.group_bars.enable = (settings & 4) == 0;
        if (settings & 8) config.settings.experimental.scroll.single_column_aspect_ratio = "4:3";
        screen = (settings & 16) ? CGRect{{1440, 0}, {1280, 800}} : CGRect{{0, 25}, {1000, 775}};
    }

    // Decodes one step. a chooses the layout, b chooses the node, and c chooses the window,
    // direction, kind or other variant. Returns the first problem found, either from the step's
    // own checks or from check().
    std::optional<std::string> apply(const Step& step) {
        auto [op, a, b, c] = step;
        auto layouts = t.layouts();
        if (layouts.empty() || op % kStepKinds == 0) {
            t.create_layout_with_kind(a % 2 ? LayoutKind::Scroll : LayoutKind::Tree,
                                      b % 3 ? Orientation::Horizontal : Orientation::Vertical);
            return check();
        }
        const LayoutId layout = layouts[a % layouts.size()];
        const NodeId root = t.root(layout);
        const auto nodes = root.traverse_preorder(t.map()).collect();
        // The preorder starts at the root, so nodes is never empty and the modulo is always
        // defined.
        const NodeId node = nodes[b % nodes.size()];
        const WindowId window = window_from(c);
        const auto direction = static_cast<Direction>(c % 4);
        const bool scroll = t.layout_kind(layout) == LayoutKind::Scroll;

        switch (op % kStepKinds) {
        case 1:
            // A layout holds a window once, so only a window the layout lacks is added.
            if (!t.window_node(layout, window)) t.add_window_after(layout, node, window);
            break;
        case 2:
            if (scroll && !t.window_node(layout, window)) {
                t.add_window_to_scroll_column_with_visible(layout, window, (b & 1) == 0, c % 4);
            }
            break;
        case 3: t.remove_window(window); break;
        case 4: t.select(node); break;
        case 5:
            // Container kinds are changed only on nodes that are not windows.
            if (!t.window_of(node)) t.set_container_kind(node, static_cast<ContainerKind>(c % 4));
            break;
        case 6:
            // Fullscreen is toggled on one step of this kind in three.
            if (c % 3 == 0) t.toggle_fullscreen(node);
            break;
        case 7: {
            // The drawing before the move is kept so that a refused move can be checked for
            // leaving no trace.
            const std::string before = t.draw_tree(layout);
            const bool was_selected = t.selection(layout) == node;
            if (!t.move_node(layout, node, direction)) {
                if (t.draw_tree(layout) != before) return "a refused move changed the layout";
            } else if (was_selected && t.selection(layout) != node) {
                return "a moved selection did not stay selected";
            }
            break;
        }
        case 8: {
            // The destination layout may be the same layout, and the target any node of it.
            const LayoutId other = layouts[c % layouts.size()];
            const auto others = t.root(other).traverse_preorder(t.map()).collect();
            const NodeId target = others[(c / 7) % others.size()];
            // A layout shows a window once: carry only windows the other layout lacks.
            bool shared = false;
            for (NodeId n : node.traverse_preorder(t.map())) {
                if (auto w = t.window_of(n)) shared = shared || t.window_node(other, *w);
            }
            // Carrying within the same layout is allowed even when windows are shared, since they
            // already belong there.
            if (shared && other != layout) break;
            const bool was_selected = t.selection(layout) == node && node != root;
            // Moving the root, or moving a node after one of its own descendants, must be refused
            // and must change nothing.
            const bool refused = node == root || is_inside(t, target, node);
            const std::string before = t.draw_tree(layout);
            t.move_node_after(target, node);
            if (refused && t.draw_tree(layout) != before) return "a refused move changed a layout";
            if (!refused && !is_inside(t, node, t.root(other))) return "node did not arrive";
            // Checked only when the selected node moved, ended up not selected in the new layout,
            // is still in the tree, and is not a direct child of the new root.
            if (was_selected && !refused && t.selection(other) != node && t.contains_node(node) &&
                node.parent(t.map()) != t.root(other)) {
                // Selection follows the node along its new path up to the old parent or root.
                bool path = true;
                for (NodeId up = node; up.parent(t.map()); up = *up.parent(t.map())) {
                    if (t.followed_child(*up.parent(t.map())) != up) path = false;
                }
                if (!path) return "the selection did not follow a moved node";
            }
            break;
        }
        case 9: {
            // Nesting an empty root would leave an empty container below the new root.
            if (!node.first_child(t.map()) && !t.window_of(node)) break;
            const auto kind = static_cast<ContainerKind>(c % 4);
            const NodeId container = t.nest_in_container(layout, node, kind);
            if (!is_inside(t, node, container) || t.container_kind(container) != kind) {
                return "nest_in_container did not hold the node";
            }
            break;
        }
        case 10: {
            // In scroll layouts, bit 2 of c picks the wrapping traversal instead of the plain one.
            auto target = scroll && (c & 4) ? t.traverse_scroll_wrapping(layout, node, direction)
                                            : t.traverse(node, direction);
            if (target && !is_inside(t, *target, root)) return "traverse left the layout";
            // A node with a nonzero total and a first child is a container holding children, and a
            // traversal may not end on one.
            if (target && t.tree.data.size.info[*target].total != 0 &&
                target->first_child(t.map())) {
                return "traverse stopped at a container with children";
            }
            break;
        }
        case 11: {
            const double fraction = kFractions[c % std::size(kFractions)];
            const auto target = t.resize_target(node, direction);
            const auto before = weights(t, root);
            const bool found = t.resize(node, direction, fraction);
            if (found != target.has_value()) return "resize disagrees with resize_target";
            if (!found) break;
            const NodeId parent = *target->first.parent(t.map());
            const auto after = weights(t, root);
            // If any weight fell below 0.15, or the pair's parent is the scroll root, the undo
            // check is skipped. Otherwise resizing by the opposite fraction must bring every
            // weight back to within 1e-4.
            const bool clamped = std::any_of(after.begin(), after.end(),
                                             [](const auto& kv) { return kv.second < 0.15f; });
            if (!clamped && !t.is_scroll_root(parent)) {
                t.resize(node, direction, -fraction);
                for (const auto& [n, w] : weights(t, root)) {
                    if (std::fabs(w - before.at(n)) > 1e-4f) return "a resize was not undone";
                }
            }
            break;
        }
        case 12: t.resize_smart(node, kFractions[c % std::size(kFractions)]); break;
        case 13:
            // c % 301 - 150 gives a pixel amount from -150 to 150.
            t.resize_by_pixels(node, direction, screen, config, static_cast<double>(c % 301) - 150);
            break;
        case 14: {
            auto w = t.window_of(node);
            if (!w) break;
            for (const auto& [win, frame] : t.calculate_layout(layout, screen, config)) {
                if (win != *w) continue;
                CGRect moved = frame;
                // Moves one edge by -40 to 40 points. Cases 0 and 2 shift the origin and grow the
                // size by the same amount, so the opposite edge stays put, as when dragging the
                // left or top edge.
                const double by = static_cast<double>(c % 81) - 40;
                switch (c % 4) {
                case 0: moved.origin.x -= by, moved.size.width += by; break;
                case 1: moved.size.width += by; break;
                case 2: moved.origin.y -= by, moved.size.height += by; break;
                default: moved.size.height += by; break;
                }
                t.set_frame_from_resize(node, frame, moved, screen, config);
            }
            break;
        }
        case 15: {
            t.balance(node);
            for (NodeId n : node.traverse_preorder(t.map())) {
                const auto& info = t.tree.data.size.info[n];
                if (n != node && info.size != 1.0f) return "balance left a weight";
                const auto count = static_cast<float>(n.children(t.map()).collect().size());
                // The tolerance scales with the child count, so totals with many children allow a
                // larger float error.
                if (std::fabs(info.total - count) > 1e-4f * std::max(count, 1.0f)) {
                    return "balance left a total that is not the child count";
                }
            }
            break;
        }
        case 16: t.clone_layout(layout); break;
        case 17:
            // Only a layout with another one left is removed, so after the first creation there is
            // always a layout.
            if (layouts.size() > 1) t.remove_layout(layout);
            break;
        }
        return check();
    }

private:
    std::optional<std::string> check() {
        // Tree invariants come first. Only when they hold is every layout's frame computation
        // checked, and a frame problem comes with that layout's drawing.
        if (auto r = check_invariants(t); !r) return r.error();
        for (LayoutId layout : t.layouts()) {
            if (auto problem = check_frames(layout)) {
                return fmt::format("{} in\n{}", *problem, t.draw_tree(layout));
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> check_frames(LayoutId layout) {
        const NodeId root = t.root(layout);
        const auto frames = t.calculate_layout(layout, screen, config);
        const auto [with_groups, bars] = t.calculate_layout_and_groups(layout, screen, config);
        if (frames != with_groups) return "calculate_layout differs from the frames with groups";

        std::vector<WindowId> expected;
        for (NodeId n : t.windows_in_order(layout)) expected.push_back(*t.window_of(n));
        std::vector<WindowId> got;
        for (const auto& [w, r] : frames) got.push_back(w);
        // Exactly one frame per window, in the order windows_in_order gives.
        if (got != expected) return "frames are not one per window in preorder";

        std::size_t groups = 0;
        bool fullscreen = false;
        for (NodeId n : root.traverse_preorder(t.map())) {
            const auto& info = t.tree.data.size.info[n];
            fullscreen = fullscreen || info.is_fullscreen;
            // Every group-kind node that is not a window counts as a group. There must be one bar
            // for each group when bars are enabled, and none when they are off.
            if (size::is_group(info.kind) && !t.window_of(n)) ++groups;
        }
        if (bars.size() != (config.settings.group_bars.enable ? groups : 0)) {
            return "one bar per group";
        }
        for (const auto& bar : bars) {
            // An empty group may report any index; otherwise the index must fall within its
            // children.
            if (bar.total_count > 0 && bar.selected_index >= bar.total_count) {
                return "bar selects past its children";
            }
        }

        // Neighbouring children of a split container: the next one starts at the previous one's
        // whole-point end plus the gap, and they share the cross axis.
        const double gap = config.settings.inner_gap;
        for (NodeId n : root.traverse_preorder(t.map())) {
            const auto& info = t.tree.data.size.info[n];
            if (t.window_of(n) || size::is_group(info.kind)) continue;
            std::optional<CGRect> previous;
            for (NodeId child : n.children(t.map())) {
                auto frame = frame_of(layout, child);
                if (!frame) return "a child was not visited";
                // Pairs that include a fullscreen child are skipped, because a fullscreen child
                // takes the content rectangle instead of following its sibling. The comparison is
                // exact, so it relies on whole-point edges.
                if (previous && !t.tree.data.size.info[child].is_fullscreen &&
                    !t.tree.data.size.info[*child.prev_sibling(t.map())].is_fullscreen) {
                    const bool horizontal = info.kind == ContainerKind::Horizontal;
                    const double end = horizontal ? previous->max_x() : previous->max_y();
                    const double start = horizontal ? frame->origin.x : frame->origin.y;
                    const double cross = horizontal ? frame->origin.y : frame->origin.x;
                    const double cross_prev = horizontal ? previous->origin.y : previous->origin.x;
                    if (start != end + gap || cross != cross_prev) {
                        return "children do not follow each other at the rounded end plus the gap";
                    }
                }
                previous = frame;
            }
        }

        // Tree layouts stay inside the content rectangle, unless some window was squeezed to the
        // solver's floor (a container narrower than its children's minimums). Each child starts
        // at its predecessor's whole-point end, so every sibling on the way may carry the end
        // half a point further: that much is allowed.
        if (t.layout_kind(layout) == LayoutKind::Tree && !fullscreen) {
            const double g = config.settings.outer_gap;
            const CGRect content{{screen.origin.x + g, screen.origin.y + g},
                                 {screen.size.width - 2 * g, screen.size.height - 2 * g}};
            // Any frame 1 point or thinner on either axis counts as squeezed and turns off the
            // bounds check for the whole layout.
            const bool squeezed = std::any_of(frames.begin(), frames.end(), [](const auto& f) {
                return f.second.size.width <= 1 || f.second.size.height <= 1;
            });
            // Half a point for each node under the root: a layout of 7 nodes may run 3.5 points
            // past each edge of the content rectangle.
            const double drift =
                0.5 * static_cast<double>(root.traverse_preorder(t.map()).collect().size());
            for (const auto& [w, r] : frames) {
                if (squeezed) break;
                if (r.origin.x < content.origin.x - drift ||
                    r.origin.y < content.origin.y - drift || r.max_x() > content.max_x() + drift ||
                    r.max_y() > content.max_y() + drift) {
                    return "a tree frame lies outside the content rectangle";
                }
            }
        }
        return std::nullopt;
    }

    // Runs a Visitor directly from the root with the content rectangle: shown, not exempt, on the
    // selection path, and with no bars. The frames are thrown away and only the frame given to
    // node is kept; it is nullopt if the walk never reached node.
    std::optional<CGRect> frame_of(LayoutId layout, NodeId node) {
        size::WindowFrames discarded;
        const NodeId root = t.root(layout);
        size::Visitor visitor(
            {t.tree.map, t.tree.data.selection, t.tree.data.size, t.tree.data.window}, root,
            t.layout_kind(layout) == LayoutKind::Scroll, config, screen, discarded, nullptr);
        visitor.set_target(node);
        visitor.visit_node(root, visitor.content_rect(), true, false, true);
        return visitor.target_frame();
    }

public:
    LayoutTree t;
    config::Config config;
    CGRect screen;
};

// Runs the steps in order on a fresh Runner. It stops at the first problem, or at the first fatal
// error raised as FatalError, and prefixes the step's index.
std::optional<std::string> run(uint16_t settings, const std::vector<Step>& steps) {
    tavro::testing::FatalTrap trap;
    Runner runner(settings);
    for (std::size_t i = 0; i < steps.size(); ++i) {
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
    tavro::testing::check_seeded(std::move(property), seed, runs, 80);
}

TEST(LayoutGeometryProperty, RandomSequencesKeepInvariantsAndFrameProperties) {
    check_seeded(
        [] {
            // rc::gen::inRange leaves out its upper bound, so settings covers 0 to 31 and op
            // covers 0 to 17.
            const auto settings = *rc::gen::inRange<uint16_t>(0, 32);
            auto steps = *rc::gen::container<std::vector<Step>>(rc::gen::tuple(
                rc::gen::inRange<uint8_t>(0, kStepKinds), rc::gen::arbitrary<uint16_t>(),
                rc::gen::arbitrary<uint16_t>(), rc::gen::arbitrary<uint16_t>()));
            auto problem = run(settings, steps);
            RC_ASSERT(problem == std::nullopt);
        },
        0x9e0e7121, 1000);
}

// Sequences that once failed, kept as table cases.
TEST(LayoutGeometryProperty, KeptSequences) {
    struct Case {
        uint16_t settings;
        std::vector<Step> steps;
    };
    std::vector<Case> cases{
        {0, {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 0, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.settings, c.steps), std::nullopt);
}

}  // namespace
}  // namespace tavro::model::layout_tree
