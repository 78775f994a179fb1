#pragma once

// The selection component: for each container, the child through which the layout's selection
// passes or last passed. Read and written by the layout tree's selection operations.

#include <fmt/format.h>

#include "model/slot_map.h"
#include "notation/fwd.h"
#include "model/tree.h"

namespace tavro::model::selection {

using tree::NodeId;

struct SelectionInfo {
    NodeId selected_child;
    // The selection ends at this container itself rather than continuing into selected_child.
    bool stop_here = false;

    static notation::ReadResult<SelectionInfo> deserialize(notation::Reader& reader);

    bool operator==(const SelectionInfo&) const = default;
};

struct Selection {
    KeyTable<NodeId, SelectionInfo> nodes;
};

}  // namespace tavro::model::selection

template <>
struct fmt::formatter<tavro::model::selection::SelectionInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::selection::SelectionInfo& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "SelectionInfo {{ selected_child: {}, stop_here: {} }}",
                              s.selected_child, s.stop_here);
    }
};
