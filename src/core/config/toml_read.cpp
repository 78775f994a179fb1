// Reading a configuration file's TOML tree into the partial records. The readers check the form
// of the text (which keys a section has, the kind of each value and its typed form) and the range
// of the numbers that become lengths. The first error ends reading; it carries the byte range of
// the innermost key or value at fault.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "common/debug.h"
#include "command/command_text.h"
#include "notation/writer.h"
#include "config/config_partial.h"
#include "config/number_range.h"
#include "config/toml_value.h"

namespace tavro::config {
namespace {

using Span = SpannedError::Span;

// Turns toml++'s positions (1-based lines, columns counted in code points) into byte offsets.
class SourceText {
public:
    explicit SourceText(std::string_view text) : text_(text) {
        line_starts_.push_back(0);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') line_starts_.push_back(i + 1);
        }
    }

    size_t offset(const toml::source_position& pos) const {
        if (pos.line == 0 || pos.line > line_starts_.size()) return text_.size();
        size_t i = line_starts_[pos.line - 1];
        for (toml::source_index col = 1; col < pos.column && i < text_.size() && text_[i] != '\n';
             ++col) {
            ++i;
            while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
        }
        return i;
    }

    // A region without an end, or one that ends at or before its start, is widened to one
    // character. This way every error marks at least one character.
    Span span(const toml::source_region& region) const {
        size_t start = offset(region.begin);
        size_t end = region.end ? offset(region.end) : start;
        if (end <= start) end = next_char(start);
        return Span{start, end};
    }

    // The position just past the code point at `at`, clamped to the text's end; at or past the end
    // it returns the end itself.
    size_t next_char(size_t at) const {
        if (at >= text_.size()) return text_.size();
        size_t i = at + 1;
        while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
        return i;
    }

private:
    std::string_view text_;
    std::vector<size_t> line_starts_;
};

// Every error made through it carries the byte span of the node or key it names, taken from the
// same source text.
struct TomlReader {
    const SourceText& source;

    SpannedError error_at(const toml::node& node, std::string message) const {
        return SpannedError{std::move(message), source.span(node.source())};
    }
    SpannedError error_at(const toml::key& key, std::string message) const {
        return SpannedError{std::move(message), source.span(key.source())};
    }
};

using Status = Result<void, SpannedError>;

// NaN is spelled out here; every other value goes through append_f64, as in check_number, so both
// kinds of message show numbers alike.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    std::string out;
    notation::append_f64(out, value);
    return out;
}

// How a value of the wrong kind is described in "invalid type: {found}, expected {expected}".
std::string found(const toml::node& node) {
    // The first four kinds quote the value and an array becomes "sequence". Every other kind,
    // tables and also dates and times, is described as "map".
    switch (node.type()) {
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
        return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
    case toml::node_type::string: return "string " + debug_str(node.as_string()->get());
    case toml::node_type::array: return "sequence";
    default: return "map";
    }
}

SpannedError wrong_kind(const TomlReader& r, const toml::node& node, std::string_view expected) {
    return r.error_at(node, fmt::format("invalid type: {}, expected {}", found(node), expected));
}

// `a` / `a` or `b` / one of `a`, `b`, `c`
std::string expected_list(const std::vector<std::string_view>& names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// ---- Value readers, one per value kind.

Status read(const TomlReader& r, const toml::node& node, std::optional<bool>& out) {
    if (auto* b = node.as_boolean()) {
        out = b->get();
        return {};
    }
    return unexpected(wrong_kind(r, node, "a boolean"));
}

// Integers are accepted as well and converted, so `gap = 8` reads as 8.0.
Status read(const TomlReader& r, const toml::node& node, std::optional<double>& out) {
    if (auto* f = node.as_floating_point()) {
        out = f->get();
        return {};
    }
    if (auto* i = node.as_integer()) {
        out = static_cast<double>(i->get());
        return {};
    }
    return unexpected(wrong_kind(r, node, "f64"));
}

// An integer outside 0..4294967295 is refused as an invalid value rather than an invalid type. For
// example -1 gives "invalid value: integer `-1`, expected u32".
Status read(const TomlReader& r, const toml::node& node, std::optional<std::uint32_t>& out) {
    if (auto* i = node.as_integer()) {
        auto v = i->get();
        if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
            return unexpected(
                r.error_at(node, fmt::format("invalid value: {}, expected u32", found(node))));
        }
        out = static_cast<std::uint32_t>(v);
        return {};
    }
    return unexpected(wrong_kind(r, node, "u32"));
}

