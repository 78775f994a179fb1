#include "common/absolute_time.h"

#include <time.h>

#include <atomic>
#include <cmath>

namespace tavro::clock {
namespace {
std::atomic<Source> g_source{nullptr};
}  // namespace

double real_absolute_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) - kUnixEpochToAbsolute +
           static_cast<double>(ts.tv_nsec) / 1e9;
}

double absolute_now() {
    Source source = g_source.load(std::memory_order_acquire);
    return source ? source() : real_absolute_now();
}

std::int64_t unix_micros_now() {
    return static_cast<std::int64_t>(std::llround((absolute_now() + kUnixEpochToAbsolute) * 1e6));
}

void set_source(Source source) { g_source.store(source, std::memory_order_release); }

}  // namespace tavro::clock
