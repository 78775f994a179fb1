#pragma once

// Holds a value that log output must never show, such as a window title. Everything but the
// printed form sees the real value.

#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace tavro {

template <class T>
struct Redacted {
    T value;

    Redacted() = default;
    template <class U>
    requires std::is_constructible_v<T, U&&> Redacted(U&& v)
        : value(std::forward<U>(v)) {}  // NOLINT: implicit, like the value itself

    const T& operator*() const { return value; }
    const T* operator->() const { return &value; }
    bool operator==(const Redacted&) const = default;
    auto operator<=>(const Redacted&) const = default;
};

template <class T>
struct RedactedTypeName {
    static constexpr const char* name = "T";
};
template <>
struct RedactedTypeName<std::string> {
    static constexpr const char* name = "String";
};

}  // namespace tavro

template <class T>
struct fmt::formatter<tavro::Redacted<T>> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::Redacted<T>&, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "[REDACTED {}]", tavro::RedactedTypeName<T>::name);
    }
};
