#pragma once

// Structured log events. Every .cpp that logs defines, in its own anonymous namespace,
//   constexpr std::string_view kLogTarget = "tavro::sys::window_server";
// (its module path), and logs with TAVRO_WARN("text {}", value) and friends.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tavro::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string target;
    std::string message;
    std::string thread;
};

// Whether an event of this level could reach any writer; lets callers skip formatting.
bool enabled(Level level);
void emit(Level level, std::string_view target, std::string message);

// A writer receives every emitted event.
using Writer = std::function<void(const Record&)>;
// Returns an id for remove_writer.
int add_writer(Writer writer);
void remove_writer(int id);

namespace testing {

// Collects every event emitted while alive, from any thread.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Messages of the given level, in order.
    std::vector<std::string> messages(Level level) const;
    bool contains(Level level, std::string_view message) const;

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    int id_;
};

}  // namespace testing
}  // namespace tavro::log

#define TAVRO_LOG(level, ...)                                                       \
    do {                                                                            \
        if (::tavro::log::enabled(level)) {                                         \
            ::tavro::log::emit(level, kLogTarget, ::fmt::format(__VA_ARGS__));      \
        }                                                                           \
    } while (false)
#define TAVRO_TRACE(...) TAVRO_LOG(::tavro::log::Level::Trace, __VA_ARGS__)
#define TAVRO_DEBUG(...) TAVRO_LOG(::tavro::log::Level::Debug, __VA_ARGS__)
#define TAVRO_INFO(...) TAVRO_LOG(::tavro::log::Level::Info, __VA_ARGS__)
#define TAVRO_WARN(...) TAVRO_LOG(::tavro::log::Level::Warn, __VA_ARGS__)
#define TAVRO_ERROR(...) TAVRO_LOG(::tavro::log::Level::Error, __VA_ARGS__)
