// Layout events: what the reactor learns about applications, windows, spaces, focus and the mouse,
// applied to the layouts, the floating bookkeeping and the focus memory.

#include <unordered_map>

#include "layout/layout_manager.h"
#include "log/log.h"
#include "model/collections.h"

namespace tavro::actor::layout {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::layout";

using model::size::ContainerKind;
using E = LayoutEvent;

bool is_fullscreen(const LayoutTree& tree, NodeId node) {
    const auto* info = tree.tree.data.size.info.get(node);
    return info && info->is_fullscreen;
}

bool exceeds(const CGRect& frame, const CGRect& screen) {
    return frame.size.width > screen.size.width || frame.size.height > screen.size.height;
}

}  // namespace

EventResponse LayoutManager::handle_event(LayoutEvent event) {
    TAVRO_DEBUG(log::field_refs(log::field_ref("event", event)), "");
    ++generation;
    return std::visit([this](const auto& e) { return on_event(e); }, event.value);
}

void LayoutManager::leave_other_spaces(SpaceId space, WindowId window) {
    const SpaceLayoutMapping* here = mapping(space);
    for (const auto& [other, m] : layout_mapping) {
        if (other == space) continue;
        for (const auto& [layout, refs] : m.layouts) {
            if (here && here->layouts.contains(layout)) continue;
            tree.remove_window_from_layout(layout, window);
        }
    }
}

void LayoutManager::place_tiled_window(SpaceId space, WindowId window) {
    const SpaceLayoutMapping* m = mapping(space);
    if (!m) return;
    leave_other_spaces(space, window);
    const LayoutId l = m->active_layout;
    // A window already in this layout keeps its one node.
    if (tree.window_node(l, window)) return;
    if (is_scroll(l)) {
        tree.add_window_to_scroll_column_with_visible(
            l, window, scroll_config.new_window_in_column == config::NewWindowPlacement::NewColumn,
            scroll_config.visible_columns);
    } else {
        tree.add_window_after(l, tree.selection(l), window);
    }
}

void LayoutManager::bring_windows_along(SpaceId space, std::span<const WindowId> windows) {
    const SpaceLayoutMapping* m = mapping(space);
    if (!m) return;
    const LayoutId l = m->active_layout;
    bool added = false;
    for (WindowId window : windows) {
        if (tree.window_node(l, window)) continue;
        place_tiled_window(space, window);
        added = true;
    }
    if (added && focused_window) {
        if (auto node = tree.window_node(l, *focused_window)) tree.select(*node);
    }
}

// The focus memory must not outlive its window: "toggle_window_floating" on a window that is gone
// would record it as floating and then tile it, a tile for no window that stays for good.
void LayoutManager::forget_focus_of(const std::function<bool(WindowId)>& gone) {
    if (focused_window && gone(*focused_window)) focused_window.reset();
    if (last_floating_focus && gone(*last_floating_focus)) last_floating_focus.reset();
}

EventResponse LayoutManager::on_event(const E::AppsRunningUpdated& e) {
    forget_focus_of([&](WindowId w) { return !e.pids.contains(w.pid); });
    tree.retain_apps([&](int32_t pid) { return e.pids.contains(pid); });
    std::erase_if(floating_restore_frames,
                  [&](const auto& entry) { return !e.pids.contains(entry.first.pid); });
    // Unlike the floating windows themselves, the per-space sets of an application that no
    // longer runs go: kept, they would offer its gone windows for raising and pile up for every
    // application that ever ran.
    active_floating_windows.remove_apps([&](int32_t pid) { return !e.pids.contains(pid); });
    return {};
}

EventResponse LayoutManager::on_event(const E::AppClosed& e) {
    forget_focus_of([&](WindowId w) { return w.pid == e.pid; });
    tree.remove_windows_for_app(e.pid);
    collections::BTreeExt::remove_all_for_pid(floating_windows, e.pid);
    std::erase_if(floating_restore_frames,
                  [&](const auto& entry) { return entry.first.pid == e.pid; });
    // Its per-space floating sets go too, or they would outlive it (see above).
    active_floating_windows.remove_apps([&](int32_t pid) { return pid == e.pid; });
    return {};
}

