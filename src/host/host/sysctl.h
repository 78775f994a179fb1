#pragma once

// The kernel's "kern.boottime": the machine's own (posix/boot_time.h), unless the desktop model
// overrides it.

#include <cstddef>

namespace tavro::host::sysctl {

// Fills `buffer` (of *length bytes) with a 16-byte time value {int64 seconds, int32
// microseconds, 4 bytes padding} and sets *length to the size written. Returns 0, or -1 on
// failure.
int boot_timeval(void* buffer, size_t* length);

}  // namespace tavro::host::sysctl
