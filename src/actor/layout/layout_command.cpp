/*
 * Converts layout commands between the config Value form and text, and formats them for logs.
 * deserialize finds the variant name in kNames, builds commands without data through unit_variant,
 * and reads the payloads of the direction, orientation and resize commands. serialize writes the
 * text name followed by a parenthesised payload. kNames and kVariantNames are both indexed by
 * value.index(), and deserialize's switch uses the fixed indices 2, 5, 6, 8 and 14, so all of them
 * must follow the variant's declared order.
 */
#include "actor/layout/layout_command.h"

#include <array>
#include <vector>

#include "common/debug.h"
#include "common/overloaded.h"
#include "config/command_text.h"
#include "notation/error.h"
#include "notation/writer.h"

namespace tavro::actor::layout {
namespace {

using config::Value;
using model::size::Direction;
using model::size::Orientation;
using namespace config::command_text;

// Text names in the variant's declared order.
constexpr std::array<std::string_view, std::variant_size_v<LayoutCommand::Variant>> kNames = {
    "next_layout",
    "prev_layout",
    "move_focus",
    "ascend",
    "descend",
    "move_node",
    "split",
    "toggle_orientation",
    "group",
    "ungroup",
    "balance",
    "toggle_focus_floating",
    "toggle_window_floating",
    "toggle_fullscreen",
    "resize",
    "cycle_column_width",
    "change_layout_kind",
    "toggle_column_tabbed",
    "focus_next",
    "focus_prev",
};

// These are the type names used by the log formatter, in the same order as kNames.
constexpr std::array<std::string_view, std::variant_size_v<LayoutCommand::Variant>> kVariantNames =
    {
        "NextLayout",
        "PrevLayout",
        "MoveFocus",
        "Ascend",
        "Descend",
        "MoveNode",
        "Split",
        "ToggleOrientation",
        "Group",
        "Ungroup",
        "Balance",
        "ToggleFocusFloating",
        "ToggleWindowFloating",
        "ToggleFullscreen",
        "Resize",
        "CycleColumnWidth",
        "ChangeLayoutKind",
        "ToggleColumnTabbed",
        "FocusNext",
        "FocusPrev",
};

// unit_variant walks the alternatives at compile time. It returns a default-built command only
// when the alternative at index is an empty struct. For example, index 0 gives NextLayout{}, while
// index 2, MoveFocus, gives nullopt, which sends deserialize on to read a payload.
template <size_t I = 0>
std::optional<LayoutCommand> unit_variant(size_t index) {
    if constexpr (I < std::variant_size_v<LayoutCommand::Variant>) {
        using T = std::variant_alternative_t<I, LayoutCommand::Variant>;
        if (index == I) {
            if constexpr (std::is_empty_v<T>) {
                return LayoutCommand(T{});
            } else {
                return std::nullopt;
            }
        }
        return unit_variant<I + 1>(index);
    } else {
        // An index past the last alternative gives nullopt; deserialize checks the index before
        // calling.
        return std::nullopt;
    }
}

// A command that needs a payload but was named alone: the notation's refusal of a unit variant
// where a newtype variant is expected.
constexpr std::string_view kMissingPayload = "invalid type: unit variant, expected newtype variant";

// Why `data` is none of the words: an unknown word is named with the accepted ones, in the
// notation's own words; any other value gets the short text.
std::string word_error(const Value& data, std::vector<std::string> words, std::string_view other) {
    // A bare word such as `diagonal` produces an UnknownVariant error that lists the accepted
    // words. Any other shape, such as a number, a table or a word carrying data, gets the short
    // text.
    auto named = config::as_named_variant(data);
    if (!named || !config::has_no_data(*named)) return std::string(other);
    notation::ReadError error;
    error.kind = notation::ReadErrorKind::UnknownVariant;
    error.name = std::string(named->name);
    error.expected = std::move(words);
    return error.message();
}

Result<Direction, std::string> direction_of(const Value& data) {
    // direction_of returns the direction that read_direction found; otherwise it returns
    // word_error's text.
    if (auto d = read_direction(data)) return *d;
    return unexpected(word_error(data, {"left", "right", "up", "down"}, "invalid direction"));
}

Result<Orientation, std::string> orientation_of(const Value& data) {
    if (auto o = read_orientation(data)) return *o;
    return unexpected(word_error(data, {"horizontal", "vertical"}, "invalid orientation"));
}

// The direction of a resize: a word, Some(word), or None (and, by position, unit) for none.
// False when the value is none of these.
Result<void, std::string> resize_direction(const Value& v, bool allow_unit,
                                           LayoutCommand::Resize& out) {
    // A unit value counts as no direction only in the list form; the table's direction field must
    // be None, a word or Some(word).
    if (v.is_none() || (allow_unit && v.is_unit())) {
        out.direction.reset();
        return {};
    }
    // Some(x) is unwrapped, so `left` and `Some(left)` both read as left.
    const Value* inner = v.some() ? v.some() : &v;
    out.direction = TAVRO_TRY(direction_of(*inner));
    return {};
}

Result<LayoutCommand, std::string> read_resize(const Value& data) {
    LayoutCommand::Resize resize;
    // In the table form, direction and percent may each appear at most once. Other keys are
    // ignored, and a missing key keeps the Resize default.
    if (auto* table = data.table()) {
        bool seen_direction = false, seen_percent = false;
        for (const auto& [key, value] : *table) {
            if (key == "direction") {
                if (seen_direction) return unexpected(std::string("duplicate field `direction`"));
                seen_direction = true;
                TAVRO_TRY(resize_direction(value, false, resize));
            } else if (key == "percent") {
                if (seen_percent) return unexpected(std::string("duplicate field `percent`"));
                seen_percent = true;
                auto n = value.number();
                if (!n) return unexpected(std::string("invalid percent"));
                resize.percent = *n;
            }
        }
        return LayoutCommand(resize);
    }
    if (auto* list = data.list()) {
        // The list form is positional, as [direction, percent]. For example, [Some(left), 10]
        // gives left and 10, and [] keeps both defaults.
        if (list->size() > 2) return unexpected(std::string("invalid length"));
        if (list->size() >= 1) {
            TAVRO_TRY(resize_direction((*list)[0], true, resize));
        }
        if (list->size() == 2) {
            auto n = (*list)[1].number();
            if (!n) return unexpected(std::string("invalid percent"));
            resize.percent = *n;
        }
        return LayoutCommand(resize);
    }
    // Values that are neither a table nor a list are refused.
    return unexpected(std::string("invalid resize data"));
}

}  // namespace

// The name is looked up by the variant's index in kNames.
std::string_view LayoutCommand::name() const { return kNames[value.index()]; }

Result<LayoutCommand, std::string> LayoutCommand::deserialize(const Value& value) {
    auto named = config::as_named_variant(value);
    // Only a named variant can be a command; other values are refused here.
    if (!named) return unexpected(std::string("expected a layout command"));
    size_t index = 0;
    while (index < kNames.size() && kNames[index] != named->name) ++index;
    // An unknown name is echoed back in the error.
    if (index == kNames.size()) return unexpected(fmt::format("unknown variant `{}`", named->name));
    if (auto unit = unit_variant(index)) {
        // A command without a payload refuses any attached data.
        if (!config::has_no_data(*named)) return unexpected(std::string("unexpected data"));
        return *unit;
    }
    // A command that needs a payload but was given none gets the notation's unit-variant refusal.
    if (config::has_no_data(*named)) return unexpected(std::string(kMissingPayload));
    const Value& data = *named->data;
    // The indices are positions in kNames: 2 move_focus, 5 move_node, 6 split, 8 group and 14
    // resize. A payload command not listed here is refused.
    switch (index) {
    case 2:
    case 5: {
        const Direction d = TAVRO_TRY(direction_of(data));
        if (index == 2) return LayoutCommand(MoveFocus{d});
        return LayoutCommand(MoveNode{d});
    }
    case 6:
    case 8: {
        const Orientation o = TAVRO_TRY(orientation_of(data));
        if (index == 6) return LayoutCommand(Split{o});
        return LayoutCommand(Group{o});
    }
    case 14: return read_resize(data);
    default: return unexpected(std::string("unexpected variant"));
    }
}

// The output is the name plus a payload. For example, MoveFocus gives "move_focus(" followed by
// the direction's word and ")". Resize always writes both fields, with None when there is no
// direction.
std::string LayoutCommand::serialize() const {
    std::string out(name());
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, MoveFocus> || std::is_same_v<T, MoveNode>) {
                out += fmt::format("({})", word(v.direction));
            } else if constexpr (std::is_same_v<T, Split> || std::is_same_v<T, Group>) {
                out += fmt::format("({})", word(v.orientation));
            } else if constexpr (std::is_same_v<T, Resize>) {
                out += "(direction:";
                out += v.direction ? fmt::format("Some({})", word(*v.direction)) : "None";
                out += ",percent:";
                // The percent is written with the notation writer's number format, so it reads
                // back through the same reader.
                notation::append_f64(out, v.percent);
                out += ")";
            } else if constexpr (std::is_empty_v<T>) {
                // A unit command is its name alone.
            } else {
                // This fails the build when a command with data is added without a written form.
                static_assert(kUnhandled<T>, "a layout command with data needs its written form");
            }
        },
        value);
    return out;
}

}  // namespace tavro::actor::layout

auto fmt::formatter<tavro::actor::layout::LayoutCommand>::format(
    const tavro::actor::layout::LayoutCommand& c, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    using L = tavro::actor::layout::LayoutCommand;
    // The debug name is taken by index from kVariantNames, which is why that table's order
    // matters.
    std::string_view variant = tavro::actor::layout::kVariantNames[c.value.index()];
    auto out = ctx.out();
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, L::MoveFocus> || std::is_same_v<T, L::MoveNode>) {
                return fmt::format_to(out, "{}({})", variant, v.direction);
            } else if constexpr (std::is_same_v<T, L::Split> || std::is_same_v<T, L::Group>) {
                return fmt::format_to(out, "{}({})", variant, v.orientation);
            } else if constexpr (std::is_same_v<T, L::Resize>) {
                // Resize prints its optional direction and its percent through dbg as named
                // fields.
                return fmt::format_to(out, "Resize {{ direction: {}, percent: {} }}",
                                      tavro::dbg(v.direction), tavro::dbg(v.percent));
            } else if constexpr (std::is_empty_v<T>) {
                return fmt::format_to(out, "{}", variant);
            } else {
                static_assert(tavro::kUnhandled<T>,
                              "a layout command with data needs its printed form");
            }
        },
        c.value);
}
