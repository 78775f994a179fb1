#pragma once

// The small vocabulary that the layout model, the configuration, the key bindings and the saved
// state share: layout kinds, container kinds, directions and orientations, with their text and
// debug names. It sits below both the model and the configuration, which read it alike.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace tavro::model::size {

enum class Orientation : uint8_t { Horizontal = 0, Vertical = 1 };

enum class ContainerKind : uint8_t { Horizontal = 0, Vertical = 1, Tabbed = 2, Stacked = 3 };

enum class Direction : uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

inline constexpr std::array<std::string_view, 2> kOrientationNames{"horizontal", "vertical"};
inline constexpr std::array<std::string_view, 4> kContainerKindNames{"horizontal", "vertical",
                                                                     "tabbed", "stacked"};
inline constexpr std::array<std::string_view, 4> kDirectionNames{"left", "right", "up", "down"};

// Text names (object notation and configuration), lower case.
std::string_view name(Orientation o);
std::string_view name(ContainerKind k);
std::string_view name(Direction d);
// Exactly the text names, byte for byte.
std::optional<Orientation> parse_orientation(std::string_view text);
std::optional<ContainerKind> parse_container_kind(std::string_view text);
std::optional<Direction> parse_direction(std::string_view text);

// Debug names, capitalised.
std::string_view debug_name(Orientation o);
std::string_view debug_name(ContainerKind k);
std::string_view debug_name(Direction d);

}  // namespace tavro::model::size

namespace tavro::model::layout_tree {

enum class LayoutKind : uint8_t { Tree = 0, Scroll = 1 };

inline constexpr std::array<std::string_view, 2> kLayoutKindNames{"tree", "scroll"};
std::string_view name(LayoutKind kind);
std::optional<LayoutKind> parse_layout_kind(std::string_view text);

}  // namespace tavro::model::layout_tree

template <>
struct fmt::formatter<tavro::model::size::Orientation> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::size::Orientation v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::model::size::debug_name(v), ctx);
    }
};

template <>
struct fmt::formatter<tavro::model::size::ContainerKind> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::size::ContainerKind v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::model::size::debug_name(v), ctx);
    }
};

template <>
struct fmt::formatter<tavro::model::size::Direction> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::model::size::Direction v, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::model::size::debug_name(v), ctx);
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
