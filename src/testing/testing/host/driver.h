#pragma once

// The test driver of the simulated desktop: builds displays, applications and windows, plays the
// user and the applications (moves, resizes, destroys, switches spaces), injects faults and reads
// back the journal of our effects. Creating one resets the desktop and makes the calling thread
// the main thread.
//
//   host::testing::Driver d;
//   auto screen = d.add_display({{0, 0}, {1440, 900}}, /*spaces=*/3);
//   auto app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
//   auto w = d.create_window(app, {.frame = {{100, 100}, {800, 600}}, .title = "Doc"});
//   d.move_window(w, {200, 100});
//   d.fail_next(app, "AXFrame", -25212);
//   EXPECT_TRUE(d.wait_until([&] { return ...; }, 2s));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop.h"
#include "host/hotkey_hook.h"
#include "host/value.h"
#include "common/geometry.h"

namespace tavro::host::testing {

struct DisplayRef {
    uint32_t cg_id = 0;
};
struct AppRef {
    int32_t pid = 0;
};
struct WindowRef {
    uint64_t key = 0;
};

struct DisplayOptions {
    bool list_first = false;  // put it at the front of the display list
    std::optional<std::string> uuid{};
    double scale = 2.0;
    std::string name = "Display";
    double menu_bar_height = 25;
    double dock_height = 0;
};

struct AppOptions {
    int32_t pid = 0;
    std::optional<std::string> bundle_id{};
    std::optional<std::string> name{};
    int32_t activation_policy = 0;
    bool xpc = false;  // an XPC service rather than an application
};

struct WindowOptions {
    CGRect frame{{0, 0}, {800, 600}};
    std::string title{};
    std::string role = "AXWindow";
    std::optional<std::string> subrole = std::string("AXStandardWindow");
    int32_t layer = 0;
    bool has_number = true;            // false: only the accessibility interface knows it
    std::optional<uint32_t> number{};  // a forced window number (any value)
    std::optional<std::vector<uint64_t>> spaces{};  // default: the current space of its display
};

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // ---- Displays, spaces, AppKit's screen list ----
    DisplayRef add_display(CGRect bounds, int spaces = 1, DisplayOptions options = {});
    void remove_display(DisplayRef display);
    void set_display_bounds(DisplayRef display, CGRect bounds);
    std::vector<uint64_t> space_ids(DisplayRef display) const;
    // Makes the space at `index` (0-based) current on its display and the active space; the
    // workspace reports the change. Adding, removing and moving displays report new screen
    // parameters.
    void switch_space(DisplayRef display, size_t index);
    void set_active_space(uint64_t space);
    // 0 a user space, 4 a fullscreen space.
    void set_space_type(uint64_t space, int32_t type);
    // AppKit keeps answering with the screens it has now (it lags behind display changes).
    void freeze_appkit();
    void set_appkit_screens(std::vector<AppKitScreen> screens);
    // AppKit catches up: its list follows the displays again.
    void sync_appkit();
    std::vector<AppKitScreen> appkit_screens() const;
    void set_managed_display_spaces(Value answer);

    // ---- Applications ----
    // Also tells the workspace's observers that the application launched.
    AppRef launch_app(AppOptions options);
    void terminate_app(AppRef app);
    // The user quits the application: it ends (as terminate_app) and the workspace reports it.
    void quit_app(AppRef app);
    void hide_app(AppRef app, bool hidden);
    void set_busy(AppRef app, bool busy);
    void set_api_disabled(AppRef app, bool disabled);
    void set_refuse_frames(AppRef app, bool refuse);
    void set_size_limits(AppRef app, std::optional<CGSize> min, std::optional<CGSize> max);
    void set_apply_delay(AppRef app, double seconds);
    // Sizes snap down to whole multiples of the step (a terminal's character grid).
    void set_size_step(AppRef app, std::optional<CGSize> step);
    // Every accessibility call of the application takes `seconds` on the host clock.
    void set_slow(AppRef app, double seconds);
    // Every accessibility call blocks for the messaging timeout (host clock), then cannot
    // complete; the process stays alive.
    void set_hung(AppRef app, bool hung, double timeout = 6.0);
    // While its enhanced user interface is on, the application animates frames we write: they
    // land only `seconds` of model time later.
    void set_eui_animation(AppRef app, double seconds);
    // How the application answers being brought to the front: at once, after `delay` of model
    // time (advance_time), or never.
    void set_activation(AppRef app, Activation activation, double delay = 0);
    // The user brings the application to the front (a click, the application switcher).
    void activate_app(AppRef app);
    // The process goes away without a word: no accessibility or workspace notification, its
    // calls cannot complete, AppKit reports it terminated; the window server still reports its
    // windows destroyed. (terminate_app does the same.)
    void die_silently(AppRef app) { terminate_app(app); }
    void set_enhanced_user_interface(AppRef app, Value value);
    void set_app_attribute(AppRef app, const std::string& name, Value value);
    // The application posts an accessibility notification on its own element (the Dock's
    // "AXExposeShowAllWindows" when Mission Control opens, for instance).
    void post_app_notification(AppRef app, const std::string& name);
    // The next `count` accessibility calls of the application naming `name` (an attribute,
    // action or notification; empty: any) fail with `code`; a negative count: every call.
    void fail_next(AppRef app, const std::string& name, int32_t code, int count = 1,
                   AxCall call = AxCall::Any);
    // The same after `skip` matching calls have gone through.
    void fail_after(AppRef app, const std::string& name, int32_t code, int skip, int count = 1,
                    AxCall call = AxCall::Any);
    Value app_attribute_value(AppRef app, const std::string& name) const;

