// The object-notation form of a whole configuration: the writer (event recordings) and the
// reader (a configuration sent over IPC). The reader makes every check itself; nothing is merged
// from the built-in defaults.

#include <array>
#include <set>
#include <span>

#include "common/debug.h"
#include "config/config.h"
#include "command/value.h"
#include "config/number_range.h"
#include "notation/containers.h"
#include "notation/reader.h"
#include "notation/record.h"
#include "notation/writer.h"

namespace tavro::config {
namespace {

using notation::FieldSpec;
using notation::read_into;
using notation::Reader;
using notation::ReadError;
using notation::ReadErrorKind;
using notation::ReadResult;
using notation::UnknownFields;
using notation::Writer;

// ---------------------------------------------------------------------------------------------
// Writing

constexpr std::string_view word(HorizontalPlacement v) {
    // The lower-case words here are the ones the readers below accept for each enumeration, so
    // writing and reading stay symmetrical.
    return v == HorizontalPlacement::Top ? "top" : "bottom";
}
constexpr std::string_view word(VerticalPlacement v) {
    return v == VerticalPlacement::Left ? "left" : "right";
}
constexpr std::string_view word(CenterMode v) {
    // Any value other than Never or Always is written as "on_overflow".
    return v == CenterMode::Never ? "never" : v == CenterMode::Always ? "always" : "on_overflow";
}
constexpr std::string_view word(NewWindowPlacement v) {
    return v == NewWindowPlacement::NewColumn ? "new_column" : "same_column";
}
// Any kind other than Tree is written as "scroll", the one other word the Settings reader accepts.
std::string_view word(model::layout_tree::LayoutKind v) {
    return v == model::layout_tree::LayoutKind::Tree ? "tree" : "scroll";
}

// Each write_* helper names the field and then writes its value; the writer's status is checked
// only once, at the end of Config::serialize.
void write_bool(Writer& w, std::string_view name, bool value) {
    w.field(name);
    w.write_bool(value);
}
void write_f64(Writer& w, std::string_view name, double value) {
    w.field(name);
    w.write_f64(value);
}
void write_word(Writer& w, std::string_view name, std::string_view value) {
    w.field(name);
    w.write_identifier(value);
}
// A colour goes out as to_string's eight-digit text, which Color::deserialize reads back through
// from_str to an equal value.
void write_color(Writer& w, std::string_view name, const Color& color) {
    w.field(name);
    w.write_str(color.to_string());
}
// Writes the field, then the optional text through the notation's own optional form, so an absent
// value reads back as absent.
void write_optional(Writer& w, std::string_view name, const std::optional<std::string>& value) {
    w.field(name);
    notation::write_optional_str(w, value);
}

// Writes every field in the order its reader table lists it, with the group bars, status icon and
// experimental sections as nested records inside the settings record.
void write_settings(Writer& w, const Settings& s) {
    w.begin_record();
    write_bool(w, "animate", s.animate);
    write_bool(w, "default_disable", s.default_disable);
    write_bool(w, "auto_restore", s.auto_restore);
    write_bool(w, "mouse_follows_focus", s.mouse_follows_focus);
    write_bool(w, "mouse_hides_on_focus", s.mouse_hides_on_focus);
    write_bool(w, "focus_follows_mouse", s.focus_follows_mouse);
    write_f64(w, "outer_gap", s.outer_gap);
    write_f64(w, "inner_gap", s.inner_gap);
    write_bool(w, "default_keys", s.default_keys);
    write_word(w, "default_layout_kind", word(s.default_layout_kind));

    const GroupBars& g = s.group_bars;
    w.field("group_bars");
    w.begin_record();
    write_bool(w, "enable", g.enable);
    write_f64(w, "thickness", g.thickness);
    write_word(w, "horizontal_placement", word(g.horizontal_placement));
    write_word(w, "vertical_placement", word(g.vertical_placement));
    write_color(w, "selected_color", g.selected_color);
    write_color(w, "inactive_selected_color", g.inactive_selected_color);
    write_color(w, "background_color", g.background_color);
    write_color(w, "inactive_background_color", g.inactive_background_color);
    write_color(w, "border_color", g.border_color);
    write_f64(w, "border_width", g.border_width);
    w.end_record();

    w.field("status_icon");
    w.begin_record();
    write_bool(w, "enable", s.status_icon.enable);
    w.end_record();

    const Experimental& e = s.experimental;
    w.field("experimental");
    w.begin_record();
    w.field("status_icon");
    w.begin_record();
    write_bool(w, "space_index", e.status_icon.space_index);
    write_bool(w, "color", e.status_icon.color);
    write_bool(w, "enable", e.status_icon.enable);
    w.end_record();
    const ScrollConfig& sc = e.scroll;
    w.field("scroll");
    w.begin_record();
    write_bool(w, "enable", sc.enable);
    write_word(w, "center_focused_column", word(sc.center_focused_column));
    w.field("visible_columns");
    // The 32-bit count is widened to u64 for writing; the reader takes it back with read_u32.
    w.write_u64(sc.visible_columns);
    w.field("column_width_presets");
    w.begin_list();
    // Presets are written as a plain list of floats, which read_presets reads back after clearing
    // the vector.
    for (double p : sc.column_width_presets) w.write_f64(p);
    w.end_list();
    write_word(w, "new_window_in_column", word(sc.new_window_in_column));
    write_f64(w, "scroll_sensitivity", sc.scroll_sensitivity);
    write_bool(w, "invert_scroll_direction", sc.invert_scroll_direction);
    write_bool(w, "infinite_loop", sc.infinite_loop);
    w.field("single_column_aspect_ratio");
    // An empty string stands for no aspect ratio and is written as such.
    w.write_str(sc.single_column_aspect_ratio);
    w.end_record();
    w.end_record();

    w.end_record();
}

// Writes the rule with its conditions under "if", the name its reader uses, and every optional
// condition field, present or not.
void write_rule(Writer& w, const WindowRule& rule) {
    const WindowRuleConditions& c = rule.conditions;
    w.begin_record();
    w.field("if");
    w.begin_record();
    write_optional(w, "app_id", c.app_id);
    write_optional(w, "app_name", c.app_name);
    // A compiled pattern is written as its source text and is compiled again when it is read.
    write_optional(
        w, "title_regex",
        c.title_regex ? std::optional<std::string>(c.title_regex->pattern()) : std::nullopt);
    write_optional(w, "title_substring", c.title_substring);
    write_optional(w, "ax_role", c.ax_role);
    write_optional(w, "ax_subrole", c.ax_subrole);
    w.end_record();
    write_bool(w, "float", rule.float_);
    w.end_record();
}

// ---------------------------------------------------------------------------------------------
// Reading

ReadError message_error(const Reader& reader, std::string text) {
    // Places the error at the last token read and carries a free-text detail, so a refused colour,
    // pattern or number points at its own value.
    ReadError error = reader.error_at_last(ReadErrorKind::Message);
    error.detail = std::move(text);
    return error;
}

ReadResult<void> read_bool(Reader& r, bool& out) { return read_into(out, r.read_bool()); }
ReadResult<void> read_f64(Reader& r, double& out) { return read_into(out, r.read_f64()); }
// A number of a limited range (a gap, a size, a width proportion): refused with the TOML
// reader's text when it lies outside, at the number.
ReadResult<double> read_in_range(Reader& r, NumberRange range) {
    // Reads a float and passes it through check_number for the given range; on refusal the
    // checker's text becomes the error, placed at the number just read.
    auto value = TAVRO_TRY(r.read_f64());
    auto checked = check_number(range, value);
    if (!checked) return unexpected(message_error(r, std::move(checked.error())));
    return *checked;
}
ReadResult<void> read_length(Reader& r, double& out) {
    return read_into(out, read_in_range(r, NumberRange::Length));
}
ReadResult<void> read_gap(Reader& r, double& out) {
    return read_into(out, read_in_range(r, NumberRange::Gap));
}

// An enumeration value: a bare identifier among `words`; a quoted word is refused.
template <class E, size_t N>
ReadResult<void> read_word(Reader& r, E& out, const std::array<std::string_view, N>& words,
                           const std::array<E, N>& values) {
    // The value must be a bare identifier: a quoted "top" has a String token and fails with
    // ExpectedIdentifier before anything is consumed.
    auto token = TAVRO_TRY(r.peek());
    if (token != notation::Token::Identifier) {
        return unexpected(r.error_at_next(ReadErrorKind::ExpectedIdentifier));
    }
    TAVRO_TRY(r.enter_value());
    auto read = r.read_identifier();
    // leave_value runs before the read's result is checked, so enter_value and leave_value stay
    // paired even when read_identifier fails.
    r.leave_value();
    const auto name = TAVRO_TRY(std::move(read));
    // The word is matched by exact, case-sensitive comparison; "Top" is not "top".
    for (size_t i = 0; i < N; ++i) {
        if (name == words[i]) {
            out = values[i];
            return {};
        }
    }
    // An unknown word produces UnknownVariant, carrying the name that was found and the full list
    // of accepted words.
    ReadError error = r.error_at_last(ReadErrorKind::UnknownVariant);
    error.name = std::string(name);
    for (auto w : words) error.expected.emplace_back(w);
    return unexpected(std::move(error));
}

// Reads the notation's optional form: absent clears the target, present must hold a string, and
// the option is closed before the value is stored.
ReadResult<void> read_optional_text(Reader& r, std::optional<std::string>& out) {
    auto present = TAVRO_TRY(r.begin_option());
    if (!present) {
        out.reset();
        return {};
    }
    auto text = TAVRO_TRY(r.read_string());
    TAVRO_TRY(r.end_option());
    out = std::move(text);
    return {};
}

// One field of a record: its name, whether it must be there, and how its value is read into the
// record.
template <class T>
struct Field {
    // The field's name in the text; read_fields passes it to read_record together with the
    // required flag.
    std::string_view name;
    // A plain function pointer, so the tables of captureless lambdas below can be static constexpr
    // arrays.
    ReadResult<void> (*read)(Reader&, T&);
    // Fields are required unless a row says otherwise; only the window-rule conditions and "if"
    // opt out.
    bool required = true;
};

// Reads a record of type T field by field, each through its row of `fields`.
template <class T, size_t N>
ReadResult<T> read_fields(Reader& reader, std::string_view type_name, const Field<T> (&fields)[N],
                          UnknownFields unknown) {
    // The names and required flags go to read_record, which calls back with a field's index; that
    // row's reader then fills the same record.
    std::array<FieldSpec, N> specs;
    for (size_t i = 0; i < N; ++i) specs[i] = FieldSpec{fields[i].name, fields[i].required};
    // The record starts default-constructed, so an optional field that is not given keeps T's
    // member default.
    T record;
    TAVRO_TRY(notation::read_record(
        reader, type_name, specs, [&](size_t i) { return fields[i].read(reader, record); },
        unknown));
    return record;
}

// The payload of a parenthesised value, "(" already peeked: fields become a table, no content
// unit, elements a list (or the one element itself when `single_is_value`).
ReadResult<Value> read_paren(Reader& reader, bool single_is_value) {
    // "(a: 1)" becomes a table, "()" becomes a unit, "(1, 2)" becomes a list, and "(x)" becomes
    // either the element itself or a one-item list, depending on single_is_value.
    auto content = TAVRO_TRY(reader.peek_paren_content());
    if (content == Reader::ParenContent::Fields) {
        TAVRO_TRY(reader.begin_record());
        ValueTable table;
        std::string_view name;
        while (true) {
            auto more = TAVRO_TRY(reader.next_field(name));
            if (!more) break;
            std::string key(name);
            auto value = TAVRO_TRY(read_notation_value(reader));
            // Fields are kept in written order as key and value pairs; the table is built by
            // emplace_back in that order.
            table.emplace_back(std::move(key), std::move(value));
        }
        return Value(std::move(table));
    }
    TAVRO_TRY(reader.begin_tuple());
    ValueList items;
    while (true) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) break;
        auto value = TAVRO_TRY(read_notation_value(reader));
        items.push_back(std::move(value));
    }
    if (items.empty()) return Value(UnitValue{});
    if (single_is_value && items.size() == 1) return std::move(items.front());
    return Value(std::move(items));
}

