// The layout commands of the key-binding vocabulary, carried out on the active layout of a space.

#include <cmath>
#include <iterator>
#include <optional>
#include <string>

#include "layout/layout_manager.h"
#include "common/debug.h"
#include "common/overloaded.h"
#include "log/log.h"
#include "model/tree_drawing.h"

namespace tavro::actor::layout {
namespace {

// Target passed to emit_view for the drawings logged by log_drawing.
constexpr std::string_view kLogTarget = "tavro::actor::layout";

using model::size::ContainerKind;
using model::size::Direction;
using model::size::Orientation;
using C = LayoutCommand;

// Commands that only act on the scroll layout. handle_command drops them with a warning while
// scroll_gate is off.
bool needs_scroll_gate(const LayoutCommand& c) {
    return c.is<C::CycleColumnWidth>() || c.is<C::ChangeLayoutKind>() ||
           c.is<C::ToggleColumnTabbed>();
}

// Commands that change the active layout. handle_command calls prepare_modify before them, and it
// reads the layout id and selection only afterwards.
bool copies_shared_layout(const LayoutCommand& c) {
    return c.is<C::MoveNode>() || c.is<C::ToggleOrientation>() || c.is<C::Group>() ||
           c.is<C::Ungroup>() || c.is<C::Balance>() || c.is<C::Resize>() ||
           c.is<C::CycleColumnWidth>() || c.is<C::ToggleColumnTabbed>();
}

// Logs the heading, the caption, a line feed and a layout's drawing, trimmed, as one message: the
// drawing runs to a line per node, so it is written from where it was drawn, without a copy.
// Called only for an enabled level.
void log_drawing(log::Level level, std::string_view heading, std::string_view caption,
                 const model::layout_tree::LayoutTree& tree, LayoutId layout) {
    // The drawing is only a view valid inside the callback, so the message is emitted there. head
    // holds heading, caption and a line feed in a 64-byte inline buffer.
    model::layout_tree::use_trimmed_drawing(tree, layout, [&](std::string_view drawing) {
        fmt::basic_memory_buffer<char, 64> head;
        head.append(heading.data(), heading.data() + heading.size());
        head.append(caption.data(), caption.data() + caption.size());
        head.push_back('\n');
        log::emit_view(level, kLogTarget, std::string_view(head.data(), head.size()), drawing,
                       nullptr);
    });
}

// The debug form with the values inside written through formats compiled ahead: these fields are
// logged on every command.
template <class T>
DebugOf<T, tavro::detail::Leaves::Compiled> field_form(const T& value) {
    return DebugOf<T, tavro::detail::Leaves::Compiled>{value};
}

// Renders as "{space: mapping, ...}" in unordered_map iteration order, which is unspecified. An
// empty table gives "{}".
std::string mapping_table_form(const std::unordered_map<SpaceId, SpaceLayoutMapping>& table) {
    std::string out = "{";
    bool first = true;
    for (const auto& [space, mapping] : table) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}: {}", space, mapping);
    }
    return out + "}";
}

// Selecting the target yields the windows it surfaces, which are raised. focus_window stays empty
// when the target is a container with no window of its own.
EventResponse focus_response(LayoutTree& tree, NodeId target) {
    EventResponse response;
    response.raise_windows = tree.select_returning_surfaced_windows(target);
    response.focus_window = tree.window_of(target);
    return response;
}

}  // namespace

std::optional<SpaceId> LayoutManager::neighbouring_space(SpaceId space,
                                                         std::span<const SpaceId> visible,
                                                         Direction direction) const {
    // Wrapping needs at least one other visible space. A space that is not among the visible ones
    // has no neighbour.
    if (visible.size() < 2) return std::nullopt;
    const auto at = std::find(visible.begin(), visible.end(), space);
    if (at == visible.end()) return std::nullopt;
    const auto n = static_cast<int64_t>(visible.size());
    // Up is treated like Left, and every other direction like Right.
    const int64_t step = (direction == Direction::Left || direction == Direction::Up) ? -1 : 1;
    // Wraps around both ends. With visible [A, B, C], Left from A gives (0 - 1 + 3) % 3 = 2, which
    // is C. Right from C gives (2 + 1 + 3) % 3 = 0, which is A.
    const int64_t i = ((at - visible.begin()) + step + n) % n;
    const SpaceId neighbour = visible[static_cast<size_t>(i)];
    // A visible space the manager was never shown has no layout to move into.
    if (!mapping(neighbour)) return std::nullopt;
    return neighbour;
}

