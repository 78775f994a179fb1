#include "log/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

#include "common/thread_name.h"

namespace tavro::log {
namespace {

struct Writers {
    std::mutex mutex;
    std::map<int, Writer> by_id;
    int next_id = 1;
};

Writers& writers() {
    static Writers w;
    return w;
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

bool enabled(Level level) {
    auto& w = writers();
    std::lock_guard lock(w.mutex);
    return !w.by_id.empty() || level >= Level::Error;
}

void emit(Level level, std::string_view target, std::string message) {
    Record record{level, std::string(target), std::move(message), current_thread_name()};
    auto& w = writers();
    std::lock_guard lock(w.mutex);
    if (w.by_id.empty()) {
        // Without writers only errors reach standard error.
        if (level >= Level::Error) {
            std::fprintf(stderr, "%s %s: %s\n", level_name(level).data(), record.target.c_str(),
                         record.message.c_str());
        }
        return;
    }
    for (auto& [id, writer] : w.by_id) writer(record);
}

int add_writer(Writer writer) {
    auto& w = writers();
    std::lock_guard lock(w.mutex);
    int id = w.next_id++;
    w.by_id.emplace(id, std::move(writer));
    return id;
}

void remove_writer(int id) {
    auto& w = writers();
    std::lock_guard lock(w.mutex);
    w.by_id.erase(id);
}

namespace testing {

Capture::Capture() {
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