// Whether a number token is a float (a point, an exponent, inf or NaN) rather than an integer.
bool number_is_float(std::string_view text, size_t p) {
    // at() yields '\0' past the end, so the lookahead never reads outside the text.
    auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
    if (at(p) == '+' || at(p) == '-') ++p;
    // A byte literal such as b'a' is read as an integer.
    if (at(p) == 'b' && at(p + 1) == '\'') return false;
    if (!(at(p) >= '0' && at(p) <= '9'))
        return true;  // inf, NaN or malformed: the float reader says
    // A prefixed literal such as 0x1F, 0o17 or 0b101 is an integer.
    if (at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'o' || at(p + 1) == 'b')) return false;
    while ((at(p) >= '0' && at(p) <= '9') || at(p) == '_') ++p;
    // After the digits and underscores, a point, an exponent or an f suffix makes the number a
    // float: "1_000" is an integer, while "1.5", "2e3" and "1f32" are floats.
    return at(p) == '.' || at(p) == 'e' || at(p) == 'E' || at(p) == 'f';
}

}  // namespace

// Reads any notation value into the generic Value tree without knowing its target type;
// read_binding uses it for commands, and WmCommand::deserialize then interprets the result.
ReadResult<Value> read_notation_value(Reader& reader) {
    auto token = TAVRO_TRY(reader.peek());
    switch (token) {
    case notation::Token::Number: {
        // The token's kind alone does not tell an integer from a float, so the raw text is
        // inspected at the reader's offset before the matching read is chosen.
        if (number_is_float(reader.text(), reader.offset())) {
            auto v = TAVRO_TRY(reader.read_f64());
            return Value(v);
        }
        auto v = TAVRO_TRY(reader.read_i64());
        return Value(v);
    }
    case notation::Token::String: {
        auto v = TAVRO_TRY(reader.read_string());
        return Value(std::move(v));
    }
    case notation::Token::Identifier: {
        // Measures the identifier without consuming it, so the keywords below can be handed to
        // their own readers, which consume them.
        std::string_view rest = reader.text().substr(reader.offset());
        size_t len = 0;
        while (len < rest.size() && Reader::is_ident_continue_char(rest[len])) ++len;
        std::string_view name = rest.substr(0, len);
        if (name == "true" || name == "false") {
            auto v = TAVRO_TRY(reader.read_bool());
            return Value(v);
        }
        if (name == "inf" || name == "NaN") {
            auto v = TAVRO_TRY(reader.read_f64());
            return Value(v);
        }
        // Some(x) becomes a value wrapped by Value::some, and None becomes NoneValue; the inner
        // value is read recursively.
        if (name == "None" || name == "Some") {
            auto present = TAVRO_TRY(reader.begin_option());
            if (!present) return Value(NoneValue{});
            auto inner = TAVRO_TRY(read_notation_value(reader));
            TAVRO_TRY(reader.end_option());
            return Value::some(std::move(inner));
        }
        // A variant: its name alone, or with its data in parentheses.
        TAVRO_TRY(reader.enter_value());
        auto ident = TAVRO_TRY(reader.read_identifier());
        std::string variant(ident);
        auto next = TAVRO_TRY(reader.peek());
        // A name with no parentheses becomes a plain string Value, so "Left" and the string "Left"
        // give the same tree.
        if (next != notation::Token::LParen) {
            reader.leave_value();
            return Value(std::move(variant));
        }
        // The data is read with single_is_value set, so "Focus(Left)" gives {Focus: "Left"}, while
        // "Move(1, 2)" gives {Move: [1, 2]}.
        auto data = TAVRO_TRY(read_paren(reader, true));
        reader.leave_value();
        return Value(ValueTable{{std::move(variant), std::move(data)}});
    }
    // A bare parenthesised tuple keeps even one element as a list: "(5)" gives [5].
    case notation::Token::LParen: return read_paren(reader, false);
    case notation::Token::LBracket: {
        TAVRO_TRY(reader.begin_list());
        ValueList items;
        while (true) {
            auto more = TAVRO_TRY(reader.next_element());
            if (!more) return Value(std::move(items));
            auto value = TAVRO_TRY(read_notation_value(reader));
            items.push_back(std::move(value));
        }
    }
    case notation::Token::LBrace: {
        TAVRO_TRY(reader.begin_map());
        ValueTable table;
        while (true) {
            auto more = TAVRO_TRY(reader.next_entry());
            if (!more) return Value(std::move(table));
            // Map keys must be strings; entries are kept as key and value pairs in written order.
            auto key = TAVRO_TRY(reader.read_string());
            TAVRO_TRY(reader.map_value());
            auto value = TAVRO_TRY(read_notation_value(reader));
            table.emplace_back(std::move(key), std::move(value));
        }
    }
    // Input that ends where a value should be is reported as UnexpectedEnd; any other token kind
    // is reported as ExpectedValue.
    case notation::Token::End:
        return unexpected(reader.error_at_next(ReadErrorKind::UnexpectedEnd));
    default: return unexpected(reader.error_at_next(ReadErrorKind::ExpectedValue));
    }
}

