/*
 * Turns a LayoutEvent into readable text appended to a fmt output iterator. print_to hands the
 * event's variant to Describe through std::visit, and Describe has one overload per event case
 * that writes the case name and its fields. Every helper and overload takes an appender and
 * returns it advanced, and each write is passed the appender returned by the one before. Literal
 * pieces go through copy_text and values through compiled formats.
 */
#include "layout/layout_event.h"

#include <string_view>

#include <fmt/compile.h>

#include "common/debug.h"
#include "common/printed_form.h"

// Every layout event goes into a DEBUG line of the reactor's thread as it is handled: the forms
// are written straight into the line, through formats compiled ahead.
namespace tavro::actor::layout {
namespace {

// (a, b), each in its display form.
template <class A, class B>
fmt::appender put_pair(fmt::appender out, const std::pair<A, B>& p) {
    return fmt::format_to(out, FMT_COMPILE("({}, {})"), p.first, p.second);
}

// Writes a bracketed, comma-separated list: two pairs print as [(a, b), (c, d)], and an empty
// vector as [].
template <class A, class B>
fmt::appender put_pairs(fmt::appender out, const std::vector<std::pair<A, B>>& pairs) {
    out = copy_text(out, "[");
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out = copy_text(out, ", ");
        out = put_pair(out, pairs[i]);
    }
    return copy_text(out, "]");
}

// The debug forms of the spaces: [SpaceId(1), ..] and Some(SpaceId(1)) or None.
fmt::appender put_spaces(fmt::appender out, const std::vector<SpaceId>& spaces) {
    out = copy_text(out, "[");
    for (size_t i = 0; i < spaces.size(); ++i) {
        if (i) out = copy_text(out, ", ");
        out = fmt::format_to(out, FMT_COMPILE("{}"), spaces[i]);
    }
    return copy_text(out, "]");
}
// An absent space prints as None; a present one prints as its usual form inside Some(…).
fmt::appender put_space(fmt::appender out, const std::optional<SpaceId>& space) {
    if (!space) return copy_text(out, "None");
    return fmt::format_to(out, FMT_COMPILE("Some({})"), *space);
}

// out is where an overload starts writing. std::visit needs an overload for every case of the
// variant, so a new event case will not compile until it gets one here.
struct Describe {
    using E = LayoutEvent;
    fmt::appender out;

    fmt::appender operator()(const E::AppsRunningUpdated& e) const {
        auto to = copy_text(out, "AppsRunningUpdated({");
        bool first = true;
        // The pids come from a std::set, so they print in ascending order without repeats, as in
        // AppsRunningUpdated({3, 7, 12}).
        for (int32_t pid : e.pids) {
            if (!first) to = copy_text(to, ", ");
            first = false;
            to = fmt::format_to(to, FMT_COMPILE("{}"), pid);
        }
        return copy_text(to, "})");
    }
    fmt::appender operator()(const E::AppClosed& e) const {
        return fmt::format_to(out, FMT_COMPILE("AppClosed({})"), e.pid);
    }
    fmt::appender operator()(const E::WindowsOnScreenUpdated& e) const {
        auto to =
            fmt::format_to(out, FMT_COMPILE("WindowsOnScreenUpdated({}, {}, "), e.space, e.pid);
        return copy_text(put_pairs(to, e.windows), ")");
    }
    fmt::appender operator()(const E::WindowAdded& e) const {
        return fmt::format_to(out, FMT_COMPILE("WindowAdded({}, {}, {})"), e.space, e.wid, e.info);
    }
    fmt::appender operator()(const E::WindowRemoved& e) const {
        return fmt::format_to(out, FMT_COMPILE("WindowRemoved({})"), e.wid);
    }
    fmt::appender operator()(const E::WindowSpaceChanged& e) const {
        // Doubled braces are fmt's escape for a literal brace, so this writes WindowSpaceChanged {
        // wid: ….
        auto to = fmt::format_to(out, FMT_COMPILE("WindowSpaceChanged {{ wid: {}, added: "), e.wid);
        to = copy_text(put_space(to, e.added), ", removed: ");
        return fmt::format_to(put_space(to, e.removed), FMT_COMPILE(", info: {} }}"), e.info);
    }
    fmt::appender operator()(const E::WindowFocused& e) const {
        auto to = put_spaces(copy_text(out, "WindowFocused("), e.spaces);
        return fmt::format_to(to, FMT_COMPILE(", {})"), e.wid);
    }
    fmt::appender operator()(const E::WindowResized& e) const {
        auto to = fmt::format_to(
            out, FMT_COMPILE("WindowResized {{ wid: {}, old_frame: {}, new_frame: {}, screens: "),
            e.wid, e.old_frame, e.new_frame);
        return copy_text(put_pairs(to, e.screens), " }");
    }
    fmt::appender operator()(const E::WindowFrameChanged& e) const {
        return fmt::format_to(out, FMT_COMPILE("WindowFrameChanged {{ wid: {}, frame: {} }}"),
                              e.wid, e.frame);
    }
    fmt::appender operator()(const E::SpaceExposed& e) const {
        return fmt::format_to(out, FMT_COMPILE("SpaceExposed({}, {})"), e.space, e.size);
    }
    fmt::appender operator()(const E::MouseMovedOverWindow& e) const {
        auto to = put_pair(copy_text(out, "MouseMovedOverWindow { over: "), e.over);
        to = copy_text(to, ", current_main: ");
        // An absent current_main closes the text with None; a present pair is wrapped in Some(…).
        if (!e.current_main) return copy_text(to, "None }");
        return copy_text(put_pair(copy_text(to, "Some("), *e.current_main), ") }");
    }
};

}  // namespace
}  // namespace tavro::actor::layout

// Returns the appender advanced past the text, so the caller can keep writing after it.
fmt::appender tavro::actor::layout::print_to(fmt::appender out,
                                             const tavro::actor::layout::LayoutEvent& e) {
    return std::visit(tavro::actor::layout::Describe{out}, e.value);
}
