/*
 * Converts LayoutCommand between a neutral configuration value, the compact notation text and the
 * printed log form. `deserialize` finds the named word in `kNames` by scanning a table that holds
 * each alternative once with default fields. It then refuses data on a data-less command, or
 * passes the data to `read_data`, which dispatches by type to the direction, orientation and
 * resize readers. `serialize` and `print_to` also visit by type. Each of the three visitors ends
 * in a `static_assert`, so an alternative that gains fields fails to compile until every visitor
 * handles it.
 */
#include "command/layout_command.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/compile.h>

#include "common/debug.h"
#include "common/overloaded.h"
#include "command/command_text.h"
#include "notation/error.h"
#include "notation/writer.h"

namespace tavro::actor::layout {
namespace {

using config::Value;
using model::size::Direction;
using model::size::Orientation;
using namespace config::command_text;

using C = LayoutCommand;

// The word of key bindings and the printed name of every command.
constexpr std::tuple kNames{
    NamesOf<C::NextLayout>{{"next_layout", "NextLayout"}},
    NamesOf<C::PrevLayout>{{"prev_layout", "PrevLayout"}},
    NamesOf<C::MoveFocus>{{"move_focus", "MoveFocus"}},
    NamesOf<C::Ascend>{{"ascend", "Ascend"}},
    NamesOf<C::Descend>{{"descend", "Descend"}},
    NamesOf<C::MoveNode>{{"move_node", "MoveNode"}},
    NamesOf<C::Split>{{"split", "Split"}},
    NamesOf<C::ToggleOrientation>{{"toggle_orientation", "ToggleOrientation"}},
    NamesOf<C::Group>{{"group", "Group"}},
    NamesOf<C::Ungroup>{{"ungroup", "Ungroup"}},
    NamesOf<C::Balance>{{"balance", "Balance"}},
    NamesOf<C::ToggleFocusFloating>{{"toggle_focus_floating", "ToggleFocusFloating"}},
    NamesOf<C::ToggleWindowFloating>{{"toggle_window_floating", "ToggleWindowFloating"}},
    NamesOf<C::ToggleFullscreen>{{"toggle_fullscreen", "ToggleFullscreen"}},
    NamesOf<C::Resize>{{"resize", "Resize"}},
    NamesOf<C::CycleColumnWidth>{{"cycle_column_width", "CycleColumnWidth"}},
    NamesOf<C::ChangeLayoutKind>{{"change_layout_kind", "ChangeLayoutKind"}},
    NamesOf<C::ToggleColumnTabbed>{{"toggle_column_tabbed", "ToggleColumnTabbed"}},
    NamesOf<C::FocusNext>{{"focus_next", "FocusNext"}},
    NamesOf<C::FocusPrev>{{"focus_prev", "FocusPrev"}},
};

// Builds one value per alternative index through `in_place_index`, so the array follows the
// variant's alternative order; every alternative must be default-constructible, and Resize comes
// out with no direction and percent 5.0.
template <size_t... I>
std::array<LayoutCommand::Variant, sizeof...(I)> defaulted(std::index_sequence<I...>) {
    return {LayoutCommand::Variant(std::in_place_index<I>)...};
}

// Every command once, its fields defaulted: what a word is looked up in.
const auto& every_command() {
    // Built once, on first use; its size follows `variant_size_v`, so a new alternative gets an
    // entry here without further edits.
    static const auto all =
        defaulted(std::make_index_sequence<std::variant_size_v<LayoutCommand::Variant>>{});
    return all;
}

// True for the fifteen alternatives that have no members; MoveFocus, MoveNode, Split, Group and
// Resize carry data and give false.
bool is_unit(const LayoutCommand::Variant& command) {
    return std::visit([](const auto& c) { return std::is_empty_v<std::decay_t<decltype(c)>>; },
                      command);
}

// A command that needs a payload but was named alone: the notation's refusal of a unit variant
// where a newtype variant is expected.
constexpr std::string_view kMissingPayload = "invalid type: unit variant, expected newtype variant";

// Why `data` is none of the words: an unknown word is named with the accepted ones, in the
// notation's own words; any other value gets the short text.
std::string word_error(const Value& data, std::vector<std::string> words, std::string_view other) {
    // Only a bare word with no data counts as an unknown word: for `diagonal` the error is an
    // UnknownVariant naming the accepted words, while a number or a table gets the short text in
    // `other`.
    auto named = config::as_named_variant(data);
    if (!named || !config::has_no_data(*named)) return std::string(other);
    notation::ReadError error;
    error.kind = notation::ReadErrorKind::UnknownVariant;
    error.name = std::string(named->name);
    error.expected = std::move(words);
    return error.message();
}

// `read_direction` takes a word as text or as a one-entry table with a unit value; anything else
// goes to `word_error`.
Result<Direction, std::string> direction_of(const Value& data) {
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
    // In the list form a unit first element also means no direction; in the table form only None
    // does, because the caller passes `allow_unit` false.
    if (v.is_none() || (allow_unit && v.is_unit())) {
        out.direction.reset();
        return {};
    }
    // Some(x) is unwrapped and a bare word is read as is, so `left` and `Some(left)` both give
    // Left.
    const Value* inner = v.some() ? v.some() : &v;
    out.direction = TAVRO_TRY(direction_of(*inner));
    return {};
}

// Two shapes are accepted. A table has keys `direction` and `percent`, each at most once; other
// keys are skipped and a missing key keeps its default. A list has up to two entries, by position.
// An empty list or table gives no direction with percent 5.0, and a list holding only Some(up)
// gives Up with 5.0.
Result<LayoutCommand::Resize, std::string> read_resize(const Value& data) {
    LayoutCommand::Resize resize;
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
                // The percent is stored as read; no range is checked here.
                auto n = value.number();
                if (!n) return unexpected(std::string("invalid percent"));
                resize.percent = *n;
            }
        }
        return resize;
    }
    if (auto* list = data.list()) {
        // Three or more entries are refused before any entry is read.
        if (list->size() > 2) return unexpected(std::string("invalid length"));
        if (list->size() >= 1) {
            TAVRO_TRY(resize_direction((*list)[0], true, resize));
        }
        if (list->size() == 2) {
            auto n = (*list)[1].number();
            if (!n) return unexpected(std::string("invalid percent"));
            resize.percent = *n;
        }
        return resize;
    }
    return unexpected(std::string("invalid resize data"));
}

