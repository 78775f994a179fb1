/*
 * LayoutFixture owns a LayoutTree and collects the text of each clone drawing it emits. Tests
 * build a layout, hang containers and leaves under its root one push at a time, then read weights,
 * selection data and windows back. When the fixture is destroyed it runs check_invariants on the
 * tree and reports a failure with its error, so every test is checked without calling it.
 */
#pragma once

// Builds small layouts by hand for the tests of navigation, frames and resizing, and checks the
// tree's invariants when a test ends.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "model/invariants.h"
#include "model/layout_tree.h"

namespace tavro::model::layout_tree::testing {

using size::ContainerKind;
using size::Direction;

// Every window shares pid 100; only the index tells them apart.
inline WindowId win(uint32_t idx) { return WindowId{100, idx}; }

inline CGRect rect(double x, double y, double w, double h) { return CGRect{{x, y}, {w, h}}; }

struct LayoutFixture {
    LayoutTree t;
    std::vector<std::string> drawings;

    LayoutFixture() {
        t.clone_drawing_sink = [this](std::string_view text) { drawings.emplace_back(text); };
    }
    ~LayoutFixture() {
        auto ok = check_invariants(t);
        EXPECT_TRUE(ok) << ok.error();
    }

    LayoutId layout(Orientation o = Orientation::Horizontal, LayoutKind kind = LayoutKind::Tree) {
        return t.create_layout_with_kind(kind, o);
    }
    NodeId root(LayoutId l) const { return t.root(l); }
    NodeId container(NodeId parent, ContainerKind kind) {
        // push_back appends, so the order of calls sets the order of siblings.
        NodeId c = t.tree.mk_node().push_back(parent);
        t.set_container_kind(c, kind);
        return c;
    }
    NodeId leaf(NodeId parent, WindowId window) {
        NodeId n = t.tree.mk_node().push_back(parent);
        t.tree.data.window.set_window(n, window);
        return n;
    }
    NodeId leaf(NodeId parent, uint32_t idx) { return leaf(parent, win(idx)); }
    std::vector<NodeId> children(NodeId n) const { return n.children(t.tree.map).collect(); }
    std::optional<NodeId> parent(NodeId n) const { return n.parent(t.tree.map); }
    size::LayoutInfo& info(NodeId n) { return t.tree.data.size.info[n]; }
    float weight(NodeId n) { return info(n).size; }
    // Goes through the size data with the tree's map, unlike info, which hands out the stored
    // record to edit.
    void set_weight(NodeId n, float w) { t.tree.data.size.set_weight(t.tree.map, n, w); }
    std::optional<selection::SelectionInfo> sel(NodeId n) const {
        // A copy of the node's selection record, or empty when it has none.
        if (const auto* s = t.tree.data.selection.nodes.get(n)) return *s;
        return std::nullopt;
    }
    // The windows of a subtree, in preorder.
    std::vector<WindowId> windows(NodeId n) const {
        std::vector<WindowId> out;
        for (NodeId m : n.traverse_preorder(t.tree.map)) {
            if (auto w = t.window_of(m)) out.push_back(*w);
        }
        return out;
    }
};

// Gaps, bars and the aspect cap as a test wants them.
inline config::Config make_config(double outer = 0, double inner = 0, bool bars = true) {
    // Other settings keep the Config defaults.
    config::Config c;
    c.settings.outer_gap = outer;
    c.settings.inner_gap = inner;
    c.settings.group_bars.enable = bars;
    return c;
}

}  // namespace tavro::model::layout_tree::testing
