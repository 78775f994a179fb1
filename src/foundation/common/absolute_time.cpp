#include "common/absolute_time.h"

#include <time.h>

#include <atomic>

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
    // Rounded to the nearest by adding a half: a time after 1970 is positive.
    return static_cast<std::int64_t>((absolute_now() + kUnixEpochToAbsolute) * 1e6 + 0.5);
}

void set_source(Source source) { g_source.store(source, std::memory_order_release); }

}  // namespace tavro::clock
