#pragma once

// Structured log events. Every .cpp that logs defines, in its own anonymous namespace,
//   constexpr std::string_view kLogTarget = "tavro::sys::window_server";
// (its module path; a constant, as a line the writer thread writes out refers to it), and logs
// with TAVRO_WARN("text {}", value) and friends. An event may carry named fields first:
//   TAVRO_TRACE(log::Fields{log::field("notif", n)}, "Got notification").
//
// Events happen inside spans, opened with TAVRO_INFO_SPAN("name", log::field(...)) and entered
// with span.enter() (a guard that leaves it again). The current span is per thread; an actor
// message carries the sender's to the receiver, which enters it while it handles the message, so
// one event's lines stay connected across threads. Coroutine tasks keep theirs across suspensions.
//
// Outputs: after log::init_logging, every event goes to the log file (unfiltered) and, filtered by
// TAVRO_LOG, to the console tree on standard error; writers added with add_writer (tests) see all.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

namespace tavro::log {

class NonBlockingWriter;

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);

struct Field {
    std::string name;
    std::string value;
    bool operator==(const Field&) const = default;
};
using Fields = std::vector<Field>;

// A field whose value is the value's display form ("{}"); pass tavro::dbg(x) for the debug form.
template <class T>
Field field(std::string_view name, const T& value) {
    return Field{std::string(name), fmt::format("{}", value)};
}

// A field formatted only where the event is written, straight into it. It borrows its value, so
// it lives only within the logging statement:
//   TAVRO_DEBUG(log::field_refs(log::field_ref("selection", s)), "");
template <class T>
struct FieldRef {
    std::string_view name;
    const T& value;
};
// The same named by a literal (N counts its terminating null): the name's size is known where the
// event is written, which copies it without measuring. A character array passed as a name is taken
// as a literal, whole.
template <class T, std::size_t N>
struct LiteralFieldRef {
    const char (&name)[N];
    const T& value;
};
template <class T>
FieldRef<T> field_ref(std::string_view name, const T& value) {
    return FieldRef<T>{name, value};
}
template <std::size_t N, class T>
LiteralFieldRef<T, N> field_ref(const char (&name)[N], const T& value) {
    return LiteralFieldRef<T, N>{name, value};
}
template <class... R>
struct FieldRefs {
    std::tuple<R...> refs;
};
template <class... R>
FieldRefs<R...> field_refs(R... refs) {
    return FieldRefs<R...>{{refs...}};
}

// A value whose formatter also writes the display form straight into memory: the formatter has
//   static constexpr std::size_t kPrintedSize;            // the most characters the form takes
//   static char* print(char* out, const T& value);       // writes it, returns the end
// Such fields are written into the event without a copy of their own. Only a formatter that also
// says kRenderedLater (below) lets a copy of the value be printed later, on the writer thread.
template <class T>
concept DirectlyPrinted = requires(char* out, const T& value) {
    { fmt::formatter<T>::kPrintedSize } -> std::convertible_to<std::size_t>;
    { fmt::formatter<T>::print(out, value) } -> std::same_as<char*>;
};

