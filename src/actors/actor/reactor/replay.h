#pragma once

// The event recording asked for with --record: the configuration and the layout state the
// reactor started from, then every event it handles, one compact object-notation line each.
// Nothing in the server reads a recording back.

#include <optional>
#include <string>

#include "common/error.h"
#include "common/result.h"

namespace tavro::config {
struct Config;
}
namespace tavro::actor::layout {
class LayoutManager;
}

namespace tavro::actor::reactor {
struct Event;
}

namespace tavro::actor::reactor::replay {

class Record {
public:
    // An inactive recorder: it writes nothing.
    Record() = default;
    Record(Record&& other) noexcept;
    Record& operator=(Record&& other) noexcept;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record();

    // Without a path an inactive recorder; with one, the file is created or truncated. It holds
    // window titles in full, so it is private to the user (0600). A file that cannot be opened is
    // an error: start-up reports it rather than run without the recording asked for.
    static Result<Record, Error> open(const std::optional<std::string>& path);

    bool is_active() const { return fd_ >= 0; }

    // The two header lines: the configuration, then the layout manager as handed to the reactor.
    // A line that cannot be written logs one ERROR and ends the recording; the server goes on.
    void write_header(const config::Config& config, const layout::LayoutManager& layout);
    void write_event(const Event& event);

private:
    void write_line(std::string text);
    void stop(std::string_view why);

    int fd_ = -1;
    std::string path_;
};

}  // namespace tavro::actor::reactor::replay
