#include "log/format.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/debug.h"
#include "common/thread_kept.h"

namespace tavro::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";

std::string_view level_colour(Level level) {
    switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    }
    return "";
}

// Appending to either kind of text the lines are built in.
void put(std::string& out, std::string_view text) { out += text; }
void put(fmt::memory_buffer& out, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + text.size());
    std::memcpy(out.data() + at, text.data(), text.size());
}

// Fields of an event or of a span.
template <class Out, class FieldList>
void append_fields(Out& out, const FieldList& fields, std::string_view lead) {
    bool first = true;
    for (const auto& f : fields) {
        put(out, first ? lead : " ");
        first = false;
        put(out, f.name);
        out.push_back('=');
        put(out, f.value);
    }
}

// The same into the buffer a file line is built in, grown once for all the fields.
void append_fields(fmt::memory_buffer& out, const Fields& fields, std::string_view lead) {
    std::size_t bytes = 0;
    for (const auto& f : fields) bytes += 2 + f.name.size() + f.value.size();
    if (bytes == 0) return;
    const std::size_t at = out.size();
    out.resize(at + bytes);
    char* to = out.data() + at;
    auto copy = [&to](std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    bool first = true;
    for (const auto& f : fields) {
        copy(first ? lead : " ");
        first = false;
        copy(f.name);
        *to++ = '=';
        copy(f.value);
    }
    out.resize(static_cast<std::size_t>(to - out.data()));  // a lead of "" takes no room
}

// The spans of the record's chain, outermost first.
std::vector<const SpanData*> chain_of(const Record& record) {
    std::vector<const SpanData*> chain;
    for (auto* s = record.span.data(); s; s = s->parent.get()) chain.push_back(s);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void append_guides(std::string& out, std::size_t depth, bool color) {
    if (depth == 0) return;
    if (color) out += kDim;
    for (std::size_t i = 0; i < depth; ++i) out += "│ ";
    if (color) out += kReset;
}

}  // namespace

namespace {

// The calendar part of a time, to the second ("2001-01-01T00:16:40"). Events come many to a
// second: it is worked out once per second and thread. Plain characters, not a string:
// destructors logging at thread exit may still use them.
std::string_view calendar_of(std::int64_t secs) {
    thread_local std::int64_t cached_secs = -1;
    thread_local char cached[32];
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

template <class Out>
void append_utc_to(Out& out, std::int64_t unix_micros) {
    std::int64_t secs = unix_micros / 1'000'000;
    std::int64_t micros = unix_micros % 1'000'000;
    if (micros < 0) {
        micros += 1'000'000;
        secs -= 1;
    }
    char tail[8] = {'.', '0', '0', '0', '0', '0', '0', 'Z'};
    for (int i = 6; i >= 1; --i) {
        tail[i] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    put(out, calendar_of(secs));
    put(out, std::string_view(tail, sizeof tail));
}

}  // namespace

void append_utc(std::string& out, std::int64_t unix_micros) { append_utc_to(out, unix_micros); }

std::string format_utc(std::int64_t unix_micros) {
    std::string out;
    append_utc(out, unix_micros);
    return out;
}

namespace {

// " INFO " and the like: the level right-aligned in five columns between blanks.
std::string_view padded_level(Level level) {
    switch (level) {
    case Level::Trace: return " TRACE ";
    case Level::Debug: return " DEBUG ";
    case Level::Info: return "  INFO ";
    case Level::Warn: return "  WARN ";
    case Level::Error: return " ERROR ";
    }
    return " ?     ";
}

// The span and its parents, outermost first, each as name{fields}:
template <class Out>
void append_span_chain(Out& out, const SpanData* span) {
    if (!span) return;
    if (!span->chain.empty()) {
        put(out, span->chain);
        return;
    }
    append_span_chain(out, span->parent.get());
    put(out, span->name);
    if (!span->fields.empty()) {
        out.push_back('{');
        append_fields(out, span->fields, "");
        out.push_back('}');
    }
    out.push_back(':');
}

// The span's chain and the blank after it.
template <class Out>
void append_chain(Out& out, const SpanData* span) {
    append_span_chain(out, span);
    out.push_back(' ');
}

// Writes the six digits of the micros (0 to 999999) at `at`.
void put_micros(char* at, std::int64_t micros) {
    const auto n = static_cast<std::uint32_t>(micros);
    const std::uint32_t high = n / 10'000;
    const std::uint32_t rest = n - high * 10'000;
    const std::uint32_t middle = rest / 100;
    std::memcpy(at, kDigitPairs + 2 * high, 2);
    std::memcpy(at + 2, kDigitPairs + 2 * middle, 2);
    std::memcpy(at + 4, kDigitPairs + 2 * (rest - middle * 100), 2);
}

template <class Out>
[[gnu::noinline]] void append_head_in_full(Out& out, std::int64_t unix_micros, Level level,
                                           const SpanData* span, std::string_view target) {
    append_utc_to(out, unix_micros);
    put(out, padded_level(level));
    if (span) append_chain(out, span);
    put(out, target);
    put(out, ": ");
}

// A thread writes its lines in runs of one second, level, span and target: the last heads it wrote
// are kept whole, and a line of a run copies its head and rewrites only the micros.
struct KeptHeads {
    static constexpr std::size_t kCount = 4;
    struct Head {
        std::int64_t secs = -1;
        Level level = Level::Trace;
        std::uint64_t span_id = 0;
        std::string target;  // compared by text: a record's target may reuse another's memory
        const char* lasting_target = nullptr;  // where a lasting target of this text lies
        std::string text;  // the whole head; the micros in it are each line's own to write
        std::size_t micros_at = 0;
    };
    std::array<Head, kCount> heads;
    std::size_t next = 0;  // the one replaced next
    std::size_t last = 0;  // the one used last
};

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::string_view kMicrosTail = "000000Z";  // what follows the seconds' point

// Whether the head was written for a line of this second, level, span and target. A lasting
// target at the address the head saw last is the same text without comparing it.
[[gnu::always_inline]] inline bool head_fits(KeptHeads::Head& h, std::int64_t secs, Level level,
                                             std::uint64_t span_id, std::string_view target,
                                             const char* lasting) {
    if (h.secs != secs || h.level != level || h.span_id != span_id) return false;
    if (lasting && h.lasting_target == lasting && h.target.size() == target.size()) return true;
    if (h.target != target) return false;
    if (lasting) h.lasting_target = lasting;
    return true;
}

// A head other than the last one used: one of the others that fits, or a new one in place of the
// oldest. Apart from the lines' path, which mostly stays with the last head.
[[gnu::noinline]] KeptHeads::Head& other_head(KeptHeads& kept, std::int64_t secs, Level level,
                                              const SpanData* span, std::string_view target,
                                              const char* lasting) {
    const std::uint64_t span_id = span ? span->id : 0;
    for (auto& h : kept.heads) {
        if (head_fits(h, secs, level, span_id, target, lasting)) return h;
    }
    KeptHeads::Head& head = kept.heads[kept.next];
    kept.next = (kept.next + 1) % KeptHeads::kCount;
    // Most spans see a line or two, so a head is made about as often as it is used: measured,
    // then written at once. The micros are left for each line to write.
    std::string by_hand;  // the chain of a span made by hand, which has none written
    const std::string_view chain = span ? span_chain(*span, by_hand) : std::string_view();
    const std::string_view calendar = calendar_of(secs);
    const std::string_view level_text = padded_level(level);
    const std::size_t chain_size = span ? chain.size() + 1 : 0;  // with its blank
    head.text.resize(calendar.size() + 1 + kMicrosTail.size() + level_text.size() + chain_size +
                     target.size() + 2);
    char* to = head.text.data();
    auto copy = [&to](std::string_view text) {
        std::memcpy(to, text.data(), text.size());
        to += text.size();
    };
    copy(calendar);
    *to++ = '.';
    head.micros_at = static_cast<std::size_t>(to - head.text.data());
    copy(kMicrosTail);
    copy(level_text);
    if (span) {
        copy(chain);
        *to++ = ' ';
    }
    copy(target);
    copy(": ");
    head.secs = secs;
    head.level = level;
    head.span_id = span_id;
    head.target.assign(target);
    head.lasting_target = lasting;
    return head;
}

template <class Out>
void append_head(Out& out, std::int64_t unix_micros, Level level, const SpanData* span,
                 std::string_view target, detail::TargetText kind = detail::TargetText::Passing) {
    KeptHeads* kept = ThreadKept<KeptHeads>::get();
    if (!kept) [[unlikely]] {  // a destructor logging at thread exit
        append_head_in_full(out, unix_micros, level, span, target);
        return;
    }
    std::int64_t secs = unix_micros / kMicrosPerSecond;
    std::int64_t micros = unix_micros % kMicrosPerSecond;
    if (micros < 0) {
        micros += kMicrosPerSecond;
        secs -= 1;
    }
    const char* lasting = kind == detail::TargetText::Lasting ? target.data() : nullptr;
    KeptHeads::Head* head = &kept->heads[kept->last];
    if (!head_fits(*head, secs, level, span ? span->id : 0, target, lasting)) [[unlikely]] {
        head = &other_head(*kept, secs, level, span, target, lasting);
        kept->last = static_cast<std::size_t>(head - kept->heads.data());
    }
    const std::size_t at = out.size();
    out.resize(at + head->text.size());
    char* to = out.data() + at;
    std::memcpy(to, head->text.data(), head->text.size());
    put_micros(to + head->micros_at, micros);
}

}  // namespace

void append_file_line(std::string& out, std::int64_t unix_micros, Level level, const SpanData* span,
                      std::string_view target, std::string_view message, const Fields* fields) {
    append_head(out, unix_micros, level, span, target);
    out += message;
    if (fields) append_fields(out, *fields, " ");
    out += '\n';
}

void append_line_head(fmt::memory_buffer& out, std::int64_t unix_micros, Level level,
                      const SpanData* span, std::string_view target, detail::TargetText kind) {
    append_head(out, unix_micros, level, span, target, kind);
}

void append_fields(fmt::memory_buffer& out, const Fields& fields) {
    append_fields(out, fields, " ");
}

std::string_view span_chain(const SpanData& span, std::string& by_hand) {
    if (!span.chain.empty()) [[likely]] {
        return span.chain;
    }
    append_span_chain(by_hand, &span);
    return by_hand;
}

std::string format_file_line(const Record& record) {
    std::string out;
    append_file_line(out, record.unix_micros, record.level, record.span.data(), record.target,
                     record.message, &record.fields);
    return out;
}

ConsoleTree::ConsoleTree(Filter filter, bool color) : filter_(std::move(filter)), color_(color) {}

std::string ConsoleTree::format(const Record& record) {
    if (!filter_.enabled(record.level, record.target, record.span.data())) return {};

    // Only the spans the filter lets through take part in the tree.
    std::vector<const SpanData*> chain;
    for (auto* s : chain_of(record)) {
        if (filter_.enabled(s->level, s->target, s->parent.get())) chain.push_back(s);
    }
    std::size_t common = 0;
    while (common < chain.size() && common < last_chain_.size() &&
           chain[common]->id == last_chain_[common]) {
        ++common;
    }

    std::string out;
    for (std::size_t depth = common; depth < chain.size(); ++depth) {
        auto* s = chain[depth];
        append_guides(out, depth, color_);
        if (color_) out += kBold;
        out += s->name;
        if (color_) out += kReset;
        append_fields(out, s->fields, " ");
        out += '\n';
    }
    last_chain_.clear();
    for (auto* s : chain) last_chain_.push_back(s->id);

    append_guides(out, chain.size(), color_);
    if (color_) out += kDim;
    out += format_utc(record.unix_micros);
    if (color_) out += kReset;
    out += ' ';
    if (color_) out += level_colour(record.level);
    out += fmt::format("{:>5}", level_name(record.level));
    if (color_) out += kReset;
    out += ' ';
    if (color_) out += kDim;
    out += record.target;
    out += ':';
    if (color_) out += kReset;
    out += ' ';
    out += record.message;
    append_fields(out, record.fields, record.message.empty() ? "" : " ");
    out += '\n';
    return out;
}

}  // namespace tavro::log
