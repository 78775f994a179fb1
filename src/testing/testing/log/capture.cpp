/*
 * Attaches a log writer for the capture's lifetime that copies each record into a list under a
 * mutex. The readers copy or filter that list under the same lock, so they may run while other
 * threads still log.
 */
#include "testing/log/capture.h"

#include <algorithm>

namespace tavro::log::testing {

Capture::Capture() {
    id_ = add_writer([this](const Record& r) {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
    });
}

Capture::~Capture() { remove_writer(id_); }

std::vector<std::string> span_names(const Span& span) {
    std::vector<std::string> names;
    // Walks from the span up its parents, inserting each name at the front, so a chain a > b > c
    // read from c gives [a, b, c].
    for (auto* s = span.data(); s; s = s->parent.get()) names.emplace(names.begin(), s->name);
    return names;
}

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

std::vector<Record> Capture::events(Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<Record> out;
    for (const auto& r : records_) {
        if (r.level == level) out.push_back(r);
    }
    return out;
}

bool Capture::contains(Level level, std::string_view message) const {
    auto list = messages(level);
    return std::find(list.begin(), list.end(), message) != list.end();
}

}  // namespace tavro::log::testing