// The text is read as a string first and then given to from_str; a malformed colour is reported at
// that string with from_str's message.
ReadResult<Color> Color::deserialize(Reader& reader) {
    auto text = TAVRO_TRY(reader.read_string());
    auto color = Color::from_str(text);
    if (!color) return unexpected(message_error(reader, color.error()));
    return *color;
}

// Every field is required, and an unknown field name is refused. Thickness and border width are
// checked against the Length range, and all five colours go through Color::deserialize.
ReadResult<GroupBars> GroupBars::deserialize(Reader& reader) {
    static constexpr Field<GroupBars> kFields[] = {
        {"enable", [](Reader& r, GroupBars& g) { return read_bool(r, g.enable); }},
        {"thickness", [](Reader& r, GroupBars& g) { return read_length(r, g.thickness); }},
        {"horizontal_placement",
         [](Reader& r, GroupBars& g) {
             return read_word(r, g.horizontal_placement,
                              std::array<std::string_view, 2>{"top", "bottom"},
                              std::array{HorizontalPlacement::Top, HorizontalPlacement::Bottom});
         }},
        {"vertical_placement",
         [](Reader& r, GroupBars& g) {
             return read_word(r, g.vertical_placement,
                              std::array<std::string_view, 2>{"left", "right"},
                              std::array{VerticalPlacement::Left, VerticalPlacement::Right});
         }},
        {"selected_color",
         [](Reader& r, GroupBars& g) {
             return read_into(g.selected_color, Color::deserialize(r));
         }},
        {"inactive_selected_color",
         [](Reader& r, GroupBars& g) {
             return read_into(g.inactive_selected_color, Color::deserialize(r));
         }},
        {"background_color",
         [](Reader& r, GroupBars& g) {
             return read_into(g.background_color, Color::deserialize(r));
         }},
        {"inactive_background_color",
         [](Reader& r, GroupBars& g) {
             return read_into(g.inactive_background_color, Color::deserialize(r));
         }},
        {"border_color",
         [](Reader& r, GroupBars& g) { return read_into(g.border_color, Color::deserialize(r)); }},
        {"border_width", [](Reader& r, GroupBars& g) { return read_length(r, g.border_width); }},
    };
    return read_fields(reader, "GroupBars", kFields, UnknownFields::Refuse);
}

