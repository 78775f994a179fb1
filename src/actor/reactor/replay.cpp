/*
 * Records events to a file, one line per item: `open` gives a `Record` that owns a descriptor, or
 * none when no path is given. `write_header` then writes the configuration line and the layout
 * line, and `write_event` writes one line per event after that. Every write does nothing while the
 * record has no file. The record is move-only, and ownership of the descriptor passes with each
 * move.
 */
#include "actor/reactor/replay.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "actor/layout/layout_manager.h"
#include "actor/reactor/event.h"
#include "common/fatal.h"
#include "notation/error.h"
#include "config/config.h"
#include "log/log.h"
#include "notation/writer.h"

namespace tavro::actor::reactor::replay {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor::replay";
// Nesting depth handed to every writer built in this file.
constexpr int kDepthLimit = 128;

}  // namespace

// The moved-from record is left at -1, so its destructor will not close the descriptor now owned
// here.
Record::Record(Record&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Record& Record::operator=(Record&& other) noexcept {
    // Self-assignment would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Record::~Record() {
    if (fd_ >= 0) ::close(fd_);
}

// With no path, the returned record has no file. O_TRUNC empties any earlier recording at that
// path, and O_CLOEXEC keeps the descriptor out of child processes.
Result<Record, Error> Record::open(const std::optional<std::string>& path) {
    Record record;
    if (!path) return record;
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return unexpected(
            Error(fmt::format("Could not open {}: {}", *path, std::strerror(errno))));
    }
    record.fd_ = fd;
    return record;
}

// A configuration the writer refuses fails a check, while a refused event only loses its line.
void Record::write_header(const config::Config& config, const layout::LayoutManager& layout) {
    if (!is_active()) return;
    std::string text;
    notation::Writer writer(text, kDepthLimit);
    TAVRO_CHECK(config.serialize(writer).has_value(), "the configuration cannot be written");
    write_line(std::move(text));
    write_line(layout.serialize_to_string());
}

void Record::write_event(const Event& event) {
    if (!is_active()) return;
    std::string text;
    notation::Writer writer(text, kDepthLimit);
    // Event data comes from other applications; a value the writer refuses costs only its line.
    if (auto written = event.serialize(writer); !written) {
        TAVRO_WARN("Could not record an event: {}", written.error());
        return;
    }
    write_line(std::move(text));
}

// The whole line is built before any of it is written and goes straight to the file, so a
// process that ends abruptly leaves only whole lines behind.
void Record::write_line(std::string text) {
    text.push_back('\n');
    const char* data = text.data();
    size_t left = text.size();
    // A short write moves on by what was written: 100 bytes with 60 accepted leaves 40 for the
    // next call. EINTR retries the same bytes, and any other error warns and returns.
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            TAVRO_WARN("Could not write the event recording: {}", std::strerror(errno));
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace tavro::actor::reactor::replay