namespace detail {
// The name of a field, given as a text of its own or by reference.
inline std::string_view name_of(const Field& f) { return f.name; }
template <class T>
std::string_view name_of(const FieldRef<T>& f) {
    return f.name;
}
template <class T, std::size_t N>
std::string_view name_of(const LiteralFieldRef<T, N>& f) {
    return std::string_view(f.name, N - 1);
}

// Where a field lies in the text it was written into: the offsets of its name, value and end.
struct FieldPlace {
    std::size_t name, value, end;
};

// Appends the lead (' ', or '{' before a span's first field), "name=" and the value's display form
// ("{}"; printed straight into the text where its formatter can: measured, then one resize). The
// one writer of a field: for spans, events, and the lines the log file's writer thread writes.
template <class T>
[[gnu::always_inline]] inline FieldPlace put_field(fmt::memory_buffer& text, char lead,
                                                   std::string_view name, const T& value) {
    const std::size_t at = text.size(), value_at = at + 1 + name.size() + 1;
    std::size_t printed = 0;  // room for a value printed directly
    if constexpr (DirectlyPrinted<T>) printed = fmt::formatter<T>::kPrintedSize;
    text.resize(value_at + printed);
    char* out = text.data() + at;
    out[0] = lead;
    std::memcpy(out + 1, name.data(), name.size());
    out[1 + name.size()] = '=';
    if constexpr (DirectlyPrinted<T>) {
        char* end = fmt::formatter<T>::print(text.data() + value_at, value);
        text.resize(static_cast<std::size_t>(end - text.data()));
    } else {
        fmt::format_to(fmt::appender(text), FMT_COMPILE("{}"), value);
    }
    return FieldPlace{at + 1, value_at, text.size()};
}

// The lowest level any output records; as an atomic so the check costs one load.
extern std::atomic<int> g_min_level;
}  // namespace detail

// Whether an event of this level could reach any output; lets callers skip formatting.
inline bool enabled(Level level) {
    return static_cast<int>(level) >= detail::g_min_level.load(std::memory_order_relaxed);
}

// A span's field: its name and value as the span's chain shows them.
struct SpanField {
    std::string_view name;
    std::string_view value;
    bool operator==(const SpanField&) const = default;
    friend bool operator==(const SpanField& a, const Field& b) {
        return a.name == b.name && a.value == b.value;
    }
};

// A span's fields, in order. They lie in the span's own memory, as immutable as the span.
class SpanFields {
public:
    using value_type = SpanField;
    using iterator = const SpanField*;
    using const_iterator = const SpanField*;

    SpanFields() = default;
    SpanFields(const SpanField* first, std::size_t count) : first_(first), count_(count) {}