    // ---- Windows ----
    WindowRef create_window(AppRef app, WindowOptions options);
    void move_window(WindowRef window, CGPoint origin);
    void resize_window(WindowRef window, CGSize size);
    void set_frame(WindowRef window, CGRect frame);
    void minimize(WindowRef window, bool minimized = true);
    void set_title(WindowRef window, const std::string& title);
    void destroy_window(WindowRef window);
    void set_window_spaces(WindowRef window, std::vector<uint64_t> spaces);
    void set_window_number(WindowRef window, std::optional<uint32_t> number);
    void set_settable(WindowRef window, bool position, bool size);
    void set_window_attribute(WindowRef window, const std::string& name, Value value);
    void set_list_field(WindowRef window, const std::string& key, Value value);
    void set_spaces_answer(WindowRef window, Value answer);
    void set_desktop_element(WindowRef window, bool desktop_element);
    void raise_window(WindowRef window);
    CGRect frame(WindowRef window) const;
    std::optional<uint32_t> window_number(WindowRef window) const;
    // The accessibility element of a window, as the platform hands it out.
    Value element(WindowRef window) const;

    // ---- Window server, focus, mouse ----
    void inject(Fault fault, int32_t code = 0, int count = 1);
    // Posts a window-server notification to the procedures registered for the event.
    void post_window_server_event(uint32_t event, std::vector<uint8_t> data);
    int32_t front_pid() const;
    std::optional<uint32_t> key_window() const;
    Value connection_property(const std::string& key) const;
    size_t notify_proc_count() const;
    // The window lists asked for with request_notifications_for_windows, in call order.
    std::vector<std::vector<uint32_t>> window_notification_requests() const;
    size_t installed_observer_sources() const;
    // Presses a key combination on the simulated keyboard ("Alt + H").
    std::shared_ptr<hotkey::KeyPress> press_key(std::string_view key_text);
    // Posts an AppKit notification as it is given (malformed ones included).
    void post_appkit_notification(NotificationCenterKind center, AppKitNotification notification);
    // The user's mouse: each posts the event to the event taps that asked for its type (and
    // moves the pointer there). The left-button calls also change the button's state.
    void post_mouse_event(InputEvent event);
    void move_mouse(CGPoint position);
    void left_mouse_down(CGPoint position);
    void left_mouse_dragged(CGPoint position);
    void left_mouse_up(CGPoint position);
    // A scroll: deltas of axis 1 (vertical) and axis 2 (horizontal), with the option key or not.
    void scroll(int64_t axis1, int64_t axis2, bool option_key = false);
    // The button's state alone, without an event.
    void mouse_button(bool down);
    CGPoint mouse_position() const;
    // How many hides of the cursor no show has undone yet.
    uint32_t cursor_hide_count() const;

    // ---- Session ----
    void set_session_available(bool available);
    void set_session_uuid(std::optional<std::string> uuid);
    void set_session_uuid_value(Value value);
    void set_audit_id(int64_t id);
    void set_audit_id_value(Value value);
    void set_boot_time(int64_t seconds, int32_t microseconds);
    void set_boot_time_override(BootTimeOverride boot);

    // ---- Time, deliveries, checks, journal ----
    // Advances model time; frames whose delay has passed take effect.
    void advance_time(double seconds);
    void set_thread_checks(bool on);
    // Runs passes of the calling thread's run loop while they find work; returns how many did.
    size_t pump();
    // Runs the calling thread's deliveries until the condition holds or the timeout passes.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    std::vector<Effect> journal() const;
    void clear_journal();
    // Calls `listener` with each effect as it is journaled, on the thread that caused it, while
    // the desktop is locked: it must not call back into the desktop or the driver. An empty
    // function removes it; a new driver starts without one.
    void set_effect_listener(std::function<void(const Effect&)> listener);
};

}  // namespace tavro::host::testing
