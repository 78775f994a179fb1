/*
 * Keeps each node's weight and its parent's running total in step, compares sizing records bit for
 * bit, and prints 32-bit floats compactly. Both mutators shift the parent's total by a delta
 * rather than resumming the children.
 */
#include "model/size.h"

#include <bit>
#include <cmath>
#include <string>

#include "notation/writer.h"

namespace tavro::model::size {


// Bit patterns also tell 0.0f from -0.0f, which float == treats as equal.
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
        // The total moves by the difference: total 2, old weight 1, new 0.3 gives 1.3.
        p.total = (weight - old) + p.total;
    }
}

void Size::assume_size_of(const NodeMap& map, NodeId node, NodeId other) {
    auto parent = map[node].parent;
    auto other_parent = map[other].parent;
    TAVRO_CHECK(parent.has_value() && parent == other_parent,
                "assume_size_of needs two nodes under one parent: {} under {}, {} under {}", node,
                dbg(parent), other, dbg(other_parent));
    // The total ends lower by node's old weight: a=1, b=3, total 4 becomes a=3, b=0, total 3.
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
    // Only the newly appended text is tested, so 2.0f's "2.0" becomes "2" without touching earlier
    // contents.
    if (std::string_view(out).substr(start).ends_with(".0")) out.resize(out.size() - 2);
}

std::string f32_display(float value) {
    std::string out;
    append_f32_display(out, value);
    return out;
}

}  // namespace tavro::model::size