ReadResult<StatusIcon> StatusIcon::deserialize(Reader& reader) {
    static constexpr Field<StatusIcon> kFields[] = {
        {"enable", [](Reader& r, StatusIcon& s) { return read_bool(r, s.enable); }},
    };
    return read_fields(reader, "StatusIcon", kFields, UnknownFields::Refuse);
}

// All three flags are required booleans; an unknown field is refused.
ReadResult<StatusIconExperimental> StatusIconExperimental::deserialize(Reader& reader) {
    using S = StatusIconExperimental;
    static constexpr Field<S> kFields[] = {
        {"space_index", [](Reader& r, S& s) { return read_bool(r, s.space_index); }},
        {"color", [](Reader& r, S& s) { return read_bool(r, s.color); }},
        {"enable", [](Reader& r, S& s) { return read_bool(r, s.enable); }},
    };
    return read_fields(reader, "StatusIconExperimental", kFields, UnknownFields::Refuse);
}

namespace {

// Clears the vector first, so the list read replaces the presets instead of adding to them. Each
// element is checked against NumberRange::Finite and is refused at that element.
ReadResult<void> read_presets(Reader& reader, std::vector<double>& out) {
    TAVRO_TRY(reader.begin_list());
    out.clear();
    while (true) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) return {};
        auto v = TAVRO_TRY(read_in_range(reader, NumberRange::Finite));
        out.push_back(v);
    }
}

}  // namespace

