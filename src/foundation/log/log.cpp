#include "log/log.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/absolute_time.h"
#include "common/fatal.h"
#include "common/private_file.h"
#include "common/thread_kept.h"
#include "common/thread_name.h"
#include "log/format.h"
#include "log/outputs.h"
#include "log/rotating_file.h"

namespace tavro::log {

namespace detail {
// Without outputs only errors are worth formatting (they reach standard error).
std::atomic<int> g_min_level{static_cast<int>(Level::Error)};

struct Outputs {
    int id;
    std::shared_ptr<NonBlockingWriter> file;
    std::shared_ptr<NonBlockingWriter> console;
    std::optional<Level> console_floor;  // below it the console filter passes nothing
    std::mutex console_mutex;            // the tree keeps the chain it printed last
    ConsoleTree tree;
};
}  // namespace detail

namespace {

constexpr std::string_view kLogTarget = "tavro::log";
using detail::Outputs;

thread_local std::shared_ptr<const SpanData> t_current_span;
std::atomic<std::uint64_t> g_next_span_id{1};

struct Dispatch {
    std::mutex mutex;
    std::map<int, Writer> writers;
    int next_id = 1;
    // Outputs once attached are never freed: a thread may still be inside an event with them.
    std::vector<std::unique_ptr<Outputs>> all_outputs;
};

Dispatch& dispatch() {
    static Dispatch* d = new Dispatch;  // outlives every thread that may still log at exit
    return *d;
}

std::atomic<Outputs*> g_outputs{nullptr};
std::atomic<std::size_t> g_writer_count{0};

void update_min_level(const Dispatch& d) {
    // Every output sees every event (the log file is unfiltered), so one enables all.
    const bool any = !d.writers.empty() || g_outputs.load(std::memory_order_relaxed) != nullptr;
    g_writer_count.store(d.writers.size(), std::memory_order_release);
    auto level = any ? Level::Trace : Level::Error;
    detail::g_min_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

// The writers of init_logging, kept alive by their outputs (never freed), to flush.
struct Installed {
    std::mutex mutex;
    std::array<NonBlockingWriter*, 2> writers{};  // the file's and the console's
    FatalReporter previous = nullptr;
    std::string path;  // set once init_logging has run
};

Installed& installed() {
    static Installed* i = new Installed;
    return *i;
}

// The installed writers, taken under the lock and used after it.
std::array<NonBlockingWriter*, 2> installed_writers() {
    auto& inst = installed();
    std::lock_guard lock(inst.mutex);
    return inst.writers;
}

// Faults and aborts: what the writers still hold is written out before the signal takes its
// course (the previous disposition, a sanitizer's handler or the default action).
constexpr std::array<int, 5> kCrashSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::array<struct sigaction, kCrashSignals.size()> g_previous_actions;
std::array<std::atomic<NonBlockingWriter*>, 2> g_crash_writers;

// The thread that drains the writers on a crash or a failed check, whether it is done, and when a
// thread that waits for it gives up (steady-clock nanoseconds; 0 until the drain has begun).
std::atomic<pid_t> g_draining{0};
std::atomic<bool> g_drained{false};
std::atomic<std::int64_t> g_drain_wait_ends{0};
// How long a crash or failed check on another thread waits for the drain before it ends the
// process: as long as the drain of both writers takes at worst. A regular file is written whole,
// with no deadline: a long backlog to a slow disk may outlast this wait, and the lines it has not
// reached then are lost.
constexpr auto kDrainWait = 2 * NonBlockingWriter::kLongestCrashDrain;

std::int64_t steady_nanoseconds(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Writes out what the writers hold, once: the first thread to come drains, and any other waits for
// it, since ending the process would cut it short. The same thread coming again (the abort after a
// failed check, or a crash inside the drain) goes on at once. Every wait ends when the drain's
// longest time from its start is over: a thread that comes twice (its failed check, then its
// abort) does not wait twice.
void drain_writers_once() {
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t none = 0;
    if (g_draining.compare_exchange_strong(none, self)) {
        g_drain_wait_ends.store(steady_nanoseconds(std::chrono::steady_clock::now() + kDrainWait));
        for (auto& writer : g_crash_writers) {
            if (NonBlockingWriter* w = writer.load()) w->write_out_on_crash();
        }
        g_drained.store(true);
    } else if (none != self) {
        // Until the draining thread has said when its drain's time is over, this thread's own.
        const std::int64_t own = steady_nanoseconds(std::chrono::steady_clock::now() + kDrainWait);
        while (!g_drained.load()) {
            const std::int64_t ends = g_drain_wait_ends.load();
            if (steady_nanoseconds(std::chrono::steady_clock::now()) >= (ends != 0 ? ends : own))
                break;
            ::poll(nullptr, 0, 1);  // leaves the core to the draining thread
        }
    }
}

// A failed check: the writers are written out as on a crash, within the same bounds (a thread
// that waited for an output nobody reads would never end). The hook before this one runs first,
// so that a line it logs is written out too: from the drain on, a thread that logs waits for the
// end of the process, which this thread, waiting, would never bring.
void flush_on_fatal(const FatalInfo& info) {
    if (const FatalReporter previous = installed().previous) previous(info);
    drain_writers_once();
    if (!installed().previous) print_default_fatal_message(info);
}

void on_crash(int signal, siginfo_t* info, void*) {
    begin_failure();
    drain_writers_once();
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        if (kCrashSignals[i] == signal) ::sigaction(signal, &g_previous_actions[i], nullptr);
    }
    // A fault comes again as the instruction is retried; a signal that was sent is sent again.
    if (info->si_code <= 0 || signal == SIGABRT) ::raise(signal);
}

void install_crash_handlers(NonBlockingWriter* file, NonBlockingWriter* console) {
    g_crash_writers[0].store(file);
    g_crash_writers[1].store(console);
    struct sigaction action {};
    action.sa_sigaction = &on_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        ::sigaction(kCrashSignals[i], &action, &g_previous_actions[i]);
    }
}

// The log file's rotation size: TAVRO_LOG_MAX_BYTES when a positive number, else the default.
std::uint64_t log_file_max_bytes() {
    const char* variable = std::getenv("TAVRO_LOG_MAX_BYTES");
    if (!variable || *variable == '\0') return RotatingFile::kDefaultMaxBytes;
    const std::string_view text(variable);
    std::uint64_t bytes = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc() || end != text.data() + text.size() || bytes == 0) {
        std::fprintf(stderr, "ignoring invalid TAVRO_LOG_MAX_BYTES '%s'\n", variable);
        return RotatingFile::kDefaultMaxBytes;
    }
    return bytes;
}

// Allocates a span's shared block with `room` bytes after it (aligned as the block) for its fields
// and chain, so that a span is made and freed in one piece; `at` is told where the room begins.
template <class T>
struct WithRoom {
    using value_type = T;
    std::size_t room;
    char** at;
    template <class U>
    operator WithRoom<U>() const { return {room, at}; }
    T* allocate(std::size_t n) {
        auto* block = static_cast<char*>(::operator new(n * sizeof(T) + room));
        *at = block + n * sizeof(T);
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) { ::operator delete(block, n * sizeof(T) + room); }
};

}  // namespace

