/*
 * Answers window-server and process-manager queries from the shared Desktop model. Each entry
 * point holds the locked desktop for its whole body, first asks take_fault whether an injected
 * failure should be reported, and usually accepts only Desktop::kMainConnection. Read calls turn
 * model state into platform-shaped Values: window lists, space lists, display identifiers. Calls
 * that act on the desktop record an Effect and then change model state, as focus and activation
 * do. Process serial numbers carry a pid as low = pid + 0x1000 with high 0, encoded by psn_for_pid
 * and key_focus_process and decoded by psn_is_live.
 */
#include "host/window_server.h"

#include <algorithm>

#include "common/thread_name.h"
#include "host/fault.h"

namespace tavro::host::window_server {
namespace {

// Builds one window-list dictionary: fixed keys first, the owner name only when the app has one,
// then list_overrides in order. An override first removes any entry with its key; a null override
// leaves it removed, and a non-null one is appended at the end. w.number is dereferenced, so
// callers pass only numbered windows.
Value window_entry(Desktop& d, const Window& w) {
    const App* a = d.app(w.pid);
    Dictionary entry{
        {"kCGWindowLayer", Value::number(w.layer)},
        {"kCGWindowNumber", Value::number(*w.number)},
        {"kCGWindowOwnerPID", Value::number(w.pid)},
        {"kCGWindowBounds", rect_dictionary(w.frame)},
        {"kCGWindowAlpha", Value::number_f64(1.0)},
        {"kCGWindowIsOnscreen", Value::boolean(d.on_screen(w))},
        {"kCGWindowSharingState", Value::number(1)},
        {"kCGWindowStoreType", Value::number(1)},
        {"kCGWindowMemoryUsage", Value::number(2176)},
    };
    if (a && a->name) entry.emplace_back("kCGWindowOwnerName", Value::string(*a->name));
    for (const auto& [key, value] : w.list_overrides) {
        auto it = std::find_if(entry.begin(), entry.end(), [&](auto& e) { return e.first == key; });
        if (it != entry.end()) entry.erase(it);
        if (value) entry.emplace_back(key, value);
    }
    return Value::dictionary(std::move(entry));
}

// Rejects any high word other than 0 and any low word below 0x1000 before looking up the pid; low
// 0x1234 gives pid 0x234 (564). out is written, possibly with null, whenever the range check
// passes.
bool psn_is_live(Desktop& d, const ProcessSerialNumber& psn, App** out) {
    if (psn.high != 0 || psn.low < 0x1000) return false;
    App* a = d.live_app(static_cast<int32_t>(psn.low - 0x1000));
    if (out) *out = a;
    return a != nullptr;
}

}  // namespace

// Walks windows in z_order sequence, skipping missing, unnumbered and destroyed ones, then applies
// the option bits. A fault yields a null value, not an empty array.
Value window_list(uint32_t options, uint32_t /*relative_to*/) {
    auto d = Desktop::instance().lock();
    if (d->take_fault(Fault::WindowList, nullptr)) return {};
    std::vector<Value> entries;
    for (uint64_t key : d->z_order) {
        const Window* w = d->window(key);
        if (!w || !w->number || w->destroyed) continue;
        if ((options & kOptionOnScreenOnly) && !d->on_screen(*w)) continue;
        if ((options & kOptionExcludeDesktopElements) && w->desktop_element) continue;
        entries.push_back(window_entry(*d, *w));
    }
    return Value::array(std::move(entries));
}

// A non-array argument yields an empty array. Each element must convert losslessly to an integer
// in 0..0xFFFFFFFF, so 3.0 is accepted while 3.5 or -1 is skipped. Unknown numbers are dropped
// silently, and output follows input order.
Value window_descriptions(const Value& numbers) {
    auto d = Desktop::instance().lock();
    if (d->take_fault(Fault::WindowDescriptions, nullptr)) return {};
    std::vector<Value> entries;
    if (auto list = numbers.as_array()) {
        for (const Value& n : *list) {
            auto number = n.as_number() ? n.as_number()->to_i64() : std::nullopt;
            if (!number || *number < 0 || *number > 0xFFFF'FFFFll) continue;
            if (const Window* w = d->window_by_number(static_cast<uint32_t>(*number)))
                entries.push_back(window_entry(*d, *w));
        }
    }
    return Value::array(std::move(entries));
}

int32_t active_displays(uint32_t max, std::vector<uint32_t>* out) {
    auto d = Desktop::instance().lock();
    // Cleared before the fault check, so callers see an empty list even when a fault code is
    // returned.
    out->clear();
    int32_t code = 0;
    if (d->take_fault(Fault::ActiveDisplays, &code)) return code;
    for (const auto& display : d->displays) {
        if (out->size() >= max) break;
        out->push_back(display.cg_id);
    }
    return 0;
}

// An unknown display id yields a zero rectangle.
CGRect display_bounds(uint32_t display) {
    auto d = Desktop::instance().lock();
    for (const auto& entry : d->displays)
        if (entry.cg_id == display) return entry.bounds;
    return {};
}

ConnectionId main_connection() { return Desktop::kMainConnection; }
ConnectionId default_connection_for_thread() { return Desktop::kMainConnection; }

// The fault check comes before argument validation, so an injected code wins over
// kIllegalArgument. The value is stored per (connection, key) pair, overwriting any earlier value,
// and the Effect carries the connection in its options field.
int32_t set_connection_property(ConnectionId connection, ConnectionId owner, std::string_view key,
                                const Value& value) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::ConnectionProperty, &code)) return code;
    if (connection != Desktop::kMainConnection || owner != Desktop::kMainConnection)
        return kIllegalArgument;
    d->connection_properties[{connection, std::string(key)}] = value;
    Effect e;
    e.kind = EffectKind::ConnectionProperty;
    e.name = std::string(key);
    e.value = value;
    e.options = connection;
    d->record(std::move(e));
    return 0;
}

