/*
 * Prints an app request for logs by visiting its variant and writing each case's name and fields.
 * Most cases print their fields by position, while AnimationFrame prints as a record of named
 * fields. The final else branch catches every alternative not tested above it and prints it as
 * WindowDestroyed, so a new request type needs its own branch before that one.
 */
#include "actor/app/request.h"

auto fmt::formatter<tavro::actor::app::Request>::format(const tavro::actor::app::Request& r,
                                                        fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    using R = tavro::actor::app::Request;
    auto out = ctx.out();
    // Every branch returns the iterator that fmt::format_to gives back, which lets std::visit
    // settle on one return type.
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, R::Terminate>) {
                return fmt::format_to(out, "Terminate");
            } else if constexpr (std::is_same_v<T, R::GetVisibleWindows>) {
                return fmt::format_to(out, "GetVisibleWindows");
            } else if constexpr (std::is_same_v<T, R::SetWindowFrame>) {
                return fmt::format_to(out, "SetWindowFrame({}, {}, {})", v.wid, v.frame, v.txid);
            } else if constexpr (std::is_same_v<T, R::AnimationFrame>) {
                return fmt::format_to(
                    out, "AnimationFrame {{ wid: {}, frame: {}, set_size: {}, txid: {} }}", v.wid,
                    v.frame, v.set_size, v.txid);
            } else if constexpr (std::is_same_v<T, R::BeginWindowAnimation>) {
                return fmt::format_to(out, "BeginWindowAnimation({})", v.wid);
            } else if constexpr (std::is_same_v<T, R::EndWindowAnimation>) {
                return fmt::format_to(out, "EndWindowAnimation({})", v.wid);
            } else if constexpr (std::is_same_v<T, R::Raise>) {
                // Only the token's cancelled state is printed; the window list goes through dbg.
                return fmt::format_to(
                    out, "Raise({}, CancellationToken {{ cancelled: {} }}, {}, {})",
                    tavro::dbg(v.windows), v.token.is_cancelled(), v.sequence_id, v.quiet);
            } else {
                return fmt::format_to(out, "WindowDestroyed({})", v.wid);
            }
        },
        r.value);
}
