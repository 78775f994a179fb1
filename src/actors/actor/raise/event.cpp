/*
 * Gives raise requests and raise-manager events a debug-like printed form. An absent focus window
 * prints as None and a present one as Some((window, point)). Application handles print as a
 * brace-enclosed map of pid to handle.
 */
#include "actor/raise/event.h"

#include <string>

#include "common/overloaded.h"

auto fmt::formatter<tavro::actor::raise::RaiseRequest>::format(
    const tavro::actor::raise::RaiseRequest& r, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    // A present cursor point is printed through dbg, so it also shows as Some or None.
    std::string focus = "None";
    if (r.focus_window) {
        focus = fmt::format("Some(({}, {}))", r.focus_window->first,
                            tavro::dbg(r.focus_window->second));
    }
    std::string handles = "{";
    // std::map iterates in ascending pid order, so handles inserted as 500 then 412 print as 412
    // first.
    for (const auto& [pid, handle] : r.app_handles) {
        // Anything past the opening brace means an entry is already written. For example, after
        // "{412: ThreadHandle" the next entry is prefixed with ", ".
        if (handles.size() > 1) handles += ", ";
        fmt::format_to(std::back_inserter(handles), "{}: {}", pid, handle);
    }
    handles += "}";
    return fmt::format_to(ctx.out(),
                          "RaiseRequest {{ raise_windows: {}, focus_window: {}, app_handles: {} }}",
                          tavro::dbg(r.raise_windows), focus, handles);
}

fmt::appender tavro::actor::raise::print_to(fmt::appender out,
                                            const tavro::actor::raise::Event& e) {
    using E = tavro::actor::raise::Event;
    return std::visit(
        tavro::Overloaded{
            [&](const E::RaiseRequest& v) {
                return fmt::format_to(out, "RaiseRequest({})", v.request);
            },
            [&](const E::RaiseCompleted& v) {
                return fmt::format_to(out, "RaiseCompleted {{ window_id: {}, sequence_id: {} }}",
                                      v.window_id, v.sequence_id);
            },
            [&](const E::RaiseFailed& v) {
                return fmt::format_to(out, "RaiseFailed {{ windows: {}, sequence_id: {} }}",
                                      tavro::dbg(v.windows), v.sequence_id);
            },
            [&](const E::RaiseTimeout& v) {
                return fmt::format_to(out, "RaiseTimeout {{ sequence_id: {} }}", v.sequence_id);
            },
        },
        e.value);
}
