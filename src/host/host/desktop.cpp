/*
 * Holds the simulated desktop: one process-wide model of displays, spaces, applications, windows,
 * observers, injected faults and a journal of effects, guarded by a single mutex that callers take
 * through a Guard. Changes made under a Guard do not call out; they queue deliveries into an
 * outbox, and the Guard's destructor posts them to their target run loops only after releasing the
 * lock. Each delivery captures the generation at queue time and re-checks it under the lock, so
 * anything queued before a reset is dropped. The delivery functions copy the callback and its
 * context under the lock, then call it unlocked, so a callback may take the lock again.
 */
#include "host/desktop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/fatal.h"
#include "common/thread_name.h"
#include "host/fault.h"

namespace tavro::host {

// Names the kind and pid, then adds only the fields that are set; options appear only for
// SetFrontProcess and the point only for WarpCursor. For example, a SetAttribute of pid 42 on
// window 7 named AXPosition gives "SetAttribute pid=42 window=7 name=AXPosition value=… thread=…".
std::string Effect::describe() const {
    std::string what;
    switch (kind) {
    case EffectKind::SetAttribute: what = "SetAttribute"; break;
    case EffectKind::Action: what = "Action"; break;
    case EffectKind::SetFrontProcess: what = "SetFrontProcess"; break;
    case EffectKind::PostEventRecord: what = "PostEventRecord"; break;
    case EffectKind::ConnectionProperty: what = "ConnectionProperty"; break;
    case EffectKind::WarpCursor: what = "WarpCursor"; break;
    case EffectKind::HideCursor: what = "HideCursor"; break;
    case EffectKind::ShowCursor: what = "ShowCursor"; break;
    }
    std::string out = fmt::format("{} pid={}", what, pid);
    if (window) out += fmt::format(" window={}", *window);
    if (!name.empty()) out += fmt::format(" name={}", name);
    if (value) out += fmt::format(" value={}", value.description());
    if (kind == EffectKind::SetFrontProcess) out += fmt::format(" options={:#x}", options);
    if (kind == EffectKind::WarpCursor) out += fmt::format(" point=({}, {})", point.x, point.y);
    if (!bytes.empty()) out += fmt::format(" bytes={}", bytes.size());
    return out + fmt::format(" thread={}", thread);
}

namespace {
// A file that cannot be opened leaves the stream failed, so getline reads nothing and the result
// is an empty string.
std::string read_first_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
}  // namespace

void Desktop::load_session_defaults() {
    // The session on Linux: the boot's id stands in for the session UUID, the kernel's audit
    // session id for the audit id.
    std::string boot_id = read_first_line("/proc/sys/kernel/random/boot_id");
    // The unsigned char cast keeps toupper defined for bytes above 127.
    for (char& c : boot_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    session_uuid = boot_id.empty() ? Value() : Value::string(boot_id);
    std::string audit = read_first_line("/proc/self/sessionid");
    char* end = nullptr;
    // The id is kept only when strtoll consumes the whole line: "42" gives the number 42, while
    // "42x" or an empty line gives a null value.
    long long id = audit.empty() ? 0 : std::strtoll(audit.c_str(), &end, 10);
    session_audit_id = (!audit.empty() && end && *end == 0) ? Value::number(id) : Value();
}

Desktop& Desktop::instance() {
    // A function-local static: built on the first call, and its initialisation is thread-safe.
    static Desktop desktop;
    return desktop;
}

// The mutex is locked here and stays held until the destructor unlocks it.
Desktop::Guard::Guard(Desktop& desktop) : desktop_(desktop), lock_(desktop.mutex_) {}

namespace {
// Whether any fault was injected as of the last release of the model's lock: calls that take the
// lock only to look for their fault skip it while none is.
std::atomic<bool> g_faults_armed{false};
}  // namespace

// The outbox is swapped out and the fault flag published while the lock is still held, so both
// match this release; posting happens after unlocking, so no post or wake-up runs under the
// model's lock. Deliveries leave in the order they were queued.
Desktop::Guard::~Guard() {
    std::vector<std::pair<LoopRef, std::function<void()>>> outbox;
    outbox.swap(desktop_.outbox_);
    g_faults_armed.store(!desktop_.faults.empty(), std::memory_order_release);
    lock_.unlock();
    for (auto& [loop, delivery] : outbox) post(loop, std::move(delivery));
}

void Desktop::reset() {
    auto guard = lock();
    // The new generation is assigned last: every delivery queued before this reset captured the
    // old value, so it returns without calling out.
    uint64_t next_generation = generation + 1;
    // Dropping observers and sources may run their owners' code paths; nothing here calls out.
    displays.clear();
    appkit_frozen.reset();
    active_space = 0;
    apps.clear();
    windows.clear();
    z_order.clear();
    observers.clear();
    installed_sources.clear();
    notify_procs.clear();
    window_notification_requests.clear();
    journal.clear();
    effect_listener = nullptr;
    keep_journal = true;
    keep_ended = true;
    faults.clear();
    connection_properties.clear();
    element_threads.clear();
    main_thread.reset();
    thread_checks = true;
    front_pid = 0;
    key_window.reset();
    mouse_position = {};
    mouse_buttons = 0;
    cursor_hide_count = 0;
    appkit_observers.clear();
    event_taps.clear();
    session_available = true;
    load_session_defaults();
    boot_time.reset();
    managed_spaces_override = {};
    now = 0;
    settling = false;
    next_window_number = 100;
    // Keys start at 1 because 0 means "none" in main_window and focused_window, and an ElementRef
    // with id 0 is the application element itself.
    next_window_key = 1;
    next_pid = 0;
    next_space_id = 1;
    next_display_id = 1;
    unplugged_displays.clear();
    next_notify_serial = 1;
    next_appkit_token = 1;
    next_event_tap = 1;
    // Deliveries queued earlier under this same guard are dropped along with the rest of the
    // model.
    outbox_.clear();
    generation = next_generation;
}

App* Desktop::app(int32_t pid) {
    auto it = apps.find(pid);
    return it == apps.end() ? nullptr : &it->second;
}

App* Desktop::live_app(int32_t pid) {
    App* a = app(pid);
    // Terminated applications, which stay in the map while keep_ended is set, count as absent
    // here.
    return a && !a->terminated ? a : nullptr;
}

Window* Desktop::window(uint64_t key) {
    auto it = windows.find(key);
    return it == windows.end() ? nullptr : &it->second;
}

Window* Desktop::window_by_number(uint32_t number) {
    // Destroyed windows can stay in the map while keep_ended is set; they are skipped, so a number
    // resolves only to a window that still exists.
    for (auto& [key, w] : windows)
        if (w.number == number && !w.destroyed) return &w;
    return nullptr;
}

bool Desktop::space_is_current(uint64_t space) const {
    for (const auto& d : displays)
        if (d.current < d.spaces.size() && d.spaces[d.current].id == space) return true;
    return false;
}

bool Desktop::on_screen(const Window& w) const {
    // A number of 0 means the window has no window-server number, so it is never on screen; an
    // application missing from the map also hides the window.
    if (w.destroyed || w.minimized || !w.number) return false;
    auto it = apps.find(w.pid);
    if (it == apps.end() || it->second.terminated || it->second.hidden) return false;
    // A window with no spaces listed counts as visible whatever spaces are shown.
    if (w.spaces.empty()) return true;
    return std::any_of(w.spaces.begin(), w.spaces.end(),
                       [&](uint64_t s) { return space_is_current(s); });
}

double Desktop::main_height() const {
    // The display at origin (0,0) is the main one, e.g. a 1920x1080 main display gives 1080. With
    // none at the origin, the first display's max_y is used; with no displays, 0.
    for (const auto& d : displays)
        if (d.bounds.origin.x == 0 && d.bounds.origin.y == 0) return d.bounds.size.height;
    return displays.empty() ? 0 : displays.front().bounds.max_y();
}

std::vector<AppKitScreen> Desktop::derived_appkit_screens() const {
    // AppKit lists the main screen first, then the others in display order.
    std::vector<const Display*> order;
    for (const auto& d : displays)
        if (d.bounds.origin.x == 0 && d.bounds.origin.y == 0) order.push_back(&d);
    for (const auto& d : displays)
        if (!(d.bounds.origin.x == 0 && d.bounds.origin.y == 0)) order.push_back(&d);
    double height = main_height();
    std::vector<AppKitScreen> screens;
    for (const Display* d : order) {
        // The y axis is flipped against the main display's height. For example, with a main height
        // of 1080, a display at (1920,-200) sized 1280x800 has max_y 600, so its AppKit origin y
        // is 480.
        CGRect frame{{d->bounds.origin.x, height - d->bounds.max_y()}, d->bounds.size};
        // The visible frame starts above the dock and loses both bars' heights: on a 1920x1080
        // main display with a 25-point menu bar and a 70-point dock, it starts at y 70 and is 985
        // high.
        CGRect visible{{frame.origin.x, frame.origin.y + d->dock_height},
                       {frame.size.width, frame.size.height - d->menu_bar_height - d->dock_height}};
        screens.push_back(
            AppKitScreen{frame, visible,
                         Value::dictionary({{"NSDeviceSize", Value::dictionary({})},
                                            {"NSScreenNumber", Value::number(d->cg_id)}}),
                         d->scale, d->name});
    }
    return screens;
}

std::vector<AppKitScreen> Desktop::appkit_screens() const {
    // A frozen list, when set, is returned instead of one derived from the current displays.
    return appkit_frozen ? *appkit_frozen : derived_appkit_screens();
}

bool Desktop::take_fault(Fault fault, int32_t* code) {
    auto it = faults.find(fault);
    if (it == faults.end()) return false;
    if (code) *code = it->second.first;
    // The pair holds the code and a count. A count of 0 or less fires on every call and never goes
    // away; a count of 2 fires twice, and the entry is erased on the second firing.
    if (it->second.second > 0 && --it->second.second == 0) faults.erase(it);
    return true;
}

std::optional<int32_t> Desktop::take_ax_failure(App& a, AxCall call, std::string_view name) {
    // A busy or disabled application fails every call with these fixed codes, before any listed
    // failure is looked at.
    if (a.busy) return -25204;
    if (a.api_disabled) return -25211;
    for (auto it = a.failures.begin(); it != a.failures.end(); ++it) {
        if (it->call != AxCall::Any && it->call != call) continue;
        if (!it->name.empty() && it->name != name) continue;
        // Only the first matching entry is used: while it still has calls to skip, the call passes
        // and later entries are not consulted. With skip 1 and remaining 1, the first matching
        // call passes, and the second fails and erases the entry.
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        int32_t code = it->code;
        if (it->remaining > 0 && --it->remaining == 0) a.failures.erase(it);
        return code;
    }
    return std::nullopt;
}

bool take_fault_if_any(Fault fault) {
    // Skips the lock when no faults were armed at the last Guard release; a fault added under a
    // guard that is still held is not seen until that guard ends.
    return g_faults_armed.load(std::memory_order_acquire) &&
           Desktop::instance().lock()->take_fault(fault, nullptr);
}

void Desktop::queue(const LoopRef& loop, std::function<void()> delivery) {
    // Held until the current Guard ends; nothing is posted from here.
    outbox_.emplace_back(loop, std::move(delivery));
}

namespace {

// A registration named "*" receives every notification of its element.
bool registration_matches(const std::string& registered, const std::string& name) {
    return registered == name || registered == "*";
}

// Whether the notification ends a window's element: no notification of it can come after, so
// its registrations go (as the platform drops them); kept, they would pile up in an observer
// of an application that opens and closes windows for as long as it runs.
bool destroys(ElementRef element, std::string_view name) {
    return element.id != 0 && name == "AXUIElementDestroyed";
}

void forget_element(ObserverRecord& record, ElementRef element) {
    std::erase_if(record.registrations, [&](const auto& r) { return r.element == element; });
}

void deliver_ax(std::weak_ptr<ObserverRecord> weak, uint64_t generation, ElementRef element,
                std::string name) {
    // Prefers a registration on the exact element over an application-wide one (id 0 of the same
    // pid), whatever their order. The first application-wide match is kept only as a fallback.
    auto& desktop = Desktop::instance();
    std::shared_ptr<ObserverRecord> record;
    void* refcon = nullptr;
    {
        auto guard = desktop.lock();
        if (desktop.generation != generation) return;
        record = weak.lock();
        // A source taken out of its loop delivers nothing more, also what was already queued.
        if (!record || !record->source_installed) return;
        const ObserverRecord::Registration* found = nullptr;
        for (const auto& r : record->registrations) {
            if (!registration_matches(r.name, name)) continue;
            if (r.element == element) {
                found = &r;
                break;
            }
            if (r.element == ElementRef{element.pid, 0} && !found) found = &r;
        }
        if (!found) return;
        // The refcon is copied before forget_element runs, because erasing registrations
        // invalidates the pointer in found.
        refcon = found->refcon;
        if (destroys(element, name)) forget_element(*record, element);
    }
    // The local shared_ptr keeps the record alive while its callback runs outside the lock.
    record->callback(observer_value(record), Value::element(element), Value::string(name), refcon);
}

// The proc is looked up by serial at delivery time, so a proc removed after the event was queued
// is not called. If several records share the serial, the last one wins.
void deliver_window_server(uint64_t serial, uint64_t generation, uint32_t event,
                           std::vector<uint8_t> data) {
    auto& desktop = Desktop::instance();
    NotifyProc proc = nullptr;
    void* context = nullptr;
    {
        auto guard = desktop.lock();
        if (desktop.generation != generation) return;
        for (const auto& r : desktop.notify_procs) {
            if (r.serial == serial) {
                proc = r.proc;
                context = r.context;
            }
        }
    }
    if (proc) proc(event, data.data(), data.size(), context);
}

// A token with no observer any more, for instance one removed after queueing, delivers nothing.
void deliver_appkit(uint64_t token, uint64_t generation, const AppKitNotification& notification) {
    auto& desktop = Desktop::instance();
    AppKitNotificationCallback callback = nullptr;
    void* context = nullptr;
    {
        auto guard = desktop.lock();
        if (desktop.generation != generation) return;
        for (const auto& r : desktop.appkit_observers) {
            if (r.token != token) continue;
            callback = r.callback;
            context = r.context;
        }
    }
    if (callback) callback(notification, context);
}

// The enabled flag is checked again at delivery time, so disabling a tap also drops its events
// that are already queued.
void deliver_input(uint64_t tap, uint64_t generation, const InputEvent& event) {
    auto& desktop = Desktop::instance();
    EventTapCallback callback = nullptr;
    void* refcon = nullptr;
    {
        auto guard = desktop.lock();
        if (desktop.generation != generation) return;
        for (const auto& r : desktop.event_taps) {
            if (r.id != tap || !r.enabled) continue;
            callback = r.callback;
            refcon = r.refcon;
        }
    }
    if (callback) callback(event.type, event, refcon);
}

}  // namespace

void Desktop::notify_ax(int32_t pid, ElementRef element, const std::string& name) {
    // Expired observers are skipped but left in the list.
    for (const auto& weak : observers) {
        auto record = weak.lock();
        if (!record || record->pid != pid) continue;
        bool wanted = record->source_installed &&
                      std::any_of(record->registrations.begin(), record->registrations.end(),
                                  [&](const auto& r) {
                                      return registration_matches(r.name, name) &&
                                             (r.element == element ||
                                              r.element == ElementRef{pid, 0});
                                  });
        // With no delivery to do the cleanup, a destroyed element's registrations are dropped
        // right away.
        if (!wanted) {
            if (destroys(element, name)) forget_element(*record, element);
            continue;
        }
        // The delivery drops the registrations of a destroyed element once it has read them.
        queue(record->loop, [weak = std::weak_ptr(record), gen = generation, element, name] {
            deliver_ax(weak, gen, element, name);
        });
    }
}

void Desktop::notify_window_server(uint32_t event, std::vector<uint8_t> data) {
    for (const auto& r : notify_procs) {
        if (r.event != event) continue;
        // Each matching proc gets its own copy of the bytes, captured in its own delivery.
        queue(r.loop, [serial = r.serial, gen = generation, event, data] {
            deliver_window_server(serial, gen, event, data);
        });
    }
}

void Desktop::notify_appkit(NotificationCenterKind center, AppKitNotification notification) {
    for (const auto& r : appkit_observers) {
        // The names must match exactly; unlike accessibility registrations, there is no wildcard.
        if (r.center != center || r.name != notification.name) continue;
        queue(r.loop, [token = r.token, gen = generation, notification] {
            deliver_appkit(token, gen, notification);
        });
    }
}

void Desktop::notify_workspace_app(std::string_view name, const App& app) {
    // The application record is a snapshot taken now, so a later change to the app does not show
    // in this notification.
    notify_appkit(NotificationCenterKind::Workspace,
                  AppKitNotification{std::string(name), true, running_application_record(app)});
}

appkit::RunningApplication Desktop::running_application_record(const App& a) const {
    return appkit::RunningApplication{a.pid,    a.bundle_id, a.name, a.activation_policy,
                                      a.hidden, a.terminated};
}

void Desktop::post_input_event(const InputEvent& event) {
    // The mouse position follows every event, even one that no tap receives.
    mouse_position = event.location;
    for (const auto& tap : event_taps) {
        // The mask is 64 bits wide, so types of 64 and above never match. For example, type 5
        // needs bit 0x20 set. Taps without a loop are skipped.
        if (!tap.enabled || !tap.loop || event.type >= 64 || !(tap.mask & (1ull << event.type)))
            continue;
        queue(tap.loop, [id = tap.id, gen = generation, event] { deliver_input(id, gen, event); });
    }
}

void Desktop::record(Effect effect) {
    // Returns before stamping the thread when neither the journal nor a listener wants the effect.
    if (!keep_journal && !effect_listener) return;
    effect.thread = current_thread_name();
    effect.thread_id = std::this_thread::get_id();
    // The listener is called before the effect is moved into the journal, so it sees it whole.
    if (effect_listener) effect_listener(effect);
    if (keep_journal) journal.push_back(std::move(effect));
}

namespace {

// The display whose bounds hold the point (the last listed, where displays overlap); null when
// none does.
const Display* display_at(const std::vector<Display>& displays, CGPoint p) {
    const Display* found = nullptr;
    for (const auto& display : displays) {
        const CGRect& b = display.bounds;
        // The bounds are half-open: on a display spanning x 0..1920, the point x=1920 belongs to
        // the next display.
        if (p.x >= b.min_x() && p.x < b.max_x() && p.y >= b.min_y() && p.y < b.max_y())
            found = &display;
    }
    return found;
}

// The shown space of the display the window is on now, when the window was on the shown space
// of another display: the window server keeps a window with the display that holds it.
std::optional<uint64_t> moved_to_space(const std::vector<Display>& displays, const Window& w) {
    if (w.spaces.size() != 1) return std::nullopt;  // on every space, or on none
    const Display* now = display_at(displays, CGPoint{w.frame.mid_x(), w.frame.mid_y()});
    if (!now || now->current >= now->spaces.size()) return std::nullopt;
    // For example, take two displays showing spaces A and B, with a window on A. When its centre
    // moves onto the second display, the window's spaces become {B}.
    uint64_t target = now->spaces[now->current].id;
    if (target == w.spaces[0]) return std::nullopt;
    for (const auto& display : displays) {
        if (&display == now || display.current >= display.spaces.size()) continue;
        if (display.spaces[display.current].id == w.spaces[0]) return target;
    }
    return std::nullopt;  // a window on a hidden space stays there wherever its frame is
}

}  // namespace

std::vector<uint64_t> Desktop::home_spaces(const CGRect& frame) const {
    const Display* home = display_at(displays, CGPoint{frame.mid_x(), frame.mid_y()});
    // A frame whose centre is on no display is homed on the first display. With no displays, or an
    // out-of-range current index, the result is an empty list.
    if (!home && !displays.empty()) home = &displays.front();
    if (!home || home->current >= home->spaces.size()) return {};
    return {home->spaces[home->current].id};
}

uint64_t Desktop::add_window(Window w) {
    App* a = app(w.pid);
    TAVRO_CHECK(a != nullptr, "a window of pid {}, which has no application", w.pid);
    // Ended windows are purged before the insert; this does nothing while keep_ended is set.
    drop_closed_windows();
    // The key is always assigned here, replacing whatever key the caller set.
    w.key = next_window_key++;
    uint64_t key = w.key;
    int32_t pid = w.pid;
    windows[key] = std::move(w);
    bring_to_front(key);
    // The new window becomes main and focused only when the application had none.
    if (a->main_window == 0) a->main_window = key;
    if (a->focused_window == 0) a->focused_window = key;
    notify_ax(pid, {pid, key}, "AXWindowCreated");
    return key;
}

void Desktop::bring_to_front(uint64_t key) {
    auto it = std::find(z_order.begin(), z_order.end(), key);
    if (it != z_order.end()) z_order.erase(it);
    // The front of z_order is the topmost window; the key is erased first so it appears only once.
    z_order.insert(z_order.begin(), key);
}

void Desktop::raise_window(App& a, Window& w) {
    bring_to_front(w.key);
    bool main_changed = a.main_window != w.key;
    a.main_window = w.key;
    a.focused_window = w.key;
    // Focus is set either way, but both notifications are sent only when the main window changed.
    if (main_changed) {
        notify_ax(a.pid, {a.pid, w.key}, "AXMainWindowChanged");
        notify_ax(a.pid, {a.pid, w.key}, "AXFocusedWindowChanged");
    }
}

void Desktop::apply_frame(Window& w, CGRect frame) {
    CGRect old = w.frame;
    w.frame = frame;
    // moved_to_space reads the new frame, so it must run after the frame is assigned.
    if (auto space = moved_to_space(displays, w)) w.spaces = {*space};
    ElementRef element{w.pid, w.key};
    // Origin and size changes are announced separately; a frame set to its current value announces
    // nothing.
    if (old.origin != frame.origin) notify_ax(w.pid, element, "AXWindowMoved");
    if (old.size != frame.size) notify_ax(w.pid, element, "AXWindowResized");
}

void Desktop::activate(App& a) {
    // A pending activation is cleared even when the application is already in front.
    a.activation_due.reset();
    if (front_pid == a.pid) return;
    int32_t previous = front_pid;
    front_pid = a.pid;
    // A previous pid of 0 means no application was in front, so no deactivation is sent. The
    // workspace notification needs the previous app's record to still exist.
    if (previous) {
        notify_ax(previous, {previous, 0}, "AXApplicationDeactivated");
        if (const App* old = app(previous))
            notify_workspace_app("NSWorkspaceDidDeactivateApplicationNotification", *old);
    }
    notify_ax(a.pid, {a.pid, 0}, "AXApplicationActivated");
    notify_workspace_app("NSWorkspaceDidActivateApplicationNotification", a);
}

void Desktop::settle_pending_frames() {
    // Meant to be called after now advances; the settling flag stays true while anything is still
    // due later.
    if (!settling) return;
    bool waiting = false;
    for (auto& [pid, a] : apps) {
        // Activations are settled before frames. Terminated applications and destroyed windows are
        // ignored and do not keep settling on.
        if (!a.activation_due || a.terminated) continue;
        if (*a.activation_due <= now) {
            activate(a);
        } else {
            waiting = true;
        }
    }
    for (auto& [key, w] : windows) {
        if (!w.pending_frame || w.destroyed) continue;
        if (w.pending_due <= now) {
            CGRect frame = *w.pending_frame;
            w.pending_frame.reset();
            apply_frame(w, frame);
        } else {
            waiting = true;
        }
    }
    settling = waiting;
}

void Desktop::drop_closed_windows() {
    if (keep_ended) return;
    std::erase_if(windows, [](const auto& entry) { return entry.second.destroyed; });
}

void Desktop::drop_ended_apps() {
    if (keep_ended) return;
    std::erase_if(apps, [&](const auto& entry) {
        if (!entry.second.terminated) return false;
        // The pid's thread binding is dropped along with its record.
        element_threads.erase(entry.first);
        return true;
    });
}

void Desktop::check_element_thread(int32_t pid) {
    if (!thread_checks) return;
    // An application whose record went takes no entry again (its thread may still be ending).
    if (!keep_ended && !app(pid)) return;
    auto self = std::this_thread::get_id();
    // Looked up first: an emplace would make (and drop) a node on every call.
    auto it = element_threads.find(pid);
    // The first thread to use a pid's elements becomes bound to it; any other thread then fails
    // the check.
    if (it == element_threads.end()) it = element_threads.emplace(pid, self).first;
    TAVRO_CHECK(
        it->second == self,
        "accessibility element of pid {} used on thread {}, not on its application's thread", pid,
        current_thread_name());
}

void Desktop::check_main_thread(std::string_view what) {
    if (!thread_checks) return;
    // Without a recorded main thread, the main thread is taken to be the one whose kernel thread
    // id equals the process id, as on Linux.
    bool on_main = main_thread ? *main_thread == std::this_thread::get_id()
                               : static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    TAVRO_CHECK(on_main, "{} used off the main thread (on thread {})", what, current_thread_name());
}

std::shared_ptr<ObserverRecord> observer_record(const Value& value) {
    auto opaque = value.as_opaque();
    if (!opaque) return nullptr;
    // Run-loop source values carry the same ObserverRecord state, so both kinds resolve; any other
    // value gives null.
    if (opaque->type != type_ids::kObserver && opaque->type != type_ids::kRunLoopSource)
        return nullptr;
    return std::static_pointer_cast<ObserverRecord>(opaque->state);
}

Value observer_value(const std::shared_ptr<ObserverRecord>& record) {
    // Builds a new opaque value around the same record on every call.
    return Value::opaque(type_ids::kObserver, record,
                         fmt::format("<AXObserver pid={}>", record->pid));
}

}  // namespace tavro::host
