#pragma once

// Pieces of the actors' printed events, for formats compiled ahead (FMT_COMPILE). Every event the
// reactor's thread handles is printed into a log line or a span, some of them three times over
// (the window-server actor, the space manager and the reactor), so no piece reads a format string
// at run time or builds a text of its own on the way.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "common/debug.h"
#include "log/log.h"
#include "sys/app.h"
#include "sys/window_server.h"

namespace tavro::actor::reactor {

// The debug form that dbg() gives (Some(..) or None, [a, b], quoted texts, numbers with a
// fractional part), with the values inside written through formats compiled ahead.
template <class T>
DebugOf<T, tavro::detail::Leaves::Compiled> debug_form(const T& value) {
    return DebugOf<T, tavro::detail::Leaves::Compiled>{value};
}

// The list of windows with their descriptions: [(WindowId { .. }, WindowInfo { .. }), ..].
struct WindowListForm {
    const std::vector<std::pair<sys::window_server::WindowId, sys::app::WindowInfo>>& windows;
};

}  // namespace tavro::actor::reactor

template <>
struct fmt::formatter<tavro::actor::reactor::WindowListForm> : fmt::formatter<std::string_view> {
    auto format(const tavro::actor::reactor::WindowListForm& list, fmt::format_context& ctx) const
        -> fmt::appender;
};