EventResponse LayoutManager::handle_command(std::optional<SpaceId> space,
                                            std::span<const SpaceId> visible,
                                            const LayoutCommand& command) {
    // Bumped for every command, including those rejected below.
    ++generation;
    // A space that has no mapping stops every command here, ToggleWindowFloating included, and the
    // whole mapping table is logged for diagnosis.
    if (space && !mapping(*space)) {
        TAVRO_ERROR(
            log::Fields{log::field("command", command),
                        log::field("self.layout_mapping", mapping_table_form(layout_mapping))},
            "Could not find layout mapping for current space");
        return {};
    }
    if (space) {
        const LayoutId active = mapping(*space)->active_layout;
        if (log::enabled(log::Level::Debug))
            log_drawing(log::Level::Debug, "Tree:", "", tree, active);
        TAVRO_DEBUG(log::field_refs(log::field_ref("selection", tree.selection(active))), "");
    }
    // Computed before any change, so it reflects the focus as the command found it.
    const bool is_floating = focused_window && floating_windows.contains(*focused_window);
    TAVRO_DEBUG(
        log::field_refs(log::field_ref("self.floating_windows", field_form(floating_windows))), "");
    TAVRO_DEBUG(
        log::field_refs(log::field_ref("self.focused_window", field_form(focused_window)),
                        log::field_ref("self.last_floating_focus", field_form(last_floating_focus)),
                        log::field_ref("is_floating", is_floating)),
        "");

    // Checked before ToggleWindowFloating is dispatched. A gated command never reaches
    // run_command, whether or not a space is given.
    if (needs_scroll_gate(command) && !scroll_gate) {
        TAVRO_WARN("Ignoring {} because scroll layout is disabled", command);
        return {};
    }
    // Only this command runs without a space. Every command after it needs one.
    if (command.is<C::ToggleWindowFloating>()) return toggle_window_floating(space);
    if (!space) return {};

    SpaceLayoutMapping& m = *mapping(*space);
    if (copies_shared_layout(command)) m.prepare_modify(tree);
    const LayoutId l = m.active_layout;
    const NodeId s = tree.selection(l);

    // ToggleFocusFloating is the only command that acts while focus is on a floating window. All
    // the others are ignored then.
    if (command.is<C::ToggleFocusFloating>())
        return toggle_focus_floating(*space, l, s, is_floating);
    if (is_floating) return {};
    return run_command(*space, visible, l, s, command);
}

