/*
 * Gives each window its index within its process: the window server's number when usable, else a
 * synthetic index from a per-application counter with the top bit set.
 */
#include <algorithm>
#include <string_view>

#include "common/debug.h"
#include "common/fatal.h"
#include "log/log.h"
#include "sys/window_server.h"

namespace tavro::sys::window_server {
namespace {
constexpr std::string_view kLogTarget = "tavro::sys::window_server";
}

uint32_t WindowIdxCounter::next() {
    // The counter stops one short of the top bit, so synthetic indices run from 0x8000'0001 to
    // 0xFFFF'FFFF.
    TAVRO_CHECK(count_ < WindowId::kSyntheticBit - 1,
                "synthetic window index counter passed 2^31 - 1");
    ++count_;
    return count_ | WindowId::kSyntheticBit;
}

WindowId assign_window_id(int32_t pid, std::optional<WindowServerId> number,
                          WindowIdxCounter& counter) {
    if (number && number->value != 0) {
        if ((number->value & WindowId::kSyntheticBit) == 0) return WindowId{pid, number->value};
        TAVRO_WARN("Window number {} of pid {} is out of range; using a synthetic index",
                   number->value, pid);
    }
    return WindowId{pid, counter.next()};
}

}  // namespace tavro::sys::window_server
