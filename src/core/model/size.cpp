#include "model/size.h"

#include <bit>
#include <cmath>
#include <string>

#include "notation/writer.h"

namespace tavro::model::size {

namespace {
constexpr std::array<std::string_view, 2> kOrientationDebug{"Horizontal", "Vertical"};
constexpr std::array<std::string_view, 4> kContainerKindDebug{"Horizontal", "Vertical", "Tabbed",
                                                              "Stacked"};
constexpr std::array<std::string_view, 4> kDirectionDebug{"Left", "Right", "Up", "Down"};

template <class E, size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view text) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}
}  // namespace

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

bool LayoutInfo::operator==(const LayoutInfo& other) const {
    return std::bit_cast<uint32_t>(size) == std::bit_cast<uint32_t>(other.size) &&
           std::bit_cast<uint32_t>(total) == std::bit_cast<uint32_t>(other.total) &&
           kind == other.kind && last_ungrouped_kind == other.last_ungrouped_kind &&
           is_fullscreen == other.is_fullscreen;
}

std::optional<double> Size::proportion(const NodeMap& map, NodeId node) const {
    auto parent = map[node].parent;
    if (!parent) return std::nullopt;
    return static_cast<double>(info[node].size) / static_cast<double>(info[*parent].total);
}

void Size::set_weight(const NodeMap& map, NodeId node, float weight) {
    auto parent = map[node].parent;
    float old = info[node].size;
    info[node].size = weight;
    if (parent) {
        LayoutInfo& p = info[*parent];
        p.total = (weight - old) + p.total;
    }
}

void Size::assume_size_of(const NodeMap& map, NodeId node, NodeId other) {
    auto parent = map[node].parent;
    auto other_parent = map[other].parent;
    TAVRO_CHECK(parent.has_value() && parent == other_parent,
                "assume_size_of needs two nodes under one parent: {} under {}, {} under {}", node,
                dbg(parent), other, dbg(other_parent));
    LayoutInfo& p = info[*parent];
    p.total -= info[node].size;
    info[node].size = info[other].size;
    info[other].size = 0.0f;
}

void append_f32_display(std::string& out, float value) {
    if (std::isnan(value)) {
        out += "NaN";  // whatever its sign
        return;
    }
    // The notation's shortest positional digits, without the ".0" it gives whole values.
    const size_t start = out.size();
    notation::append_f32(out, value);
    if (std::string_view(out).substr(start).ends_with(".0")) out.resize(out.size() - 2);
}

std::string f32_display(float value) {
    std::string out;
    append_f32_display(out, value);
    return out;
}

}  // namespace tavro::model::size