// visible_columns must fit a u32. scroll_sensitivity is read as any f64 with no range check. The
// aspect ratio text is stored as written and is not parsed here.
ReadResult<ScrollConfig> ScrollConfig::deserialize(Reader& reader) {
    using S = ScrollConfig;
    static constexpr Field<S> kFields[] = {
        {"enable", [](Reader& r, S& s) { return read_bool(r, s.enable); }},
        {"center_focused_column",
         [](Reader& r, S& s) {
             return read_word(
                 r, s.center_focused_column,
                 std::array<std::string_view, 3>{"never", "always", "on_overflow"},
                 std::array{CenterMode::Never, CenterMode::Always, CenterMode::OnOverflow});
         }},
        {"visible_columns",
         [](Reader& r, S& s) { return read_into(s.visible_columns, r.read_u32()); }},
        {"column_width_presets",
         [](Reader& r, S& s) { return read_presets(r, s.column_width_presets); }},
        {"new_window_in_column",
         [](Reader& r, S& s) {
             return read_word(
                 r, s.new_window_in_column,
                 std::array<std::string_view, 2>{"new_column", "same_column"},
                 std::array{NewWindowPlacement::NewColumn, NewWindowPlacement::SameColumn});
         }},
        {"scroll_sensitivity", [](Reader& r, S& s) { return read_f64(r, s.scroll_sensitivity); }},
        {"invert_scroll_direction",
         [](Reader& r, S& s) { return read_bool(r, s.invert_scroll_direction); }},
        {"infinite_loop", [](Reader& r, S& s) { return read_bool(r, s.infinite_loop); }},
        {"single_column_aspect_ratio",
         [](Reader& r, S& s) { return read_into(s.single_column_aspect_ratio, r.read_string()); }},
    };
    return read_fields(reader, "ScrollConfig", kFields, UnknownFields::Refuse);
}

