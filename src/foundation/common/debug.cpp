#include "common/debug.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/compile.h>

namespace tavro {

std::string debug_str(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

char* debug_f64_to(char* out, double value) {
    auto put = [&](std::string_view text) { return std::copy(text.begin(), text.end(), out); };
    if (std::isnan(value)) return put("NaN");
    if (std::isinf(value)) return put(value < 0 ? "-inf" : "inf");
    // Whole numbers (most coordinates and sizes) print as the integer they hold: the same text as
    // the shortest form below, without its search. Negative zero keeps its sign there.
    constexpr double kWholeLimit = 1e15;  // far below where the shortest form turns exponential
    if (value > -kWholeLimit && value < kWholeLimit) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
            out = fmt::format_to(out, FMT_COMPILE("{}"), whole);
            *out++ = '.';
            *out++ = '0';
            return out;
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
