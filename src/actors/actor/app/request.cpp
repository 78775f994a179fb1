#include "actor/app/request.h"

#include "common/overloaded.h"

fmt::appender tavro::actor::app::print_to(fmt::appender out, const tavro::actor::app::Request& r) {
    using R = tavro::actor::app::Request;
    return std::visit(
        tavro::Overloaded{
            [&](const R::Terminate&) { return fmt::format_to(out, "Terminate"); },
            [&](const R::GetVisibleWindows&) { return fmt::format_to(out, "GetVisibleWindows"); },
            [&](const R::SetWindowFrame& v) {
                return fmt::format_to(out, "SetWindowFrame({}, {}, {})", v.wid, v.frame, v.txid);
            },
            [&](const R::AnimationFrame& v) {
                return fmt::format_to(
                    out, "AnimationFrame {{ wid: {}, frame: {}, set_size: {}, txid: {} }}", v.wid,
                    v.frame, v.set_size, v.txid);
            },
            [&](const R::BeginWindowAnimation& v) {
                return fmt::format_to(out, "BeginWindowAnimation({})", v.wid);
            },
            [&](const R::EndWindowAnimation& v) {
                return fmt::format_to(out, "EndWindowAnimation({})", v.wid);
            },
            [&](const R::Raise& v) {
                return fmt::format_to(
                    out, "Raise({}, CancellationToken {{ cancelled: {} }}, {}, {})",
                    tavro::dbg(v.windows), v.token.is_cancelled(), v.sequence_id, v.quiet);
            },
            [&](const R::WindowDestroyed& v) {
                return fmt::format_to(out, "WindowDestroyed({})", v.wid);
            },
        },
        r.value);
}