// ---- Spans

namespace detail {

Span SpanText::make(Level level, std::string_view target, std::string_view name) {
    static_assert(std::is_trivially_destructible_v<SpanField>);  // the room is freed unvisited
    const std::size_t count = places_.size();
    if (count > 0) text_.push_back('}');
    text_.push_back(':');
    std::shared_ptr<const SpanData> parent = t_current_span;
    std::string by_hand;  // the parents' chain, when they were made without one
    const std::string_view parents = parent ? span_chain(*parent, by_hand) : std::string_view();

    const std::size_t fields_size = count * sizeof(SpanField);
    char* room = nullptr;
    auto data = std::allocate_shared<SpanData>(
        WithRoom<SpanData>{fields_size + parents.size() + text_.size(), &room});
    char* const chain = room + fields_size;
    if (!parents.empty()) std::memcpy(chain, parents.data(), parents.size());
    char* const own = chain + parents.size();
    std::memcpy(own, text_.data(), text_.size());
    auto* fields = reinterpret_cast<SpanField*>(room);
    for (std::size_t i = 0; i < count; ++i) {
        const FieldPlace& at = places_[i];
        new (fields + i) SpanField{std::string_view(own + at.name, at.value - 1 - at.name),
                                   std::string_view(own + at.value, at.end - at.value)};
    }
    data->id = g_next_span_id.fetch_add(1, std::memory_order_relaxed);
    data->level = level;
    data->target = target;
    data->name = name;
    data->fields = SpanFields(fields, count);
    data->parent = std::move(parent);
    data->chain = std::string_view(chain, parents.size() + text_.size());
    return Span(std::move(data));
}

}  // namespace detail

