/*
 * Estimates when the machine booted as the real-time clock less CLOCK_BOOTTIME, in seconds and
 * microseconds since the epoch; nothing if either clock read fails.
 */
#include "posix/boot_time.h"

#include <time.h>

namespace tavro::posix::boot_time {

std::optional<TimeValue> read() {
    timespec realtime{}, boottime{};
    if (::clock_gettime(CLOCK_REALTIME, &realtime) != 0) return std::nullopt;
    if (::clock_gettime(CLOCK_BOOTTIME, &boottime) != 0) return std::nullopt;
    const std::int64_t nanos = (std::int64_t{realtime.tv_sec} - boottime.tv_sec) * 1'000'000'000 +
                               (std::int64_t{realtime.tv_nsec} - boottime.tv_nsec);
    // Integer division splits the nanoseconds; the remainder is truncated to microseconds.
    return TimeValue{nanos / 1'000'000'000,
                     static_cast<std::int32_t>((nanos % 1'000'000'000) / 1000)};
}

}  // namespace tavro::posix::boot_time
