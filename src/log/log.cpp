/*
 * Routes structured log events to registered writers and sets up the process's outputs. emit
 * stamps a Record with the thread's current span and Unix microseconds, then, under the dispatch
 * mutex, hands it to every writer in id order, or prints errors to standard error when none exist.
 * add_writer and remove_writer keep g_min_level in step so callers can skip formatting.
 * init_logging opens a private log file, starts non-blocking writers for it and the console, and
 * installs a fatal hook that drains them before the previous reporter runs.
 */
#include "log/log.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/fatal.h"
#include "common/private_file.h"
#include "common/thread_name.h"
#include "host/clock.h"
#include "log/filter.h"
#include "log/format.h"
#include "log/writer.h"

namespace tavro::log {

namespace detail {
// Without outputs only errors are worth formatting (they reach standard error).
std::atomic<int> g_min_level{static_cast<int>(Level::Error)};
}  // namespace detail

namespace {

constexpr std::string_view kLogTarget = "tavro::log";

// The span new events attach to on this thread; Entered swaps a span in and restores the old one
// when destroyed, so entries must nest.
thread_local std::shared_ptr<const SpanData> t_current_span;
std::atomic<std::uint64_t> g_next_span_id{1};

struct Dispatch {
    std::mutex mutex;
    std::map<int, Writer> writers;
    int next_id = 1;
};

Dispatch& dispatch() {
    static Dispatch* d = new Dispatch;  // outlives every thread that may still log at exit
    return *d;
}

void update_min_level(const Dispatch& d) {
    // Every writer sees every event (the log file is unfiltered), so one writer enables all.
    auto level = d.writers.empty() ? Level::Error : Level::Trace;
    // Relaxed order is enough: the level only decides whether callers format an event, while emit
    // reads the writers under the mutex.
    detail::g_min_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

std::int64_t now_unix_micros() {
    // Adding kUnixEpochToAbsolute turns the clock's absolute seconds into Unix seconds; rounding
    // to microseconds turns 1.5000004 into 1500000.
    double unix_seconds = host::clock::absolute_now() + host::clock::kUnixEpochToAbsolute;
    return static_cast<std::int64_t>(std::llround(unix_seconds * 1e6));
}

// The outputs of init_logging and the guards that flush them.
struct Installed {
    std::mutex mutex;  // taken without waiting by the fatal-error hook
    std::shared_ptr<NonBlockingWriter> file;
    std::shared_ptr<NonBlockingWriter> console;
    FatalReporter previous = nullptr;
    std::string path;
    bool done = false;
};

Installed& installed() {
    static Installed* i = new Installed;
    return *i;
}

void flush_on_fatal(const FatalInfo& info) {
    auto& inst = installed();
    // try_lock rather than lock: a second init_logging calls fatal while holding this mutex, and
    // then the flush is skipped and only the report runs.
    if (inst.mutex.try_lock()) {
        // Kept for good: a writer must not be destroyed on its own thread, and the process ends.
        static std::shared_ptr<NonBlockingWriter> file, console;
        bool have_guards = inst.file || inst.console;  // a second fatal error finds them gone
        if (have_guards) {
            file = std::move(inst.file);
            console = std::move(inst.console);
        }
        inst.mutex.unlock();
        // A writer thread that fails cannot wait for itself; its lines are lost.
        for (auto* w : {file.get(), console.get()}) {
            // shutdown marks the writer closing and joins its thread, which drains the queue
            // first, so queued lines reach their sink before the report.
            if (have_guards && w && !w->on_writer_thread()) w->shutdown();
        }
    }
    if (inst.previous) {
        inst.previous(info);
    } else {
        print_default_fatal_message(info);
    }
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Spans

Span Span::create(Level level, std::string_view target, std::string_view name, Fields fields) {
    // A disabled level yields a default Span, with no id taken and nothing allocated.
    if (!enabled(level)) return Span();
    auto data = std::make_shared<SpanData>(SpanData{
        g_next_span_id.fetch_add(1, std::memory_order_relaxed), level, std::string(target),
        std::string(name), std::move(fields), t_current_span});
    return Span(std::move(data));
}

Span Span::current() { return Span(t_current_span); }

std::vector<std::string> Span::chain_names() const {
    std::vector<std::string> names;
    // Walks from this span up through its parents, then reverses, so a span b created inside a
    // gives {a, b}.
    for (auto* s = data_.get(); s; s = s->parent.get()) names.push_back(s->name);
    std::reverse(names.begin(), names.end());
    return names;
}

Span::Entered::Entered(std::shared_ptr<const SpanData> span) : previous_(std::move(span)) {
    // Makes the given span current and keeps the old one in previous_ for the destructor to
    // restore.
    t_current_span.swap(previous_);
}

Span::Entered::~Entered() { t_current_span.swap(previous_); }

void swap_current_span(std::shared_ptr<const SpanData>& span) { t_current_span.swap(span); }

// ---------------------------------------------------------------------------------------------
// Events

void emit(Level level, std::string_view target, std::string message, Fields fields) {
    // The record is built before the mutex is taken, so waiting for the lock does not change its
    // timestamp or span.
    Record record{level,
                  std::string(target),
                  std::move(message),
                  current_thread_name(),
                  std::move(fields),
                  Span(t_current_span),
                  now_unix_micros()};
    auto& d = dispatch();
    std::lock_guard lock(d.mutex);
    if (d.writers.empty()) {
        // Without outputs only errors reach standard error.
        if (level >= Level::Error) {
            std::fprintf(stderr, "%s %s: %s\n", level_name(level).data(), record.target.c_str(),
                         record.message.c_str());
        }
        return;
    }
    // Writers run while the dispatch mutex is held, so a writer must not emit or add or remove
    // writers.
    for (auto& [id, writer] : d.writers) writer(record);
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
    // Declared before the lock, so the removed writer is destroyed only after the mutex is
    // released.
    Writer removed;
    auto& d = dispatch();
    std::lock_guard lock(d.mutex);
    auto it = d.writers.find(id);
    // An unknown or already removed id does nothing.
    if (it == d.writers.end()) return;
    removed = std::move(it->second);
    d.writers.erase(it);
    update_min_level(d);
}

// ---------------------------------------------------------------------------------------------
// Set-up

void init_logging() {
    auto& inst = installed();
    std::lock_guard lock(inst.mutex);
    // Only one call is allowed; a second one ends the process.
    if (inst.done) fatal("failed to set global default subscriber");

    // open_private_file may return a path other than /tmp/tavro.<pid>.log; the end of this
    // function warns when it does.
    auto opened = open_private_file(fmt::format("/tmp/tavro.{}", ::getpid()), ".log", ExistingFile::Replace);
    if (!opened) {
        std::fprintf(stderr, "Could not create the log file: %s\n", opened.error().to_string().c_str());
        std::fflush(stderr);
        // Logging is not set up yet, so the message goes straight to standard error, flushed
        // before _Exit skips all exit handlers.
        std::_Exit(1);
    }
    int fd = opened->fd;
    inst.path = opened->path;
    inst.file = std::make_shared<NonBlockingWriter>(
        "log-file-writer", [fd](std::string_view line) { NonBlockingWriter::write_fd(fd, line); });
    inst.console = std::make_shared<NonBlockingWriter>(
        "log-console-writer", [](std::string_view line) { NonBlockingWriter::write_fd(STDERR_FILENO, line); });

    inst.previous = fatal_reporter();

    std::vector<std::string> ignored;
    const char* variable = std::getenv("TAVRO_LOG");
    // An unset TAVRO_LOG parses as an empty filter; invalid directives are reported and skipped,
    // not fatal.
    auto filter = Filter::parse(variable ? variable : "", &ignored);
    for (const auto& d : ignored) {
        std::fprintf(stderr, "ignoring invalid log directive '%s' in TAVRO_LOG\n", d.c_str());
    }
    // Coloured exactly when standard error is a terminal; no variable changes that.
    auto tree = std::make_shared<ConsoleTree>(std::move(filter), ::isatty(STDERR_FILENO) == 1);

    // Weak references keep this writer from holding the outputs alive; once flush_on_fatal takes
    // them, lock() fails and that output is skipped.
    std::weak_ptr<NonBlockingWriter> file = inst.file, console = inst.console;
    add_writer([file, console, tree](const Record& r) {
        // The file gets every record; the console gets only what the tree formats, and an empty
        // result writes nothing. A full queue drops the line.
        if (auto f = file.lock()) f->try_write(format_file_line(r));
        auto lines = tree->format(r);
        if (auto c = console.lock(); c && !lines.empty()) c->try_write(std::move(lines));
    });
    inst.done = true;
    set_fatal_reporter(&flush_on_fatal);

    // Emitted after the writer is added, so the warning reaches the log file as well.
    if (inst.path != fmt::format("/tmp/tavro.{}.log", ::getpid())) {
        TAVRO_WARN("/tmp/tavro.{}.log is taken by another file; logging to {}", ::getpid(), inst.path);
    }
}

std::string log_file_path() {
    auto& inst = installed();
    std::lock_guard lock(inst.mutex);
    return inst.path;
}

void flush_writers() {
    // The pointers are copied under the mutex and flushed outside it, so the fatal hook can still
    // take the mutex while a flush waits.
    std::shared_ptr<NonBlockingWriter> file, console;
    {
        auto& inst = installed();
        std::lock_guard lock(inst.mutex);
        file = inst.file;
        console = inst.console;
    }
    if (file) file->flush(1.0);
    if (console) console->flush(1.0);
}

void flush_and_exit(int status) {
    flush_writers();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

void show_timing() {
    // The report needs a latency-histogram recorder among the outputs; none is installed, so the
    // command is accepted and does nothing.
}

// ---------------------------------------------------------------------------------------------
// Tests

namespace testing {

Capture::Capture() {
    // The lambda runs under the dispatch mutex and then mutex_; the destructor removes it before
    // the members it uses are destroyed.
    id_ = add_writer([this](const Record& r) {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
    });
}

Capture::~Capture() { remove_writer(id_); }

std::vector<Record> Capture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> Capture::messages(Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
        if (r.level == level) out.push_back(r.message);
    }
    return out;
}

bool Capture::contains(Level level, std::string_view message) const {
    auto list = messages(level);
    return std::find(list.begin(), list.end(), message) != list.end();
}

}  // namespace testing
}  // namespace tavro::log
