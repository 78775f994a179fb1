/*
 * Names and parses the layout enumerations, keeps container weights (size) and their sums (total)
 * in step, and prints floats in plain decimal. parse_name maps a name to the enumerator at its
 * index, so each name table follows enumerator order. Weight changes adjust the parent's total by
 * the difference in a child's size.
 */
#include "model/size.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <string>

namespace tavro::model::size {

namespace {
constexpr std::array<std::string_view, 2> kOrientationDebug{"Horizontal", "Vertical"};
constexpr std::array<std::string_view, 4> kContainerKindDebug{"Horizontal", "Vertical", "Tabbed",
                                                              "Stacked"};
constexpr std::array<std::string_view, 4> kDirectionDebug{"Left", "Right", "Up", "Down"};

// A linear search: the first equal name wins, and unknown text gives nullopt.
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
    // Sizes compare by bit pattern, so NaNs with equal bits are equal and 0.0 differs from -0.0.
    return std::bit_cast<uint32_t>(size) == std::bit_cast<uint32_t>(other.size) &&
           std::bit_cast<uint32_t>(total) == std::bit_cast<uint32_t>(other.total) &&
           kind == other.kind && last_ungrouped_kind == other.last_ungrouped_kind &&
           is_fullscreen == other.is_fullscreen;
}

std::optional<double> Size::proportion(const NodeMap& map, NodeId node) const {
    auto parent = map[node].parent;
    // A root has no parent and so no proportion; size 1 under total 4 gives 0.25.
    if (!parent) return std::nullopt;
    return static_cast<double>(info[node].size) / static_cast<double>(info[*parent].total);
}

void Size::set_weight(const NodeMap& map, NodeId node, float weight) {
    auto parent = map[node].parent;
    float old = info[node].size;
    info[node].size = weight;
    if (parent) {
        LayoutInfo& p = info[*parent];
        // The total moves by the difference: weight 3 replacing 1 under total 4 gives 6.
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
    // With sizes 2 (node) and 3 (other) under total 5, the total becomes 3, node takes 3 and other
    // 0, so the sizes still sum to the total.
    p.total -= info[node].size;
    info[node].size = info[other].size;
    info[other].size = 0.0f;
}

std::string f32_display(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // The shortest scientific form that reads back as the same float: 0.1f gives 1e-01.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    // from_chars takes no '+', hence its removal above; '-05' parses as -5.
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // The decimal point sits after `point` digits.
    int point = exponent + 1;
    int n = static_cast<int>(digits.size());
    // 1.25e-02 gives digits 125 and point -1, so the result is 0.0125.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<size_t>(point - n), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

}  // namespace tavro::model::size
