/*
 * Defines the mouse actor's request variant and its log printer: cursor warps, re-hiding the
 * cursor, screen geometry updates and a replaced configuration. print_to visits the variant and
 * writes each case's name, with its payload where one is printed.
 */
#pragma once

// The mouse actor's queue.

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/message.h"
#include "common/overloaded.h"
#include "sys/geometry.h"
#include "sys/screen.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::mouse {

struct RequestCases {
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
        // The configuration is held through a shared pointer to const, so the receiver reads it
        // but cannot change it.
        std::shared_ptr<const config::Config> config;
    };

    using Variant = std::variant<Warp, EnforceHidden, ScreenParametersChanged, ConfigUpdated>;
};

struct Request : Message<RequestCases> {
    using Message::Message;
};

inline fmt::appender print_to(fmt::appender out, const Request& r) {
    using R = tavro::actor::mouse::Request;
    return std::visit(
        Overloaded{
            [&](const R::Warp& v) { return fmt::format_to(out, "Warp({})", v.point); },
            [&](const R::EnforceHidden&) { return fmt::format_to(out, "EnforceHidden"); },
            [&](const R::ScreenParametersChanged& v) {
                // The screen frames print through dbg, and the converter uses its own formatter.
                return fmt::format_to(out, "ScreenParametersChanged({}, {})", dbg(v.frames),
                                      v.converter);
            },
            [&](const R::ConfigUpdated&) { return fmt::format_to(out, "ConfigUpdated(..)"); },
        },
        r.value);
}

}  // namespace tavro::actor::mouse
