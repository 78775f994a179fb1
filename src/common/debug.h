#pragma once

// Printed (debugging) forms for log lines. Records give fmt a formatter that writes
// `Name { field: value, ... }`; the wrapper dbg() gives fields their printed form: texts quoted
// with escapes, floating-point numbers always with a fractional part, optional values as Some(..)
// or None, sequences in square brackets.

#include <concepts>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace tavro {

std::string debug_str(std::string_view text);
std::string debug_f64(double value);

template <class T>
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

template <class T>
std::string debug_string(const T& value) {
    if constexpr (std::is_convertible_v<T, std::string_view>) {
        return debug_str(std::string_view(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        return debug_f64(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return fmt::to_string(value);
    } else if constexpr (IsOptional<T>::value) {
        if (!value) return "None";
        return "Some(" + debug_string(*value) + ")";
    } else if constexpr (DebugSequence<T>) {
        std::string out = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            out += debug_string(element);
        }
        out += "]";
        return out;
    } else {
        return fmt::format("{}", value);
    }
}
}  // namespace detail

}  // namespace tavro

template <class T>
struct fmt::formatter<tavro::DebugOf<T>> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::DebugOf<T>& d, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(tavro::detail::debug_string(d.value), ctx);
    }
};
