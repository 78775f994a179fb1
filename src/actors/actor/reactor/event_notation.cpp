// The object-notation form of the reactor's events, as the event recording writes them.

#include "actor/reactor/event.h"
#include "common/fatal.h"
#include "common/overloaded.h"
#include "config/config.h"
#include "notation/notation.h"

namespace tavro::actor::reactor {

using notation::Writer;
using notation::WriteResult;

// Written as a one-element tuple, so a transaction id of 4294967295 becomes "(4294967295)". The
// result is the writer's status after the tuple is closed.
WriteResult TransactionId::serialize(Writer& writer) const {
    writer.begin_tuple();
    writer.write_u64(value);
    writer.end_tuple();
    return writer.status();
}

// Same one-element tuple form as TransactionId, holding a bool: "(true)" or "(false)".
WriteResult Requested::serialize(Writer& writer) const {
    writer.begin_tuple();
    writer.write_bool(value);
    writer.end_tuple();
    return writer.status();
}

// Same tuple form again; SpaceChanged shows it as its last value, "(true)".
WriteResult ExposeActive::serialize(Writer& writer) const {
    writer.begin_tuple();
    writer.write_bool(value);
    writer.end_tuple();
    return writer.status();
}

namespace {

// Each screen's space is written as an optional inside the list, so a managed space 5 and an
// unmanaged screen give "[Some((5)),None]".
void write_spaces(Writer& w, const std::vector<std::optional<SpaceId>>& spaces) {
    notation::write_list(w, spaces, [&](const std::optional<SpaceId>& space) {
        notation::write_optional(w, space, [&](SpaceId id) { (void)id.serialize(w); });
    });
}

// The ids are written in list order with no sorting or merging of duplicates.
void write_window_ids(Writer& w, const std::vector<WindowId>& windows) {
    notation::write_list(w, windows, [&](const WindowId& wid) { (void)wid.serialize(w); });
}

// [((pid:P,idx:I),(is_standard:..)),..]
void write_windows(Writer& w, const std::vector<std::pair<WindowId, WindowInfo>>& windows) {
    // Each pair becomes an unnamed two-element tuple of id then info. The results of the inner
    // serialize calls are dropped here; any failure is left to show in the writer's status, which
    // Event::serialize returns.
    notation::write_list(w, windows, [&](const std::pair<WindowId, WindowInfo>& window) {
        w.begin_tuple();
        (void)window.first.serialize(w);
        (void)window.second.serialize(w);
        w.end_tuple();
    });
}

// The pid is widened to a signed 64-bit value, so negative pids keep their sign, as in "pid:-3".
void write_pid(Writer& w, int32_t pid) { w.write_i64(pid); }

// None when the pid is absent, else Some with the bare number, e.g. "Some(412)".
void write_optional_pid(Writer& w, const std::optional<int32_t>& pid) {
    notation::write_optional(w, pid, [&](int32_t p) { write_pid(w, p); });
}

// Writes the quiet flag as an identifier, "Yes" or "No".
void write_quiet(Writer& w, app::Quiet quiet) { (void)app::serialize(quiet, w); }

// Variant(value) for the events with one unnamed value.
template <class WriteValue>
void write_one(Writer& w, std::string_view name, WriteValue&& write_value) {
    // The value is written positionally between the variant's parentheses, e.g.
    // "ApplicationTerminated(412)".
    w.begin_variant(name);
    write_value();
    w.end_variant();
}

// Each case writes exactly one value. Cases whose struct names its data write field names, the
// others write their values positionally, and empty cases write a bare identifier. Values follow
// the declared member order.
void write_event(Writer& w, const Event& event) {
    using E = Event;
    std::visit(Overloaded{
                   [&](const E::ScreenParametersChanged& v) {
                       // Named fields, each list in its producer's order; the three per-screen
                       // lists are written one after another rather than interleaved.
                       w.begin_variant("ScreenParametersChanged");
                       w.field("frames");
                       notation::write_list(w, v.frames, [&](const CGRect& frame) {
                           (void)sys::geometry::CGRectDef::serialize(frame, w);
                       });
                       w.field("spaces");
                       write_spaces(w, v.spaces);
                       w.field("scale_factors");
                       notation::write_list(w, v.scale_factors, [&](double s) { w.write_f64(s); });
                       w.field("converter");
                       (void)v.converter.serialize(w);
                       w.field("on_screen");
                       (void)v.on_screen.serialize(w);
                       w.end_variant();
                   },
                   [&](const E::SpaceChanged& v) {
                       // Written positionally: the spaces, the on-screen lists, then the expose
                       // flag, e.g. "SpaceChanged([Some((5))],(visible:[],info:[]),(true))".
                       w.begin_variant("SpaceChanged");
                       write_spaces(w, v.spaces);
                       (void)v.on_screen.serialize(w);
                       (void)v.expose.serialize(w);
                       w.end_variant();
                   },
                   [&](const E::StartupComplete&) { w.write_identifier("StartupComplete"); },
                   [&](const E::ApplicationLaunched& v) {
                       // The thread handle means nothing outside this process; it is left out.
                       w.begin_variant("ApplicationLaunched");
                       // The thread handle is skipped, so this case writes five fields although
                       // the struct has six members.
                       w.field("pid");
                       write_pid(w, v.pid);
                       w.field("info");
                       (void)v.info.serialize(w);
                       w.field("is_frontmost");
                       w.write_bool(v.is_frontmost);
                       w.field("main_window");
                       // An absent main window is written as None, a present one as Some(id).
                       notation::write_optional(
                           w, v.main_window, [&](const WindowId& wid) { (void)wid.serialize(w); });
                       w.field("visible_windows");
                       write_windows(w, v.visible_windows);
                       w.end_variant();
                   },
                   [&](const E::ApplicationTerminated& v) {
                       write_one(w, "ApplicationTerminated", [&] { write_pid(w, v.pid); });
                   },
                   [&](const E::ApplicationThreadTerminated& v) {
                       write_one(w, "ApplicationThreadTerminated", [&] { write_pid(w, v.pid); });
                   },
                   [&](const E::ApplicationActivated& v) {
                       // Two positional values, so this case opens its own variant instead of
                       // using write_one.
                       w.begin_variant("ApplicationActivated");
                       write_pid(w, v.pid);
                       write_quiet(w, v.quiet);
                       w.end_variant();
                   },
                   [&](const E::ApplicationDeactivated& v) {
                       write_one(w, "ApplicationDeactivated", [&] { write_pid(w, v.pid); });
                   },
                   [&](const E::ApplicationGloballyActivated& v) {
                       write_one(w, "ApplicationGloballyActivated", [&] { write_pid(w, v.pid); });
                   },
                   [&](const E::ApplicationGloballyDeactivated& v) {
                       write_one(w, "ApplicationGloballyDeactivated", [&] { write_pid(w, v.pid); });
                   },
                   [&](const E::ApplicationMainWindowChanged& v) {
                       // Pid, optional window and quiet flag are written positionally, e.g.
                       // "(412,None,No)".
                       w.begin_variant("ApplicationMainWindowChanged");
                       write_pid(w, v.pid);
                       notation::write_optional(
                           w, v.wid, [&](const WindowId& wid) { (void)wid.serialize(w); });
                       write_quiet(w, v.quiet);
                       w.end_variant();
                   },
                   [&](const E::WindowsDiscovered& v) {
                       w.begin_variant("WindowsDiscovered");
                       w.field("pid");
                       write_pid(w, v.pid);
                       // The member is new_, but its written field name is new.
                       w.field("new");
                       write_windows(w, v.new_);
                       w.field("known_visible");
                       write_window_ids(w, v.known_visible);
                       w.end_variant();
                   },
                   [&](const E::WindowCreated& v) {
                       // Four positional values; the mouse state writes its own identifier, such
                       // as Down.
                       w.begin_variant("WindowCreated");
                       (void)v.wid.serialize(w);
                       (void)v.info.serialize(w);
                       (void)v.mouse_state.serialize(w);
                       // Written as None when the window has no window-server record.
                       notation::write_optional(
                           w, v.server_info,
                           [&](const WindowServerInfo& info) { (void)info.serialize(w); });
                       w.end_variant();
                   },
                   [&](const E::WindowsOnScreenUpdated& v) {
                       w.begin_variant("WindowsOnScreenUpdated");
                       w.field("pid");
                       write_optional_pid(w, v.pid);
                       w.field("on_screen");
                       (void)v.on_screen.serialize(w);
                       w.end_variant();
                   },
                   [&](const E::WindowBecameVisible& v) {
                       write_one(w, "WindowBecameVisible", [&] { (void)v.wid.serialize(w); });
                   },
                   [&](const E::WindowDestroyed& v) {
                       write_one(w, "WindowDestroyed", [&] { (void)v.wid.serialize(w); });
                   },
                   [&](const E::WindowFrameChanged& v) {
                       // last_seen and requested each keep their one-element tuple, giving a tail
                       // such as ",(0),(false),Some(Down))".
                       w.begin_variant("WindowFrameChanged");
                       (void)v.wid.serialize(w);
                       (void)sys::geometry::CGRectDef::serialize(v.frame, w);
                       (void)v.last_seen.serialize(w);
                       (void)v.requested.serialize(w);
                       // Absent on answers to requests, written then as None.
                       notation::write_optional(
                           w, v.mouse_state, [&](MouseState state) { (void)state.serialize(w); });
                       w.end_variant();
                   },
                   [&](const E::MouseUp&) { w.write_identifier("MouseUp"); },
                   [&](const E::MouseMovedOverWindow& v) {
                       w.begin_variant("MouseMovedOverWindow");
                       (void)v.wsid.serialize(w);
                       // The focused pid is optional and written as Some(pid) or None.
                       write_optional_pid(w, v.focused_pid);
                       w.end_variant();
                   },
                   [&](const E::RaiseCompleted& v) {
                       w.begin_variant("RaiseCompleted");
                       w.field("window_id");
                       (void)v.window_id.serialize(w);
                       w.field("sequence_id");
                       // The full unsigned 64-bit range is written, up to 18446744073709551615.
                       w.write_u64(v.sequence_id);
                       w.end_variant();
                   },
                   [&](const E::RaiseRequestFailed& v) {
                       w.begin_variant("RaiseRequestFailed");
                       w.field("windows");
                       write_window_ids(w, v.windows);
                       w.field("sequence_id");
                       w.write_u64(v.sequence_id);
                       w.field("quiet");
                       write_quiet(w, v.quiet);
                       w.end_variant();
                   },
                   [&](const E::RaiseTimeout& v) {
                       w.begin_variant("RaiseTimeout");
                       w.field("sequence_id");
                       w.write_u64(v.sequence_id);
                       w.end_variant();
                   },
                   [&](const E::LeftMouseDown& v) {
                       // The point is written as a named pair, e.g. "(x:10.0,y:-2.5)".
                       write_one(w, "LeftMouseDown",
                                 [&] { (void)sys::geometry::CGPointDef::serialize(v.point, w); });
                   },
                   [&](const E::LeftMouseDragged& v) {
                       write_one(w, "LeftMouseDragged",
                                 [&] { (void)sys::geometry::CGPointDef::serialize(v.point, w); });
                   },
                   [&](const E::ScrollWheel& v) {
                       w.begin_variant("ScrollWheel");
                       w.field("delta_x");
                       w.write_f64(v.delta_x);
                       w.field("delta_y");
                       w.write_f64(v.delta_y);
                       w.field("alt_held");
                       w.write_bool(v.alt_held);
                       w.end_variant();
                   },
                   [&](const E::Command& v) {
                       // The command's own text is inserted raw, unquoted, so this yields
                       // "Command(debug)" or "Command(move_focus(left))" with no wrapper naming
                       // the command's kind.
                       write_one(w, "Command", [&] { w.write_raw(v.command.serialize()); });
                   },
                   [&](const E::ConfigChanged& v) {
                       // A null configuration is a fatal check failure, raised before anything of
                       // this event is written.
                       TAVRO_CHECK(v.config != nullptr, "ConfigChanged without a configuration");
                       // The configuration is nested whole, as the same text its own serialize
                       // would write alone.
                       write_one(w, "ConfigChanged", [&] { (void)v.config->serialize(w); });
                   },
                   [&](const E::SaveAndExit& v) {
                       // The saved space state is written with its own serializer, naming its
                       // enabled, disabled and globally_enabled parts.
                       write_one(w, "SaveAndExit", [&] { (void)v.state.serialize(w); });
                   },
                   [&](const E::SpaceStateChanged& v) {
                       write_one(w, "SpaceStateChanged", [&] { (void)v.state.serialize(w); });
                   },
                   [&](const E::Inspect&) { w.write_identifier("Inspect"); },
               },
               event.value);
}

}  // namespace

// The inner serialize results are ignored inside write_event, so the writer's status is the only
// report of success or failure.
WriteResult Event::serialize(Writer& writer) const {
    write_event(writer, *this);
    return writer.status();
}

}  // namespace tavro::actor::reactor
