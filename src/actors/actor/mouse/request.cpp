/*
 * Formats each mouse request as one line of text, one visitor branch per case. A warp prints its
 * point, a screen change prints its frames and converter, and a config update prints only a
 * placeholder, never the config's contents.
 */
#include "actor/mouse/request.h"

#include "common/debug.h"
#include "common/overloaded.h"

fmt::appender tavro::actor::mouse::print_to(fmt::appender out,
                                            const tavro::actor::mouse::Request& r) {
    using R = tavro::actor::mouse::Request;
    return std::visit(
        tavro::Overloaded{
            [&](const R::Warp& v) { return fmt::format_to(out, "Warp({})", v.point); },
            [&](const R::EnforceHidden&) { return fmt::format_to(out, "EnforceHidden"); },
            [&](const R::ScreenParametersChanged& v) {
                return fmt::format_to(out, "ScreenParametersChanged({}, {})", tavro::dbg(v.frames),
                                      v.converter);
            },
            [&](const R::ConfigUpdated&) { return fmt::format_to(out, "ConfigUpdated(..)"); },
        },
        r.value);
}
