#pragma once

// TEMPORARY: the layout model's small enumerations that the configuration and the command
// vocabulary name. They move to their own headers in src/model/ (size.h, layout_tree.h) as soon as
// the layout model provides them; this header then only includes those.

#include <cstdint>

#include <fmt/format.h>

namespace tavro::model::size {

enum class Direction : std::uint8_t { Left, Right, Up, Down };
enum class Orientation : std::uint8_t { Horizontal, Vertical };

}  // namespace tavro::model::size

namespace tavro::model::layout_tree {

enum class LayoutKind : std::uint8_t { Tree, Scroll };

}  // namespace tavro::model::layout_tree

template <>
struct fmt::formatter<tavro::model::size::Direction> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::size::Direction d, Ctx& ctx) const {
        using D = tavro::model::size::Direction;
        std::string_view name = d == D::Left ? "Left" : d == D::Right ? "Right" : d == D::Up ? "Up" : "Down";
        return fmt::formatter<std::string_view>::format(name, ctx);
    }
};

template <>
struct fmt::formatter<tavro::model::size::Orientation> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::size::Orientation o, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            o == tavro::model::size::Orientation::Horizontal ? "Horizontal" : "Vertical", ctx);
    }
};

template <>
struct fmt::formatter<tavro::model::layout_tree::LayoutKind> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::layout_tree::LayoutKind k, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            k == tavro::model::layout_tree::LayoutKind::Tree ? "Tree" : "Scroll", ctx);
    }
};