EventResponse LayoutManager::run_command(SpaceId space, std::span<const SpaceId> visible,
                                         LayoutId l, NodeId s, const LayoutCommand& command) {
    const model::tree::NodeMap& map = tree.map();
    // Steps through the space's layouts by step. neighbouring_space and this lambda both rely on
    // mapping(space) existing, which handle_command has checked.
    const auto change_layout = [&](int16_t step) {
        const LayoutId now_active =
            change_layout_index_filtered(*mapping(space), tree, step, scroll_gate);
        // The layout now shown may have been saved before windows opened on this space: they
        // come along, so that no window of the space is left out of the layout on screen (it
        // would stay where it was, over the tiles, until its application's next window list).
        if (now_active != l) {
            // The windows of the layout being left, in order, handed to bring_windows_along.
            std::vector<WindowId> shown;
            for (NodeId node : tree.windows_in_order(l))
                if (auto window = tree.window_of(node)) shown.push_back(*window);
            bring_windows_along(space, shown);
        }
        // Keeps the focused window selected in the new layout when that layout has a node for it.
        if (focused_window) {
            if (auto node = tree.window_node(now_active, *focused_window)) tree.select(*node);
        }
        return EventResponse{};
    };
    const auto focus = [&](std::optional<NodeId> next) {
        if (!next) return EventResponse{};
        return focus_response(tree, *next);
    };

    return std::visit(
        Overloaded{
            [&](const C::NextLayout&) { return change_layout(1); },
            [&](const C::PrevLayout&) { return change_layout(-1); },
            [&](const C::MoveFocus& c) {
                std::optional<NodeId> target;
                // Wrapping within the layout happens only for horizontal moves in a scroll layout,
                // with the gate on and infinite_loop configured. Every other move uses plain
                // traversal.
                if (is_scroll(l) && scroll_gate && scroll_config.infinite_loop &&
                    (c.direction == Direction::Left || c.direction == Direction::Right)) {
                    target = tree.traverse_scroll_wrapping(l, s, c.direction);
                } else {
                    target = tree.traverse(s, c.direction);
                }
                // At the layout's edge, focus passes to the selection of a neighbouring visible
                // space. neighbouring_space returns only spaces that have a mapping, so the
                // dereference holds.
                if (!target) {
                    if (auto other = neighbouring_space(space, visible, c.direction)) {
                        const LayoutId other_layout = mapping(*other)->active_layout;
                        target = tree.selection(other_layout);
                    }
                }
                // Scrolling the user did by hand is cleared only when focus actually moves away
                // from a scroll layout.
                if (target && is_scroll(l)) clear_user_scrolling(space);
                return focus(target);
            },
            [&](const C::Ascend&) {
                tree.ascend_selection(l);
                return EventResponse{};
            },
            [&](const C::Descend&) {
                tree.descend_selection(l);
                return EventResponse{};
            },
            [&](const C::MoveNode& c) {
                // move_node returns false when the node cannot move within this layout. Only then
                // is the neighbouring space tried.
                if (!tree.move_node(l, s, c.direction)) {
                    // The root (the whole layout selected) has no place after the neighbour's
                    // selection: it stays, and so do its windows, which would otherwise leave
                    // this space for one that never took them.
                    if (!s.parent(map)) return EventResponse{};
                    if (auto other = neighbouring_space(space, visible, c.direction)) {
                        const LayoutId other_layout = mapping(*other)->active_layout;
                        // A moved window the other layout already shows keeps only the moved node
                        // there: one window never gets two nodes in one layout.
                        std::vector<WindowId> moved;
                        // Every window in the selected subtree, collected in preorder.
                        for (NodeId n : s.traverse_preorder(map)) {
                            if (auto w = tree.window_of(n)) moved.push_back(*w);
                        }
                        for (WindowId w : moved) tree.remove_window_from_layout(other_layout, w);
                        tree.move_node_after(tree.selection(other_layout), s);
                        // Run after the move, so each moved window belongs only to the neighbour's
                        // space.
                        for (WindowId w : moved) leave_other_spaces(*other, w);
                    }
                }
                return EventResponse{};
            },
            [&](const C::Split& c) {
                // An empty layout's root has nothing to nest: wrapping it would leave a windowless
                // leaf that takes a share of the screen.
                if (!tree.window_of(s) && !s.first_child(map)) return EventResponse{};
                // The selection is wrapped in a new container whose kind follows the requested
                // orientation.
                tree.nest_in_container(l, s, model::size::container_kind(c.orientation));
                return EventResponse{};
            },
            [&](const C::ToggleOrientation&) {
                // The orientation of the selection's parent is flipped. A root selection has no
                // parent and the command does nothing.
                if (auto parent = s.parent(map)) {
                    tree.set_container_kind(
                        *parent, model::size::toggle_orientation(tree.container_kind(*parent)));
                }
                return EventResponse{};
            },
            [&](const C::Group& c) {
                if (auto parent = s.parent(map)) {
                    tree.set_container_kind(*parent, model::size::group_kind(c.orientation));
                }
                return EventResponse{};
            },
            [&](const C::Ungroup&) {
                if (auto parent = s.parent(map)) {
                    // Only a group kind is undone. The parent gets back the kind it had before it
                    // was grouped.
                    if (model::size::is_group(tree.container_kind(*parent))) {
                        tree.set_container_kind(*parent,
                                                tree.last_ungrouped_container_kind(*parent));
                    }
                }
                return EventResponse{};
            },
            [&](const C::Balance&) {
                // Balances the whole layout from its root, whatever is selected.
                tree.balance(tree.root(l));
                return EventResponse{};
            },
            // Carried out before a layout is chosen (handle_command): nothing is left to do.
            [&](const C::ToggleFocusFloating&) { return EventResponse{}; },
            [&](const C::ToggleWindowFloating&) { return EventResponse{}; },
            [&](const C::ToggleFullscreen&) {
                EventResponse response;
                // When toggle_fullscreen reports no change, nothing is raised. Otherwise every
                // window under the selection is raised, in preorder.
                if (!tree.toggle_fullscreen(s)) return response;
                for (NodeId node : s.traverse_preorder(map)) {
                    if (auto w = tree.window_of(node)) response.raise_windows.push_back(*w);
                }
                return response;
            },
            [&](const C::Resize& c) {
                // NaN passes the clamp and would turn the weights, the frames and the saved state
                // NaN; an infinite percent is clamped like any other.
                if (std::isnan(c.percent)) return EventResponse{};
                // For example, 250 is clamped to 100 and gives 1.0, and -30 gives -0.3. A missing
                // direction leaves the resize to resize_smart.
                const double fraction = std::clamp(c.percent, -100.0, 100.0) / 100.0;
                if (c.direction) {
                    tree.resize(s, *c.direction, fraction);
                } else {
                    tree.resize_smart(s, fraction);
                }
                return EventResponse{};
            },
            [&](const C::CycleColumnWidth&) {
                cycle_column_width(l, s);
                return EventResponse{};
            },
            [&](const C::ChangeLayoutKind&) {
                // Each use flips the active layout between Tree and Scroll.
                const LayoutKind target = is_scroll(l) ? LayoutKind::Tree : LayoutKind::Scroll;
                const LayoutId converted =
                    convert_layout_kind(scroll_config.visible_columns, focused_window, l, target);
                mapping(space)->replace_active_layout(converted);
                // The layout replaced here no longer needs its viewport.
                viewports.erase(l);
                return EventResponse{};
            },
            [&](const C::ToggleColumnTabbed&) {
                if (!is_scroll(l)) return EventResponse{};
                if (auto column = tree.column_of(l, s)) {
                    const ContainerKind kind = tree.container_kind(*column);
                    // Tabbed and Vertical swap. Any other column kind is left as it is.
                    const ContainerKind next =
                        kind == ContainerKind::Tabbed     ? ContainerKind::Vertical
                        : kind == ContainerKind::Vertical ? ContainerKind::Tabbed
                                                          : kind;
                    tree.set_container_kind(*column, next);
                }
                return EventResponse{};
            },
            [&](const C::FocusNext&) { return focus(tree.focus_next(l, s)); },
            [&](const C::FocusPrev&) { return focus(tree.focus_prev(l, s)); },
        },
        command.value);
}