// Registration is never deduplicated, so the same tuple registered twice is kept twice. Each
// record captures the calling thread's current_loop() and a serial that grows with every
// registration.
int32_t register_notify(ConnectionId connection, NotifyProc proc, uint32_t event, void* context) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::RegisterNotify, &code)) return code;
    if (!proc || connection != Desktop::kMainConnection) return kIllegalArgument;
    d->notify_procs.push_back(
        NotifyRecord{connection, proc, event, context, current_loop(), d->next_notify_serial++});
    return 0;
}

// Removes only the first record matching all four fields, so duplicate registrations need one
// removal each.
int32_t remove_notify(ConnectionId connection, NotifyProc proc, uint32_t event, void* context) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::RemoveNotify, &code)) return code;
    auto& procs = d->notify_procs;
    auto it = std::find_if(procs.begin(), procs.end(), [&](const NotifyRecord& r) {
        return r.connection == connection && r.proc == proc && r.event == event &&
               r.context == context;
    });
    if (it == procs.end()) return kIllegalArgument;
    procs.erase(it);
    return 0;
}

int32_t request_notifications_for_windows(ConnectionId connection, const uint32_t* windows,
                                          int32_t count) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::RequestWindowNotifications, &code)) return code;
    // A count of zero with null windows is allowed and stores an empty list.
    if (connection != Desktop::kMainConnection || count < 0 || (count > 0 && !windows)) {
        return kIllegalArgument;
    }
    std::vector<uint32_t> list;
    if (count > 0) list.assign(windows, windows + count);
    // Each list replaces the one before; only tests read the earlier ones.
    if (!d->keep_journal)
        std::erase_if(d->window_notification_requests,
                      [&](const auto& request) { return request.first == connection; });
    d->window_notification_requests.emplace_back(connection, std::move(list));
    return 0;
}

// A pid with no live app gives kProcessNotFound; otherwise it is encoded as low = pid + 0x1000,
// for example pid 564 becomes {0, 0x1234}.
int32_t psn_for_pid(int32_t pid, ProcessSerialNumber* out) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::PsnForPid, &code)) return code;
    if (!d->live_app(pid)) return kProcessNotFound;
    *out = ProcessSerialNumber{0, static_cast<uint32_t>(pid) + 0x1000};
    return 0;
}

// The Effect is recorded before activation is considered, so even an app whose activation is Never
// leaves a trace.
int32_t set_front_process(const ProcessSerialNumber& psn, uint32_t window, uint32_t options) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::SetFrontProcess, &code)) return code;
    App* a = nullptr;
    if (!psn_is_live(*d, psn, &a)) return kProcessNotFound;
    Effect e;
    e.kind = EffectKind::SetFrontProcess;
    e.pid = a->pid;
    e.window = window;
    e.options = options;
    d->record(std::move(e));
    switch (a->activation) {
    case Activation::Immediate: d->activate(*a); break;
    case Activation::Late:
        // Schedules activation at now + activation_delay only when the app is not already in front
        // and no activation is already due, and marks the desktop as settling.
        if (d->front_pid != a->pid && !a->activation_due) {
            a->activation_due = d->now + a->activation_delay;
            d->settling = true;
        }
        break;
    case Activation::Never: break;
    }
    return 0;
}

