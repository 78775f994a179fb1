#pragma once

// Collects the log events of a test: a writer of the log, attached while the capture lives.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace tavro::log::testing {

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
    // Events of the given level, in order, with their fields.
    std::vector<Record> events(Level level) const;
    bool contains(Level level, std::string_view message) const;

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    int id_;
};

// The names of a span's chain, from the outermost span to it.
std::vector<std::string> span_names(const Span& span);

}  // namespace tavro::log::testing
