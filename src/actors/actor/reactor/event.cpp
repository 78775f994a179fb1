/*
 * Prints reactor events in their log form. print_to visits the event's variant and writes each
 * case with a compiled fmt pattern, passing vectors and optionals through debug_form and window
 * lists through WindowListForm, whose formatter writes bracketed (id, info) pairs.
 * WindowFrameChanged takes another path: print_frame_change writes its text into a stack buffer
 * sized by kPrintedFrameChangeSize, and that span is then copied to the output in one piece.
 */
#include "actor/reactor/event.h"

#include <fmt/compile.h>

#include "actor/reactor/printed.h"
#include "common/overloaded.h"

namespace tavro::actor::reactor {
namespace {

// Frame reports are the most frequent events by far: their form is written in one go.
constexpr std::size_t kPrintedFrameChangeSize =
    64 + sys::window_server::kPrintedWindowIdSize + kPrintedRectSize + 2 * kPrintedWrapperSize;
// Writes into a buffer the caller provides and returns the position just past the last character
// written; nothing terminates the text. kPrintedFrameChangeSize allots room for a window id, a
// rect and two wrapper forms, and 64 bytes beside them for the literal pieces below and the
// mouse-state name, so any text added here must still fit that count.
char* print_frame_change(char* out, const Event::WindowFrameChanged& v) {
    out = put_text(out, "WindowFrameChanged(");
    out = sys::window_server::print_window_id(out, v.wid);
    out = put_text(out, ", ");
    out = print_rect(out, v.frame);
    out = put_text(out, ", ");
    out = print_transaction_id(out, v.last_seen);
    out = put_text(out, ", ");
    out = print_requested(out, v.requested);
    // The None branch closes the event's parenthesis in the same literal, giving a tail of ",
    // None)"; the Some branch closes both Some and the event with "))".
    if (!v.mouse_state) return put_text(out, ", None)");
    out = put_text(out, ", Some(");
    // The mouse state prints by its name, so a pressed button gives ", Some(Down))" if its name()
    // is "Down".
    out = put_text(out, v.mouse_state->name());
    return put_text(out, "))");
}

}  // namespace
}  // namespace tavro::actor::reactor

// An empty list prints "[]"; the loop then adds nothing between the brackets.
auto fmt::formatter<tavro::actor::reactor::WindowListForm>::format(
    const tavro::actor::reactor::WindowListForm& list, fmt::format_context& ctx) const
    -> fmt::appender {
    auto out = tavro::copy_text(ctx.out(), "[");
    for (size_t i = 0; i < list.windows.size(); ++i) {
        // The separator goes before every entry but the first, so two windows give "[(a, b), (c,
        // d)]" with no trailing comma.
        if (i) out = tavro::copy_text(out, ", ");
        // Each pair prints as a parenthesised id and info, using those types' own formatters.
        out = fmt::format_to(out, FMT_COMPILE("({}, {})"), list.windows[i].first,
                             list.windows[i].second);
    }
    return tavro::copy_text(out, "]");
}

