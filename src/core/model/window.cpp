/*
 * Keeps two views of the same bindings in step: a table from node to window, and an ordered map
 * from each window to the nodes showing it, in binding order. set_window adds to both and refuses
 * an already bound node; forget_node removes from both and drops an emptied list, so has_nodes
 * means at least one node.
 */
#include "model/window.h"

#include <algorithm>

#include "common/debug.h"
#include "common/fatal.h"

namespace tavro::model::window {

void Window::set_window(NodeId node, WindowId window) {
    if (const WindowId* old = windows.get(node)) {
        fatal(fmt::format("Attempted to overwrite window for node {} from {} to {}", node,
                          dbg(std::optional<WindowId>(*old)), window));
    }
    windows.insert(node, window);
    window_nodes[window].push_back(node);
}

std::vector<int32_t> Window::pids() const {
    std::vector<int32_t> out;
    for (const auto& [window, nodes] : window_nodes) {
        // Only adjacent repeats are skipped, so each pid appears once only where the map's order
        // keeps a pid's windows together.
        if (out.empty() || out.back() != window.pid) out.push_back(window.pid);
    }
    return out;
}

std::optional<WindowId> Window::window_of(NodeId node) const {
    if (const WindowId* w = windows.get(node)) return *w;
    return std::nullopt;
}

const std::vector<NodeId>& Window::nodes_of(WindowId window) const {
    // Static, so the returned reference outlives the call.
    static const std::vector<NodeId> kNone;
    auto it = window_nodes.find(window);
    return it == window_nodes.end() ? kNone : it->second;
}

void Window::forget_node(NodeId node) {
    auto window = windows.remove(node);
    if (!window) return;
    auto it = window_nodes.find(*window);
    if (it == window_nodes.end()) return;
    std::erase(it->second, node);
    // Erasing the emptied entry keeps has_nodes false for a window no node shows.
    if (it->second.empty()) window_nodes.erase(it);
}

}  // namespace tavro::model::window