// Moves to the first preset in list order that exceeds the column's current proportion by more
// than 0.01, wrapping to the first preset when none does. With presets [0.33, 0.5, 0.67] and
// current 0.5, the next width is 0.67. From 0.67, no preset exceeds 0.68, so it wraps to 0.33 and
// the delta is -0.34. A column with no recorded proportion counts as 1.0.
void LayoutManager::cycle_column_width(LayoutId l, NodeId s) {
    const auto& presets = scroll_config.column_width_presets;
    if (!is_scroll(l) || presets.empty()) return;
    const auto column = tree.column_of(l, s);
    if (!column) return;
    const double current = tree.tree.data.size.proportion(tree.map(), *column).value_or(1.0);
    double next = presets.front();
    for (double preset : presets) {
        if (preset > current + 0.01) {
            next = preset;
            break;
        }
    }
    const double delta = next - current;
    // A change of 0.001 or less is not applied.
    if (std::abs(delta) > 0.001) tree.resize(*column, Direction::Right, delta);
}

// With no focused window, nothing happens. Floating the focused window takes it out of the tree
// and returns any saved frame for it. Tiling it again without a space only forgets that it
// floated.
EventResponse LayoutManager::toggle_window_floating(std::optional<SpaceId> space) {
    if (!focused_window) return {};
    const WindowId w = *focused_window;
    if (!floating_windows.contains(w)) {
        add_floating_window(w, space);
        tree.remove_window(w);
        last_floating_focus = w;
        EventResponse response;
        if (auto saved = floating_restore_frames.find(w); saved != floating_restore_frames.end()) {
            response.restore_frames.emplace_back(w, saved->second.frame);
        }
        return response;
    }
    if (!space) {
        floating_windows.erase(w);
        last_floating_focus.reset();
        return {};
    }
    const LayoutId l = mapping(*space)->active_layout;
    // A window still tiled in this layout (a stale float) must not get a second node.
    std::optional<NodeId> node = tree.window_node(l, w);
    // A new node goes right after the layout's current selection.
    if (!node) node = tree.add_window_after(l, tree.selection(l), w);
    tree.select(*node);
    active_floating_windows.remove(*space, w);
    floating_windows.erase(w);
    last_floating_focus.reset();
    return {};
}