int32_t key_focus_process(ProcessSerialNumber* out) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::KeyFocusProcess, &code)) return code;
    if (!d->live_app(d->front_pid)) return kProcessNotFound;
    *out = ProcessSerialNumber{0, static_cast<uint32_t>(d->front_pid) + 0x1000};
    return 0;
}

// Unlike most entry points, this lookup and process_information consult no fault.
int32_t pid_for_psn(const ProcessSerialNumber& psn, int32_t* out) {
    auto d = Desktop::instance().lock();
    App* a = nullptr;
    if (!psn_is_live(*d, psn, &a)) return kProcessNotFound;
    *out = a->pid;
    return 0;
}

int32_t process_information(const ProcessSerialNumber& psn, uint32_t* type) {
    auto d = Desktop::instance().lock();
    App* a = nullptr;
    if (!psn_is_live(*d, psn, &a)) return kProcessNotFound;
    *type = a->process_type;
    return 0;
}

int32_t post_event_record(const ProcessSerialNumber& psn, std::span<const uint8_t> record) {
    auto d = Desktop::instance().lock();
    int32_t code = 0;
    if (d->take_fault(Fault::PostEventRecord, &code)) return code;
    App* a = nullptr;
    if (!psn_is_live(*d, psn, &a)) return kProcessNotFound;
    // The record must be exactly 256 bytes. Bytes 0x3C..0x3F are read little-endian as the window
    // number; for example 2A 01 00 00 gives 0x12A (298).
    if (record.size() != 256) return kIllegalArgument;
    Effect e;
    e.kind = EffectKind::PostEventRecord;
    e.pid = a->pid;
    e.bytes.assign(record.begin(), record.end());
    uint32_t number = uint32_t(record[0x3C]) | uint32_t(record[0x3D]) << 8 |
                      uint32_t(record[0x3E]) << 16 | uint32_t(record[0x3F]) << 24;
    e.window = number;
    d->record(std::move(e));
    // The second record of the pair completes the focus change.
    if (record[0x08] == 0x02) {
        // Focus moves only to a window owned by the same app. The accessibility notification fires
        // only when the focused window actually changes, so repeating the pair does not notify
        // twice.
        if (Window* w = d->window_by_number(number); w && w->pid == a->pid) {
            d->key_window = number;
            if (a->focused_window != w->key) {
                a->focused_window = w->key;
                d->notify_ax(a->pid, {a->pid, w->key}, "AXFocusedWindowChanged");
            }
        }
    }
    return 0;
}