const SpanField& SpanFields::at(std::size_t i) const {
    TAVRO_CHECK(i < count_, "span field {} of {}", i, count_);
    return first_[i];
}

Span Span::current() { return Span(t_current_span); }

Span::Entered::Entered(std::shared_ptr<const SpanData> span) : previous_(std::move(span)) {
    t_current_span.swap(previous_);
}

Span::Entered::~Entered() { t_current_span.swap(previous_); }

void swap_current_span(std::shared_ptr<const SpanData>& span) { t_current_span.swap(span); }

// ---- Events

namespace detail {
namespace {

// The thread's event buffer, and whether an event holds it, so that it is never written into while
// in use (a formatter that logs) or after it is freed (thread exit).
// What the threads' buffers grew to past their own room is counted with what the log holds: each
// keeps the most its longest event took, until the thread ends.
std::atomic<std::uint64_t> g_thread_text_bytes{0};
constexpr std::size_t kThreadTextRoom = fmt::inline_buffer_size;
thread_local std::size_t t_text_capacity = kThreadTextRoom;  // as counted
std::size_t heap_of_text(std::size_t capacity) { return capacity > kThreadTextRoom ? capacity : 0; }
void count_thread_text(std::size_t capacity) {
    g_thread_text_bytes.fetch_add(heap_of_text(capacity) - heap_of_text(t_text_capacity),
                                  std::memory_order_relaxed);
    t_text_capacity = capacity;
}
struct ThreadText {
    fmt::memory_buffer text;
    ~ThreadText() { count_thread_text(kThreadTextRoom); }
};
thread_local bool t_text_taken = false;

// Whether the console tree prints an event of this level and target in this span.
bool console_takes(const Outputs& outputs, Level level, std::string_view target,
                   const SpanData* span) {
    return outputs.console_floor && level >= *outputs.console_floor &&
           outputs.tree.filter().enabled(level, target, span);
}

// The same kinds of function: the log hands its deferred lines to the writer as they are.
static_assert(std::is_same_v<DeferredRender, NonBlockingWriter::Render>);
static_assert(std::is_same_v<DeferredFill, NonBlockingWriter::Fill>);

}  // namespace

EventText::EventText(Level level, std::string_view target)
    : level_(level),
      target_(target),
      unix_micros_(clock::unix_micros_now()),
      span_(t_current_span.get()),
      outputs_(g_outputs.load(std::memory_order_acquire)) {
    ThreadText* kept = t_text_taken ? nullptr : ThreadKept<ThreadText>::get();
    if (kept) [[likely]] {
        t_text_taken = true;
        text_ = &kept->text;
        text_->clear();
    } else {
        text_ = &own_;
    }
    if (outputs_) append_line_head(*text_, unix_micros_, level_, span_, target_);
    message_begin_ = message_end_ = text_->size();
}

EventText::~EventText() {
    if (text_ == &own_) return;
    if (text_->capacity() != t_text_capacity) [[unlikely]]
        count_thread_text(text_->capacity());
    t_text_taken = false;
}

Record EventText::make_record(const Fields* fields) const {
    Record r{level_,
             std::string(target_),
             std::string(slice(message_begin_, message_end_)).append(borrowed_),
             current_thread_name(),
             {},
             Span(t_current_span),
             unix_micros_};
    if (fields) {
        r.fields = *fields;  // a caller may keep its fields for the next event
    } else {
        r.fields.reserve(field_count_);
        for (std::size_t i = 0; i < field_count_; ++i) {
            const auto& p = places_[i];
            r.fields.push_back(
                Field{std::string(slice(p.name, p.value - 1)), std::string(slice(p.value, p.end))});
        }
    }
    return r;
}

void EventText::finish(const Fields* fields) {
    const bool to_writers = g_writer_count.load(std::memory_order_acquire) != 0;
    bool to_console = false;
    if (outputs_) {
        auto& text = *text_;
        if (fields) {
            for (const Field& f : *fields) put_field(text, ' ', f.name, f.value);
        }
        text.push_back('\n');
        const std::string_view line(text.data(), text.size());
        outputs_->file->try_write_own(
            {line.substr(0, message_end_), borrowed_, line.substr(message_end_)},
            level_ >= Level::Warn);
        to_console = console_takes(*outputs_, level_, target_, span_);
    }
    if (to_console || to_writers) {
        hand_record_over(fields, to_console, to_writers);
        return;
    }
    // Without outputs only errors reach standard error.
    if (!outputs_ && level_ >= Level::Error) {
        const auto message = slice(message_begin_, message_end_);
        std::fprintf(stderr, "%s %.*s: %.*s%.*s\n", level_name(level_).data(),
                     static_cast<int>(target_.size()), target_.data(),
                     static_cast<int>(message.size()), message.data(),
                     static_cast<int>(borrowed_.size()), borrowed_.data() ? borrowed_.data() : "");
    }
}

void EventText::hand_record_over(const Fields* fields, bool to_console, bool to_writers) {
    const Record record = make_record(fields);
    if (to_console) {
        std::lock_guard lock(outputs_->console_mutex);
        auto lines = outputs_->tree.format(record);
        if (!lines.empty()) outputs_->console->try_write(lines);
    }
    if (!to_writers) return;
    auto& d = dispatch();
    std::lock_guard lock(d.mutex);
    for (auto& [id, writer] : d.writers) writer(record);
}

bool defer_event(Level level, std::string_view target, DeferredRender render, std::size_t size,
                 DeferredFill fill, DeferredHead& head, const void* context) {
    Outputs* outputs = g_outputs.load(std::memory_order_acquire);
    if (!outputs || g_writer_count.load(std::memory_order_acquire) != 0) return false;
    const SpanData* span = t_current_span.get();
    if (console_takes(*outputs, level, target, span)) return false;
    head = DeferredHead{clock::unix_micros_now(), span, target.data(), target.size(), level};
    return outputs->file->try_defer_own(render, size, fill, context, t_current_span,
                                        level >= Level::Warn);
}

}  // namespace detail

