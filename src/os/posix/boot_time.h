#pragma once

// When the machine started, as the kernel's "kern.boottime" gives it.

#include <cstdint>
#include <optional>

namespace tavro::posix::boot_time {

struct TimeValue {
    std::int64_t seconds = 0;  // since the Unix epoch
    std::int32_t microseconds = 0;
};

// On Linux the real-time clock less the time since boot (suspended time included); none when
// either clock cannot be read.
std::optional<TimeValue> read();

}  // namespace tavro::posix::boot_time
