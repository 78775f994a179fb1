/*
 * Supplies the process's absolute time: the real-time clock shifted by kUnixEpochToAbsolute, or,
 * while a ManualClock object exists, a value held in two process-wide atomics that tests set and
 * advance. Each change to the manual clock, and its installation and removal, calls
 * RunLoop::wake_all. Only one ManualClock may be installed at a time.
 */
#include "host/clock.h"

#include <time.h>

#include <atomic>

#include "common/fatal.h"
#include "host/run_loop.h"

namespace tavro::host::clock {
namespace {
std::atomic<bool> g_manual{false};
std::atomic<double> g_manual_now{0.0};
}  // namespace

double real_absolute_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The epoch offset is taken from the whole seconds before the nanoseconds are added as a
    // fraction, all in double.
    return static_cast<double>(ts.tv_sec) - kUnixEpochToAbsolute + static_cast<double>(ts.tv_nsec) / 1e9;
}

double absolute_now() {
    if (g_manual.load(std::memory_order_acquire)) return g_manual_now.load(std::memory_order_acquire);
    return real_absolute_now();
}

bool is_manual() { return g_manual.load(std::memory_order_acquire); }

ManualClock::ManualClock(double start) {
    // The time is stored before the flag is raised, so a reader that sees the flag through an
    // acquire load also sees the start time.
    g_manual_now.store(start, std::memory_order_release);
    bool was = g_manual.exchange(true, std::memory_order_acq_rel);
    // A second ManualClock fails this check; the flag stays raised by the first one.
    TAVRO_CHECK(!was, "a manual clock is already installed");
    RunLoop::wake_all();
}

ManualClock::~ManualClock() {
    g_manual.store(false, std::memory_order_release);
    RunLoop::wake_all();
}

double ManualClock::now() const { return g_manual_now.load(std::memory_order_acquire); }

void ManualClock::set(double absolute_time) {
    g_manual_now.store(absolute_time, std::memory_order_release);
    RunLoop::wake_all();
}

void ManualClock::advance(double seconds) {
    double now = g_manual_now.load(std::memory_order_acquire);
    // On failure compare_exchange_weak reloads now, so concurrent advances all add up instead of
    // one overwriting another; the empty body is the retry.
    while (!g_manual_now.compare_exchange_weak(now, now + seconds, std::memory_order_acq_rel)) {
    }
    RunLoop::wake_all();
}

}  // namespace tavro::host::clock