EventResponse LayoutManager::on_event(const E::WindowsOnScreenUpdated& e) {
    debug_tree_desc(e.space, "", false);
    for (const auto& [wid, info] : e.windows) {
        floating_restore_frames.try_emplace(wid, FloatingRestoreFrame{info.frame});
    }
    if (last_floating_focus && last_floating_focus->pid == e.pid &&
        std::none_of(e.windows.begin(), e.windows.end(),
                     [&](const auto& w) { return w.first == *last_floating_focus; })) {
        last_floating_focus.reset();
    }
    const SpaceLayoutMapping* m = mapping(e.space);
    if (!m) return {};
    const LayoutId l = m->active_layout;
    const bool scroll = is_scroll(l);
    std::unordered_set<WindowId>& floating_here = active_floating_windows.reset_app(e.space, e.pid);

    std::vector<WindowId> kept;
    std::vector<WindowId> new_scroll;
    std::vector<WindowId> new_floating;
    std::vector<WindowId> arrived;  // tiled on another space until now
    for (const auto& [wid, info] : e.windows) {
        if (floating_windows.contains(wid)) {
            floating_here.insert(wid);
        } else if (tree.window_node(l, wid)) {
            kept.push_back(wid);
        } else if (tree.tree.data.window.has_nodes(wid)) {
            // Tiled in another layout (the user may have tiled a window its class floats): tiled
            // here, as when it moves between spaces, never floating and tiled at once.
            arrived.push_back(wid);
            (scroll ? new_scroll : kept).push_back(wid);
        } else {
            switch (classify_window(window_rules, info)) {
            case WindowClass::Unmanaged: break;
            case WindowClass::Floating: new_floating.push_back(wid); break;
            case WindowClass::Tiled: (scroll ? new_scroll : kept).push_back(wid); break;
            }
        }
    }
    // Only windows of this process may reach the layout through its list.
    std::erase_if(kept, [&](WindowId w) { return w.pid != e.pid; });
    for (WindowId wid : arrived) {
        if (wid.pid == e.pid) leave_other_spaces(e.space, wid);
    }
    tree.set_windows_for_app(l, e.pid, std::move(kept));
    const bool new_column =
        scroll_config.new_window_in_column == config::NewWindowPlacement::NewColumn;
    for (WindowId wid : new_scroll) {
        if (tree.window_node(l, wid)) continue;  // listed twice
        tree.add_window_to_scroll_column_with_visible(l, wid, new_column,
                                                      scroll_config.visible_columns);
    }
    for (WindowId wid : new_floating) add_floating_window(wid, e.space);
    return {};
}

EventResponse LayoutManager::on_event(const E::WindowAdded& e) {
    debug_tree_desc(e.space, "", false);
    floating_restore_frames.try_emplace(e.wid, FloatingRestoreFrame{e.info.frame});
    // A window reported again keeps only the role its class gives now, never both.
    switch (classify_window(window_rules, e.info)) {
    case WindowClass::Tiled:
        if (floating_windows.erase(e.wid) > 0) {
            for (auto& [space, apps] : active_floating_windows.spaces) {
                active_floating_windows.remove(space, e.wid);
            }
            if (last_floating_focus == e.wid) last_floating_focus.reset();
        }
        place_tiled_window(e.space, e.wid);
        break;
    case WindowClass::Floating:
        tree.remove_window(e.wid);  // as when the user floats a tiled window
        add_floating_window(e.wid, e.space);
        break;
    case WindowClass::Unmanaged: break;
    }
    return {};
}

EventResponse LayoutManager::on_event(const E::WindowRemoved& e) {
    if (interactive_move && interactive_move->window == e.wid) interactive_move.reset();
    if (interactive_resize && tree.contains_node(interactive_resize->node) &&
        tree.window_of(interactive_resize->node) == e.wid) {
        interactive_resize.reset();
    }
    forget_focus_of([&](WindowId w) { return w == e.wid; });
    tree.remove_window(e.wid);
    floating_windows.erase(e.wid);
    floating_restore_frames.erase(e.wid);
    return {};
}