// The first element that is not a number ends the read with that element's span. `out` is assigned
// only once every element has been read, so a partly read list is never stored.
Status read(const TomlReader& r, const toml::node& node, std::optional<std::vector<double>>& out) {
    auto* array = node.as_array();
    if (!array) return unexpected(wrong_kind(r, node, "a sequence"));
    std::vector<double> values;
    for (const auto& element : *array) {
        std::optional<double> v;
        TAVRO_TRY(read(r, element, v));
        values.push_back(*v);
    }
    out = std::move(values);
    return {};
}

Status read(const TomlReader& r, const toml::node& node, std::optional<std::string>& out) {
    if (auto* s = node.as_string()) {
        out = s->get();
        return {};
    }
    return unexpected(wrong_kind(r, node, "a string"));
}

// The text is wrapped as it stands; nothing here checks its form.
Status read(const TomlReader& r, const toml::node& node, std::optional<AspectRatioText>& out) {
    std::optional<std::string> text;
    TAVRO_TRY(read(r, node, text));
    out = AspectRatioText{std::move(*text)};
    return {};
}

// The message from Color::from_str is used as it is, placed on the string's span.
Status read(const TomlReader& r, const toml::node& node, std::optional<Color>& out) {
    auto* s = node.as_string();
    if (!s) return unexpected(wrong_kind(r, node, "a string"));
    auto color = Color::from_str(s->get());
    if (!color) return unexpected(r.error_at(node, color.error()));
    out = *color;
    return {};
}

// As for colours, a pattern that ConfigRegex::from_str refuses is reported with its own message at
// the string.
Status read(const TomlReader& r, const toml::node& node, std::optional<ConfigRegex>& out) {
    auto* s = node.as_string();
    if (!s) return unexpected(wrong_kind(r, node, "a string"));
    auto re = ConfigRegex::from_str(s->get());
    if (!re) return unexpected(r.error_at(node, re.error()));
    out = std::move(*re);
    return {};
}

// read() turns a word's index in kWords into the enum value by a cast. Each table must therefore
// list its words in the enum's declaration order.
template <class E>
struct Words;
template <>
struct Words<HorizontalPlacement> {
    static constexpr std::string_view kName = "HorizontalPlacement";
    static constexpr std::string_view kWords[] = {"top", "bottom"};
};
template <>
struct Words<VerticalPlacement> {
    static constexpr std::string_view kName = "VerticalPlacement";
    static constexpr std::string_view kWords[] = {"left", "right"};
};
template <>
struct Words<CenterMode> {
    static constexpr std::string_view kName = "CenterMode";
    static constexpr std::string_view kWords[] = {"never", "always", "on_overflow"};
};
template <>
struct Words<NewWindowPlacement> {
    static constexpr std::string_view kName = "NewWindowPlacement";
    static constexpr std::string_view kWords[] = {"new_column", "same_column"};
};
template <>
struct Words<model::layout_tree::LayoutKind> {
    static constexpr std::string_view kName = "LayoutKind";
    static constexpr std::string_view kWords[] = {"tree", "scroll"};
};