EventResponse LayoutManager::toggle_focus_floating(SpaceId space, LayoutId l, NodeId s,
                                                   bool is_floating) {
    EventResponse response;
    if (is_floating) {
        // From floating to tiled: the layout's visible windows are raised. If the selection is a
        // container, the last of those windows takes focus and is not raised as well.
        std::vector<WindowId> visible = tree.visible_windows_under(tree.root(l));
        if (auto w = tree.window_of(s)) {
            response.raise_windows = std::move(visible);
            response.focus_window = *w;
        } else {
            if (!visible.empty()) {
                response.focus_window = visible.back();
                visible.pop_back();
            }
            response.raise_windows = std::move(visible);
        }
        return response;
    }
    std::vector<WindowId> floating;
    // From tiled to floating: the space's floating windows are raised, except last_floating_focus,
    // which is given focus instead. Failing that, the last of the others is focused and dropped
    // from the raise list.
    for (WindowId w : active_floating_windows.in_space(space)) {
        if (w != last_floating_focus) floating.push_back(w);
    }
    if (last_floating_focus) {
        response.focus_window = last_floating_focus;
    } else if (!floating.empty()) {
        response.focus_window = floating.back();
        floating.pop_back();
    }
    response.raise_windows = std::move(floating);
    return response;
}

LayoutId LayoutManager::change_layout_index_filtered(SpaceLayoutMapping& m, const LayoutTree& tree,
                                                     int16_t step, bool allow_scroll) {
    std::vector<LayoutId> order;
    // Cycle order is m.layouts' iteration order. With fewer than two layouts there is nothing to
    // change to.
    for (const auto& entry : m.layouts) order.push_back(entry.first);
    if (order.size() < 2) return m.active_layout;
    const auto n = static_cast<int64_t>(order.size());
    const auto at = std::find(order.begin(), order.end(), m.active_layout);
    TAVRO_CHECK(at != order.end(), "active layout {} is not among the space's layouts",
                m.active_layout);
    const int64_t c = at - order.begin();
    auto position = [&](int64_t k) {
        // The double modulo keeps negative offsets in range. With c = 0, step -1 and n = 3, k = 1
        // gives ((0 - 1) % 3 + 3) % 3 = 2.
        return order[static_cast<size_t>(((c + k * step) % n + n) % n)];
    };
    auto is_scroll_layout = [&](LayoutId id) { return tree.layout_kind(id) == LayoutKind::Scroll; };
    std::optional<LayoutId> candidate;
    if (allow_scroll) {
        candidate = position(1);
    } else {
        // Without the scroll layout, it takes the first non-scroll layout in the step direction.
        // At k = n this is the active layout itself. When every layout is scroll, the active
        // layout stays.
        for (int64_t k = 1; k <= n; ++k) {
            if (!is_scroll_layout(position(k))) {
                candidate = position(k);
                break;
            }
        }
        if (!candidate) return m.active_layout;
    }
    m.set_active_layout(*candidate);
    return *candidate;
}

void LayoutManager::debug_tree_desc(SpaceId space, std::string_view caption, bool loud) const {
    // A loud call logs at Warn, so the drawing appears whenever warnings are on.
    const auto level = loud ? log::Level::Warn : log::Level::Debug;
    if (const SpaceLayoutMapping* m = mapping(space)) {
        if (log::enabled(level)) log_drawing(level, "Tree ", caption, tree, m->active_layout);
    } else {
        TAVRO_LOG(level, "No layout for space {}", space);
    }
    const std::vector<WindowId> floating = active_floating_windows.in_space(space);
    // The floating windows of the space are listed after its tree, and only when there are some.
    if (!floating.empty()) TAVRO_LOG(level, "Floating {}", dbg(floating));
}

}  // namespace tavro::actor::layout