// Both nested sections are required and are read by their own deserialize functions; unknown
// fields are refused.
ReadResult<Experimental> Experimental::deserialize(Reader& reader) {
    using E = Experimental;
    static constexpr Field<E> kFields[] = {
        {"status_icon",
         [](Reader& r, E& e) {
             return read_into(e.status_icon, StatusIconExperimental::deserialize(r));
         }},
        {"scroll",
         [](Reader& r, E& e) { return read_into(e.scroll, ScrollConfig::deserialize(r)); }},
    };
    return read_fields(reader, "Experimental", kFields, UnknownFields::Refuse);
}

// Both gaps go through the Gap range check, and the three nested sections are read by their own
// deserialize functions; every field is required.
ReadResult<Settings> Settings::deserialize(Reader& reader) {
    using S = Settings;
    static constexpr Field<S> kFields[] = {
        {"animate", [](Reader& r, S& s) { return read_bool(r, s.animate); }},
        {"default_disable", [](Reader& r, S& s) { return read_bool(r, s.default_disable); }},
        {"auto_restore", [](Reader& r, S& s) { return read_bool(r, s.auto_restore); }},
        {"mouse_follows_focus",
         [](Reader& r, S& s) { return read_bool(r, s.mouse_follows_focus); }},
        {"mouse_hides_on_focus",
         [](Reader& r, S& s) { return read_bool(r, s.mouse_hides_on_focus); }},
        {"focus_follows_mouse",
         [](Reader& r, S& s) { return read_bool(r, s.focus_follows_mouse); }},
        {"outer_gap", [](Reader& r, S& s) { return read_gap(r, s.outer_gap); }},
        {"inner_gap", [](Reader& r, S& s) { return read_gap(r, s.inner_gap); }},
        {"default_keys", [](Reader& r, S& s) { return read_bool(r, s.default_keys); }},
        {"default_layout_kind",
         [](Reader& r, S& s) {
             return read_word(r, s.default_layout_kind,
                              std::array<std::string_view, 2>{"tree", "scroll"},
                              std::array{model::layout_tree::LayoutKind::Tree,
                                         model::layout_tree::LayoutKind::Scroll});
         }},
        {"group_bars",
         [](Reader& r, S& s) { return read_into(s.group_bars, GroupBars::deserialize(r)); }},
        {"status_icon",
         [](Reader& r, S& s) { return read_into(s.status_icon, StatusIcon::deserialize(r)); }},
        {"experimental",
         [](Reader& r, S& s) { return read_into(s.experimental, Experimental::deserialize(r)); }},
    };
    return read_fields(reader, "Settings", kFields, UnknownFields::Refuse);
}