// An enumeration word: the word as a string, or a table of one key that is the word with an
// empty table or array as its value.
template <class E>
requires requires { Words<E>::kWords; }
Status read(const TomlReader& r, const toml::node& node, std::optional<E>& out) {
    const auto& words = Words<E>::kWords;
    std::vector<std::string_view> list(std::begin(words), std::end(words));
    auto pick = [&](std::string_view word) -> std::optional<E> {
        for (size_t i = 0; i < list.size(); ++i) {
            // The index is the enumerator's value. For example "on_overflow" is index 2 of
            // CenterMode's words.
            if (list[i] == word) return static_cast<E>(i);
        }
        return std::nullopt;
    };
    auto unknown = [&](std::string_view word) {
        return fmt::format("unknown variant `{}`, expected {}", word, expected_list(list));
    };
    if (auto* s = node.as_string()) {
        auto v = pick(s->get());
        if (!v) return unexpected(r.error_at(node, unknown(s->get())));
        out = *v;
        return {};
    }
    if (auto* table = node.as_table()) {
        // Only a single entry names a variant. `{ top = {}, bottom = {} }` gives "wanted exactly 1
        // element, found 2 elements".
        if (table->size() != 1) {
            return unexpected(r.error_at(
                node, fmt::format("wanted exactly 1 element, found {} elements", table->size())));
        }
        auto entry = table->begin();  // the entry refers into the iterator
        const auto& key = entry->first;
        const auto& value = entry->second;
        auto v = pick(key.str());
        // An unknown word is marked at the key, not at the whole table.
        if (!v) return unexpected(r.error_at(key, unknown(key.str())));
        // The unit form takes either an empty table or an empty array, so both `{ left = {} }` and
        // `{ left = [] }` give left.
        bool empty = (value.is_table() && value.as_table()->empty()) ||
                     (value.is_array() && value.as_array()->empty());
        if (!empty) {
            return unexpected(r.error_at(
                value, fmt::format("expected empty table for unit variant `{}`", key.str())));
        }
        out = *v;
        return {};
    }
    // Anything else, such as an integer or a boolean, is refused as the wrong type for the named
    // enum.
    return unexpected(r.error_at(
        node, fmt::format("invalid type: {}, expected enum {}", found(node), Words<E>::kName)));
}

// ---- Sections.

template <class T>
concept Section = requires {
    T::kName;
};

// These are declared ahead so that read_record can reach nested sections and the conditions
// through read_field before their definitions.
template <Section P>
Status read(const TomlReader& r, const toml::node& node, P& out);
Status read(const TomlReader& r, const toml::node& node, WindowRuleConditions& out);

// read_field picks the reader by field shape. Sections and conditions are filled in place, and
// leaf values arrive as optionals that a successful read sets.
Status read_field(const TomlReader& r, const toml::node& node, WindowRuleConditions& out) {
    return read(r, node, out);
}

template <Section P>
Status read_field(const TomlReader& r, const toml::node& node, P& out) {
    return read(r, node, out);
}
template <class T>
Status read_field(const TomlReader& r, const toml::node& node, std::optional<T>& out) {
    return read(r, node, out);
}

// A number that was read but lies outside its field's range is refused where it stands.
Status check_range(const TomlReader& r, const toml::node& node, std::string_view name,
                   const std::optional<double>& value) {
    if (!value) return {};
    auto checked = check_number(number_range(name), *value);
    if (!checked) return unexpected(r.error_at(node, checked.error()));
    return {};
}
// Each element is checked against its own array node, so a bad entry in column_width_presets is
// marked where it stands. The loop stops at the shorter of the two lengths.
Status check_range(const TomlReader& r, const toml::node& node, std::string_view name,
                   const std::optional<std::vector<double>>& values) {
    const auto* array = node.as_array();
    if (!values || !array) return {};
    for (size_t i = 0; i < values->size() && i < array->size(); ++i)
        TAVRO_TRY(check_range(r, *array->get(i), name, std::optional((*values)[i])));
    return {};
}
// Fields that are not numbers have no range.
template <class T>
Status check_range(const TomlReader&, const toml::node&, std::string_view, const T&) {
    return {};
}

