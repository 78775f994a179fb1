/*
 * Produces the boot time as a 16-byte record. It takes the value from the desktop model's override
 * when one is set and from the host otherwise, and a pending desktop fault can force failure.
 */
#include "host/sysctl.h"

#include <cstdint>
#include <cstring>

#include "host/desktop.h"
#include "posix/boot_time.h"

namespace tavro::host::sysctl {
namespace {

struct TimeValue {
    int64_t seconds;
    int32_t microseconds;
    int32_t padding;
};
static_assert(sizeof(TimeValue) == 16);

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
            // The override may report a length other than the 16 bytes actually copied.
            reported = d->boot_time->length;
        } else if (auto real = posix::boot_time::read()) {
            value = {real->seconds, real->microseconds, 0};
        } else {
            return -1;
        }
    }
    // Checked after the lock is released; a short buffer fails without anything being written.
    if (*length < sizeof(TimeValue)) return -1;
    std::memcpy(buffer, &value, sizeof(TimeValue));
    *length = reported;
    return 0;
}

}  // namespace tavro::host::sysctl