EventResponse LayoutManager::on_event(const E::WindowSpaceChanged& e) {
    if (floating_windows.contains(e.wid)) {
        if (e.added) add_floating_window(e.wid, *e.added);
        if (e.removed) active_floating_windows.remove(*e.removed, e.wid);
        return {};
    }
    if (e.added) {
        if (tree.tree.data.window.has_nodes(e.wid)) {
            place_tiled_window(*e.added, e.wid);
        } else {
            switch (classify_window(window_rules, e.info)) {
            case WindowClass::Tiled: place_tiled_window(*e.added, e.wid); break;
            case WindowClass::Floating: add_floating_window(e.wid, *e.added); break;
            case WindowClass::Unmanaged: break;
            }
        }
    }
    if (e.removed) {
        if (const SpaceLayoutMapping* m = mapping(*e.removed)) {
            // A report naming one space as both old and new must not lose the window.
            if (e.added != e.removed) tree.remove_window_from_layout(m->active_layout, e.wid);
        }
    }
    return {};
}

EventResponse LayoutManager::on_event(const E::WindowFocused& e) {
    focused_window = e.wid;
    if (floating_windows.contains(e.wid)) {
        last_floating_focus = e.wid;
        return {};
    }
    for (SpaceId space : e.spaces) clear_user_scrolling(space);
    for (SpaceId space : e.spaces) {
        const SpaceLayoutMapping* m = mapping(space);
        if (!m) continue;
        if (auto node = tree.window_node(m->active_layout, e.wid)) tree.select(*node);
    }
    return {};
}

EventResponse LayoutManager::on_event(const E::WindowResized& e) {
    for (const auto& [space, screen] : e.screens) {
        const SpaceLayoutMapping* m = mapping(space);
        if (!m) continue;
        const auto node = tree.window_node(m->active_layout, e.wid);
        if (!node) continue;
        if (exceeds(e.old_frame, screen) || exceeds(e.new_frame, screen)) {
            TAVRO_DEBUG("Ignoring out-of-bounds resize");
            continue;
        }
        if (e.new_frame == screen) {
            if (!is_fullscreen(tree, *node)) tree.toggle_fullscreen(*node);
        } else if (is_fullscreen(tree, *node)) {
            tree.toggle_fullscreen(*node);
        } else {
            tree.set_frame_from_resize(*node, e.old_frame, e.new_frame, screen, *config);
        }
    }
    return {};
}

EventResponse LayoutManager::on_event(const E::WindowFrameChanged& e) {
    if (floating_windows.contains(e.wid)) {
        floating_restore_frames.insert_or_assign(e.wid, FloatingRestoreFrame{e.frame});
    }
    return {};
}

EventResponse LayoutManager::on_event(const E::SpaceExposed& e) {
    debug_tree_desc(e.space, "", false);
    auto it = layout_mapping.find(e.space);
    if (it == layout_mapping.end()) {
        const bool portrait = e.size.height > e.size.width;
        const ContainerKind root = portrait ? ContainerKind::Vertical : ContainerKind::Horizontal;
        it = layout_mapping.try_emplace(e.space, tree, default_layout_kind, root, e.size).first;
    }
    // The windows shown until now: the layout kept for the new size may predate some of them, and
    // the one shown may be dropped by the switch, taking their only nodes with it.
    std::vector<WindowId> shown;
    for (NodeId node : tree.windows_in_order(it->second.active_layout)) {
        if (auto w = tree.window_of(node)) shown.push_back(*w);
    }
    it->second.activate_size(tree, e.size);
    // The layouts the switch collected take their scroll positions with them.
    std::erase_if(viewports, [&](const auto& v) { return !tree.contains_layout(v.first); });
    ensure_layout_kind_allowed_for_space(e.space);
    bring_windows_along(e.space, shown);
    if (focused_window && floating_windows.contains(*focused_window)) return {};
    EventResponse response;
    const LayoutId active = mapping(e.space)->active_layout;
    response.raise_windows = tree.visible_windows_under(tree.root(active));
    return response;
}

EventResponse LayoutManager::on_event(const E::MouseMovedOverWindow& e) {
    if (!e.current_main) return {};
    const SpaceLayoutMapping* main_space = mapping(e.current_main->first);
    if (!main_space || !tree.window_node(main_space->active_layout, e.current_main->second)) {
        return {};
    }
    const SpaceLayoutMapping* over_space = mapping(e.over.first);
    if (!over_space) return {};
    const auto node = tree.window_node(over_space->active_layout, e.over.second);
    if (!node || !tree.is_visible(*node)) return {};
    EventResponse response;
    response.focus_window = e.over.second;
    return response;
}

}  // namespace tavro::actor::layout
