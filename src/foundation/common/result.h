#pragma once

// A value or an error, shaped like std::expected so that it can be swapped for it once the
// toolchain offers it in C++20 mode.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavro {

template <class E>
class Unexpected {
public:
    constexpr explicit Unexpected(E error) : error_(std::move(error)) {}
    constexpr const E& error() const& { return error_; }
    constexpr E& error() & { return error_; }
    constexpr E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    constexpr Result() requires std::is_default_constructible_v<T>
        : storage_(std::in_place_index<0>) {}
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) constexpr Result(U&& value)
        : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr Result(const Unexpected<G>& u) : storage_(std::in_place_index<1>, u.error()) {}
    template <class G>
    requires std::is_constructible_v<E, G&&>
    constexpr Result(Unexpected<G>&& u) : storage_(std::in_place_index<1>, std::move(u).error()) {}
    template <class... Args>
    constexpr explicit Result(std::in_place_t, Args&&... args)
        : storage_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    constexpr bool has_value() const { return storage_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }

    constexpr T& value() & { return checked_value(*this); }
    constexpr const T& value() const& { return checked_value(*this); }
    constexpr T&& value() && { return std::move(checked_value(*this)); }
    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    constexpr E& error() & { return checked_error(*this); }
    constexpr const E& error() const& { return checked_error(*this); }
    constexpr E&& error() && { return std::move(checked_error(*this)); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(std::get<0>(storage_))
                           : static_cast<T>(std::forward<U>(fallback));
    }

    // Maps the error, keeping the value: used to add context on the way up.
    template <class F>
    constexpr auto transform_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
        if (has_value()) return std::move(std::get<0>(storage_));
        return unexpected(std::forward<F>(f)(std::move(std::get<1>(storage_))));
    }

private:
    template <class Self>
    static constexpr auto& checked_value(Self& self) {
        assert(self.has_value());
        return std::get<0>(self.storage_);
    }
    template <class Self>
    static constexpr auto& checked_error(Self& self) {
        assert(!self.has_value());
        return std::get<1>(self.storage_);
    }

    std::variant<T, E> storage_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // User-provided, so that `return {};` does not zero the whole object first.
    constexpr Result() noexcept {}
    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr Result(const Unexpected<G>& u) : error_(std::in_place, u.error()) {}
    template <class G>
    requires std::is_constructible_v<E, G&&>
    constexpr Result(Unexpected<G>&& u) : error_(std::in_place, std::move(u).error()) {}

    constexpr bool has_value() const { return !error_.has_value(); }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr void value() const { assert(has_value()); }
    constexpr void operator*() const { assert(has_value()); }

    constexpr E& error() & {
        assert(!has_value());
        return *error_;
    }
    constexpr const E& error() const& {
        assert(!has_value());
        return *error_;
    }
    constexpr E&& error() && {
        assert(!has_value());
        return std::move(*error_);
    }

    template <class F>
    constexpr auto transform_error(F&& f) && -> Result<void, std::invoke_result_t<F, E&&>> {
        if (has_value()) return {};
        return unexpected(std::forward<F>(f)(std::move(*error_)));
    }

private:
    // Empty on success, so a success never builds an error value.
    std::optional<E> error_;
};

}  // namespace tavro

// Propagates a failed Result to the caller, else yields its value (nothing for Result<void, E>):
//     auto config = TAVRO_TRY(load(path));
//     TAVRO_TRY(check(config));
// The enclosing function returns a Result whose error type can be built from this one's.
// A statement expression (GNU C++, also clang) so that one macro serves both uses.
#define TAVRO_TRY(...)                                                        \
    ({                                                                        \
        auto&& tavro_try_result_ = (__VA_ARGS__);                             \
        if (!tavro_try_result_) {                                             \
            return ::tavro::unexpected(std::move(tavro_try_result_).error()); \
        }                                                                     \
        std::move(tavro_try_result_).value();                                 \
    })