void emit_view(Level level, std::string_view target, std::string_view message_head,
               std::string_view message_tail, const Fields* fields) {
    detail::EventText event(level, target);
    event.out().append(message_head);
    event.borrow_message_tail(message_tail);
    event.finish(fields);
}

int attach_outputs(std::shared_ptr<NonBlockingWriter> file,
                   std::shared_ptr<NonBlockingWriter> console, Filter filter, bool color) {
    auto& d = dispatch();
    std::lock_guard lock(d.mutex);
    TAVRO_CHECK(g_outputs.load(std::memory_order_relaxed) == nullptr,
                "log outputs are already attached");
    // A braced list is read in order: the floor before the filter moves into the tree.
    auto& outputs = d.all_outputs.emplace_back(
        new Outputs{d.next_id++, std::move(file), std::move(console), filter.most_verbose(),
                    std::mutex(), ConsoleTree(std::move(filter), color)});
    g_outputs.store(outputs.get(), std::memory_order_release);
    update_min_level(d);
    return outputs->id;
}

void detach_outputs(int id) {
    auto& d = dispatch();
    std::lock_guard lock(d.mutex);
    Outputs* current = g_outputs.load(std::memory_order_relaxed);
    if (!current || current->id != id) return;
    g_outputs.store(nullptr, std::memory_order_release);
    update_min_level(d);
}

