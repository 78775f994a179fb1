#pragma once

// The time an accessibility call took, as its TRACE line shows it: microseconds with three
// decimals and the unit ("12.345µs"). Every call of an application thread writes one, so the form
// is written in one go: whole nanoseconds make the three decimals exact, with no floating point.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "common/printed_form.h"

namespace tavro::actor::app {

struct Elapsed {
    std::chrono::nanoseconds value;
};

// The most characters the form takes: a sign, 17 digits of microseconds, '.', 3 digits, "µs".
inline constexpr std::size_t kPrintedElapsedSize = 1 + 17 + 1 + 3 + 3;

// Writes the form into `out`, which has room for kPrintedElapsedSize characters; returns the end.
inline char* print_elapsed(char* out, Elapsed elapsed) {
    const std::int64_t ns = elapsed.value.count();
    // In unsigned arithmetic, so that the most negative count has a magnitude too.
    std::uint64_t magnitude = static_cast<std::uint64_t>(ns);
    if (ns < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    out = fmt::format_to(out, FMT_COMPILE("{}"), magnitude / 1000);
    const auto fraction = static_cast<unsigned>(magnitude % 1000);
    out[0] = '.';
    out[1] = static_cast<char>('0' + fraction / 100);
    out[2] = static_cast<char>('0' + fraction / 10 % 10);
    out[3] = static_cast<char>('0' + fraction % 10);
    constexpr char kUnit[] = "µs";
    std::memcpy(out + 4, kUnit, sizeof kUnit - 1);
    return out + 4 + (sizeof kUnit - 1);
}

}  // namespace tavro::actor::app

template <>
struct fmt::formatter<tavro::actor::app::Elapsed>
    : tavro::PrintedFormatter<tavro::actor::app::Elapsed, tavro::actor::app::kPrintedElapsedSize,
                              tavro::actor::app::print_elapsed> {};
