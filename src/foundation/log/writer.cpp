#include "log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/thread_name.h"
#include "log/rotating_file.h"

namespace tavro::log {

namespace {
// How long the writer thread waits for more lines, with none queued, before it falls asleep, and
// how often it looks for them meanwhile, which is also how long it lets them gather after a batch:
// a busy stream is taken in small batches that stay in the cache, instead of one that grows
// through fresh memory for the whole doze, and seldom through the loggers' lock.
constexpr auto kDoze = std::chrono::milliseconds(5);
constexpr auto kLook = std::chrono::microseconds(100);
}  // namespace

NonBlockingWriter::NonBlockingWriter(std::string thread_name, Sink sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity) {
    start(std::move(thread_name));
}

NonBlockingWriter::NonBlockingWriter(std::string thread_name, int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity) {
    start(std::move(thread_name));
}

NonBlockingWriter::NonBlockingWriter(std::string thread_name, std::unique_ptr<RotatingFile> file,
                                     std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {
    start(std::move(thread_name));
}

void NonBlockingWriter::start(std::string thread_name) {
    thread_ = std::thread([this, name = std::move(thread_name)] {
        set_current_thread_name(name);
        run();
    });
}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

bool NonBlockingWriter::try_write_parts(std::initializer_list<std::string_view> parts) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_ || pending_.ends.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        for (std::string_view part : parts) pending_.bytes.append(part);
        pending_.ends.push_back(pending_.bytes.size());
        ++queued_total_;
        if (state_ == State::Asleep) {
            state_ = State::Writing;  // one wake is enough
            wake = true;
        }
    }
    if (wake) work_.notify_one();
    return true;
}

std::uint64_t NonBlockingWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool NonBlockingWriter::flush(double timeout_seconds) {
    if (on_writer_thread()) return false;
    work_.notify_one();  // a dozing writer need not finish its doze
    std::unique_lock lock(mutex_);
    auto target = queued_total_;
    return written_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                             [&] { return written_total_ >= target || finished_; });
}

void NonBlockingWriter::shutdown() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    work_.notify_one();
    if (on_writer_thread()) return;
    if (thread_.joinable()) thread_.join();
}

void NonBlockingWriter::run() {
    std::unique_lock lock(mutex_);
    auto has_work = [&] { return closing_ || !pending_.ends.empty(); };
    while (true) {
        if (pending_.ends.empty()) {
            if (closing_) break;
            state_ = State::Dozing;
            const auto until = std::chrono::steady_clock::now() + kDoze;
            while (!has_work() && std::chrono::steady_clock::now() < until) {
                work_.wait_for(lock, kLook);
            }
            if (!has_work()) {
                state_ = State::Asleep;
                work_.wait(lock, has_work);
            }
            state_ = State::Writing;
            continue;
        }
        std::swap(pending_, writing_);
        lock.unlock();
        write_out(writing_);
        const auto count = writing_.ends.size();
        writing_.clear();
        lock.lock();
        written_total_ += count;
        written_.notify_all();
        // Let the next lines gather rather than take them a few at a time, each time through the
        // lock the logging threads take; a flush or shutdown cuts the wait short.
        if (!closing_) work_.wait_for(lock, kLook);
    }
    finished_ = true;
    written_.notify_all();
}

void NonBlockingWriter::write_out(const Batch& batch) {
    if (file_) {
        file_->write(batch.bytes);
        return;
    }
    if (fd_ >= 0) {
        write_fd(fd_, batch.bytes);
        return;
    }
    std::size_t start = 0;
    for (std::size_t end : batch.ends) {
        sink_(std::string_view(batch.bytes).substr(start, end - start));
        start = end;
    }
}

void NonBlockingWriter::write_fd(int fd, std::string_view line) {
    while (!line.empty()) {
        auto n = ::write(fd, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tavro::log