namespace {

// A present pattern is compiled at once, and a compile failure is reported at the pattern string
// with RE2's message; None leaves the condition empty.
ReadResult<void> read_title_regex(Reader& reader, std::optional<ConfigRegex>& out) {
    std::optional<std::string> pattern;
    TAVRO_TRY(read_optional_text(reader, pattern));
    if (!pattern) {
        out.reset();
        return {};
    }
    auto regex = ConfigRegex::from_str(*pattern);
    if (!regex) return unexpected(message_error(reader, regex.error()));
    out = std::move(*regex);
    return {};
}

}  // namespace

// Every condition is optional, so a missing one stays nullopt; an unknown field is still refused.
ReadResult<WindowRuleConditions> WindowRuleConditions::deserialize(Reader& reader) {
    using C = WindowRuleConditions;
    static constexpr Field<C> kFields[] = {
        {"app_id", [](Reader& r, C& c) { return read_optional_text(r, c.app_id); }, false},
        {"app_name", [](Reader& r, C& c) { return read_optional_text(r, c.app_name); }, false},
        {"title_regex", [](Reader& r, C& c) { return read_title_regex(r, c.title_regex); }, false},
        {"title_substring",
         [](Reader& r, C& c) { return read_optional_text(r, c.title_substring); }, false},
        {"ax_role", [](Reader& r, C& c) { return read_optional_text(r, c.ax_role); }, false},
        {"ax_subrole", [](Reader& r, C& c) { return read_optional_text(r, c.ax_subrole); }, false},
    };
    return read_fields(reader, "WindowRuleConditions", kFields, UnknownFields::Refuse);
}

ReadResult<WindowRule> WindowRule::deserialize(Reader& reader) {
    // "if" may be left out, and then the conditions stay default with every condition empty;
    // "float" is required.
    static constexpr Field<WindowRule> kFields[] = {
        {"if",
         [](Reader& r, WindowRule& rule) {
             return read_into(rule.conditions, WindowRuleConditions::deserialize(r));
         },
         false},
        {"float", [](Reader& r, WindowRule& rule) { return read_bool(r, rule.float_); }},
    };
    return read_fields(reader, "WindowRule", kFields, UnknownFields::Refuse);
}

namespace {

// Clears the vector first, then reads each list element as a whole WindowRule record.
ReadResult<void> read_rules(Reader& reader, std::vector<WindowRule>& out) {
    TAVRO_TRY(reader.begin_list());
    out.clear();
    while (true) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) return {};
        auto rule = TAVRO_TRY(WindowRule::deserialize(reader));
        out.push_back(std::move(rule));
    }
}

// Reports a binding tuple that stopped after `found` elements; the count goes in the name slot and
// "a tuple of size 2" in the expected list.
ReadError length_error(const Reader& reader, size_t found) {
    ReadError error = reader.error_at_last(ReadErrorKind::ExpectedLength);
    error.name = std::to_string(found);
    error.expected = {"a tuple of size 2"};
    return error;
}

// One binding: ("key text", command). A key text already in `texts` is refused, as a TOML table
// refuses a key given twice: one text binds one command.
ReadResult<KeyBinding> read_binding(Reader& reader, std::set<std::string>& texts) {
    TAVRO_TRY(reader.begin_tuple());
    // An empty tuple fails with a length of 0, and a tuple holding only the key text fails with a
    // length of 1.
    if (!TAVRO_TRY(reader.next_element())) return unexpected(length_error(reader, 0));
    auto text = TAVRO_TRY(reader.read_string());
    // The exact text is recorded before it is parsed as a hotkey. "Alt + H" and "Option + H" are
    // different texts, so both pass here even when they name one combination.
    if (!texts.insert(text).second) {
        return unexpected(
            message_error(reader, fmt::format("duplicate key binding {}", debug_str(text))));
    }
    auto hotkey = sys::hotkey::HotKey::parse(text);
    if (!hotkey) return unexpected(message_error(reader, "invalid hotkey"));
    if (!TAVRO_TRY(reader.next_element())) return unexpected(length_error(reader, 1));
    // The offset is taken before the command is read, so a command that matches no WmCommand
    // variant is reported at its start, not at its end.
    const size_t command_at = reader.offset();
    auto value = TAVRO_TRY(read_notation_value(reader));
    auto command = actor::wm_controller::WmCommand::deserialize(value);
    if (!command) {
        ReadError error = reader.error_at(command_at, ReadErrorKind::Message);
        error.detail = "data did not match any variant of untagged enum WmCommand";
        return unexpected(std::move(error));
    }
    // A third element is refused with ExpectedClosingParen, placed at that element.
    if (TAVRO_TRY(reader.next_element())) {
        return unexpected(reader.error_at_next(ReadErrorKind::ExpectedClosingParen));
    }
    return KeyBinding{*hotkey, std::move(*command), std::move(text)};
}

