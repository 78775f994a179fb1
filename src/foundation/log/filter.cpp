/*
 * Parses TAVRO_LOG text into directives and answers whether an event passes. Parsing splits on
 * commas, keeps a comma inside brackets with its span, parses each part alone and reports the
 * parts it rejects. The directives are then sorted most specific first, and enabled() lets the
 * first one that matches decide. Text with no valid directive gives the error-only default.
 */
#include "log/filter.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <tuple>

namespace tavro::log {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A level name, or "off" (an empty optional inside the result).
std::optional<std::optional<Level>> parse_level(std::string_view text) {
    // Upper-cased so that any case matches the names level_name gives.
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
        if (upper == level_name(level)) return std::optional<Level>(level);
    }
    // Built in place: copying an empty inner optional makes GCC 12 -O2 warn -Wmaybe-uninitialized.
    if (upper == "OFF") return std::optional<std::optional<Level>>(std::in_place);
    return std::nullopt;
}

bool is_name(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
               c == '.';
    });
}

// Splits a span's field list on commas into name=value pairs. A part without '=', or with a bad
// name, rejects the whole list. Surrounding double quotes are dropped from a value, so seq="2" and
// seq=2 match alike.
std::optional<std::vector<Field>> parse_fields(std::string_view text) {
    std::vector<Field> out;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        auto eq = part.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto name = trim(part.substr(0, eq));
        auto value = trim(part.substr(eq + 1));
        if (!is_name(name)) return std::nullopt;
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        out.push_back(Field{std::string(name), std::string(value)});
    }
    return out;
}

std::optional<Directive> parse_directive(std::string_view text) {
    Directive d{"", std::nullopt, {}, Level::Trace};  // a target alone: every level
    // The level follows the first '=' after the span's brackets.
    const auto close = text.rfind(']');
    const auto eq = text.find('=', close == std::string_view::npos ? 0 : close);
    std::string_view head = trim(text.substr(0, eq));
    if (eq != std::string_view::npos) {
        auto level = parse_level(trim(text.substr(eq + 1)));
        // An empty head ("=info") or an unknown level ("tavro=loud") rejects the directive.
        if (!level || head.empty()) return std::nullopt;
        d.level = *level;
    } else if (auto level = parse_level(head)) {
        d.level = *level;  // a level alone
        return d;
    }
    if (const auto open = head.find('['); open != std::string_view::npos) {
        if (head.back() != ']') return std::nullopt;
        auto inner = trim(head.substr(open + 1, head.size() - open - 2));
        auto brace = inner.find('{');
        if (brace != std::string_view::npos) {
            if (inner.back() != '}') return std::nullopt;
            auto fields = parse_fields(inner.substr(brace + 1, inner.size() - brace - 2));
            if (!fields) return std::nullopt;
            d.span_fields = std::move(*fields);
            inner = trim(inner.substr(0, brace));
        }
        // A span of any name needs fields to match.
        if (inner.empty() ? d.span_fields.empty() : !is_name(inner)) return std::nullopt;
        // An empty name is kept: the directive then needs a span of any name that carries the
        // fields.
        d.span = std::string(inner);
        head = trim(head.substr(0, open));
    }
    if (!head.empty() && !is_name(head)) return std::nullopt;
    d.target = std::string(head);
    return d;
}

// Matches on whole path segments: "tavro::actor" matches itself and "tavro::actor::reactor", but
// not "tavro::actorx".
bool target_matches(std::string_view prefix, std::string_view target) {
    if (prefix.empty()) return true;
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

// Walks from the innermost span outwards. Any enclosing span with the name, and with every
// required field among its own, matches. A directive with a span never matches an event outside
// spans.
bool span_matches(const Directive& d, const SpanData* span) {
    if (!d.span) return true;
    for (auto* s = span; s; s = s->parent.get()) {
        if (!d.span->empty() && s->name != *d.span) continue;
        bool all = std::all_of(d.span_fields.begin(), d.span_fields.end(), [&](const Field& f) {
            return std::find(s->fields.begin(), s->fields.end(), f) != s->fields.end();
        });
        if (all) return true;
    }
    return false;
}

}  // namespace

// One catch-all directive at ERROR.
Filter::Filter() { directives_.push_back(Directive{"", std::nullopt, {}, Level::Error}); }

Filter Filter::parse(std::string_view text, std::vector<std::string>* ignored) {
    Filter filter;
    filter.directives_.clear();
    while (!text.empty()) {
        auto comma = text.find(',');
        // A comma inside a span's field list belongs to it.
        auto open = text.find('[');
        // When '[' comes before the comma, the split moves to the first comma after the next ']'.
        // Without a ']', the part ends at the comma as usual.
        if (open != std::string_view::npos && comma != std::string_view::npos && open < comma) {
            auto close = text.find(']', open);
            if (close != std::string_view::npos) comma = text.find(',', close);
        }
        auto part = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Empty parts, from doubled or trailing commas or blank text, are skipped and not
        // reported.
        if (part.empty()) continue;
        if (auto d = parse_directive(part)) {
            filter.directives_.push_back(std::move(*d));
        } else if (ignored) {
            ignored->emplace_back(part);
        }
    }
    if (filter.directives_.empty()) return Filter();
    // Most specific first: a span narrowing, then the longest target, then the most span fields.
    std::ranges::stable_sort(filter.directives_, std::greater<>(), [](const Directive& d) {
        return std::tuple(d.span.has_value(), d.target.size(), d.span_fields.size());
    });
    return filter;
}

bool Filter::enabled(Level level, std::string_view target, const SpanData* span) const {
    for (const auto& d : directives_) {
        if (!target_matches(d.target, target) || !span_matches(d, span)) continue;
        // The first match decides, even when it is off. Without a catch-all, a target that nothing
        // matches does not pass.
        return d.level && level >= *d.level;
    }
    return false;
}

// Off directives are skipped. The lowest level is the most verbose, as the `level >= *d.level`
// test in enabled() implies.
std::optional<Level> Filter::most_verbose() const {
    std::optional<Level> out;
    for (const auto& d : directives_) {
        if (d.level && (!out || *d.level < *out)) out = d.level;
    }
    return out;
}

}  // namespace tavro::log
