/*
 * Provides a process-wide clock that is real by default and manual while a ManualClock exists.
 * Installing one points tavro::clock's source at manual_now, and every set or advance wakes run
 * loops and threads blocked in sleep_for. Those threads wait on a condition variable until manual
 * time reaches their target or the manual clock is removed. Only one ManualClock may exist at a
 * time.
 */
#include "posix/injectable_clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/fatal.h"
#include "posix/run_loop.h"

namespace tavro::posix::clock {
namespace {
std::atomic<bool> g_manual{false};
std::atomic<double> g_manual_now{0.0};

// Threads sleeping on the manual clock, woken whenever it moves.
std::mutex g_sleep_mutex;
std::condition_variable g_sleep_cv;
std::vector<double> g_sleepers;

void wake_sleepers() {
    { std::lock_guard lock(g_sleep_mutex); }
    g_sleep_cv.notify_all();
}

double manual_now() { return g_manual_now.load(std::memory_order_acquire); }
}  // namespace

void sleep_for(double seconds) {
    // Also returns at once for zero, negative and NaN durations.
    if (!(seconds > 0)) return;
    if (!is_manual()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    std::unique_lock lock(g_sleep_mutex);
    double wake_at = g_manual_now.load(std::memory_order_acquire) + seconds;
    g_sleepers.push_back(wake_at);
    g_sleep_cv.wait(lock, [&] {
        return !is_manual() || g_manual_now.load(std::memory_order_acquire) >= wake_at;
    });
    // Removes one entry with this wake time, leaving any other sleeper's equal entry in place.
    g_sleepers.erase(std::find(g_sleepers.begin(), g_sleepers.end(), wake_at));
}

std::vector<double> sleepers() {
    std::lock_guard lock(g_sleep_mutex);
    auto out = g_sleepers;
    std::sort(out.begin(), out.end());
    return out;
}

double real_absolute_now() { return tavro::clock::real_absolute_now(); }

double absolute_now() {
    if (g_manual.load(std::memory_order_acquire))
        return g_manual_now.load(std::memory_order_acquire);
    return real_absolute_now();
}

bool is_manual() { return g_manual.load(std::memory_order_acquire); }

ManualClock::ManualClock(double start) {
    // Stored before the flag turns on, so a reader that sees manual mode also sees the start time.
    g_manual_now.store(start, std::memory_order_release);
    bool was = g_manual.exchange(true, std::memory_order_acq_rel);
    TAVRO_CHECK(!was, "a manual clock is already installed");
    tavro::clock::set_source(&manual_now);
    RunLoop::wake_all();
}

ManualClock::~ManualClock() {
    tavro::clock::set_source(nullptr);
    g_manual.store(false, std::memory_order_release);
    RunLoop::wake_all();
    // Sleepers now see is_manual() false and return.
    wake_sleepers();
}

double ManualClock::now() const { return g_manual_now.load(std::memory_order_acquire); }

void ManualClock::set(double absolute_time) {
    g_manual_now.store(absolute_time, std::memory_order_release);
    RunLoop::wake_all();
    wake_sleepers();
}

void ManualClock::advance(double seconds) {
    double now = g_manual_now.load(std::memory_order_acquire);
    // A failed exchange reloads now, so concurrent advances are all added.
    while (!g_manual_now.compare_exchange_weak(now, now + seconds, std::memory_order_acq_rel)) {
    }
    RunLoop::wake_all();
    wake_sleepers();
}

}  // namespace tavro::posix::clock