// The mask is ignored. Results from all windows are flattened into one array, so space ids repeat
// when several windows share a space.
Value spaces_for_windows(ConnectionId connection, int32_t /*mask*/, const Value& windows) {
    auto d = Desktop::instance().lock();
    if (d->take_fault(Fault::SpacesForWindows, nullptr)) return {};
    auto list = windows.as_array();
    if (connection != Desktop::kMainConnection || !list) return {};
    std::vector<Value> spaces;
    for (const Value& n : *list) {
        auto number = n.as_number() ? n.as_number()->to_i64() : std::nullopt;
        if (!number || *number < 0 || *number > 0xFFFF'FFFFll) continue;
        const Window* w = d->window_by_number(static_cast<uint32_t>(*number));
        if (!w) continue;
        // A per-window spaces_answer takes precedence; if it is not an array, that window
        // contributes nothing.
        if (w->spaces_answer) {
            if (auto raw = w->spaces_answer.as_array())
                spaces.insert(spaces.end(), raw->begin(), raw->end());
            continue;
        }
        if (w->spaces.empty()) {
            // On every space: the window server lists each display's current space.
            for (const auto& display : d->displays)
                if (display.current < display.spaces.size())
                    spaces.push_back(Value::number_u64(display.spaces[display.current].id));
        } else {
            for (uint64_t s : w->spaces) spaces.push_back(Value::number_u64(s));
        }
    }
    return Value::array(std::move(spaces));
}

// A set override is returned as it stands. Otherwise there is one dictionary per display, and a
// current index outside the display's spaces gives an empty "Current Space" dictionary.
Value managed_display_spaces(ConnectionId connection) {
    auto d = Desktop::instance().lock();
    if (d->take_fault(Fault::ManagedDisplaySpaces, nullptr)) return {};
    if (connection != Desktop::kMainConnection) return {};
    if (d->managed_spaces_override) return d->managed_spaces_override;
    std::vector<Value> result;
    for (const auto& display : d->displays) {
        std::vector<Value> spaces;
        for (const auto& s : display.spaces) {
            spaces.push_back(Value::dictionary({{"ManagedSpaceID", Value::number_u64(s.id)},
                                                {"id64", Value::number_u64(s.id)},
                                                {"type", Value::number(s.type)}}));
        }
        Value current =
            display.current < display.spaces.size()
                ? Value::dictionary(
                      {{"ManagedSpaceID", Value::number_u64(display.spaces[display.current].id)}})
                : Value::dictionary({});
        result.push_back(Value::dictionary({{"Current Space", current},
                                            {"Display Identifier", Value::string(display.uuid)},
                                            {"Spaces", Value::array(std::move(spaces))}}));
    }
    return Value::array(std::move(result));
}

// The connection is ignored and no fault is consulted.
uint64_t active_space(ConnectionId /*connection*/) {
    auto d = Desktop::instance().lock();
    return d->active_space;
}

// The first display whose uuid matches decides. A wrong connection, an unknown uuid or an
// out-of-range current index all give 0.
uint64_t managed_display_current_space(ConnectionId connection, std::string_view display) {
    auto d = Desktop::instance().lock();
    if (connection != Desktop::kMainConnection) return 0;
    for (const auto& entry : d->displays) {
        if (entry.uuid != display) continue;
        return entry.current < entry.spaces.size() ? entry.spaces[entry.current].id : 0;
    }
    return 0;
}

int32_t space_type(ConnectionId connection, uint64_t space) {
    auto d = Desktop::instance().lock();
    if (connection != Desktop::kMainConnection) return 0;
    for (const auto& display : d->displays)
        for (const auto& s : display.spaces)
            if (s.id == space) return s.type;
    return 0;
}

// Picks the display with the largest intersection area; a rectangle overlapping display A by
// 30x100 (3000) and B by 70x100 (7000) picks B. Because best_area starts at -1 and the comparison
// is strict, the first display wins ties and is chosen even with no overlap, so null comes only
// from a fault, a wrong connection or an empty display list.
Value best_display_for_rect(ConnectionId connection, CGRect rect) {
    auto d = Desktop::instance().lock();
    if (d->take_fault(Fault::BestDisplay, nullptr)) return {};
    if (connection != Desktop::kMainConnection) return {};
    const Display* best = nullptr;
    double best_area = -1;
    for (const auto& display : d->displays) {
        const CGRect& b = display.bounds;
        double w = std::min(b.max_x(), rect.max_x()) - std::max(b.min_x(), rect.min_x());
        double h = std::min(b.max_y(), rect.max_y()) - std::max(b.min_y(), rect.min_y());
        double area = (w > 0 && h > 0) ? w * h : 0;
        if (area > best_area) {
            best_area = area;
            best = &display;
        }
    }
    if (!best) return {};
    return Value::string(best->uuid);
}

// The UUID and audit-id entries appear only when set; the console flag is always true.
Value session_dictionary() {
    auto d = Desktop::instance().lock();
    if (d->take_fault(Fault::SessionDictionary, nullptr) || !d->session_available) return {};
    Dictionary entries;
    if (d->session_uuid) entries.emplace_back("CGSSessionUniqueSessionUUID", d->session_uuid);
    if (d->session_audit_id) entries.emplace_back("kCGSSessionAuditIDKey", d->session_audit_id);
    entries.emplace_back("kCGSSessionOnConsoleKey", Value::boolean(true));
    return Value::dictionary(std::move(entries));
}

// Unlike the desktop queries, this constructor and make_array take no desktop lock; an injected
// fault yields a null value.
Value make_string(std::string_view utf8) {
    if (take_fault_if_any(Fault::StringCreate)) return {};
    return Value::string(std::string(utf8));
}

Value make_array(std::vector<Value> elements) {
    if (take_fault_if_any(Fault::ArrayCreate)) return {};
    return Value::array(std::move(elements));
}

}  // namespace tavro::host::window_server
