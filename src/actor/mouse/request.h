#pragma once

// The mouse actor's queue.

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/overloaded.h"
#include "sys/geometry.h"
#include "sys/screen.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::mouse {

struct Request {
    // Moves the cursor to the point (top-left coordinates).
    struct Warp {
        CGPoint point;
    };
    // Hides the cursor again after an application was activated.
    struct EnforceHidden {};
    struct ScreenParametersChanged {
        std::vector<CGRect> frames;
        sys::screen::CoordinateConverter converter;
    };
    struct ConfigUpdated {
        std::shared_ptr<const config::Config> config;
    };

    using Variant = std::variant<Warp, EnforceHidden, ScreenParametersChanged, ConfigUpdated>;
    Variant value;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, Request>)Request(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT: implicit from each variant

    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
};

}  // namespace tavro::actor::mouse

template <>
struct fmt::formatter<tavro::actor::mouse::Request> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::mouse::Request& r, Ctx& ctx) const {
        using R = tavro::actor::mouse::Request;
        auto out = ctx.out();
        return std::visit(
            tavro::Overloaded{
                [&](const R::Warp& v) { return fmt::format_to(out, "Warp({})", v.point); },
                [&](const R::EnforceHidden&) { return fmt::format_to(out, "EnforceHidden"); },
                [&](const R::ScreenParametersChanged& v) {
                    return fmt::format_to(out, "ScreenParametersChanged({}, {})",
                                          tavro::dbg(v.frames), v.converter);
                },
                [&](const R::ConfigUpdated&) { return fmt::format_to(out, "ConfigUpdated(..)"); },
            },
            r.value);
    }
};