// Reads a table or an array in the positional form into a record whose fields `fields(f, rec)`
// lists. `type_name` completes "expected struct ...".
template <class Rec, class Fields>
Status read_record(const TomlReader& r, const toml::node& node, Rec& rec, std::string_view type_name,
                   Fields fields) {
    std::vector<std::string_view> names;
    // This first pass only collects the declared names, in order, for the "expected ..." part of
    // messages.
    fields([&](std::string_view name, auto&) { names.push_back(name); }, rec);

    if (auto* table = node.as_table()) {
        // For each key, the fields are walked until a name matches. If none matches, `status`
        // stays empty and the key is refused as unknown at its own span.
        for (const auto& [key, value] : *table) {
            std::optional<Status> status;
            fields(
                [&](std::string_view name, auto& member) {
                    if (status || name != key.str()) return;
                    status = read_field(r, value, member);
                    // The range is checked only after the value has been read successfully.
                    if (*status) status = check_range(r, value, name, member);
                },
                rec);
            if (!status) {
                return unexpected(r.error_at(key, fmt::format("unknown field `{}`, expected {}",
                                                              key.str(), expected_list(names))));
            }
            if (!*status) return *status;
        }
        return {};
    }
    // In the positional form, elements fill the fields in declared order. Elements past the last
    // field are not looked at, and fields past the last element stay unset. After the first
    // failure, the remaining fields are skipped.
    if (auto* array = node.as_array()) {
        size_t index = 0;
        Status status;
        fields(
            [&](std::string_view name, auto& member) {
                if (status && index < array->size()) {
                    status = read_field(r, *array->get(index), member);
                    if (status) status = check_range(r, *array->get(index), name, member);
                }
                ++index;
            },
            rec);
        return status;
    }
    // Dates and times are refused with this fixed field name instead of as a wrong type.
    if (node.is_date() || node.is_time() || node.is_date_time()) {
        return unexpected(
            r.error_at(node, fmt::format("unknown field `$__toml_private_datetime`, expected {}",
                                         expected_list(names))));
    }
    return unexpected(wrong_kind(r, node, fmt::format("struct {}", type_name)));
}

template <Section P>
Status read(const TomlReader& r, const toml::node& node, P& out) {
    // A section's own kName completes "expected struct ..." and its fields() lists the members in
    // order.
    return read_record(r, node, out, P::kName, [](auto&& f, P& p) { P::fields(f, p); });
}

Status read(const TomlReader& r, const toml::node& node, WindowRuleConditions& out) {
    return read_record(r, node, out, "WindowRuleConditions", [](auto&& f, WindowRuleConditions& c) {
        f("app_id", c.app_id);
        f("app_name", c.app_name);
        f("title_regex", c.title_regex);
        f("title_substring", c.title_substring);
        f("ax_role", c.ax_role);
        f("ax_subrole", c.ax_subrole);
    });
}

Result<WindowRule, SpannedError> read_window_rule(const TomlReader& r, const toml::node& node) {
    WindowRule rule;
    std::optional<bool> floating;
    // The array form is [conditions, float]. The conditions are read before the length is checked,
    // so a bad first element is reported ahead of the length error.
    if (auto* array = node.as_array()) {
        if (array->size() >= 1) {
            TAVRO_TRY(read(r, *array->get(0), rule.conditions));
        }
        if (array->size() < 2) {
            return unexpected(
                r.error_at(node, "invalid length 1, expected struct WindowRule with 2 elements"));
        }
        TAVRO_TRY(read(r, *array->get(1), floating));
        rule.float_ = *floating;
        return rule;
    }
    // In the table form, Fields points into `rule` and the local `floating`, so that read_record
    // can fill both. A missing "if" leaves the default conditions, while a missing "float" is
    // refused at the table.
    struct Fields {
        WindowRuleConditions* conditions;
        std::optional<bool>* floating;
    } fields_of{&rule.conditions, &floating};
    TAVRO_TRY(read_record(r, node, fields_of, "WindowRule", [](auto&& f, Fields& x) {
        f("if", *x.conditions);
        f("float", *x.floating);
    }));
    if (!floating) return unexpected(r.error_at(node, "missing field `float`"));
    rule.float_ = *floating;
    return rule;
}

