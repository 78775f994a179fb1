#pragma once

// The log outputs as the server sets them up (the file unfiltered, the console filtered to
// errors), both writing to /dev/null, attached while the object lives.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "log/filter.h"
#include "log/outputs.h"
#include "log/writer.h"

namespace tavro::bench {

class DevNullLogOutputs {
public:
    DevNullLogOutputs()
        : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
          file_(std::make_shared<log::NonBlockingWriter>("bench-file", fd_)),
          console_(std::make_shared<log::NonBlockingWriter>("bench-console", fd_)),
          id_(log::attach_outputs(file_, console_, log::Filter(), false)) {}
    ~DevNullLogOutputs() {
        log::detach_outputs(id_);
        file_->shutdown();
        console_->shutdown();
        ::close(fd_);
    }
    DevNullLogOutputs(const DevNullLogOutputs&) = delete;
    DevNullLogOutputs& operator=(const DevNullLogOutputs&) = delete;

    std::uint64_t dropped() const { return file_->dropped(); }

private:
    int fd_;
    std::shared_ptr<log::NonBlockingWriter> file_;
    std::shared_ptr<log::NonBlockingWriter> console_;
    int id_;
};

}  // namespace tavro::bench