// Every lambda returns the advanced fmt::appender, which std::visit hands back; std::visit needs
// all alternatives to return the same type, so a new case must return an appender too.
fmt::appender tavro::actor::reactor::print_to(fmt::appender out,
                                              const tavro::actor::reactor::Event& e) {
    using tavro::actor::reactor::debug_form;
    using tavro::actor::reactor::WindowListForm;
    using E = tavro::actor::reactor::Event;
    return std::visit(
        tavro::Overloaded{
            [&](const E::ScreenParametersChanged& v) {
                // Doubled braces are literal braces in fmt patterns; the named-field cases print
                // as `Name { field: value }`.
                return fmt::format_to(
                    out,
                    FMT_COMPILE("ScreenParametersChanged {{ frames: {}, spaces: {}, "
                                "scale_factors: {}, converter: {}, on_screen: {} }}"),
                    debug_form(v.frames), debug_form(v.spaces), debug_form(v.scale_factors),
                    v.converter, v.on_screen);
            },
            [&](const E::SpaceChanged& v) {
                return fmt::format_to(out, FMT_COMPILE("SpaceChanged({}, {}, {})"),
                                      debug_form(v.spaces), v.on_screen, v.expose);
            },
            [&](const E::StartupComplete&) {
                return fmt::format_to(out, FMT_COMPILE("StartupComplete"));
            },
            [&](const E::ApplicationLaunched& v) {
                // The application-thread handle is printed here, although the event recording
                // leaves it out.
                return fmt::format_to(
                    out,
                    FMT_COMPILE("ApplicationLaunched {{ pid: {}, info: {}, handle: {}, "
                                "is_frontmost: {}, main_window: {}, visible_windows: {} }}"),
                    v.pid, v.info, v.handle, v.is_frontmost, debug_form(v.main_window),
                    WindowListForm{v.visible_windows});
            },
            [&](const E::ApplicationTerminated& v) {
                return fmt::format_to(out, FMT_COMPILE("ApplicationTerminated({})"), v.pid);
            },
            [&](const E::ApplicationThreadTerminated& v) {
                return fmt::format_to(out, FMT_COMPILE("ApplicationThreadTerminated({})"), v.pid);
            },
            [&](const E::ApplicationActivated& v) {
                return fmt::format_to(out, FMT_COMPILE("ApplicationActivated({}, {})"), v.pid,
                                      v.quiet);
            },
            [&](const E::ApplicationDeactivated& v) {
                return fmt::format_to(out, FMT_COMPILE("ApplicationDeactivated({})"), v.pid);
            },
            [&](const E::ApplicationGloballyActivated& v) {
                return fmt::format_to(out, FMT_COMPILE("ApplicationGloballyActivated({})"), v.pid);
            },
            [&](const E::ApplicationGloballyDeactivated& v) {
                return fmt::format_to(out, FMT_COMPILE("ApplicationGloballyDeactivated({})"),
                                      v.pid);
            },
            [&](const E::ApplicationMainWindowChanged& v) {
                return fmt::format_to(out, FMT_COMPILE("ApplicationMainWindowChanged({}, {}, {})"),
                                      v.pid, debug_form(v.wid), v.quiet);
            },
            [&](const E::WindowsDiscovered& v) {
                // The member new_ is printed under the field name new.
                return fmt::format_to(
                    out, FMT_COMPILE("WindowsDiscovered {{ pid: {}, new: {}, known_visible: {} }}"),
                    v.pid, WindowListForm{v.new_}, debug_form(v.known_visible));
            },
            [&](const E::WindowCreated& v) {
                return fmt::format_to(out, FMT_COMPILE("WindowCreated({}, {}, {}, {})"), v.wid,
                                      v.info, v.mouse_state, debug_form(v.server_info));
            },
            [&](const E::WindowsOnScreenUpdated& v) {
                // The pid is optional, so it goes through debug_form to show its absent case.
                return fmt::format_to(
                    out, FMT_COMPILE("WindowsOnScreenUpdated {{ pid: {}, on_screen: {} }}"),
                    debug_form(v.pid), v.on_screen);
            },
            [&](const E::WindowBecameVisible& v) {
                return fmt::format_to(out, FMT_COMPILE("WindowBecameVisible({})"), v.wid);
            },
            [&](const E::WindowDestroyed& v) {
                return fmt::format_to(out, FMT_COMPILE("WindowDestroyed({})"), v.wid);
            },
            [&](const E::WindowFrameChanged& v) {
                namespace r = tavro::actor::reactor;
                // The array is left uninitialised; only the part print_frame_change fills is read,
                // because the view ends at the pointer it returns.
                char text[r::kPrintedFrameChangeSize];
                return tavro::copy_text(out,
                                        std::string_view(text, r::print_frame_change(text, v)));
            },
            [&](const E::MouseUp&) { return fmt::format_to(out, FMT_COMPILE("MouseUp")); },
            [&](const E::MouseMovedOverWindow& v) {
                return fmt::format_to(out, FMT_COMPILE("MouseMovedOverWindow({}, {})"), v.wsid,
                                      debug_form(v.focused_pid));
            },
            [&](const E::RaiseCompleted& v) {
                return fmt::format_to(
                    out, FMT_COMPILE("RaiseCompleted {{ window_id: {}, sequence_id: {} }}"),
                    v.window_id, v.sequence_id);
            },
            [&](const E::RaiseRequestFailed& v) {
                return fmt::format_to(
                    out,
                    FMT_COMPILE("RaiseRequestFailed {{ windows: {}, sequence_id: {}, quiet: {} }}"),
                    debug_form(v.windows), v.sequence_id, v.quiet);
            },
            [&](const E::RaiseTimeout& v) {
                return fmt::format_to(out, FMT_COMPILE("RaiseTimeout {{ sequence_id: {} }}"),
                                      v.sequence_id);
            },
            [&](const E::LeftMouseDown& v) {
                return fmt::format_to(out, FMT_COMPILE("LeftMouseDown({})"), v.point);
            },
            [&](const E::LeftMouseDragged& v) {
                return fmt::format_to(out, FMT_COMPILE("LeftMouseDragged({})"), v.point);
            },
            [&](const E::ScrollWheel& v) {
                return fmt::format_to(
                    out, FMT_COMPILE("ScrollWheel {{ delta_x: {}, delta_y: {}, alt_held: {} }}"),
                    debug_form(v.delta_x), debug_form(v.delta_y), v.alt_held);
            },
            [&](const E::Command& v) {
                return fmt::format_to(out, FMT_COMPILE("Command({})"), v.command);
            },
            [&](const E::ConfigChanged&) {
                // The configuration itself is not printed; the case shows only "(..)".
                return fmt::format_to(out, FMT_COMPILE("ConfigChanged(..)"));
            },
            [&](const E::SaveAndExit& v) {
                return fmt::format_to(out, FMT_COMPILE("SaveAndExit({})"), v.state);
            },
            [&](const E::SpaceStateChanged& v) {
                // The space state prints with its own formatter.
                return fmt::format_to(out, FMT_COMPILE("SpaceStateChanged({})"), v.state);
            },
            [&](const E::Inspect&) { return fmt::format_to(out, FMT_COMPILE("Inspect")); },
        },
        e.value);
}
