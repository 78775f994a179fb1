#include "log/format.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "common/debug.h"

namespace tavro::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";

// Each level's name; padded, right-aligned in five columns between blanks (a file line's); colour.
struct LevelForms {
    std::string_view name, padded, colour;
};
constexpr LevelForms kLevelForms[] = {
    {"TRACE", " TRACE ", "\x1b[35m"}, {"DEBUG", " DEBUG ", "\x1b[34m"},
    {"INFO", "  INFO ", "\x1b[32m"},  {"WARN", "  WARN ", "\x1b[33m"},
    {"ERROR", " ERROR ", "\x1b[31m"},
};
// Every padded name is as long: a line's head copies it at a fixed size.
constexpr std::size_t kPaddedSize = 7;
static_assert(std::ranges::all_of(kLevelForms, [](const LevelForms& f) {
    return f.padded.size() == kPaddedSize;
}));
const LevelForms& forms(Level level) { return kLevelForms[static_cast<int>(level)]; }

// Fields of an event or of a span.
template <class FieldList>
void append_fields(std::string& out, const FieldList& fields, std::string_view lead) {
    bool first = true;
    for (const auto& f : fields) {
        out += first ? lead : " ";
        first = false;
        out += f.name;
        out += '=';
        out += f.value;
    }
}

void append_guides(std::string& out, std::size_t depth, bool color) {
    if (depth == 0) return;
    if (color) out += kDim;
    for (std::size_t i = 0; i < depth; ++i) out += "│ ";
    if (color) out += kReset;
}

constexpr std::size_t kCalendarRoom = 32;

// The calendar part of a time ("2001-01-01T00:16:40"), worked out once per second and thread:
// events come many to a second. Plain characters, not a string: logging at thread exit uses them.
struct Calendar {
    std::int64_t secs = std::numeric_limits<std::int64_t>::min();  // no second's
    std::size_t size = 0;
    char text[kCalendarRoom] = {};
};
thread_local Calendar calendar;

// By arithmetic: gmtime_r takes the C library's time-zone lock.
[[gnu::noinline]] void work_out_calendar(std::int64_t secs) {
    using namespace std::chrono;
    const sys_seconds at{seconds(secs)};
    const auto day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss time(at - day);
    auto end =
        fmt::format_to_n(calendar.text, sizeof calendar.text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                         int(date.year()), unsigned(date.month()), unsigned(date.day()),
                         time.hours().count(), time.minutes().count(), time.seconds().count());
    calendar.size = std::min(end.size, sizeof calendar.text);
    calendar.secs = secs;
}

// The most characters put_utc writes: the calendar and ".uuuuuuZ".
constexpr std::size_t kMaxUtc = kCalendarRoom + 8;

