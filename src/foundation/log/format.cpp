#include "log/format.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace tavro::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";

// Each level's name, the same right-aligned in five columns between blanks (a file line's), and
// its colour on the console.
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

// The calendar part of a time, to the second ("2001-01-01T00:16:40"). Events come many to a
// second: it is worked out once per second and thread. Plain characters, not a string:
// destructors logging at thread exit may still use them.
std::string_view calendar_of(std::int64_t secs) {
    thread_local std::int64_t cached_secs = -1;
    thread_local char cached[kCalendarRoom];
    thread_local std::size_t cached_size = 0;
    if (secs != cached_secs || cached_size == 0) {
        time_t t = static_cast<time_t>(secs);
        tm utc{};
        ::gmtime_r(&t, &utc);
        auto end = fmt::format_to_n(cached, sizeof cached, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                    utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                    utc.tm_min, utc.tm_sec);
        cached_size = std::min(end.size, sizeof cached);
        cached_secs = secs;
    }
    return std::string_view(cached, cached_size);
}

// The most characters put_utc writes: the calendar and ".uuuuuuZ".
constexpr std::size_t kMaxUtc = kCalendarRoom + 8;

// Writes "2001-01-01T00:16:40.000000Z" at `to`; returns the end.
char* put_utc(char* to, std::int64_t unix_micros) {
    std::int64_t secs = unix_micros / 1'000'000;
    std::int64_t micros = unix_micros % 1'000'000;
    if (micros < 0) {
        micros += 1'000'000;
        secs -= 1;
    }
    // The calendar's whole buffer is copied, at a fixed size, and the part it fills kept.
    const std::string_view calendar = calendar_of(secs);
    std::memcpy(to, calendar.data(), kCalendarRoom);
    to += calendar.size();
    *to++ = '.';
    for (int i = 5; i >= 0; --i, micros /= 10) to[i] = static_cast<char>('0' + micros % 10);
    to += 6;
    *to++ = 'Z';
    return to;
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

}  // namespace

std::string_view level_name(Level level) { return forms(level).name; }

std::string format_utc(std::int64_t unix_micros) {
    char text[kMaxUtc];
    return std::string(text, put_utc(text, unix_micros));
}

// Measured, then written at once: every line has one.
void detail::append_line_head(fmt::memory_buffer& out, std::int64_t unix_micros, Level level,
                              const SpanData* span, std::string_view target) {
    std::string by_hand;  // the chain of a span made by hand, which has none written
    const std::string_view chain = span ? span_chain(*span, by_hand) : std::string_view();
    const std::size_t at = out.size();
    out.resize(at + kMaxUtc + kPaddedSize + chain.size() + (span ? 1 : 0) + target.size() + 2);
    char* to = put_utc(out.data() + at, unix_micros);
    auto copy = [&to](std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    std::memcpy(to, forms(level).padded.data(), kPaddedSize);
    to += kPaddedSize;
    if (span) {
        copy(chain);
        *to++ = ' ';
    }
    copy(target);
    copy(": ");
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string_view span_chain(const SpanData& span, std::string& by_hand) {
    if (!span.chain.empty()) [[likely]] {
        return span.chain;
    }
    append_span_chain(by_hand, &span);
    return by_hand;
}

std::string format_file_line(const Record& record) {
    fmt::memory_buffer line;
    detail::append_line_head(line, record.unix_micros, record.level, record.span.data(),
                             record.target);
    line.append(record.message.data(), record.message.data() + record.message.size());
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
