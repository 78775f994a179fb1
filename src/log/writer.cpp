/*
 * Moves line output off the logging threads: try_write queues a line under a mutex, and a thread
 * started by the constructor takes lines one at a time and passes each to the sink with the mutex
 * released. Counts of queued and written lines let flush wait for what was queued before it;
 * shutdown marks the writer closing, and the thread drains the queue before it ends.
 */
#include "log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/thread_name.h"

namespace tavro::log {

NonBlockingWriter::NonBlockingWriter(std::string thread_name, Sink sink, std::size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity) {
    // The thread starts in the body, after every member is initialised, since run() uses them at
    // once.
    thread_ = std::thread([this, name = std::move(thread_name)] {
        set_current_thread_name(name);
        run();
    });
}

NonBlockingWriter::~NonBlockingWriter() { shutdown(); }

bool NonBlockingWriter::try_write(std::string line) {
    {
        std::lock_guard lock(mutex_);
        // A full queue or a closing writer drops the line and counts it rather than blocking the
        // caller.
        if (closing_ || queue_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.push_back(std::move(line));
        ++queued_total_;
    }
    work_.notify_one();
    return true;
}

std::uint64_t NonBlockingWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool NonBlockingWriter::flush(double timeout_seconds) {
    if (on_writer_thread()) return false;
    std::unique_lock lock(mutex_);
    // Waits only for lines queued before the call; finished_ also ends the wait once the thread
    // has stopped.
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
    while (true) {
        work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) break;  // closing, and everything is out
        std::string line = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        sink_(line);
        lock.lock();
        ++written_total_;
        written_.notify_all();
    }
    finished_ = true;
    written_.notify_all();
}

void NonBlockingWriter::write_fd(int fd, std::string_view line) {
    while (!line.empty()) {
        auto n = ::write(fd, line.data(), line.size());
        if (n < 0) {
            // Interrupted writes are retried; any other error drops the rest of the line.
            if (errno == EINTR) continue;
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tavro::log