int add_writer(Writer writer) {
    auto& d = dispatch();
    std::lock_guard lock(d.mutex);
    int id = d.next_id++;
    d.writers.emplace(id, std::move(writer));
    update_min_level(d);
    return id;
}

void remove_writer(int id) {
    decltype(Dispatch::writers)::node_type removed;  // let go of once the lock is
    auto& d = dispatch();
    std::lock_guard lock(d.mutex);
    removed = d.writers.extract(id);
    if (removed) update_min_level(d);
}

// ---- Set-up

void init_logging() {
    auto& inst = installed();
    std::unique_lock lock(inst.mutex);
    if (!inst.path.empty()) {
        // Released first: the failed check runs other hooks, which may take it (log_file_path).
        lock.unlock();
        fatal("failed to set global default subscriber");
    }

    auto opened =
        open_private_file(fmt::format("/tmp/tavro.{}", ::getpid()), ".log", ExistingFile::Replace);
    if (!opened) {
        std::fprintf(stderr, "Could not create the log file: %s\n",
                     opened.error().to_string().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    inst.path = opened->path;
    // The file takes every event, so it is bounded by rotation rather than by a filter.
    auto file = std::make_shared<NonBlockingWriter>(
        "log-file-writer",
        std::make_unique<RotatingFile>(std::move(*opened), ".log", log_file_max_bytes()));
    auto console = std::make_shared<NonBlockingWriter>("log-console-writer", STDERR_FILENO);
    inst.writers = {file.get(), console.get()};
    inst.previous = fatal_reporter();

    std::vector<std::string> ignored;
    const char* variable = std::getenv("TAVRO_LOG");
    auto filter = Filter::parse(variable ? variable : "", &ignored);
    for (const auto& d : ignored) {
        std::fprintf(stderr, "ignoring invalid log directive '%s' in TAVRO_LOG\n", d.c_str());
    }
    // Coloured exactly when standard error is a terminal; no variable changes that.
    attach_outputs(std::move(file), std::move(console), std::move(filter),
                   ::isatty(STDERR_FILENO) == 1);
    // The writers to drain are in place before a failed check can come to drain them.
    install_crash_handlers(inst.writers[0], inst.writers[1]);
    set_fatal_reporter(&flush_on_fatal);
    lock.unlock();

    if (inst.path != fmt::format("/tmp/tavro.{}.log", ::getpid())) {
        TAVRO_WARN("/tmp/tavro.{}.log is taken by another file; logging to {}", ::getpid(),
                   inst.path);
    }
}

std::string log_file_path() {
    auto& inst = installed();
    std::lock_guard lock(inst.mutex);
    return inst.path;
}

void flush_writers() {
    // Both writers get on with their lines at once: one deadline covers them together.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (NonBlockingWriter* w : installed_writers()) {
        if (w) w->flush_while_writing(std::chrono::seconds(1), until);
    }
}

std::array<NonBlockingWriter*, 2> installed_writers_for_test() { return installed_writers(); }

std::uint64_t writers_held_bytes() {
    std::uint64_t bytes = 0;
    for (const NonBlockingWriter* w : installed_writers()) {
        if (w) bytes += w->bytes_held();
    }
    return bytes + detail::g_thread_text_bytes.load(std::memory_order_relaxed);
}

}  // namespace tavro::log