// Each value is tried first as a WmCommand converted from the TOML node. Only if that fails is the
// string "disable" accepted. Any existing `out.keys` is replaced only when every entry has been
// read.
Status read_keys(const TomlReader& r, const toml::node& node, ConfigPartial& out) {
    auto* table = node.as_table();
    if (!table) return unexpected(wrong_kind(r, node, "a map"));
    std::map<std::string, WmCommandOrDisable> keys;
    for (const auto& [key, value] : *table) {
        auto command = actor::wm_controller::WmCommand::deserialize(from_toml(value));
        if (command) {
            keys.insert_or_assign(std::string(key.str()), WmCommandOrDisable{std::move(*command)});
        } else if (auto* s = value.as_string(); s && s->get() == "disable") {
            keys.insert_or_assign(std::string(key.str()), WmCommandOrDisable{Disabled::Disable});
        } else {
            return unexpected(r.error_at(
                value, "data did not match any variant of untagged enum WmCommandOrDisable"));
        }
    }
    out.keys = std::move(keys);
    return {};
}

// The first rule that fails ends the read; `out.window_rules` is set only after all rules have
// been read.
Status read_window_rules(const TomlReader& r, const toml::node& node, ConfigPartial& out) {
    auto* array = node.as_array();
    if (!array) return unexpected(wrong_kind(r, node, "a sequence"));
    std::vector<WindowRule> rules;
    for (const auto& element : *array) {
        auto rule = TAVRO_TRY(read_window_rule(r, element));
        rules.push_back(std::move(rule));
    }
    out.window_rules = std::move(rules);
    return {};
}

// A fresh SourceText is built from `text` on each call. `value` must come from parsing that same
// text, or its positions map to the wrong bytes.
template <class P>
Result<P, SpannedError> deserialize_section(const toml::node& value, std::string_view text) {
    SourceText source(text);
    P out;
    TAVRO_TRY(read(TomlReader{source}, value, out));
    return out;
}

}  // namespace

// Each listed section type gets its deserialize entry point from this macro, and all of them
// forward to deserialize_section.
#define TAVRO_SECTION_READER(P)                                                                \
    Result<P, SpannedError> P::deserialize(const toml::node& value, std::string_view source) { \
        return deserialize_section<P>(value, source);                                          \
    }
TAVRO_SECTION_READER(SettingsPartial)
TAVRO_SECTION_READER(GroupBarsPartial)
TAVRO_SECTION_READER(StatusIconPartial)
TAVRO_SECTION_READER(ExperimentalPartial)
TAVRO_SECTION_READER(StatusIconExperimentalPartial)
TAVRO_SECTION_READER(ScrollConfigPartial)
#undef TAVRO_SECTION_READER

Result<WindowRule, SpannedError> deserialize_window_rule(const toml::node& value,
                                                         std::string_view text) {
    // The single-rule reader is used directly, since WindowRule has its own array and table forms.
    SourceText source(text);
    return read_window_rule(TomlReader{source}, value);
}

Result<WindowRuleConditions, SpannedError> deserialize_window_rule_conditions(
    const toml::node& value, std::string_view text) {
    return deserialize_section<WindowRuleConditions>(value, text);
}

Result<ConfigPartial, SpannedError> ConfigPartial::from_toml(std::string_view text) {
    SourceText source(text);
    TomlReader r{source};
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // A parse failure is reported as a one-character span where toml++ places the error's
        // start.
        size_t start = source.offset(e.source().begin);
        return unexpected(
            SpannedError{std::string(e.description()), Span{start, source.next_char(start)}});
    }
    ConfigPartial out;
    // Each top-level key is sent to its reader. Any key other than the three listed is refused as
    // unknown.
    for (const auto& [key, value] : root) {
        Status status;
        if (key.str() == "keys") {
            status = read_keys(r, value, out);
        } else if (key.str() == "settings") {
            status = read(r, value, out.settings);
        } else if (key.str() == "window_rules") {
            status = read_window_rules(r, value, out);
        } else {
            return unexpected(r.error_at(
                key, fmt::format(
                         "unknown field `{}`, expected one of `settings`, `window_rules`, `keys`",
                         key.str())));
        }
        // The first section that fails ends reading, and its error is returned as it is.
        TAVRO_TRY(std::move(status));
    }
    return out;
}

}  // namespace tavro::config
