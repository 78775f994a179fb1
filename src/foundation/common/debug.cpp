#include "common/debug.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/compile.h>

#include "common/escape.h"

namespace tavro {

std::string debug_str(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    append_escaped(out, text, Quoted::Yes);
    out += '"';
    return out;
}

char* detail::debug_f64_to_slow(char* out, double value) {
    auto put = [&](std::string_view text) { return std::copy(text.begin(), text.end(), out); };
    if (std::isnan(value)) return put("NaN");
    if (std::isinf(value)) return put(value < 0 ? "-inf" : "inf");
    // Whole numbers (most coordinates and sizes) print as the integer they hold: the same text as
    // the shortest form below, without its search. Negative zero keeps its sign there.
    constexpr double kWholeLimit = 1e15;  // far below where the shortest form turns exponential
    if (value > -kWholeLimit && value < kWholeLimit) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
            out = print_decimal(out, whole);
            *out++ = '.';
            *out++ = '0';
            return out;
        }
    }
    // Numbers of up to three decimals (frames split in thirds, fifths, eighths ...) below 2^32: the
    // decimal of fewest places that reads back as the number is the shortest form, found without
    // its search. Below that bound neighbouring numbers lie far closer than a thousandth, so at
    // most one decimal of so few places reads back as the number, and it is the rounded multiple.
    constexpr double kFewDecimalsLimit = 4'294'967'296.0;
    if (value > -kFewDecimalsLimit && value < kFewDecimalsLimit) {
        const double magnitude = std::fabs(value);
        constexpr double kScales[] = {10.0, 100.0, 1000.0};
        constexpr std::uint64_t kWholeScales[] = {10, 100, 1000};
        for (std::size_t places = 1; places <= 3; ++places) {
            const double scale = kScales[places - 1];
            const auto scaled = static_cast<std::uint64_t>(magnitude * scale + 0.5);
            if (static_cast<double>(scaled) / scale != magnitude) continue;
            if (std::signbit(value)) *out++ = '-';
            out = print_decimal(out, scaled / kWholeScales[places - 1]);
            *out++ = '.';
            auto fraction = scaled % kWholeScales[places - 1];
            for (std::size_t i = places; i > 0; --i) {
                out[i - 1] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            return out + places;
        }
    }
    // The shortest form takes at most 24 characters ("-1.2345678901234567e-308").
    char* end = fmt::format_to(out, FMT_COMPILE("{}"), value);
    if (std::find_if(out, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}

std::string debug_f64(double value) {
    char text[kDebugF64Size];
    return std::string(text, debug_f64_to(text, value));
}

}  // namespace tavro