    iterator begin() const { return first_; }
    iterator end() const { return first_ + count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const SpanField& operator[](std::size_t i) const { return first_[i]; }
    // A field out of range is a fault of the caller's.
    const SpanField& at(std::size_t i) const;

    friend bool operator==(const SpanFields& a, const Fields& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    const SpanField* first_ = nullptr;
    std::size_t count_ = 0;
};

struct SpanData {
    std::uint64_t id;
    Level level;
    // Texts that outlive the span: a module's kLogTarget and a literal name.
    std::string_view target;
    std::string_view name;
    // Views into the chain below, in the span's own memory.
    SpanFields fields;
    std::shared_ptr<const SpanData> parent;
    // The chain as a file line's head shows it ("a{x=1}:b:"), written once into the span's own
    // memory when it is made; empty in a span made by hand, whose chain is worked out where used.
    std::string_view chain;
};

class Span;

namespace detail {
// A span's own part of its chain ("name{a=1 b=x}:") while it is made, each value formatted once,
// straight into a buffer on the stack; make() copies it after the parents' chain into the span.
class SpanText {
public:
    explicit SpanText(std::string_view name) { text_.append(name); }

    // A Field, or a field_ref by literal name or not.
    template <class F>
    void add(const F& f) {
        places_.push_back(put_field(text_, places_.size() == 0 ? '{' : ' ', name_of(f), f.value));
    }
    void add(const Fields& fields) {
        for (const Field& f : fields) add(f);
    }
    Span make(Level level, std::string_view target, std::string_view name);

private:
    fmt::memory_buffer text_;
    fmt::basic_memory_buffer<FieldPlace, 8> places_;
};
}  // namespace detail

// A handle to a span (or to none). Cheap to copy; spans are immutable once made.
class Span {
public:
    Span() = default;
    explicit Span(std::shared_ptr<const SpanData> data) : data_(std::move(data)) {}

    // A new span whose parent is the calling thread's current span; no span when no output could
    // record events of this level. The target and the name are kept, not copied: a module's
    // kLogTarget and a literal, as TAVRO_SPAN passes them. Each field is a Field, Fields, or a
    // field_ref whose value is formatted straight into the span (no text of its own on the way).
    template <class... F>
    static Span create(Level level, std::string_view target, std::string_view name,
                       const F&... fields) {
        if (!enabled(level)) return Span();
        detail::SpanText text(name);
        (text.add(fields), ...);
        return text.make(level, target, name);
    }
    // The calling thread's current span.
    static Span current();

    bool is_none() const { return data_ == nullptr; }
    explicit operator bool() const { return data_ != nullptr; }
    const SpanData* data() const { return data_.get(); }
    const std::shared_ptr<const SpanData>& shared() const { return data_; }

    // Makes this span the thread's current one until the guard is dropped.
    class [[nodiscard]] Entered {
    public:
        explicit Entered(std::shared_ptr<const SpanData> span);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        std::shared_ptr<const SpanData> previous_;
    };
    Entered enter() const& { return Entered(data_); }
    // Hands this handle's share of the span to the guard: no count goes up or down for it.
    Entered enter() && { return Entered(std::move(data_)); }

    bool operator==(const Span& other) const { return data_ == other.data_; }

private:
    std::shared_ptr<const SpanData> data_;
};

// Swaps the thread's current span with the given one: the task scheduler gives each task its own.
void swap_current_span(std::shared_ptr<const SpanData>& span);

struct Record {
    Level level;
    std::string target;
    std::string message;
    std::string thread;
    Fields fields = {};
    Span span = {};                // the current span when the event happened
    std::int64_t unix_micros = 0;  // UTC time of the event
};

// Emits an event with fields the caller keeps (may be null), its message in two pieces: the head
// copied, the tail written as it stands, without a copy of its own.
void emit_view(Level level, std::string_view target, std::string_view message_head,
               std::string_view message_tail, const Fields* fields);

// A writer receives every emitted event, serialized (never two at once).
using Writer = std::function<void(const Record&)>;
// Returns an id for remove_writer.
int add_writer(Writer writer);
void remove_writer(int id);

// Sets up the log file "/tmp/tavro.<pid>.log" and the console on standard error, each behind its
// own non-blocking writer, and installs the fatal-error hook that writes out what both hold, within
// the bounds a crash writes them out in (NonBlockingWriter::write_out_on_crash). Call once, first.
// When the log file or a writer cannot be set up, says so on standard error and exits with 1.
void init_logging();
// The path of the log file in use (empty before init_logging).
std::string log_file_path();
// Writes out what both writers still hold, waiting while their threads get on with it (on a busy
// machine they may not run for seconds), but no more than a second for a console that takes
// nothing more (one nobody reads), and ten seconds in all for both.
void flush_writers();
// For tests: the writers init_logging installed, the file's and the console's (null before).
std::array<NonBlockingWriter*, 2> installed_writers_for_test();
// The bytes both writers hold in blocks of lines (queued, being written or kept for reuse) and in
// the room their threads render deferred lines into and merge batches with, and the logging threads'
// event buffers. How many blocks are in use at a moment follows the log's traffic and the writer
// threads' timing.
std::uint64_t writers_held_bytes();
// The "show_timing" command: prints the latency histograms when a recorder is installed. None is,
// so the command is accepted and does nothing.
inline void show_timing() {}

namespace detail {
struct Outputs;

// One enabled event as the calling thread writes it: the file line's head (outputs attached), then
// the message and the fields straight after it, in a buffer the thread reuses, handed to the
// file's writer as it stands; a record is made only for the console tree and writers. An event
// logged while the buffer is taken (a formatter that logs) or gone (thread exit) uses its own.
class EventText {
public:
    static constexpr std::size_t kMaxFieldRefs = 8;

    EventText(Level level, std::string_view target);
    ~EventText();

    fmt::memory_buffer& out() { return *text_; }
    void end_message() { message_end_ = text_->size(); }
    // Ends the message with a tail written where it ends, not copied: it must live until finish.
    void borrow_message_tail(std::string_view tail) {
        end_message();
        borrowed_ = tail;
    }
    // A field_ref, by literal name or not.
    template <class R>
    void add_field(const R& ref) {
        places_[field_count_++] = put_field(*text_, ' ', name_of(ref), ref.value);
    }
    // Hands the event to outputs and writers; `fields` (or null) are its fields if none were added.
    void finish(const Fields* fields);

private:
    std::string_view slice(std::size_t from, std::size_t to) const {
        return std::string_view(text_->data() + from, to - from);
    }
    Record make_record(const Fields* fields) const;
    // The event as a record, to the console tree and the writers (most events go to neither, and
    // their path makes no record).
    [[gnu::noinline]] void hand_record_over(const Fields* fields, bool to_console, bool to_writers);

    Level level_;
    std::string_view target_;
    std::int64_t unix_micros_;
    const SpanData* span_;
    Outputs* outputs_;
    fmt::memory_buffer* text_;  // the thread's, taken until the event ends, or own_
    std::size_t message_begin_ = 0, message_end_ = 0;
    std::string_view borrowed_;  // the message's borrowed tail (null data when none)
    std::size_t field_count_ = 0;
    std::array<FieldPlace, kMaxFieldRefs> places_;
    fmt::memory_buffer own_;  // used only when the thread's buffer is not to be had
};

// A message without arguments that is its own text (no braces to unescape). Two scans of the
// whole text: looking for either brace at each character would call memchr once per character.
inline bool plain_message(fmt::string_view text) {
    if (text.size() == 0) return true;
    return std::memchr(text.data(), '{', text.size()) == nullptr &&
           std::memchr(text.data(), '}', text.size()) == nullptr;
}

// Writes the message. One without arguments and without braces (most of them, and the empty
// message of an event that is all fields) is its own text.
template <class... A>
void write_message(fmt::memory_buffer& out, fmt::format_string<A...> f, A&&... args) {
    if constexpr (sizeof...(A) == 0) {
        const fmt::string_view text = f;
        if (text.size() == 0) return;  // an event that is all fields
        if (plain_message(text)) return out.append(text);
    }
    fmt::format_to(fmt::appender(out), f, std::forward<A>(args)...);
}

// ---- Events the log file's writer thread writes out: one only the file takes, whose message is a
// literal without arguments and whose fields (one or more) are named by literals with values whose
// formatters allow it (RenderedLater below; a frame request: a window id and two rectangles), is
// not written on the logging thread: its values are copied after a head saying when, where and in
// which span it happened, and the file's writer thread writes the same line from them.

struct DeferredHead {
    std::int64_t unix_micros;
    const SpanData* span;  // kept alive by the writer until the line is written
    const char* target;    // a module's kLogTarget
    std::size_t target_size;
    Level level;
};
using DeferredRender = void (*)(const char* bytes, std::size_t size, fmt::memory_buffer& out,
                                std::size_t room);

// Queues the event for the log file's writer when the file alone takes it (no console line, no
// writers): `size` bytes, which `fill(to, context)` writes straight into the queue, a DeferredHead
// first. This writes the head `fill` copies. False when the event is to be written here.
using DeferredFill = void (*)(char* to, const void* context);
bool defer_event(Level level, std::string_view target, DeferredRender render, std::size_t size,
                 DeferredFill fill, DeferredHead& head, const void* context);
// The part of a file line before the message (format.cpp).
void append_line_head(fmt::memory_buffer& out, std::int64_t unix_micros, Level level,
                      const SpanData* span, std::string_view target);
// The most append_line_head grows its buffer by for this span and target; a span without its
// chain written counts as too long for any room (its chain is worked out in a string).
std::size_t line_head_room(const SpanData* span, std::size_t target_size);

// Only values whose formatter says so (`static constexpr bool kRenderedLater = true;`) are
// rendered on the writer thread: a promise that the form depends on the value's bytes alone. The
// bytes are copied there and back.
template <class T>
concept RenderedLater = DirectlyPrinted<T> && std::is_trivially_copyable_v<T> && requires {
    requires fmt::formatter<T>::kRenderedLater;
};

// How a field is copied for the writer thread and written there from the copy: its name's
// characters, then the value's bytes. Only a field named by a literal whose value is RenderedLater.
template <class R>
struct Deferred : std::false_type {};
template <class T, std::size_t N>
struct Deferred<LiteralFieldRef<T, N>> : std::bool_constant<RenderedLater<T>> {
    static constexpr std::size_t kSize = N - 1 + sizeof(T);
    static char* put(char* to, const LiteralFieldRef<T, N>& f) {
        std::memcpy(to, f.name, N - 1);
        std::memcpy(to + N - 1, &f.value, sizeof(T));
        return to + kSize;
    }
    // The most characters render writes: a blank, the name, '=' and the value.
    static constexpr std::size_t kRoom = N + 1 + fmt::formatter<T>::kPrintedSize;
    // Writes the field copied at `at` (moved past it) as " name=value" at `to`; returns the end.
    static char* render(const char*& at, char* to) {
        std::array<char, sizeof(T)> raw;
        std::memcpy(raw.data(), at + N - 1, sizeof(T));
        to[0] = ' ';
        std::memcpy(to + 1, at, N - 1);
        to[N] = '=';
        at += kSize;
        return fmt::formatter<T>::print(to + N + 1, std::bit_cast<T>(raw));
    }
};

// Writes the line of an event queued by try_defer with fields of these kinds.
template <class... R>
void render_deferred(const char* bytes, std::size_t, fmt::memory_buffer& out, std::size_t room) {
    DeferredHead head;
    std::memcpy(&head, bytes, sizeof head);
    const char* at = bytes + sizeof head;
    std::uint32_t message_size = 0;
    std::memcpy(&message_size, at, sizeof message_size);
    at += sizeof message_size;
    // The rest of the line is measured, then written at once.
    const std::size_t rest = message_size + (Deferred<R>::kRoom + ...) + 1;
    // Past the room (a crash handler's, which may not allocate) the span chain, which nothing
    // bounds, is left out; a line that would not fit even so is its head alone.
    const SpanData* span = head.span;
    if (line_head_room(span, head.target_size) > room - std::min(room, rest)) span = nullptr;
    if (line_head_room(nullptr, head.target_size) + rest > room) {
        if (line_head_room(nullptr, head.target_size) < room) {
            append_line_head(out, head.unix_micros, head.level, nullptr,
                             std::string_view(head.target, head.target_size));
            out.push_back('\n');
        }
        return;
    }
    append_line_head(out, head.unix_micros, head.level, span,
                     std::string_view(head.target, head.target_size));
    const std::size_t from = out.size();
    out.resize(from + rest);
    char* to = out.data() + from;
    std::memcpy(to, at, message_size);
    to += message_size;
    at += message_size;
    ((to = Deferred<R>::render(at, to)), ...);
    *to++ = '\n';
    out.resize(static_cast<std::size_t>(to - out.data()));
}

// Queues the event for the file's writer thread; false when it is to be written here.
template <class... R>
bool try_defer(Level level, std::string_view target, std::string_view message,
               const FieldRefs<R...>& fields) {
    constexpr std::size_t kMaxMessage = 160;  // longer ones are written here
    if (message.size() > kMaxMessage) return false;
    struct Entry {
        DeferredHead head;
        std::string_view message;
        const FieldRefs<R...>* fields;
    } entry{{}, message, &fields};
    return defer_event(
        level, target, &render_deferred<R...>,
        sizeof(DeferredHead) + sizeof(std::uint32_t) + message.size() + (Deferred<R>::kSize + ...),
        [](char* to, const void* context) {
            const Entry& e = *static_cast<const Entry*>(context);
            const auto message_size = static_cast<std::uint32_t>(e.message.size());
            std::memcpy(to, &e.head, sizeof e.head);
            std::memcpy(to + sizeof e.head, &message_size, sizeof message_size);
            to += sizeof e.head + sizeof message_size;
            if (!e.message.empty()) std::memcpy(to, e.message.data(), e.message.size());
            to += e.message.size();
            std::apply([&](const R&... ref) { ((to = Deferred<R>::put(to, ref)), ...); },
                       e.fields->refs);
        },
        entry.head, &entry);
}

template <class... A>
void log_event(Level level, std::string_view target, Fields fields, fmt::format_string<A...> f,
               A&&... args) {
    EventText event(level, target);
    write_message(event.out(), f, std::forward<A>(args)...);
    event.end_message();
    event.finish(&fields);
}
template <class... R, class... A>
void log_event(Level level, std::string_view target, const FieldRefs<R...>& fields,
               fmt::format_string<A...> f, A&&... args) {
    static_assert(sizeof...(R) <= EventText::kMaxFieldRefs, "too many fields for one event");
    // A line of a message alone costs the writer thread more than it saves here: only lines with
    // fields to print are left to it.
    if constexpr (sizeof...(A) == 0 && sizeof...(R) > 0 && (Deferred<R>::value && ...)) {
        const fmt::string_view text = f;
        if (plain_message(text) &&
            try_defer(level, target, std::string_view(text.data(), text.size()), fields))
            return;
    }
    EventText event(level, target);
    write_message(event.out(), f, std::forward<A>(args)...);
    event.end_message();
    std::apply([&](const auto&... ref) { (event.add_field(ref), ...); }, fields.refs);
    event.finish(nullptr);
}
template <class... A>
void log_event(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log_event(level, target, FieldRefs<>{}, f, std::forward<A>(args)...);
}
}  // namespace detail

}  // namespace tavro::log

#define TAVRO_LOG(level, ...)                                                \
    do {                                                                     \
        if (::tavro::log::enabled(level)) {                                  \
            ::tavro::log::detail::log_event(level, kLogTarget, __VA_ARGS__); \
        }                                                                    \
    } while (false)
#define TAVRO_TRACE(...) TAVRO_LOG(::tavro::log::Level::Trace, __VA_ARGS__)
#define TAVRO_DEBUG(...) TAVRO_LOG(::tavro::log::Level::Debug, __VA_ARGS__)
#define TAVRO_INFO(...) TAVRO_LOG(::tavro::log::Level::Info, __VA_ARGS__)
#define TAVRO_WARN(...) TAVRO_LOG(::tavro::log::Level::Warn, __VA_ARGS__)
#define TAVRO_ERROR(...) TAVRO_LOG(::tavro::log::Level::Error, __VA_ARGS__)

// Opens a span of the module's target: auto span = TAVRO_INFO_SPAN("update_layout", log::field(..));
// Its fields are formatted only when something could record it; a log::field_ref(..) is formatted
// straight into the span. The name is a literal (the span keeps it without a copy).
#define TAVRO_SPAN(level, name, ...)                                                         \
    (::tavro::log::enabled(level)                                                            \
         ? ::tavro::log::Span::create(level, kLogTarget, "" name __VA_OPT__(, ) __VA_ARGS__) \
         : ::tavro::log::Span())
#define TAVRO_TRACE_SPAN(name, ...) \
    TAVRO_SPAN(::tavro::log::Level::Trace, name __VA_OPT__(, ) __VA_ARGS__)
#define TAVRO_DEBUG_SPAN(name, ...) \
    TAVRO_SPAN(::tavro::log::Level::Debug, name __VA_OPT__(, ) __VA_ARGS__)
#define TAVRO_INFO_SPAN(name, ...) \
    TAVRO_SPAN(::tavro::log::Level::Info, name __VA_OPT__(, ) __VA_ARGS__)
