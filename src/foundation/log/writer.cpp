#include "log/writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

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

NonBlockingWriter::Block::Block(std::size_t capacity)
    : bytes(std::make_unique_for_overwrite<char[]>(capacity)), capacity(capacity) {
    ends.reserve(capacity / 64);
}

NonBlockingWriter::Block* NonBlockingWriter::block_for(std::size_t bytes) {
    if (filling_ && filling_->room() >= bytes) return filling_.get();
    if (filling_) {
        // An empty block is one too small for a long line: it goes back unused.
        (filling_->size > 0 ? full_ : free_).push_back(std::move(filling_));
    }
    if (bytes <= kBlockBytes && !free_.empty()) {
        filling_ = std::move(free_.back());
        free_.pop_back();
    } else {
        filling_ = std::make_unique<Block>(std::max(bytes, kBlockBytes));
    }
    return filling_.get();
}

bool NonBlockingWriter::try_write_parts(std::initializer_list<std::string_view> parts) {
    std::size_t bytes = 0;
    for (std::string_view part : parts) bytes += part.size();
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_ || pending_lines_ >= capacity_) {
            ++dropped_;
            return false;
        }
        Block* block = filling_ && filling_->room() >= bytes ? filling_.get() : block_for(bytes);
        for (std::string_view part : parts) {
            if (part.empty()) continue;
            std::memcpy(block->bytes.get() + block->size, part.data(), part.size());
            block->size += part.size();
        }
        block->ends.push_back(block->size);
        ++pending_lines_;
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
    auto has_work = [&] { return closing_ || pending_lines_ != 0; };
    while (true) {
        if (pending_lines_ == 0) {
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
        writing_.swap(full_);
        if (filling_ && filling_->size > 0) writing_.push_back(std::move(filling_));
        const auto count = pending_lines_;
        pending_lines_ = 0;
        lock.unlock();
        write_out(writing_);
        lock.lock();
        recycle(writing_);
        written_total_ += count;
        written_.notify_all();
        // Let the next lines gather rather than take them a few at a time, each time through the
        // lock the logging threads take; a flush or shutdown cuts the wait short.
        if (!closing_) work_.wait_for(lock, kLook);
    }
    finished_ = true;
    written_.notify_all();
}

void NonBlockingWriter::recycle(Blocks& written) {
    for (auto& block : written) {
        if (block->capacity != kBlockBytes || free_.size() >= kKeptBlocks) continue;
        block->size = 0;
        block->ends.clear();
        free_.push_back(std::move(block));
    }
    written.clear();  // frees the blocks not kept
}

void NonBlockingWriter::write_out(const Blocks& blocks) {
    if (!sink_) {
        std::array<std::string_view, 64> pieces;
        std::size_t at = 0;
        while (at < blocks.size()) {
            const std::size_t n = std::min(pieces.size(), blocks.size() - at);
            for (std::size_t i = 0; i < n; ++i) {
                pieces[i] = std::string_view(blocks[at + i]->bytes.get(), blocks[at + i]->size);
            }
            const std::span<const std::string_view> batch(pieces.data(), n);
            if (file_) {
                file_->write(batch);
            } else {
                write_fd(fd_, batch);
            }
            at += n;
        }
        return;
    }
    for (const auto& block : blocks) {
        std::size_t start = 0;
        for (std::size_t end : block->ends) {
            sink_(std::string_view(block->bytes.get() + start, end - start));
            start = end;
        }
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

void NonBlockingWriter::write_fd(int fd, std::span<const std::string_view> pieces) {
    constexpr std::size_t kMaxPieces = 64;  // well under IOV_MAX
    std::array<iovec, kMaxPieces> vec;
    while (!pieces.empty()) {
        std::size_t n = 0;
        for (; n < pieces.size() && n < kMaxPieces; ++n) {
            vec[n] = iovec{const_cast<char*>(pieces[n].data()), pieces[n].size()};
        }
        auto written = ::writev(fd, vec.data(), static_cast<int>(n));
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Whole pieces written are done; a piece written in part is finished on its own.
        auto left = static_cast<std::size_t>(written);
        std::size_t whole = 0;
        while (whole < n && pieces[whole].size() <= left) left -= pieces[whole++].size();
        if (whole < n && left > 0) {
            write_fd(fd, pieces[whole].substr(left));
            ++whole;
        }
        pieces = pieces.subspan(whole);
    }
}

}  // namespace tavro::log
