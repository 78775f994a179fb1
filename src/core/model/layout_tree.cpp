/*
 * Keeps the layout forest: every layout is a root node in one shared node tree, and side
 * components hold each node's size share, selected child and window. Tree events reach
 * Components::dispatch_event, which keeps sizes, selection and window links in step as nodes are
 * added, copied and removed. removed_child then tidies the ancestors of a removed node. LayoutTree
 * creates, clones and removes layouts, reads and sets container kinds, and maps windows to nodes
 * per layout. It also draws trees as text and adds its change counters to a base set per tree.
 */
#include "model/layout_tree.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unordered_map>

#include "model/collections.h"
#include "model/tree_drawing.h"
#include "common/debug.h"
#include "common/fatal.h"

namespace tavro::model::layout_tree {

namespace {
constexpr std::string_view kLayoutRootName = "layout_root";
}

void write_to_stdout(std::string_view text) {
    // Flushes after each write so the text is not left waiting in the stdio buffer.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// ---- Components ---------------------------------------------------------------------------------

void Components::dispatch_event(const NodeMap& map, const tree::TreeEvent& event) {
    using namespace tree;
    // Only non-root nodes have a parent; an event that needs one fails the check for a root.
    auto parent_of = [&](NodeId node) {
        auto parent = map[node].parent;
        TAVRO_CHECK(parent.has_value(), "tree event needs the parent of {}, a root", node);
        return *parent;
    };

    if (auto* e = std::get_if<AddedToForest>(&event)) {
        size.info.insert(e->node, size::LayoutInfo{});
    } else if (auto* e = std::get_if<AddedToParent>(&event)) {
        NodeId parent = parent_of(e->node);
        // A new child gets size 1 and its parent's total grows by 1, so a parent's total is the
        // sum of its children's sizes; three fresh children give total 3.
        size.info[e->node].size = 1.0f;
        size.info[parent].total += 1.0f;
    } else if (auto* e = std::get_if<Copied>(&event)) {
        // The source and copy children are walked in step, and the copy child at the same position
        // as the source's selected child becomes the copy's selection. If the second source child
        // is selected, the second copy child is.
        if (const auto* info = selection.nodes.get(e->src)) {
            auto src_children = e->src.children(map);
            auto dest_children = e->dest.children(map);
            std::optional<NodeId> dest_selected;
            for (;;) {
                auto s = src_children.next();
                auto d = dest_children.next();
                if (!s || !d) break;
                if (*s == info->selected_child) {
                    dest_selected = d;
                    break;
                }
            }
            // Fails when the copy runs out of children first, or when the selected child is not
            // among the source's children.
            TAVRO_CHECK(dest_selected.has_value(),
                        "Dest tree had different structure, or source node had nonexistent "
                        "selection: {}, {}",
                        e->src, e->dest);
            selection.nodes.insert(e->dest,
                                   selection::SelectionInfo{*dest_selected, info->stop_here});
        }
        // The copy takes the source's size info as it stands and the same window, so a window gets
        // a node in each layout that holds it.
        size.info[e->dest] = size.info[e->src];
        if (auto w = window.window_of(e->src)) window.set_window(e->dest, *w);
    } else if (auto* e = std::get_if<RemovingFromParent>(&event)) {
        NodeId parent = parent_of(e->node);
        // When the removed child was selected, selection moves to its next sibling, else to its
        // previous one. With no sibling left, the parent's selection is dropped.
        if (auto* info = selection.nodes.get(parent); info && info->selected_child == e->node) {
            const Node& node = map[e->node];
            if (node.next_sibling) {
                info->selected_child = *node.next_sibling;
            } else if (node.prev_sibling) {
                info->selected_child = *node.prev_sibling;
            } else {
                selection.nodes.remove(parent);
            }
        }
        // Keeps the parent's total equal to the sum of its remaining children's sizes.
        size.info[parent].total -= size.info[e->node].size;
    } else if (auto* e = std::get_if<RemovedFromForest>(&event)) {
        selection.nodes.remove(e->node);
        size.info.remove(e->node);
        window.forget_node(e->node);
    }
}

// Walks up from parent after one of its children was removed. An empty root keeps its node but
// returns to its last ungrouped kind and leaves fullscreen. An empty non-root container is
// removed. A container left with one child has that child moved next to it, taking the container's
// size, and the next pass removes the emptied container. Two or more children end the walk.
void Components::removed_child(tree::Tree<Components>& tree, NodeId parent) {
    for (;;) {
        const tree::Node& p = tree.map[parent];
        if (!p.parent) {
            if (!p.first_child) {
                auto& info = tree.data.size.info[parent];
                info.kind = info.last_ungrouped_kind;
                info.is_fullscreen = false;
            }
            return;
        }
        if (!p.first_child) {
            parent.detach(tree).remove();
            return;
        }
        if (p.first_child != p.last_child) return;
        NodeId child = *p.first_child;
        child.detach(tree).insert_after(parent);
        tree.data.size.assume_size_of(tree.map, child, parent);
    }
}

// ---- Layouts ------------------------------------------------------------------------------------

LayoutTree::LayoutTree() {
    // Trees number far fewer than 2^20 and write far fewer than 2^44 times each.
    static std::atomic<uint64_t> trees{0};
    // Worked: the third tree made starts at 2 << 44. Relaxed ordering is enough because only
    // distinct values matter.
    first_count_ = trees.fetch_add(1, std::memory_order_relaxed) << 44;
}

// Root handles are released before the tree holding their nodes is destroyed.
LayoutTree::~LayoutTree() { release_roots(); }

LayoutTree& LayoutTree::operator=(LayoutTree&& other) {
    if (this != &other) {
        // Releases this tree's root handles before the moved-in tree replaces their nodes. The
        // self check keeps a self-move from releasing its own roots.
        release_roots();
        tree = std::move(other.tree);
        layout_roots = std::move(other.layout_roots);
        layout_kinds = std::move(other.layout_kinds);
        clone_drawing_sink = std::move(other.clone_drawing_sink);
        first_count_ = other.first_count_;
    }
    return *this;
}

void LayoutTree::release_roots() {
    for (LayoutId id : layout_roots.keys()) layout_roots[id].release();
}

LayoutId LayoutTree::create_layout_with_kind(LayoutKind kind, Orientation orientation) {
    // The root is a fresh node with no parent; its container kind and last ungrouped kind both
    // start from the orientation.
    NodeId root = tree.mk_node().id();
    LayoutId id = layout_roots.insert(tree::OwnedNode(root, std::string(kLayoutRootName)));
    layout_kinds.insert(id, kind);
    auto& info = tree.data.size.info[root];
    info.kind = size::container_kind(orientation);
    info.last_ungrouped_kind = info.kind;
    return id;
}

void LayoutTree::remove_layout(LayoutId layout) {
    TAVRO_CHECK(layout_roots.contains(layout), "remove_layout of {}, which is not in the tree",
                layout);
    // The root handle leaves layout_roots before its node is removed from the tree; the kind entry
    // goes after.
    tree::OwnedNode owned = layout_roots.remove(layout);
    owned.remove(tree);
    layout_kinds.remove(layout);
}

LayoutId LayoutTree::clone_layout(LayoutId layout) {
    NodeId src_root = root(layout);
    NodeId new_root = tree.mk_node().id();

    // The copy of each source node, found by the source's slot index (a preorder walk always meets
    // a parent before its children).
    std::unordered_map<uint32_t, NodeId> copy_of;
    copy_of.emplace(src_root.idx, new_root);
    auto walk = src_root.traverse_preorder(tree.map);
    // The first preorder node is the source root, which is already mapped to the new root.
    walk.next();
    while (auto src = walk.next()) {
        NodeId src_parent = *tree.map[*src].parent;
        // A preorder walk meets siblings left to right, so push_back under the copied parent keeps
        // sibling order.
        NodeId copy = tree.mk_node().push_back(copy_of.at(src_parent.idx));
        copy_of.emplace(src->idx, copy);
    }

    LayoutId id = layout_roots.insert(tree::OwnedNode(new_root, std::string(kLayoutRootName)));
    layout_kinds.insert(id, layout_kind(layout));

    // The source is drawn only when a sink is set.
    if (clone_drawing_sink) clone_drawing_sink(draw_tree(layout));

    // Copied events go out only after the whole copy is built, because the handler walks the
    // copy's children to place the selection. Both walks see the same shape, so each pair is a
    // source node and its copy.
    auto src_walk = src_root.traverse_preorder(tree.map);
    auto dest_walk = new_root.traverse_preorder(tree.map);
    for (;;) {
        auto s = src_walk.next();
        auto d = dest_walk.next();
        if (!s || !d) break;
        tree.send(tree::Copied{*s, *d});
    }
    return id;
}

NodeId LayoutTree::root(LayoutId layout) const { return layout_roots[layout].id(); }

LayoutKind LayoutTree::layout_kind(LayoutId layout) const {
    (void)layout_roots[layout];
    // A layout with no recorded kind reads as Tree.
    if (const LayoutKind* kind = layout_kinds.get(layout)) return *kind;
    return LayoutKind::Tree;
}

// ---- Kind and fullscreen ------------------------------------------------------------------------

ContainerKind LayoutTree::container_kind(NodeId node) const {
    return tree.data.size.info[node].kind;
}

ContainerKind LayoutTree::last_ungrouped_container_kind(NodeId node) const {
    return tree.data.size.info[node].last_ungrouped_kind;
}

void LayoutTree::set_container_kind(NodeId node, ContainerKind kind) {
    auto& info = tree.data.size.info[node];
    info.kind = kind;
    // Group kinds leave last_ungrouped_kind alone, so an emptied root can fall back to the kind it
    // had before grouping.
    if (!size::is_group(kind)) info.last_ungrouped_kind = kind;
}

bool LayoutTree::toggle_fullscreen(NodeId node) {
    auto& info = tree.data.size.info[node];
    // Returns the new state; true means the node is now fullscreen.
    info.is_fullscreen = !info.is_fullscreen;
    return info.is_fullscreen;
}

// ---- Windows ------------------------------------------------------------------------------------

std::optional<NodeId> LayoutTree::window_node(LayoutId layout, WindowId window) const {
    NodeId layout_root = root(layout);
    // A window may have nodes in several layouts. Each of its nodes is climbed to its top node,
    // and only one under this layout's root is returned.
    for (NodeId node : tree.data.window.nodes_of(window)) {
        NodeId top = node;
        while (auto parent = tree.map[top].parent) top = *parent;
        if (top == layout_root) return node;
    }
    return std::nullopt;
}

std::optional<WindowId> LayoutTree::window_of(NodeId node) const {
    return tree.data.window.window_of(node);
}

NodeId LayoutTree::add_window_after(LayoutId, NodeId after, WindowId window) {
    TAVRO_CHECK(tree.map.contains(after), "add_window_after a node that is gone: {}", after);
    auto made = tree.mk_node();
    // A node with a parent gets the window as its next sibling. A parentless node, a layout root,
    // gets it as its last child.
    NodeId node = tree.map[after].parent ? made.insert_after(after) : made.push_back(after);
    tree.data.window.set_window(node, window);
    return node;
}

void LayoutTree::set_windows_for_app(LayoutId layout, int32_t pid, std::vector<WindowId> windows) {
    NodeId layout_root = root(layout);
    std::vector<std::pair<WindowId, NodeId>> shown;
    for (NodeId node : layout_root.traverse_postorder(tree.map)) {
        if (auto w = window_of(node); w && w->pid == pid) shown.emplace_back(*w, node);
    }
    // Both lists are sorted so that one merge pass can compare them.
    std::sort(windows.begin(), windows.end());
    // A window given twice still gets one node.
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    std::sort(shown.begin(), shown.end());

    auto want = windows.begin();
    auto have = shown.begin();
    // A wanted window with no node gets one appended under the root, a shown window no longer
    // wanted loses its node, and a match is kept. Worked: wanted {2, 3} against shown {1, 2}
    // removes 1, keeps 2 and adds 3. If a window has two nodes here, the second sorts after the
    // match and is removed.
    while (want != windows.end() || have != shown.end()) {
        if (have == shown.end() || (want != windows.end() && *want < have->first)) {
            NodeId node = tree.mk_node().push_back(layout_root);
            tree.data.window.set_window(node, *want);
            ++want;
        } else if (want == windows.end() || have->first < *want) {
            have->second.detach(tree).remove();
            ++have;
        } else {
            ++want;
            ++have;
        }
    }
}

void LayoutTree::remove_windows_for_app(int32_t pid) {
    // The app's windows leave the window index first, and then their nodes are detached and
    // removed.
    auto taken = collections::BTreeExt::remove_all_for_pid(tree.data.window.window_nodes, pid);
    for (const auto& [window, nodes] : taken) {
        for (NodeId node : nodes) node.detach(tree).remove();
    }
}

void LayoutTree::remove_window(WindowId window) {
    auto entry = tree.data.window.window_nodes.extract(window);
    // extract returns an empty handle when the window has no nodes.
    if (entry.empty()) return;
    for (NodeId node : entry.mapped()) node.detach(tree).remove();
}

void LayoutTree::remove_window_from_layout(LayoutId layout, WindowId window) {
    if (auto node = window_node(layout, window)) node->detach(tree).remove();
}

void LayoutTree::retain_apps(const std::function<bool(int32_t)>& keep) {
    // Pids are collected before any removal, because removing windows changes the component that
    // pids() reads.
    std::vector<int32_t> gone;
    for (int32_t pid : tree.data.window.pids()) {
        if (!keep(pid)) gone.push_back(pid);
    }
    for (int32_t pid : gone) remove_windows_for_app(pid);
}

std::vector<NodeId> LayoutTree::windows_in_order(LayoutId layout) const {
    std::vector<NodeId> out;
    for (NodeId node : root(layout).traverse_preorder(tree.map)) {
        // Preorder gives windows in layout order: parents before children, siblings left to right.
        if (tree.data.window.windows.contains(node)) out.push_back(node);
    }
    return out;
}

void LayoutTree::swap_windows(NodeId a, NodeId b) {
    auto& component = tree.data.window;
    auto wa = component.window_of(a);
    auto wb = component.window_of(b);
    // Swapping a node with itself, or two nodes of one window, would leave a list naming one node
    // twice and the other not at all.
    if (!wa || !wb || a == b || *wa == *wb) return;
    // Both directions are updated: each node's window and each window's node list.
    component.windows[a] = *wb;
    component.windows[b] = *wa;
    for (NodeId& n : component.window_nodes.at(*wa)) {
        if (n == a) n = b;
    }
    for (NodeId& n : component.window_nodes.at(*wb)) {
        if (n == b) n = a;
    }
}

// ---- Drawing ------------------------------------------------------------------------------------

std::string LayoutTree::title(NodeId node) const {
    std::string out;
    append_node_title(*this, node, out);
    return out;
}

AsciiTree LayoutTree::get_ascii_tree(NodeId node) const {
    AsciiTree out;
    walk_with_depth(tree, node, [&](NodeId n, uint32_t depth, bool is_last_child) {
        out.push_back(AsciiTreeLine{title(n), depth, is_last_child});
    });
    return out;
}

uint64_t LayoutTree::change_count() const {
    // Adds the change counters of the node map, sizes, selection, windows and layout set to this
    // tree's base.
    return first_count_ + tree.map.map.changes() + tree.data.size.info.changes() +
           tree.data.selection.nodes.changes() + tree.data.window.windows.changes() +
           layout_roots.changes();
}

std::string LayoutTree::draw_tree(LayoutId layout) const {
    std::string out;
    draw_tree_into(*this, layout, out);
    return out;
}

}  // namespace tavro::model::layout_tree
