#include "common/absolute_time.h"

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace tavro::clock {
namespace {
std::atomic<Source> g_source{nullptr};

std::int64_t read_ns(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t micros_of_ns(std::int64_t ns) { return (ns + 500) / 1000; }

#if defined(__x86_64__)
// Reading the system clock costs some 30 ns on a virtual machine, and every log event reads it;
// the processor's time stamp counter costs less than half (in instructions the two look alike: the
// clock's read of the counter waits for the loads and stores before it). Where the counter runs at
// one rate on every core, each thread anchors it to the system clock every millisecond or so and
// counts from there, at a rate measured against the monotonic clock (slewed as the system clock
// is) once the process has run a few milliseconds. Between anchors it drifts well under a µs.
constexpr std::uint64_t kAnchorTicks = std::uint64_t{1} << 21;  // 1 ms at 2.1 GHz, 2 ms at 1 GHz
constexpr std::int64_t kRateSpanNs = 10'000'000;                // the rate's measure
// A clock read takes some hundred ticks. A reading whose two counter reads lie further apart
// than this (about a microsecond) was interrupted; its midpoint may be that far off: not used.
constexpr std::uint64_t kTightTicks = std::uint64_t{1} << 12;

bool counter_is_invariant() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000007) return false;
    __get_cpuid(0x80000007, &a, &b, &c, &d);
    return (d >> 8) & 1u;
}

// The counter read together with a clock: the midpoint of two reads around it, and whether they
// lie close enough together for it to stand for the clock's time.
struct Reading {
    std::uint64_t ticks;
    std::int64_t ns;
    bool tight;
};
Reading read_with(clockid_t id) {
    const std::uint64_t before = __rdtsc();
    const std::int64_t ns = read_ns(id);
    const std::uint64_t after = __rdtsc();
    return {before + (after - before) / 2, ns, after - before < kTightTicks};
}

// Nanoseconds per tick, times 2^32: zero until measured, and for good on a counter of varying rate.
struct Rate {
    std::atomic<std::uint64_t> scaled{0};
    bool usable = counter_is_invariant();
    std::mutex mutex;  // for `start`, taken again after an interrupted reading
    Reading start = read_with(CLOCK_MONOTONIC);

    // Measures the rate once the first reading lies far enough back. Measured from an
    // interrupted reading, it could be off by far more than the span allows.
    void measure() {
        if (!usable || scaled.load(std::memory_order_relaxed) != 0) return;
        std::lock_guard lock(mutex);
        if (!start.tight) start = read_with(CLOCK_MONOTONIC);
        const Reading now = read_with(CLOCK_MONOTONIC);
        const std::int64_t span = now.ns - start.ns;
        if (!start.tight || !now.tight || span < kRateSpanNs || now.ticks <= start.ticks) return;
        const auto value = (static_cast<unsigned __int128>(span) << 32) / (now.ticks - start.ticks);
        if (value != 0 && value < (std::uint64_t{1} << 40))
            scaled.store(static_cast<std::uint64_t>(value), std::memory_order_relaxed);
    }
};
Rate& rate() {
    static Rate r;
    return r;
}

struct Anchor {
    std::uint64_t ticks = 0;
    std::int64_t ns = 0;    // the system clock's time at `ticks`; zero until taken
    std::int64_t last = 0;  // the last time given on this thread
};
thread_local Anchor t_anchor;

// The system clock's time, the thread's new anchor unless interrupted (the next call reads again).
[[gnu::noinline]] std::int64_t anchored_micros() {
    const Reading now = read_with(CLOCK_REALTIME);
    t_anchor.ticks = now.ticks;
    t_anchor.ns = now.tight ? now.ns : 0;
    rate().measure();
    return micros_of_ns(now.ns);
}
#endif

std::int64_t system_micros() {
#if defined(__x86_64__)
    std::int64_t micros;
    const std::uint64_t scaled = rate().scaled.load(std::memory_order_relaxed);
    const std::uint64_t ticks = __rdtsc() - t_anchor.ticks;
    // A counter that went back reads as far ahead, and anchors again.
    if (scaled != 0 && t_anchor.ns != 0 && ticks < kAnchorTicks) [[likely]] {
        micros = micros_of_ns(t_anchor.ns + static_cast<std::int64_t>((ticks * scaled) >> 32));
    } else {
        micros = anchored_micros();
    }
    // A new anchor may come out a microsecond short of the counted time: a thread's times do not
    // go back for that (a larger step is the system clock's own).
    if (micros < t_anchor.last && t_anchor.last - micros <= 1) micros = t_anchor.last;
    t_anchor.last = micros;
    return micros;
#else
    return micros_of_ns(read_ns(CLOCK_REALTIME));
#endif
}
}  // namespace

double real_absolute_now() {
    const std::int64_t ns = read_ns(CLOCK_REALTIME);
    return static_cast<double>(ns / 1'000'000'000) - kUnixEpochToAbsolute +
           static_cast<double>(ns % 1'000'000'000) / 1e9;
}

double absolute_now() {
    Source source = g_source.load(std::memory_order_acquire);
    return source ? source() : real_absolute_now();
}

std::int64_t unix_micros_now() {
    // Rounded to the nearest by adding a half: a time after 1970 is positive.
    if (Source source = g_source.load(std::memory_order_acquire))
        return static_cast<std::int64_t>((source() + kUnixEpochToAbsolute) * 1e6 + 0.5);
    return system_micros();
}

void set_source(Source source) { g_source.store(source, std::memory_order_release); }

}  // namespace tavro::clock
