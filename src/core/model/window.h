#pragma once

// The window component: which window each leaf shows, and for each window every node (one per
// layout that holds it) that shows it, in binding order.

#include <map>
#include <optional>
#include <vector>

#include "model/slot_map.h"
#include "model/tree.h"
#include "notation/fwd.h"
#include "sys/window_server.h"

namespace tavro::model::window {

using sys::window_server::WindowId;
using tree::NodeId;

struct Window {
    KeyTable<NodeId, WindowId> windows;
    std::map<WindowId, std::vector<NodeId>> window_nodes;

    // Binds a window to a node that shows none yet.
    void set_window(NodeId node, WindowId window);
    // The distinct process ids of all bound windows, ascending.
    std::vector<int32_t> pids() const;

    std::optional<WindowId> window_of(NodeId node) const;
    // Every node that shows the window; empty when none does.
    const std::vector<NodeId>& nodes_of(WindowId window) const;
    bool has_nodes(WindowId window) const { return window_nodes.contains(window); }

    // The node is gone: drop its binding and its place in its window's list (which may already
    // have been taken out).
    void forget_node(NodeId node);

    // Reads the record after the components' reader met its `window` field; the older form of
    // the node lists, a node with its layout, is read and reduced to the node.
    static notation::ReadResult<Window> deserialize(notation::Reader& reader);
};

notation::ReadResult<std::map<WindowId, std::vector<NodeId>>> deserialize_window_nodes(
    notation::Reader& reader);

}  // namespace tavro::model::window