// Reads the data of a command that carries some into it.
Result<void, std::string> read_data(LayoutCommand::Variant& command, const Value& data) {
    // The empty-type branch is not reached from `deserialize`, which returns for unit commands
    // before calling this, but it gives an error if it ever is. The `static_assert` branch fires
    // for a type with fields that has no branch here.
    return std::visit(
        [&](auto& c) -> Result<void, std::string> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::MoveFocus> || std::is_same_v<T, C::MoveNode>) {
                c.direction = TAVRO_TRY(direction_of(data));
            } else if constexpr (std::is_same_v<T, C::Split> || std::is_same_v<T, C::Group>) {
                c.orientation = TAVRO_TRY(orientation_of(data));
            } else if constexpr (std::is_same_v<T, C::Resize>) {
                c = TAVRO_TRY(read_resize(data));
            } else if constexpr (std::is_empty_v<T>) {
                return unexpected(std::string("unexpected variant"));
            } else {
                static_assert(kUnhandled<T>, "a layout command with data needs its reader");
            }
            return {};
        },
        command);
}

}  // namespace

// The word comes from `kNames` by the value's current alternative.
std::string_view LayoutCommand::name() const { return names_of(kNames, value).word; }

Result<LayoutCommand, std::string> LayoutCommand::deserialize(const Value& value) {
    // Anything that is not a named variant, such as a bare number, is refused before the search.
    auto named = config::as_named_variant(value);
    if (!named) return unexpected(std::string("expected a layout command"));
    const auto& all = every_command();
    // A linear search over the twenty defaulted entries, comparing each entry's word with the
    // given name; the first match wins.
    const auto known = std::find_if(all.begin(), all.end(), [&](const Variant& c) {
        return names_of(kNames, c).word == named->name;
    });
    if (known == all.end()) {
        return unexpected(fmt::format("unknown variant `{}`", named->name));
    }
    // A copy of the defaulted entry, so its fields hold defaults until `read_data` fills them in.
    Variant command = *known;
    if (is_unit(command)) {
        // A data-less command given data is refused, e.g. `balance` with a direction.
        if (!config::has_no_data(*named)) return unexpected(std::string("unexpected data"));
        return LayoutCommand(std::move(command));
    }
    // A command that needs data but was named alone, e.g. `move_focus` with nothing, gets the
    // notation's own refusal text.
    if (config::has_no_data(*named)) return unexpected(std::string(kMissingPayload));
    TAVRO_TRY(read_data(command, *named->data));
    return LayoutCommand(std::move(command));
}

// The name, then any data in parentheses. Resize always writes both fields: direction Left with
// percent 5 gives resize(direction:Some(left),percent:5.0).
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
                notation::append_f64(out, v.percent);
                out += ")";
            } else if constexpr (std::is_empty_v<T>) {
                // A unit command is its name alone.
            } else {
                static_assert(kUnhandled<T>, "a layout command with data needs its written form");
            }
        },
        value);
    return out;
}

// Uses the capitalised printed names, and the enums' debug names through their formatters, so
// MoveFocus with Left prints as MoveFocus(Left).
fmt::appender print_to(fmt::appender out, const LayoutCommand& c) {
    using L = LayoutCommand;
    std::string_view variant = names_of(kNames, c.value).printed;
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, L::MoveFocus> || std::is_same_v<T, L::MoveNode>) {
                return fmt::format_to(out, FMT_COMPILE("{}({})"), variant, v.direction);
            } else if constexpr (std::is_same_v<T, L::Split> || std::is_same_v<T, L::Group>) {
                return fmt::format_to(out, FMT_COMPILE("{}({})"), variant, v.orientation);
            } else if constexpr (std::is_same_v<T, L::Resize>) {
                // Resize is printed with its field names; the direction and percent both go
                // through `dbg`.
                return fmt::format_to(out, FMT_COMPILE("Resize {{ direction: {}, percent: {} }}"),
                                      dbg(v.direction), dbg(v.percent));
            } else if constexpr (std::is_empty_v<T>) {
                return fmt::format_to(out, FMT_COMPILE("{}"), variant);
            } else {
                static_assert(kUnhandled<T>, "a layout command with data needs its printed form");
            }
        },
        c.value);
}

}  // namespace tavro::actor::layout