// Writes "2001-01-01T00:16:40.000000Z" at `to`; returns the end.
[[gnu::always_inline]] inline char* put_utc(char* to, std::int64_t unix_micros) {
    std::int64_t secs = unix_micros / 1'000'000;
    std::int64_t micros = unix_micros % 1'000'000;
    if (micros < 0) {
        micros += 1'000'000;
        secs -= 1;
    }
    if (secs != calendar.secs) [[unlikely]]
        work_out_calendar(secs);
    // The calendar's whole buffer is copied, at a fixed size, and the part it fills kept.
    std::memcpy(to, calendar.text, kCalendarRoom);
    to += calendar.size;
    *to++ = '.';
    // The six digits of the micros, two at a time.
    const auto m = static_cast<std::uint32_t>(micros);
    std::memcpy(to, kDigitPairs + 2 * (m / 10'000), 2);
    std::memcpy(to + 2, kDigitPairs + 2 * (m / 100 % 100), 2);
    std::memcpy(to + 4, kDigitPairs + 2 * (m % 100), 2);
    to[6] = 'Z';
    return to + 7;
}

// The span and its parents, outermost first, each as name{fields}:
void append_span_chain(std::string& out, const SpanData* span) {
    if (!span) return;
    if (!span->chain.empty()) {
        out += span->chain;
        return;
    }
    append_span_chain(out, span->parent.get());
    out += span->name;
    if (!span->fields.empty()) {
        out += '{';
        append_fields(out, span->fields, "");
        out += '}';
    }
    out += ':';
}

// A span made by hand has no chain written: the head is written with one worked out for it.
[[gnu::noinline]] void append_head_by_hand(fmt::memory_buffer& out, std::int64_t unix_micros,
                                           Level level, const SpanData& span,
                                           std::string_view target) {
    std::string by_hand;
    SpanData with_chain = span;
    with_chain.chain = span_chain(span, by_hand);
    detail::append_line_head(out, unix_micros, level, &with_chain, target);
}

}  // namespace

std::string_view level_name(Level level) { return forms(level).name; }

std::string format_utc(std::int64_t unix_micros) {
    char text[kMaxUtc];
    return std::string(text, put_utc(text, unix_micros));
}

// Measured, then written at once: every line has one.
void detail::append_line_head(fmt::memory_buffer& out, std::int64_t unix_micros, Level level,
                              const SpanData* span, std::string_view target) {
    if (span && span->chain.empty()) [[unlikely]]
        return append_head_by_hand(out, unix_micros, level, *span, target);
    const std::string_view chain = span ? span->chain : std::string_view();
    const std::size_t at = out.size();
    out.resize(at + kMaxUtc + kPaddedSize + chain.size() + (span ? 1 : 0) + target.size() + 2);
    char* to = put_utc(out.data() + at, unix_micros);
    std::memcpy(to, forms(level).padded.data(), kPaddedSize);
    to += kPaddedSize;
    if (span) {
        to = std::copy(chain.begin(), chain.end(), to);
        *to++ = ' ';
    }
    to = std::copy(target.begin(), target.end(), to);
    to[0] = ':';
    to[1] = ' ';
    out.resize(static_cast<std::size_t>(to + 2 - out.data()));
}

std::size_t detail::line_head_room(const SpanData* span, std::size_t target_size) {
    if (span && span->chain.empty()) return std::numeric_limits<std::size_t>::max() / 2;
    return kMaxUtc + kPaddedSize + (span ? span->chain.size() + 1 : 0) + target_size + 2;
}

std::string_view span_chain(const SpanData& span, std::string& by_hand) {
    if (!span.chain.empty()) [[likely]]
        return span.chain;
    append_span_chain(by_hand, &span);
    return by_hand;
}

std::string format_file_line(const Record& record) {
    fmt::memory_buffer line;
    detail::append_line_head(line, record.unix_micros, record.level, record.span.data(),
                             record.target);
    line.append(record.message);
    for (const Field& f : record.fields) detail::put_field(line, ' ', f.name, f.value);
    line.push_back('\n');
    return fmt::to_string(line);
}

ConsoleTree::ConsoleTree(Filter filter, bool color) : filter_(std::move(filter)), color_(color) {}

std::string ConsoleTree::format(const Record& record) {
    if (!filter_.enabled(record.level, record.target, record.span.data())) return {};

    // Only the spans the filter lets through take part in the tree, outermost first.
    std::vector<const SpanData*> chain;
    for (auto* s = record.span.data(); s; s = s->parent.get()) {
        if (filter_.enabled(s->level, s->target, s->parent.get())) chain.push_back(s);
    }
    std::reverse(chain.begin(), chain.end());
    std::size_t common = 0;
    while (common < chain.size() && common < last_chain_.size() &&
           chain[common]->id == last_chain_[common]) {
        ++common;
    }

    std::string out;
    auto paint = [&](std::string_view colour, std::string_view text) {
        if (color_) out += colour;
        out += text;
        if (color_) out += kReset;
    };
    for (std::size_t depth = common; depth < chain.size(); ++depth) {
        auto* s = chain[depth];
        append_guides(out, depth, color_);
        paint(kBold, s->name);
        append_fields(out, s->fields, " ");
        out += '\n';
    }
    last_chain_.clear();
    for (auto* s : chain) last_chain_.push_back(s->id);

    append_guides(out, chain.size(), color_);
    paint(kDim, format_utc(record.unix_micros));
    out += ' ';
    paint(forms(record.level).colour, fmt::format("{:>5}", level_name(record.level)));
    out += ' ';
    paint(kDim, fmt::format("{}:", record.target));
    out += ' ';
    out += record.message;
    append_fields(out, record.fields, record.message.empty() ? "" : " ");
    out += '\n';
    return out;
}

}  // namespace tavro::log
