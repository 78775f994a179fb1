/*
 * Prints each Request case in a fixed text form, with one lambda per variant case; these are the
 * forms the tests check.
 */
#include "actor/app/request.h"

#include <fmt/compile.h>

#include "common/overloaded.h"

fmt::appender tavro::actor::app::print_to(fmt::appender out, const tavro::actor::app::Request& r) {
    using R = tavro::actor::app::Request;
    return std::visit(
        tavro::Overloaded{
            [&](const R::Terminate&) { return fmt::format_to(out, FMT_COMPILE("Terminate")); },
            [&](const R::GetVisibleWindows&) {
                return fmt::format_to(out, FMT_COMPILE("GetVisibleWindows"));
            },
            [&](const R::SetWindowFrame& v) {
                // Fields are printed by position, in declaration order.
                return fmt::format_to(out, FMT_COMPILE("SetWindowFrame({}, {}, {})"), v.wid,
                                      v.frame, v.txid);
            },
            [&](const R::AnimationFrame& v) {
                // The doubled braces print literal braces around the named fields.
                return fmt::format_to(
                    out,
                    FMT_COMPILE("AnimationFrame {{ wid: {}, frame: {}, set_size: {}, txid: {} }}"),
                    v.wid, v.frame, v.set_size, v.txid);
            },
            [&](const R::BeginWindowAnimation& v) {
                return fmt::format_to(out, FMT_COMPILE("BeginWindowAnimation({})"), v.wid);
            },
            [&](const R::EndWindowAnimation& v) {
                return fmt::format_to(out, FMT_COMPILE("EndWindowAnimation({})"), v.wid);
            },
            [&](const R::Raise& v) {
                // The token shows only whether it is cancelled, the window list goes through dbg,
                // and quiet is printed by its name.
                return fmt::format_to(
                    out, FMT_COMPILE("Raise({}, CancellationToken {{ cancelled: {} }}, {}, {})"),
                    tavro::dbg(v.windows), v.token.is_cancelled(), v.sequence_id, v.quiet);
            },
            [&](const R::WindowDestroyed& v) {
                return fmt::format_to(out, FMT_COMPILE("WindowDestroyed({})"), v.wid);
            },
        },
        r.value);
}
