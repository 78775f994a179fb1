#pragma once

// The per-node sizing record and the size component, and the description of one group bar. The
// small vocabulary the layout model, the key bindings and the saved state share (container kinds,
// directions, orientations) is in command/layout_kinds.h.
//
// Sizes are relative: every node carries a weight within its parent and every container the sum
// of its children's weights, both 32-bit floats; a node's share is weight / parent total.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "command/layout_kinds.h"
#include "common/debug.h"
#include "model/slot_map.h"
#include "model/tree.h"
#include "notation/fwd.h"
#include "sys/geometry.h"

namespace tavro::model::size {

using tree::NodeId;
using tree::NodeMap;


// Tabbed counts as horizontal and Stacked as vertical.
constexpr Orientation orientation(ContainerKind k) {
    return (static_cast<uint8_t>(k) & 1u) ? Orientation::Vertical : Orientation::Horizontal;
}
constexpr bool is_group(ContainerKind k) {
    return k == ContainerKind::Tabbed || k == ContainerKind::Stacked;
}
// The plain container kind of an orientation (Horizontal or Vertical).
constexpr ContainerKind container_kind(Orientation o) {
    return static_cast<ContainerKind>(static_cast<uint8_t>(o));
}
// Grouping an orientation: Horizontal gives Tabbed, Vertical gives Stacked.
constexpr ContainerKind group_kind(Orientation o) {
    return static_cast<ContainerKind>(static_cast<uint8_t>(o) + 2);
}
// Flips the orientation and keeps the grouping: Horizontal <-> Vertical, Tabbed <-> Stacked.
constexpr ContainerKind toggle_orientation(ContainerKind k) {
    constexpr std::array<ContainerKind, 4> table{ContainerKind::Vertical, ContainerKind::Horizontal,
                                                 ContainerKind::Stacked, ContainerKind::Tabbed};
    return table[static_cast<uint8_t>(k)];
}
constexpr Orientation orientation(Direction d) {
    return static_cast<uint8_t>(d) > 1 ? Orientation::Vertical : Orientation::Horizontal;
}
// Left and Up look at a node's previous sibling, Right and Down at its next one.
constexpr bool looks_at_next(Direction d) { return d == Direction::Right || d == Direction::Down; }

struct LayoutInfo {
    float size = 0.0f;   // weight within the parent
    float total = 0.0f;  // sum of the children's weights
    ContainerKind kind = ContainerKind::Horizontal;
    ContainerKind last_ungrouped_kind = ContainerKind::Horizontal;
    bool is_fullscreen = false;

    static notation::ReadResult<LayoutInfo> deserialize(notation::Reader& reader);
    // Bitwise on the floats, so NaN weights compare equal to themselves.
    bool operator==(const LayoutInfo& other) const;
};

// The size component: one LayoutInfo per live node.
struct Size {
    KeyTable<NodeId, LayoutInfo> info;

    // The node's weight divided by its parent's total (both widened first); none for a root.
    std::optional<double> proportion(const NodeMap& map, NodeId node) const;
    // Sets the weight; the parent's total follows in 32-bit arithmetic.
    void set_weight(const NodeMap& map, NodeId node, float weight);
    // The node (beside other, under the same parent) takes other's weight and other's becomes 0;
    // the parent's total is corrected so it stays the sum of its children.
    void assume_size_of(const NodeMap& map, NodeId node, NodeId other);
};

// What the group bars need of one tabbed or stacked container.
struct GroupBarInfo {
    NodeId node_id;
    ContainerKind container_kind = ContainerKind::Tabbed;
    uint64_t total_count = 0;
    uint64_t selected_index = 0;
    bool is_visible = false;
    bool is_selected = false;
    CGRect indicator_frame;
    bool is_on_top = true;

    bool operator==(const GroupBarInfo&) const = default;
};

// A 32-bit float in the shortest decimal digits that read back to the same value, positional
// (never an exponent); whole values get no fractional part ("1", "0.5", "0.33333334").
std::string f32_display(float value);
// The same appended to a text, without allocating beyond it.
void append_f32_display(std::string& out, float value);

}  // namespace tavro::model::size

template <>
struct fmt::formatter<tavro::model::size::LayoutInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::size::LayoutInfo& i, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "LayoutInfo {{ size: {}, total: {}, kind: {}, last_ungrouped_kind: "
                              "{}, is_fullscreen: {} }}",
                              tavro::dbg(i.size), tavro::dbg(i.total), i.kind,
                              i.last_ungrouped_kind, i.is_fullscreen);
    }
};

template <>
struct fmt::formatter<tavro::model::size::GroupBarInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::size::GroupBarInfo& g, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "GroupBarInfo {{ node_id: {}, container_kind: {}, total_count: {}, "
                              "selected_index: {}, is_visible: {}, is_selected: {}, "
                              "indicator_frame: {}, is_on_top: {} }}",
                              g.node_id, g.container_kind, g.total_count, g.selected_index,
                              g.is_visible, g.is_selected, g.indicator_frame, g.is_on_top);
    }
};
