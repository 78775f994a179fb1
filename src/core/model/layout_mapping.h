#pragma once

// Which layout of the layout tree a space shows. A mapping owns the space's layouts through
// reference counts, marks one active, and remembers which layout was used at which screen size,
// so a space shown on a screen of another size comes back to the arrangement made there. A layout
// shared by the active slot and a remembered size is copied before it changes, and layouts nothing
// references are removed from the tree when the screen size next changes.

#include <compare>
#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>
#include <tsl/ordered_map.h>

#include "model/layout_tree.h"
#include "notation/fwd.h"
#include "sys/geometry.h"

namespace tavro::model::layout_mapping {

using layout_tree::LayoutId;
using layout_tree::LayoutKind;
using layout_tree::LayoutTree;
using size::ContainerKind;

// A screen size in whole points, the key of the memory.
struct Size {
    int32_t width = 0;
    int32_t height = 0;

    // Each dimension to the nearest integer, halves away from zero, saturated to 32 bits; NaN is 0.
    static Size from(CGSize size);
    auto operator<=>(const Size&) const = default;

    notation::WriteResult serialize(notation::Writer& writer) const;
    static notation::ReadResult<Size> deserialize(notation::Reader& reader);
};

enum class SaveState : uint8_t { Unretained = 0, Retained = 1 };

struct SpaceLayoutMapping {
    Size active_size;
    LayoutId active_layout;
    SaveState active_save_state = SaveState::Unretained;
    // Ordered so that debug output and saved text do not depend on hashing.
    std::map<Size, LayoutId> memory;
    // Insertion order matters: the next/previous-layout commands cycle through it.
    tsl::ordered_map<LayoutId, int16_t> layouts;

    // The space's first layout: a scroll layout always has a horizontal root.
    SpaceLayoutMapping(LayoutTree& tree, LayoutKind kind, ContainerKind root_kind, CGSize size);

    void activate_size(LayoutTree& tree, CGSize size);
    // Copies the active layout first when a remembered size shares it; returns the layout to change.
    LayoutId prepare_modify(LayoutTree& tree);
    void replace_active_layout(LayoutId layout);
    void increment_ref(LayoutId layout);
    void decrement_ref(LayoutId layout);
    void set_active_layout(LayoutId layout);

    bool operator==(const SpaceLayoutMapping& other) const;

    notation::WriteResult serialize(notation::Writer& writer) const;
    static notation::ReadResult<SpaceLayoutMapping> deserialize(notation::Reader& reader);

private:
    SpaceLayoutMapping() = default;
};

}  // namespace tavro::model::layout_mapping

template <>
struct fmt::formatter<tavro::model::layout_mapping::Size> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::layout_mapping::Size& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "Size {{ width: {}, height: {} }}", s.width, s.height);
    }
};

template <>
struct fmt::formatter<tavro::model::layout_mapping::SaveState> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::layout_mapping::SaveState s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            s == tavro::model::layout_mapping::SaveState::Retained ? "Retained" : "Unretained",
            ctx);
    }
};

template <>
struct fmt::formatter<tavro::model::layout_mapping::SpaceLayoutMapping>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::layout_mapping::SpaceLayoutMapping& m, Ctx& ctx) const {
        auto out = fmt::format_to(ctx.out(),
                                  "SpaceLayoutMapping {{ active_size: {}, active_layout: {}, "
                                  "active_save_state: {}, memory: {{",
                                  m.active_size, m.active_layout, m.active_save_state);
        bool first = true;
        for (const auto& [size, layout] : m.memory) {
            out = fmt::format_to(out, "{}{}: {}", first ? "" : ", ", size, layout);
            first = false;
        }
        out = fmt::format_to(out, "}}, layouts: {{");
        first = true;
        for (const auto& [layout, count] : m.layouts) {
            out = fmt::format_to(out, "{}{}: {}", first ? "" : ", ", layout, count);
            first = false;
        }
        return fmt::format_to(out, "}} }}");
    }
};
