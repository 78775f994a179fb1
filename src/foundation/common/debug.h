#pragma once

// Printed (debugging) forms for log lines. Records give fmt a formatter that writes
// `Name { field: value, ... }`; the wrapper dbg() gives fields their printed form: texts quoted
// with escapes, floating-point numbers always with a fractional part, optional values as Some(..)
// or None, sequences in square brackets.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "common/printed_form.h"

namespace tavro {

std::string debug_str(std::string_view text);
std::string debug_f64(double value);

// "00" to "99", each number's two digits at twice the number.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace detail {
// 0 to 9999 in decimal, by digit pairs; returns the end. Written where it is called: a layout's
// drawing prints several on each of its lines.
[[gnu::always_inline]] inline char* print_below_ten_thousand(char* out, std::uint32_t n) {
    if (n < 100) {
        if (n < 10) {
            *out = static_cast<char>('0' + n);
            return out + 1;
        }
        std::memcpy(out, kDigitPairs + 2 * n, 2);
        return out + 2;
    }
    const std::uint32_t high = n / 100;
    const std::uint32_t low = n - high * 100;
    if (high < 10) {
        *out++ = static_cast<char>('0' + high);
    } else {
        std::memcpy(out, kDigitPairs + 2 * high, 2);
        out += 2;
    }
    std::memcpy(out, kDigitPairs + 2 * low, 2);
    return out + 2;
}
// Every number that the quick form in debug_f64_to leaves.
char* debug_f64_to_slow(char* out, double value);
}  // namespace detail

// The same written into `out`, which has room for kDebugF64Size characters; returns the end.
inline constexpr std::size_t kDebugF64Size = 32;
inline char* debug_f64_to(char* out, double value) {
    // Coordinates and sizes on a screen, the most numbers by far, are whole, from 0 to 9999: they
    // are written here, where the caller writes them, and only the rest take the call.
    if (value >= 0.0 && value < 10'000.0) {
        const auto whole = static_cast<std::uint32_t>(value);
        if (static_cast<double>(whole) == value && !std::signbit(value)) {
            out = detail::print_below_ten_thousand(out, whole);
            std::memcpy(out, ".0", 2);
            return out + 2;
        }
    }
    return detail::debug_f64_to_slow(out, value);
}
// An integer in decimal, as "{}" writes it, written into `out`, which has room for
// kDecimalSize characters; returns the end. Ids and coordinates fill log lines by the hundred,
// most of them below 10000.
inline constexpr std::size_t kDecimalSize = 20;
inline char* print_decimal(char* out, std::uint64_t value) {
    if (value < 10'000) {
        return detail::print_below_ten_thousand(out, static_cast<std::uint32_t>(value));
    }
    return fmt::format_to(out, FMT_COMPILE("{}"), value);
}
inline char* print_decimal(char* out, std::int64_t value) {
    if (value >= 0 && value < 10'000) {
        return detail::print_below_ten_thousand(out, static_cast<std::uint32_t>(value));
    }
    return fmt::format_to(out, FMT_COMPILE("{}"), value);
}

namespace detail {
// How debug_to writes the values inside a form that have none of their own here: through their
// formatters with "{}" read at run time (any type), or compiled ahead (quicker, for the forms on
// the busiest log lines; not every type's formatter takes a compiled "{}").
enum class Leaves { RunTime, Compiled };
}  // namespace detail

template <class T, detail::Leaves L = detail::Leaves::RunTime>
struct DebugOf {
    const T& value;
};

template <class T>
DebugOf<T> dbg(const T& value) {
    return DebugOf<T>{value};
}

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept DebugSequence = std::ranges::input_range<T> && !std::is_convertible_v<T, std::string_view>;

// Writes the printed form to the output iterator, building no text of its own on the way.
template <Leaves L = Leaves::RunTime, class Out, class T>
Out debug_to(Out out, const T& value) {
    // Into fmt's own buffers the text goes whole, not a character at a time.
    auto put = [&out](std::string_view text) { out = copy_text(out, text); };
    if constexpr (std::is_convertible_v<T, std::string_view>) {
        put(debug_str(std::string_view(value)));
    } else if constexpr (std::is_same_v<T, bool>) {
        put(value ? "true" : "false");
    } else if constexpr (std::is_floating_point_v<T>) {
        char text[kDebugF64Size];
        put(std::string_view(text, debug_f64_to(text, static_cast<double>(value))));
    } else if constexpr (std::is_integral_v<T>) {
        out = fmt::format_to(out, FMT_COMPILE("{}"), value);
    } else if constexpr (IsOptional<T>::value) {
        if (!value) {
            put("None");
        } else {
            put("Some(");
            out = debug_to<L>(out, *value);
            put(")");
        }
    } else if constexpr (DebugSequence<T>) {
        put("[");
        bool first = true;
        for (const auto& element : value) {
            if (!first) put(", ");
            first = false;
            out = debug_to<L>(out, element);
        }
        put("]");
    } else if constexpr (L == Leaves::Compiled) {
        out = fmt::format_to(out, FMT_COMPILE("{}"), value);
    } else {
        out = fmt::format_to(out, "{}", value);
    }
    return out;
}

template <class T>
std::string debug_string(const T& value) {
    std::string out;
    debug_to(std::back_inserter(out), value);
    return out;
}
}  // namespace detail

}  // namespace tavro

template <class T, tavro::detail::Leaves L>
struct fmt::formatter<tavro::DebugOf<T, L>> : fmt::formatter<std::string_view> {
    // Without a width or the like the form is written straight out; with one it is laid out whole.
    bool plain = true;
    template <class ParseContext>
    constexpr auto parse(ParseContext& ctx) {
        plain = ctx.begin() == ctx.end() || *ctx.begin() == '}';
        return fmt::formatter<std::string_view>::parse(ctx);
    }
    template <class Ctx>
    auto format(const tavro::DebugOf<T, L>& d, Ctx& ctx) const {
        if (plain) return tavro::detail::debug_to<L>(ctx.out(), d.value);
        return fmt::formatter<std::string_view>::format(tavro::detail::debug_string(d.value), ctx);
    }
};
