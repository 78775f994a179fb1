#include "actor/reactor/replay.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "layout/layout_manager.h"
#include "actor/reactor/event.h"
#include "notation/error.h"
#include "config/config.h"
#include "log/log.h"
#include "notation/writer.h"

namespace tavro::actor::reactor::replay {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor::replay";
constexpr int kDepthLimit = 128;

}  // namespace

Record::Record(Record&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Record& Record::operator=(Record&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Record::~Record() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Record, Error> Record::open(const std::optional<std::string>& path) {
    Record record;
    if (!path) return record;
    // Window titles are written in full: the file is the user's alone (0600 rather than 0666 less
    // the mask), never reached through a planted link, and not inherited by commands we run.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return unexpected(Error(fmt::format("Could not open {}: {}", *path, std::strerror(errno))));
    }
    // An older file keeps its mode otherwise; a device or a pipe is left as it is.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, 0600);
    record.fd_ = fd;
    record.path_ = *path;
    return record;
}

void Record::write_header(const config::Config& config, const layout::LayoutManager& layout) {
    if (!is_active()) return;
    std::string config_text;
    notation::Writer writer(config_text, kDepthLimit);
    if (auto written = config.serialize(writer); !written) {
        return stop(fmt::format("the configuration cannot be written: {}", written.error()));
    }
    auto layout_text = layout.serialize_compact();
    if (!layout_text) {
        return stop(fmt::format("the layout state cannot be written: {}", layout_text.error()));
    }
    write_line(std::move(config_text));
    write_line(std::move(*layout_text));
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
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return stop(std::strerror(errno));
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

// One ERROR for the whole recording, not one per event: the file is closed and nothing more is
// written to it.
void Record::stop(std::string_view why) {
    TAVRO_ERROR("Stopped recording events to {}: {}", path_, why);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tavro::actor::reactor::replay