ReadResult<void> read_keys(Reader& reader, std::vector<KeyBinding>& out) {
    TAVRO_TRY(reader.begin_list());
    out.clear();
    // The set of texts is local to one keys list, so duplicates are caught only within the list
    // being read.
    std::set<std::string> texts;
    while (true) {
        auto more = TAVRO_TRY(reader.next_element());
        if (!more) return {};
        auto binding = TAVRO_TRY(read_binding(reader, texts));
        out.push_back(std::move(binding));
    }
}

// Top-level fields use UnknownFields::Skip, so an unknown field there is read and dropped, while
// every nested record refuses one. type_name names the record in errors and may be empty.
ReadResult<Config> read_config(Reader& reader, std::string_view type_name) {
    static constexpr Field<Config> kFields[] = {
        {"settings",
         [](Reader& r, Config& c) { return read_into(c.settings, Settings::deserialize(r)); }},
        {"window_rules", [](Reader& r, Config& c) { return read_rules(r, c.window_rules); }},
        {"keys", [](Reader& r, Config& c) { return read_keys(r, c.keys); }},
    };
    return read_fields(reader, type_name, kFields, UnknownFields::Skip);
}

}  // namespace

// Reads with the record name "Config", the name the header says may stand before the parentheses.
ReadResult<Config> Config::deserialize(Reader& reader) { return read_config(reader, "Config"); }

ReadResult<Config> Config::deserialize_variant_data(Reader& reader) {
    // Only with that extension on can the variant's own parentheses hold the fields. Content that
    // is not Elements is read directly as the configuration's fields.
    if (reader.extension(notation::Extension::UnwrapVariantNewtypes)) {
        auto content = TAVRO_TRY(reader.peek_paren_content());
        if (content != Reader::ParenContent::Elements) {
            // The variant's parentheses are the configuration's; its errors name no record.
            return read_config(reader, {});
        }
    }
    // Otherwise the configuration sits inside a wrapper of its own, in parentheses that are opened
    // and closed around Config::deserialize.
    TAVRO_TRY(reader.begin_wrapper());
    auto config = TAVRO_TRY(Config::deserialize(reader));
    TAVRO_TRY(reader.end_wrapper());
    return config;
}

// Writes settings, window rules and keys in the order the reader table lists them, so serialize
// followed by deserialize rebuilds an equal Config apart from bindings whose combination repeats.
notation::WriteResult Config::serialize(Writer& w) const {
    w.begin_record();
    w.field("settings");
    write_settings(w, settings);
    w.field("window_rules");
    w.begin_list();
    for (const auto& rule : window_rules) write_rule(w, rule);
    w.end_list();
    w.field("keys");
    w.begin_list();
    // Two texts of one combination ("Alt + H", "Option + H") would both be written in the
    // combination's one form, which reads back refused; only the first is ever registered.
    std::set<sys::hotkey::HotKey> written;
    for (const auto& binding : keys) {
        if (!written.insert(binding.hotkey).second) continue;
        w.begin_tuple();
        // The key is written in its combination's form, not the text the user wrote.
        w.write_str(binding.hotkey.to_string());
        // The command is inserted as its own serialized text, which read_notation_value and
        // WmCommand::deserialize read back.
        w.write_raw(binding.command.serialize());
        w.end_tuple();
    }
    w.end_list();
    w.end_record();
    // The individual writer calls are not checked; the writer's status after the whole record is
    // returned as the result.
    return w.status();
}

}  // namespace tavro::config
