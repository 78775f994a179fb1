/*
 * Keeps a space's layouts reference-counted as its active layout and screen size change. The
 * constructor makes the first layout with count 1. The ref helpers and the set, replace and
 * prepare calls move counts whenever the active slot changes hands. activate_size stores the
 * active layout under the old size when it is marked Retained, then loads any layout remembered
 * for the new size. Last, it removes from the tree every layout whose count fell below 1, except
 * the active one.
 */
#include "model/layout_mapping.h"

#include <cmath>
#include <limits>

#include "common/fatal.h"
#include "log/log.h"

namespace tavro::model::layout_mapping {

namespace {
constexpr std::string_view kLogTarget = "tavro::model::layout_mapping";

// Worked: 1439.5 becomes 1440 and -0.5 becomes -1. 2147483647.4 rounds to 2147483647, meets the
// upper check and returns INT32_MAX. Infinities saturate the same way.
int32_t round_saturating(double value) {
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);  // halves away from zero
    // The bounds are checked on the rounded double before any cast, because casting an
    // out-of-range double to int32_t is undefined.
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(rounded);
}
}  // namespace

Size Size::from(CGSize size) {
    return Size{round_saturating(size.width), round_saturating(size.height)};
}

SpaceLayoutMapping::SpaceLayoutMapping(LayoutTree& tree, LayoutKind kind, ContainerKind root_kind,
                                       CGSize size) {
    if (kind == LayoutKind::Scroll) root_kind = ContainerKind::Horizontal;
    active_layout = tree.create_layout_with_kind(kind, size::orientation(root_kind));
    // The root was made from root_kind's orientation alone; setting root_kind keeps the exact kind
    // passed.
    tree.set_container_kind(tree.root(active_layout), root_kind);
    // Count 1 stands for the active slot, and the memory starts empty.
    layouts.insert({active_layout, 1});
    active_size = Size::from(size);
}

void SpaceLayoutMapping::increment_ref(LayoutId layout) {
    // An absent layout is inserted at 0 and comes out at 1. tsl::ordered_map iterators change
    // values only through value().
    auto [it, inserted] = layouts.try_emplace(layout, 0);
    it.value() = static_cast<int16_t>(it->second + 1);
}

void SpaceLayoutMapping::decrement_ref(LayoutId layout) {
    // An absent layout is inserted at 1 and comes out at 0, so it is tracked and will be collected
    // by the next activate_size unless something references it first.
    auto [it, inserted] = layouts.try_emplace(layout, 1);
    it.value() = static_cast<int16_t>(it->second - 1);
}

LayoutId SpaceLayoutMapping::prepare_modify(LayoutTree& tree) {
    auto it = layouts.find(active_layout);
    // A count above 1 means a remembered size also holds the active layout. The copy takes over
    // the active slot's reference, so each count still equals its references.
    if (it != layouts.end() && it->second > 1) {
        it.value() = static_cast<int16_t>(it->second - 1);
        LayoutId copy = tree.clone_layout(active_layout);
        layouts.insert_or_assign(copy, 1);
        active_layout = copy;
    }
    // Retained makes the next activate_size store this layout under the current size.
    active_save_state = SaveState::Retained;
    return active_layout;
}

void SpaceLayoutMapping::replace_active_layout(LayoutId layout) {
    // insert_or_assign overwrites any earlier count with 1 for the active slot. The old active
    // layout may drop to 0 but stays in the tree until activate_size collects it.
    layouts.insert_or_assign(layout, 1);
    decrement_ref(active_layout);
    active_layout = layout;
    active_save_state = SaveState::Retained;
}

void SpaceLayoutMapping::set_active_layout(LayoutId layout) {
    TAVRO_CHECK(layouts.contains(layout), "assertion failed: self.layouts.contains_key(&layout)");
    // Incrementing before decrementing leaves the count unchanged when the layout is already
    // active.
    increment_ref(layout);
    decrement_ref(active_layout);
    active_layout = layout;
    active_save_state = SaveState::Retained;
}

void SpaceLayoutMapping::activate_size(LayoutTree& tree, CGSize screen_size) {
    Size new_size = Size::from(screen_size);
    TAVRO_DEBUG(log::Fields{log::field("self", *this), log::field("size", new_size)},
                "create_or_activate_layout");
    // Worked: layout L is active at size A with count 1 and was marked Retained by prepare_modify.
    // Activating size B stores memory[A] = L and raises L to 2. A layout stored for A before loses
    // its reference.
    if (active_save_state == SaveState::Retained) {
        std::optional<LayoutId> replaced;
        if (auto it = memory.find(active_size); it != memory.end()) {
            replaced = it->second;
            it->second = active_layout;
        } else {
            memory.emplace(active_size, active_layout);
        }
        increment_ref(active_layout);
        if (replaced) decrement_ref(*replaced);
    }
    active_save_state = SaveState::Unretained;
    active_size = new_size;
    // A layout remembered for the new size takes the active slot's reference from the old one;
    // otherwise the active layout carries over to the new size unchanged.
    if (auto found = memory.find(new_size); found != memory.end()) {
        TAVRO_DEBUG("Loading saved layout");
        LayoutId remembered = found->second;
        increment_ref(remembered);
        decrement_ref(active_layout);
        active_layout = remembered;
    } else {
        TAVRO_DEBUG("Reusing active layout");
    }
    TAVRO_DEBUG("Using layout {}", active_layout);

    // Collection runs last, so layouts dropped to 0 in this call or by earlier replace calls leave
    // the tree and the map in one pass.
    for (auto it = layouts.begin(); it != layouts.end();) {
        // A mapping read from damaged saved state may count its active layout below 1; the
        // layout the space shows is never collected.
        if (it->second < 1 && it->first != active_layout) {
            TAVRO_DEBUG("Garbage collecting {}", it->first);
            tree.remove_layout(it->first);
            it = layouts.erase(it);
        } else {
            ++it;
        }
    }
}

// Counts compare in iteration order, so equal counts recorded in another insertion order are
// unequal.
bool SpaceLayoutMapping::operator==(const SpaceLayoutMapping& other) const {
    if (active_size != other.active_size || active_layout != other.active_layout ||
        active_save_state != other.active_save_state || memory != other.memory ||
        layouts.size() != other.layouts.size()) {
        return false;
    }
    return std::equal(
        layouts.begin(), layouts.end(), other.layouts.begin(),
        [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
}

}  // namespace tavro::model::layout_mapping
