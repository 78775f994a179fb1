#include "host/sysctl.h"

#include <time.h>

#include <cstdint>
#include <cstring>

#include "host/desktop.h"

namespace tavro::host::sysctl {
namespace {

struct TimeValue {
    int64_t seconds;
    int32_t microseconds;
    int32_t padding;
};
static_assert(sizeof(TimeValue) == 16);

bool real_boot_time(TimeValue* out) {
    timespec realtime{}, boottime{};
    if (clock_gettime(CLOCK_REALTIME, &realtime) != 0) return false;
    if (clock_gettime(CLOCK_BOOTTIME, &boottime) != 0) return false;
    int64_t nanos = (int64_t(realtime.tv_sec) - boottime.tv_sec) * 1'000'000'000 +
                    (int64_t(realtime.tv_nsec) - boottime.tv_nsec);
    out->seconds = nanos / 1'000'000'000;
    out->microseconds = static_cast<int32_t>((nanos % 1'000'000'000) / 1000);
    out->padding = 0;
    return true;
}

}  // namespace

int boot_timeval(void* buffer, size_t* length) {
    TimeValue value{};
    size_t reported = sizeof(TimeValue);
    {
        auto d = Desktop::instance().lock();
        if (d->take_fault(Fault::BootTime, nullptr)) return -1;
        if (d->boot_time) {
            if (d->boot_time->fail) return -1;
            value = {d->boot_time->seconds, d->boot_time->microseconds, 0};
            reported = d->boot_time->length;
        } else if (!real_boot_time(&value)) {
            return -1;
        }
    }
    if (*length < sizeof(TimeValue)) return -1;
    std::memcpy(buffer, &value, sizeof(TimeValue));
    *length = reported;
    return 0;
}

}  // namespace tavro::host::sysctl
