/*
 * Maps the size and layout enums to and from their lower-case text names, and gives their
 * capitalised debug names. Each table is indexed by the enum's underlying value, so the table
 * order must match the enumerator values 0 to N-1.
 */
#include "command/layout_kinds.h"

namespace tavro::model::size {

namespace {
constexpr std::array<std::string_view, 2> kOrientationDebug{"Horizontal", "Vertical"};
constexpr std::array<std::string_view, 4> kContainerKindDebug{"Horizontal", "Vertical", "Tabbed",
                                                              "Stacked"};
constexpr std::array<std::string_view, 4> kDirectionDebug{"Left", "Right", "Up", "Down"};

// A linear scan that turns the index of the first exact match into the enum: "up" is at index 2
// and gives Direction::Up.
template <class E, size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view text) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}
}  // namespace

// Indexes the table with the underlying value, so Vertical (1) gives "vertical".
std::string_view name(Orientation o) { return kOrientationNames[static_cast<uint8_t>(o)]; }
std::string_view name(ContainerKind k) { return kContainerKindNames[static_cast<uint8_t>(k)]; }
std::string_view name(Direction d) { return kDirectionNames[static_cast<uint8_t>(d)]; }

std::optional<Orientation> parse_orientation(std::string_view text) {
    return parse_name<Orientation>(kOrientationNames, text);
}
std::optional<ContainerKind> parse_container_kind(std::string_view text) {
    return parse_name<ContainerKind>(kContainerKindNames, text);
}
std::optional<Direction> parse_direction(std::string_view text) {
    return parse_name<Direction>(kDirectionNames, text);
}

std::string_view debug_name(Orientation o) { return kOrientationDebug[static_cast<uint8_t>(o)]; }
std::string_view debug_name(ContainerKind k) {
    return kContainerKindDebug[static_cast<uint8_t>(k)];
}
std::string_view debug_name(Direction d) { return kDirectionDebug[static_cast<uint8_t>(d)]; }

}  // namespace tavro::model::size

namespace tavro::model::layout_tree {

std::string_view name(LayoutKind kind) { return kLayoutKindNames[static_cast<uint8_t>(kind)]; }

std::optional<LayoutKind> parse_layout_kind(std::string_view text) {
    // Compares with literals rather than `kLayoutKindNames`, but they are the same two words, so
    // `name` and this function agree.
    if (text == "tree") return LayoutKind::Tree;
    if (text == "scroll") return LayoutKind::Scroll;
    return std::nullopt;
}

}  // namespace tavro::model::layout_tree
