#include "model/tree_drawing.h"

#include <charconv>
#include <vector>

namespace tavro::model::layout_tree {

namespace {

template <class T>
void append_number(std::string& out, T value) {
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

void append_node_id(std::string& out, NodeId id) {
    if (id.is_null()) {
        out += "NodeId(null)";
        return;
    }
    out += "NodeId(";
    append_number(out, id.idx);
    out += 'v';
    append_number(out, id.version);
    out += ')';
}

}  // namespace

void append_node_title(const LayoutTree& layouts, NodeId node, std::string& out) {
    const Tree& tree = layouts.tree;
    if (auto parent = tree.map[node].parent) {
        const auto* info = tree.data.selection.nodes.get(*parent);
        out += (info && !info->stop_here && info->selected_child == node) ? "☒ " : "☐ ";
    }
    const auto& layout = tree.data.size.info[node];
    append_node_id(out, node);
    out += ' ';
    if (auto w = layouts.window_of(node)) {
        out += "WindowId { pid: ";
        append_number(out, w->pid);
        out += ", idx: ";
        append_number(out, w->idx);
        out += " } [size ";
        out += size::f32_display(layout.size);  // short: kept inside the string, no allocation
    } else {
        out += size::debug_name(layout.kind);
        out += " [size ";
        out += size::f32_display(layout.size);
        out += " total=";
        out += size::f32_display(layout.total);
    }
    if (layout.is_fullscreen) out += "; fullscreen";
    out += ']';
}

void draw_tree_into(const LayoutTree& layouts, LayoutId layout, std::string& out) {
    // Whether the ancestor at each depth is the last child of its parent.
    std::vector<bool> last_at_depth;
    walk_with_depth(layouts.tree, layouts.root(layout),
                    [&](NodeId node, uint32_t depth, bool is_last_child) {
                        last_at_depth.resize(depth + 1);
                        last_at_depth[depth] = is_last_child;
                        if (depth == 0) {
                            out += " ";
                        } else {
                            for (uint32_t d = 1; d < depth; ++d)
                                out += last_at_depth[d] ? "   " : " │ ";
                            out += is_last_child ? " └─ " : " ├─ ";
                        }
                        append_node_title(layouts, node, out);
                        out += '\n';
                    });
}

}  // namespace tavro::model::layout_tree
