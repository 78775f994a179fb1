/*
 * Drives the simulated host in tests through the one shared Desktop. Each method takes the
 * desktop's lock for its whole body, changes its displays, spaces, applications, windows, mouse or
 * session state, and many post the notice that such a change brings: screen parameters, active
 * space, workspace launch and terminate, AX notices or window-server events. The constructor and
 * destructor both reset every simulated module and run pending deliveries, so each test starts
 * from a fresh host with fixed session values. References that name no display, app or window fail
 * a check rather than being ignored, except in remove_display.
 */
#include "testing/host/driver.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/fatal.h"
#include "host/alert.h"
#include "host/application.h"
#include "host/delivery.h"
#include "host/input.h"
#include "host/scene.h"
#include "host/status_bar.h"
#include "host/workspace.h"

namespace tavro::host::testing {
namespace {

// The one Desktop shared by every Driver; each method below holds its lock, from desktop().lock(),
// until the method returns.
Desktop& desktop() { return Desktop::instance(); }

// Looks the application up by pid and fails TAVRO_CHECK when there is none, so callers may use the
// reference without a null test.
App& app_of(Desktop& d, AppRef app) {
    App* a = d.app(app.pid);
    TAVRO_CHECK(a != nullptr, "driver: no application with pid {}", app.pid);
    return *a;
}

Window& window_of(Desktop& d, WindowRef window) {
    Window* w = d.window(window.key);
    TAVRO_CHECK(w != nullptr, "driver: no window {}", window.key);
    return *w;
}

// Posted on the default center after every change to the display list or its bounds, so code
// watching screens hears of each one.
void screens_changed(Desktop& d) {
    d.notify_appkit(
        NotificationCenterKind::Default,
        AppKitNotification{std::string(workspace::kScreenParametersChanged), false, {}});
}

// Linear search by cg_id; an unknown display calls fatal, so this never returns without a
// reference.
Display& display_of(Desktop& d, DisplayRef display) {
    for (auto& entry : d.displays)
        if (entry.cg_id == display.cg_id) return entry;
    fatal(fmt::format("driver: no display {}", display.cg_id));
}

// Everything a test can change through the driver, back as a fresh process has it.
void reset_simulated_host() {
    desktop().reset();
    hotkey::reset();  // the simulated keyboard and its permission
    alert::reset();
    application::reset();  // the accessibility permission, the own application
    status_bar::reset();
    scene::reset();
}

}  // namespace

// The thread that constructs the Driver becomes the host's main thread and its run loop the main
// run loop.
Driver::Driver() {
    reset_simulated_host();
    auto d = desktop().lock();
    d->main_thread = std::this_thread::get_id();
    posix::RunLoop::set_main(posix::RunLoop::current());
    // Fixed session values, so that tests do not depend on the machine.
    d->session_uuid = Value::string("6F2A3C1E-8B4D-4E5F-9A7B-1C2D3E4F5A6B");
    d->session_audit_id = Value::number(100016);
    d->boot_time = BootTimeOverride{false, 16, 1'700'000'000, 250'000};
    // Runs what is already queued, so the test begins with no delivery pending.
    run_pending_deliveries();
}

Driver::~Driver() {
    // The next test finds the host as this one did, whether it makes a driver or not.
    reset_simulated_host();
    // Flushes what the reset or this test queued, so none of it runs in the next test.
    run_pending_deliveries();
}

// ---- Displays ----

DisplayRef Driver::add_display(CGRect bounds, int spaces, DisplayOptions options) {
    // Display and space ids come from counters on the desktop, so each is new until the desktop is
    // reset.
    auto d = desktop().lock();
    Display display;
    display.cg_id = d->next_display_id++;
    display.bounds = bounds;
    // Without a given uuid the id fills the last hex digits: id 3 gives a uuid ending "B203", and
    // an id of 256 or more takes three digits or more.
    display.uuid = options.uuid.value_or(
        fmt::format("37D8832A-2D66-02CA-B9F7-8F30A301B2{:02X}", display.cg_id));
    display.scale = options.scale;
    display.name = options.name;
    display.menu_bar_height = options.menu_bar_height;
    display.dock_height = options.dock_height;
    // One fresh space id per requested space; a count of zero or less leaves the display with no
    // spaces.
    for (int i = 0; i < spaces; ++i) display.spaces.push_back(Space{d->next_space_id++, 0});
    // The first space of the first display added with any becomes active, unless one already is.
    if (d->active_space == 0 && !display.spaces.empty()) d->active_space = display.spaces[0].id;
    if (options.list_first)
        d->displays.insert(d->displays.begin(), std::move(display));
    else
        d->displays.push_back(std::move(display));
    screens_changed(*d);
    // Read back from the vector, since display has been moved from; list_first decides which end
    // holds it.
    return DisplayRef{options.list_first ? d->displays.front().cg_id : d->displays.back().cg_id};
}

void Driver::remove_display(DisplayRef display) {
    auto d = desktop().lock();
    // An unknown display is ignored here, unlike in the other display methods, and the notice is
    // posted all the same.
    std::erase_if(d->displays, [&](const Display& e) { return e.cg_id == display.cg_id; });
    screens_changed(*d);
}

void Driver::set_display_bounds(DisplayRef display, CGRect bounds) {
    auto d = desktop().lock();
    display_of(*d, display).bounds = bounds;
    screens_changed(*d);
}

std::vector<uint64_t> Driver::space_ids(DisplayRef display) const {
    auto d = desktop().lock();
    std::vector<uint64_t> ids;
    for (const auto& s : display_of(*d, display).spaces) ids.push_back(s.id);
    return ids;
}

void Driver::switch_space(DisplayRef display, size_t index) {
    auto d = desktop().lock();
    Display& entry = display_of(*d, display);
    // An index past the last space fails; the display's current index and the desktop's active
    // space then change together before the workspace notice.
    TAVRO_CHECK(index < entry.spaces.size(), "driver: display {} has no space {}", display.cg_id,
                index);
    entry.current = index;
    d->active_space = entry.spaces[index].id;
    d->notify_appkit(NotificationCenterKind::Workspace,
                     AppKitNotification{std::string(workspace::kActiveSpaceChanged), false, {}});
}

// Only the active id changes: no check that the space exists, no notice and no change to any
// display's current index, unlike switch_space.
void Driver::set_active_space(uint64_t space) {
    auto d = desktop().lock();
    d->active_space = space;
}

// Searches every display's spaces; the first match changes and the method returns, so reaching the
// check after the loops means no such space.
void Driver::set_space_type(uint64_t space, int32_t type) {
    auto d = desktop().lock();
    for (auto& display : d->displays) {
        for (auto& s : display.spaces) {
            if (s.id != space) continue;
            s.type = type;
            return;
        }
    }
    TAVRO_CHECK(false, "driver: no space {}", space);
}

void Driver::freeze_appkit() {
    auto d = desktop().lock();
    // Stores the screens as derived from the displays now; set_appkit_screens replaces them with
    // given ones and sync_appkit clears them.
    d->appkit_frozen = d->derived_appkit_screens();
}

void Driver::set_appkit_screens(std::vector<AppKitScreen> screens) {
    auto d = desktop().lock();
    d->appkit_frozen = std::move(screens);
}

void Driver::sync_appkit() {
    auto d = desktop().lock();
    d->appkit_frozen.reset();
}

std::vector<AppKitScreen> Driver::appkit_screens() const {
    auto d = desktop().lock();
    return d->appkit_screens();
}

void Driver::set_managed_display_spaces(Value answer) {
    auto d = desktop().lock();
    d->managed_spaces_override = std::move(answer);
}

// ---- Applications ----

AppRef Driver::launch_app(AppOptions options) {
    auto d = desktop().lock();
    // A pid of zero or less fails; the pid is the key, so a second launch with the same pid
    // replaces the first app.
    TAVRO_CHECK(options.pid > 0, "driver: an application needs a pid");
    App a;
    a.pid = options.pid;
    a.bundle_id = options.bundle_id;
    a.name = options.name;
    a.activation_policy = options.activation_policy;
    if (options.xpc) a.process_type = 0x58504321;  // 'XPC!'
    d->apps[options.pid] = std::move(a);
    // Uses the stored app, since a has been moved.
    d->notify_workspace_app(workspace::kDidLaunch, d->apps[options.pid]);
    return AppRef{options.pid};
}

void Driver::quit_app(AppRef app) {
    // terminate_app takes and releases the lock itself, so the lock here is taken only after it
    // returns.
    terminate_app(app);
    auto d = desktop().lock();
    d->notify_workspace_app(workspace::kDidTerminate, app_of(*d, app));
}

// Marks the app terminated and destroys each of its live windows, dropping them from z_order;
// unlike destroy_window it posts no AX notice and leaves main, focused and key windows as they
// are.
void Driver::terminate_app(AppRef app) {
    auto d = desktop().lock();
    App& a = app_of(*d, app);
    a.terminated = true;
    for (auto& [key, w] : d->windows) {
        if (w.pid != app.pid || w.destroyed) continue;
        w.destroyed = true;
        std::erase(d->z_order, key);
        if (w.number) {
            uint32_t n = *w.number;
            // The window number goes as four bytes, least significant first: 0x01020304 is sent as
            // {4, 3, 2, 1}.
            d->notify_window_server(
                804, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        }
    }
    // The front app becomes pid 0 when it was this one.
    if (d->front_pid == app.pid) d->front_pid = 0;
}

void Driver::hide_app(AppRef app, bool hidden) {
    auto d = desktop().lock();
    App& a = app_of(*d, app);
    // A call that changes nothing posts nothing.
    if (a.hidden == hidden) return;
    a.hidden = hidden;
    // Posted with window key 0, the element post_app_notification also uses for the application.
    d->notify_ax(a.pid, {a.pid, 0}, hidden ? "AXApplicationHidden" : "AXApplicationShown");
}

// This and the app setters down to set_activation only store values on the app record and post no
// notice.
void Driver::set_busy(AppRef app, bool busy) {
    auto d = desktop().lock();
    app_of(*d, app).busy = busy;
}

void Driver::set_api_disabled(AppRef app, bool disabled) {
    auto d = desktop().lock();
    app_of(*d, app).api_disabled = disabled;
}

void Driver::set_refuse_frames(AppRef app, bool refuse) {
    auto d = desktop().lock();
    app_of(*d, app).refuse_frames = refuse;
}

// nullopt clears a limit.
void Driver::set_size_limits(AppRef app, std::optional<CGSize> min, std::optional<CGSize> max) {
    auto d = desktop().lock();
    App& a = app_of(*d, app);
    a.min_size = min;
    a.max_size = max;
}

void Driver::set_apply_delay(AppRef app, double seconds) {
    auto d = desktop().lock();
    app_of(*d, app).apply_delay = seconds;
}

void Driver::set_size_step(AppRef app, std::optional<CGSize> step) {
    auto d = desktop().lock();
    app_of(*d, app).size_step = step;
}

void Driver::set_slow(AppRef app, double seconds) {
    auto d = desktop().lock();
    app_of(*d, app).call_delay = seconds;
}

void Driver::set_hung(AppRef app, bool hung, double timeout) {
    auto d = desktop().lock();
    App& a = app_of(*d, app);
    a.hung = hung;
    a.hang_timeout = timeout;
}

void Driver::set_eui_animation(AppRef app, double seconds) {
    auto d = desktop().lock();
    app_of(*d, app).eui_animation_delay = seconds;
}

void Driver::set_activation(AppRef app, Activation activation, double delay) {
    auto d = desktop().lock();
    App& a = app_of(*d, app);
    a.activation = activation;
    a.activation_delay = delay;
}

void Driver::activate_app(AppRef app) {
    auto d = desktop().lock();
    d->activate(app_of(*d, app));
}

void Driver::set_enhanced_user_interface(AppRef app, Value value) {
    auto d = desktop().lock();
    app_of(*d, app).enhanced_user_interface = std::move(value);
}

void Driver::set_app_attribute(AppRef app, const std::string& name, Value value) {
    auto d = desktop().lock();
    app_of(*d, app).extra_attributes[name] = std::move(value);
}

// Failures accumulate, so several calls stack; fail_next leaves skip at its default, while
// fail_after passes it after count.
void Driver::fail_next(AppRef app, const std::string& name, int32_t code, int count, AxCall call) {
    auto d = desktop().lock();
    app_of(*d, app).failures.push_back(AxFailure{call, name, code, count});
}

void Driver::fail_after(AppRef app, const std::string& name, int32_t code, int skip, int count,
                        AxCall call) {
    auto d = desktop().lock();
    app_of(*d, app).failures.push_back(AxFailure{call, name, code, count, skip});
}

void Driver::post_app_notification(AppRef app, const std::string& name) {
    auto d = desktop().lock();
    // app_of only checks that the app exists; the notice goes to the element {app.pid, 0}.
    d->notify_ax(app_of(*d, app).pid, {app.pid, 0}, name);
}

Value Driver::app_attribute_value(AppRef app, const std::string& name) const {
    auto d = desktop().lock();
    App& a = app_of(*d, app);
    // This name reads its own field, set by set_enhanced_user_interface, so a value stored under
    // it by set_app_attribute is not what comes back; other names give an empty Value when never
    // set.
    if (name == "AXEnhancedUserInterface") return a.enhanced_user_interface;
    auto it = a.extra_attributes.find(name);
    return it == a.extra_attributes.end() ? Value() : it->second;
}

// ---- Windows ----

WindowRef Driver::create_window(AppRef app, WindowOptions options) {
    auto d = desktop().lock();
    Window w;
    w.pid = app_of(*d, app).pid;
    // An explicit number wins; otherwise has_number takes the next one from the desktop counter,
    // and with neither the window has no number.
    if (options.number)
        w.number = options.number;
    else if (options.has_number)
        w.number = d->next_window_number++;
    w.layer = options.layer;
    w.frame = options.frame;
    w.role = options.role;
    w.subrole = options.subrole;
    w.title = options.title;
    // Without explicit spaces the window takes those home_spaces gives for its frame.
    w.spaces = options.spaces ? *options.spaces : d->home_spaces(options.frame);
    // add_window gives the key the returned reference carries.
    return WindowRef{d->add_window(std::move(w))};
}

// Keeps the size and changes only the origin; move, resize and set_frame all pass the new frame
// through apply_frame.
void Driver::move_window(WindowRef window, CGPoint origin) {
    auto d = desktop().lock();
    Window& w = window_of(*d, window);
    d->apply_frame(w, CGRect{origin, w.frame.size});
}

void Driver::resize_window(WindowRef window, CGSize size) {
    auto d = desktop().lock();
    Window& w = window_of(*d, window);
    d->apply_frame(w, CGRect{w.frame.origin, size});
}

void Driver::set_frame(WindowRef window, CGRect frame) {
    auto d = desktop().lock();
    d->apply_frame(window_of(*d, window), frame);
}

void Driver::minimize(WindowRef window, bool minimized) {
    auto d = desktop().lock();
    Window& w = window_of(*d, window);
    // A call that changes nothing posts nothing.
    if (w.minimized == minimized) return;
    w.minimized = minimized;
    d->notify_ax(w.pid, {w.pid, w.key},
                 minimized ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
}

void Driver::set_title(WindowRef window, const std::string& title) {
    auto d = desktop().lock();
    Window& w = window_of(*d, window);
    w.title = title;
    d->notify_ax(w.pid, {w.pid, w.key}, "AXTitleChanged");
}

void Driver::destroy_window(WindowRef window) {
    auto d = desktop().lock();
    Window& w = window_of(*d, window);
    // A second destroy does nothing, so the notices go out once.
    if (w.destroyed) return;
    // The AX notice goes out before the window is marked destroyed and leaves z_order.
    d->notify_ax(w.pid, {w.pid, w.key}, "AXUIElementDestroyed");
    w.destroyed = true;
    std::erase(d->z_order, w.key);
    // The app's main and focused window are cleared when they were this one; a missing app is
    // skipped.
    if (App* a = d->app(w.pid)) {
        if (a->main_window == w.key) a->main_window = 0;
        if (a->focused_window == w.key) a->focused_window = 0;
    }
    if (w.number) {
        uint32_t n = *w.number;
        // key_window holds a window number, so only a numbered window can clear it.
        if (d->key_window == n) d->key_window.reset();
        d->notify_window_server(804,
                                {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    }
}

void Driver::set_window_spaces(WindowRef window, std::vector<uint64_t> spaces) {
    auto d = desktop().lock();
    window_of(*d, window).spaces = std::move(spaces);
}

// nullopt removes the number.
void Driver::set_window_number(WindowRef window, std::optional<uint32_t> number) {
    auto d = desktop().lock();
    window_of(*d, window).number = number;
}

void Driver::set_settable(WindowRef window, bool position, bool size) {
    auto d = desktop().lock();
    Window& w = window_of(*d, window);
    w.position_settable = position;
    w.size_settable = size;
}

void Driver::set_window_attribute(WindowRef window, const std::string& name, Value value) {
    auto d = desktop().lock();
    // Overrides are keyed by name; setting one again replaces it.
    window_of(*d, window).attribute_overrides[name] = std::move(value);
}

void Driver::set_list_field(WindowRef window, const std::string& key, Value value) {
    auto d = desktop().lock();
    window_of(*d, window).list_overrides[key] = std::move(value);
}

void Driver::set_spaces_answer(WindowRef window, Value answer) {
    auto d = desktop().lock();
    window_of(*d, window).spaces_answer = std::move(answer);
}

void Driver::set_desktop_element(WindowRef window, bool desktop_element) {
    auto d = desktop().lock();
    window_of(*d, window).desktop_element = desktop_element;
}

void Driver::raise_window(WindowRef window) {
    auto d = desktop().lock();
    d->bring_to_front(window_of(*d, window).key);
}

CGRect Driver::frame(WindowRef window) const {
    auto d = desktop().lock();
    return window_of(*d, window).frame;
}

std::optional<uint32_t> Driver::window_number(WindowRef window) const {
    auto d = desktop().lock();
    return window_of(*d, window).number;
}

// The same {pid, key} pair the AX notices for this window use.
Value Driver::element(WindowRef window) const {
    auto d = desktop().lock();
    const Window& w = window_of(*d, window);
    return Value::element({w.pid, w.key});
}

// ---- Window server, focus, mouse ----

void Driver::inject(Fault fault, int32_t code, int count) {
    auto d = desktop().lock();
    // Replaces any pending fault of this kind with the new code and count.
    d->faults[fault] = {code, count};
}

void Driver::post_window_server_event(uint32_t event, std::vector<uint8_t> data) {
    auto d = desktop().lock();
    d->notify_window_server(event, std::move(data));
}

int32_t Driver::front_pid() const {
    auto d = desktop().lock();
    return d->front_pid;
}

std::optional<uint32_t> Driver::key_window() const {
    auto d = desktop().lock();
    return d->key_window;
}

Value Driver::connection_property(const std::string& key) const {
    auto d = desktop().lock();
    // Only the main connection's properties are looked at; an unset key gives an empty Value.
    auto it = d->connection_properties.find({Desktop::kMainConnection, key});
    return it == d->connection_properties.end() ? Value() : it->second;
}

size_t Driver::notify_proc_count() const {
    auto d = desktop().lock();
    return d->notify_procs.size();
}

std::vector<std::vector<uint32_t>> Driver::window_notification_requests() const {
    auto d = desktop().lock();
    std::vector<std::vector<uint32_t>> out;
    // The connections are dropped and the lists come in the container's iteration order.
    for (const auto& [connection, list] : d->window_notification_requests) out.push_back(list);
    return out;
}

size_t Driver::installed_observer_sources() const {
    auto d = desktop().lock();
    return d->installed_sources.size();
}

std::shared_ptr<hotkey::KeyPress> Driver::press_key(std::string_view key_text) {
    // Goes to the simulated keyboard without taking the desktop lock.
    return hotkey::press_key(key_text);
}

void Driver::post_appkit_notification(NotificationCenterKind center,
                                      AppKitNotification notification) {
    auto d = desktop().lock();
    d->notify_appkit(center, std::move(notification));
}

void Driver::post_mouse_event(InputEvent event) {
    auto d = desktop().lock();
    // Bit 0 of mouse_buttons follows the left button and is set before the event is posted; other
    // event types leave it as is.
    if (event.type == input::kLeftMouseDown) d->mouse_buttons |= 1u;
    if (event.type == input::kLeftMouseUp) d->mouse_buttons &= ~1u;
    d->post_input_event(event);
}

void Driver::move_mouse(CGPoint position) {
    post_mouse_event(InputEvent{input::kMouseMoved, position, {}, 0});
}

void Driver::left_mouse_down(CGPoint position) {
    post_mouse_event(InputEvent{input::kLeftMouseDown, position, {}, 0});
}

void Driver::left_mouse_dragged(CGPoint position) {
    post_mouse_event(InputEvent{input::kLeftMouseDragged, position, {}, 0});
}

void Driver::left_mouse_up(CGPoint position) {
    post_mouse_event(InputEvent{input::kLeftMouseUp, position, {}, 0});
}

void Driver::scroll(int64_t axis1, int64_t axis2, bool option_key) {
    // mouse_position takes and releases the lock before post_mouse_event takes it again; the wheel
    // event carries both axis deltas and, when asked, the Option flag.
    CGPoint at = mouse_position();
    post_mouse_event(InputEvent{
        input::kScrollWheel,
        at,
        {{input::kScrollWheelEventDeltaAxis1, axis1}, {input::kScrollWheelEventDeltaAxis2, axis2}},
        option_key ? input::kEventFlagMaskAlternate : 0});
}

void Driver::mouse_button(bool down) {
    auto d = desktop().lock();
    // Changes the button state only, posting no event.
    d->mouse_buttons = down ? (d->mouse_buttons | 1u) : (d->mouse_buttons & ~1u);
}

CGPoint Driver::mouse_position() const {
    auto d = desktop().lock();
    return d->mouse_position;
}

uint32_t Driver::cursor_hide_count() const {
    auto d = desktop().lock();
    return d->cursor_hide_count;
}

// ---- Session ----

void Driver::set_session_available(bool available) {
    auto d = desktop().lock();
    d->session_available = available;
}

void Driver::set_session_uuid(std::optional<std::string> uuid) {
    auto d = desktop().lock();
    // nullopt stores an empty Value.
    d->session_uuid = uuid ? Value::string(*uuid) : Value();
}

void Driver::set_session_uuid_value(Value value) {
    auto d = desktop().lock();
    d->session_uuid = std::move(value);
}

void Driver::set_audit_id(int64_t id) {
    auto d = desktop().lock();
    d->session_audit_id = Value::number(id);
}

void Driver::set_audit_id_value(Value value) {
    auto d = desktop().lock();
    d->session_audit_id = std::move(value);
}

void Driver::set_boot_time(int64_t seconds, int32_t microseconds) {
    auto d = desktop().lock();
    // The same override form as the constructor's, with false and 16 kept and only the seconds and
    // microseconds given.
    d->boot_time = BootTimeOverride{false, 16, seconds, microseconds};
}

void Driver::set_boot_time_override(BootTimeOverride boot) {
    auto d = desktop().lock();
    d->boot_time = boot;
}

// ---- Time, deliveries, checks, journal ----

void Driver::advance_time(double seconds) {
    auto d = desktop().lock();
    // The simulated clock moves only by this call; settle_pending_frames then acts at the new
    // time.
    d->now += seconds;
    d->settle_pending_frames();
}

void Driver::set_thread_checks(bool on) {
    auto d = desktop().lock();
    d->thread_checks = on;
}

size_t Driver::pump() {
    size_t passes = 0;
    while (run_pending_deliveries()) ++passes;
    return passes;
}

bool Driver::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Pumps before each check, so work queued before the call is seen; a zero timeout still
        // pumps and checks once.
        pump();
        if (condition()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // The slice is at most 5 ms and at least 1 ms: with 12 ms left it is 5 ms, and with 0.4 ms
        // left duration_cast gives 0 ms, raised to 1 ms.
        auto slice = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                              std::chrono::milliseconds(5));
        wait_and_run_deliveries(std::max(slice, std::chrono::milliseconds(1)));
    }
}

std::vector<Effect> Driver::journal() const {
    auto d = desktop().lock();
    // A copy, so later effects do not change what the test holds.
    return d->journal;
}

void Driver::clear_journal() {
    auto d = desktop().lock();
    d->journal.clear();
}

void Driver::set_effect_listener(std::function<void(const Effect&)> listener) {
    auto d = desktop().lock();
    // Replaces any previous listener.
    d->effect_listener = std::move(listener);
}

}  // namespace tavro::host::testing
