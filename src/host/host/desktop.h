#pragma once

// The in-memory desktop behind the simulated platform: displays and spaces, the AppKit screen
// list (kept apart so that it can lag behind), applications and their windows, accessibility
// observers, window-server notification procedures, focus, the mouse, the session, a journal of
// effects and injected faults. One process-wide instance behind one mutex; the facades (ax,
// window_server, appkit, sysctl) and the test driver read and change it. Notifications found
// while the lock is held are posted to their run loops after it is released.

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/appkit.h"
#include "host/delivery.h"
#include "host/value.h"
#include "common/geometry.h"

namespace tavro::host {

struct Space {
    uint64_t id = 0;
    int32_t type = 0;  // 0 user space, 4 fullscreen
};

struct Display {
    uint32_t cg_id = 0;
    CGRect bounds;  // global top-left coordinates
    std::string uuid;
    double scale = 2.0;
    std::string name;
    double menu_bar_height = 25;  // the visible frame leaves these out
    double dock_height = 0;
    std::vector<Space> spaces;
    size_t current = 0;  // index into spaces
    // Unplugged, it is kept to be plugged in again as itself, as a desk's display is.
    bool comes_back = false;
};

// One entry of AppKit's screen list: frames in bottom-left coordinates.
struct AppKitScreen {
    CGRect frame;
    CGRect visible_frame;
    Value device_description;  // a dictionary holding "NSScreenNumber"
    double backing_scale_factor = 2.0;
    std::optional<std::string> localized_name;
};

// Which accessibility call an injected failure applies to.
enum class AxCall {
    Any,
    CopyAttribute,
    SetAttribute,
    IsSettable,
    PerformAction,
    WindowNumber,
    CreateObserver,
    AddNotification,
    RemoveNotification,
};

// The name the private element-to-window query is known by for failure injection.
inline constexpr std::string_view kWindowNumberCall = "_AXUIElementGetWindow";
inline constexpr std::string_view kCreateObserverCall = "AXObserverCreate";

struct AxFailure {
    AxCall call = AxCall::Any;
    std::string name;  // attribute, action or notification name; empty matches every name
    int32_t code = 0;
    int remaining = 1;  // negative: for ever
    int skip = 0;       // matching calls let through before the failures begin
};

// How an application answers being brought to the front by the window server.
enum class Activation {
    Immediate,  // becomes active at once
    Late,       // becomes active once `activation_delay` of model time has passed
    Never,      // stays in the background
};

struct App {
    int32_t pid = 0;
    std::optional<std::string> bundle_id;
    std::optional<std::string> name;
    int32_t activation_policy = 0;  // 0 regular, 1 accessory, 2 prohibited
    bool hidden = false;
    bool terminated = false;

    // Behaviour.
    bool busy = false;           // every accessibility call: cannot complete
    bool api_disabled = false;   // every accessibility call: API disabled
    bool refuse_frames = false;  // position and size writes succeed but change nothing
    std::optional<CGSize> min_size;
    std::optional<CGSize> max_size;
    std::optional<CGSize> size_step;  // sizes snap down to whole steps (never below one step)
    double apply_delay = 0;           // seconds (model time) before a written frame takes effect
    Value enhanced_user_interface;    // null: the attribute is unsupported
    std::vector<AxFailure> failures;
    std::map<std::string, Value> extra_attributes;
    // Every accessibility call takes this long (on the host clock) before it is answered.
    double call_delay = 0;
    // Every accessibility call blocks for the messaging timeout, then cannot complete.
    bool hung = false;
    double hang_timeout = 6.0;
    // While the enhanced user interface is on, a written frame lands only this much model time
    // later (the application animates it).
    double eui_animation_delay = 0;
    Activation activation = Activation::Immediate;
    double activation_delay = 0;
    std::optional<double> activation_due;  // a late activation on its way (model time)
    uint32_t process_type = 0x4150504C;    // 'APPL'; 'XPC!' for XPC services

    uint64_t main_window = 0;  // window keys; 0 none
    uint64_t focused_window = 0;
};

struct Window {
    uint64_t key = 0;  // the host's own handle, also the element id
    int32_t pid = 0;
    std::optional<uint32_t> number;  // absent for windows only the accessibility interface knows
    int32_t layer = 0;
    CGRect frame;
    std::vector<uint64_t> spaces;  // empty: on every space
    bool minimized = false;
    bool desktop_element = false;
    bool destroyed = false;

    std::string role = "AXWindow";
    std::optional<std::string> subrole = std::string("AXStandardWindow");
    std::string title;
    bool position_settable = true;
    bool size_settable = true;
    // Attribute values that replace what the window would report; a null value reads as "no
    // value".
    std::map<std::string, Value> attribute_overrides;
    // Window-list entry fields that replace the generated ones; a null value removes the key.
    std::map<std::string, Value> list_overrides;
    // A raw answer to the spaces-of-windows query, replacing the one built from `spaces`.
    Value spaces_answer;

    // A written frame that takes effect later (the application's delay).
    std::optional<CGRect> pending_frame;
    double pending_due = 0;
};

using ObserverCallback = void (*)(const Value& observer, const Value& element, const Value& name,
                                  void* refcon);

struct ObserverRecord {
    struct Registration {
        ElementRef element;
        std::string name;
        void* refcon = nullptr;
    };

    int32_t pid = 0;
    ObserverCallback callback = nullptr;
    LoopRef loop;  // where its source was added
    bool source_installed = false;
    std::vector<Registration> registrations;
};

using NotifyProc = void (*)(uint32_t event, const void* data, size_t length, void* context);

struct NotifyRecord {
    uint32_t connection = 0;
    NotifyProc proc = nullptr;
    uint32_t event = 0;
    void* context = nullptr;
    LoopRef loop;
    uint64_t serial = 0;
};

// AppKit's notification centers: the default one (application notifications) and the shared
// workspace's.
enum class NotificationCenterKind { Default, Workspace };

// One AppKit notification as an observer receives it. Workspace application notifications carry
// the application under NSWorkspaceApplicationKey in their user info; tests can leave out either.
struct AppKitNotification {
    std::string name;
    bool has_user_info = false;
    std::optional<appkit::RunningApplication> application;
};

using AppKitNotificationCallback = void (*)(const AppKitNotification& notification, void* context);

struct AppKitObserverRecord {
    uint64_t token = 0;
    NotificationCenterKind center = NotificationCenterKind::Default;
    std::string name;
    AppKitNotificationCallback callback = nullptr;
    void* context = nullptr;
    LoopRef loop;
};

// A mouse or scroll event as a global event tap sees it: its type (the platform's numbers), its
// location in global top-left coordinates, its integer fields (11 and 12: the scroll deltas of
// axes 1 and 2) and its modifier flags.
struct InputEvent {
    uint32_t type = 0;
    CGPoint location;
    std::map<uint32_t, int64_t> integer_fields;
    uint64_t flags = 0;
};

using EventTapCallback = void (*)(uint32_t type, const InputEvent& event, void* refcon);

struct EventTapRecord {
    uint64_t id = 0;
    uint64_t mask = 0;
    bool listen_only = false;
    EventTapCallback callback = nullptr;
    void* refcon = nullptr;
    LoopRef loop;  // set when its source is added to a run loop
    bool enabled = false;
};

// Calls of the window server and the system that tests can make fail.
enum class Fault {
    WindowList,
    WindowDescriptions,
    ArrayCreate,
    StringCreate,
    AxValueCreate,
    ActiveDisplays,
    BestDisplay,
    ManagedDisplaySpaces,
    SpacesForWindows,
    SessionDictionary,
    BootTime,
    RegisterNotify,
    RemoveNotify,
    PsnForPid,
    SetFrontProcess,
    PostEventRecord,
    ConnectionProperty,
    RequestWindowNotifications,
    EventTapCreate,
    WarpCursor,
    HideCursor,
    ShowCursor,
    KeyFocusProcess,
};

enum class EffectKind {
    SetAttribute,
    Action,
    SetFrontProcess,
    PostEventRecord,
    ConnectionProperty,
    WarpCursor,
    HideCursor,
    ShowCursor,
};

// One effect of ours on the desktop, with the thread that caused it.
struct Effect {
    EffectKind kind = EffectKind::SetAttribute;
    std::string thread;
    std::thread::id thread_id;
    int32_t pid = 0;
    std::optional<uint32_t> window;  // the window number, when the effect names a window
    uint64_t window_key = 0;
    std::string name;  // attribute, action or property
    Value value;
    std::vector<uint8_t> bytes;
    uint32_t options = 0;
    CGPoint point;  // where the cursor was warped to

    std::string describe() const;
};

struct BootTimeOverride {
    bool fail = false;
    size_t length = 16;  // the size the kernel reports back
    int64_t seconds = 0;
    int32_t microseconds = 0;
};

// The model's lock. Every call into the desktop holds it for a moment, and the application
// threads call at once when a batch of frames reaches them: a waiter spins briefly before it
// sleeps, so that a short hold does not cost both threads a trip through the kernel.
class DesktopMutex {
public:
    DesktopMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~DesktopMutex() { pthread_mutex_destroy(&mutex_); }
    DesktopMutex(const DesktopMutex&) = delete;
    DesktopMutex& operator=(const DesktopMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

class Desktop {
public:
    static Desktop& instance();

    // Holds the model's lock; deliveries queued meanwhile are posted when it is released.
    class Guard {
    public:
        explicit Guard(Desktop& desktop);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Desktop* operator->() { return &desktop_; }
        Desktop& operator*() { return desktop_; }

    private:
        Desktop& desktop_;
        std::unique_lock<DesktopMutex> lock_;
    };
    Guard lock() { return Guard(*this); }

    // Back to an empty desktop; deliveries still queued from before find nothing.
    void reset();

    // ---- State (only under the lock) ----
    std::vector<Display> displays;                           // in the display list's order
    std::map<uint32_t, Display> unplugged_displays;          // those that come back, by id
    std::optional<std::vector<AppKitScreen>> appkit_frozen;  // set: AppKit lags behind
    uint64_t active_space = 0;
    std::map<int32_t, App> apps;
    std::map<uint64_t, Window> windows;
    std::vector<uint64_t> z_order;  // front to back
    std::vector<std::weak_ptr<ObserverRecord>> observers;
    std::vector<std::shared_ptr<ObserverRecord>> installed_sources;  // the loops keep these
    std::vector<NotifyRecord> notify_procs;
    // Every window list asked for with request_notifications_for_windows, in call order; without
    // a journal, only the last one of each connection (the one the window server acts on).
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> window_notification_requests;
    std::vector<Effect> journal;
    // Called with each effect as it is journaled, on the thread that caused it and under the
    // lock (so it must not use the desktop): lets a benchmark see an effect the moment it lands.
    std::function<void(const Effect&)> effect_listener;
    // Whether effects go to the journal: tests read it; a server's desktop keeps none, as nothing
    // there reads it and it would grow for as long as the server runs.
    bool keep_journal = true;
    // Whether closed windows and ended applications keep their records (marked destroyed or
    // terminated): tests look at them after; a server's desktop drops them as new ones come
    // (drop_closed_windows, drop_ended_apps), or they would pile up for as long as it runs. A
    // window's element then reads as invalid either way, and a process id is not given again.
    bool keep_ended = true;
    std::map<Fault, std::pair<int32_t, int>> faults;  // code, remaining (negative: for ever)
    std::map<std::pair<uint32_t, std::string>, Value> connection_properties;
    std::unordered_map<int32_t, std::thread::id> element_threads;
    std::optional<std::thread::id> main_thread;
    bool thread_checks = true;
    int32_t front_pid = 0;
    std::optional<uint32_t> key_window;
    CGPoint mouse_position;
    uint32_t mouse_buttons = 0;
    uint32_t cursor_hide_count = 0;  // hides not yet undone by a show
    std::vector<AppKitObserverRecord> appkit_observers;
    std::vector<EventTapRecord> event_taps;
    bool session_available = true;
    Value session_uuid;
    Value session_audit_id;
    std::optional<BootTimeOverride> boot_time;
    Value managed_spaces_override;
    double now = 0;  // model time in seconds, advanced by the driver
    // Set with every delayed frame or activation; settle_pending_frames walks the applications
    // and windows only while one may be waiting, which is seldom, and every call makes one.
    bool settling = false;
    uint64_t generation = 0;
    uint32_t next_window_number = 100;
    uint64_t next_window_key = 1;
    int32_t next_pid = 0;  // the least a new simulated process may take; 0: from the first
    uint64_t next_space_id = 1;
    uint32_t next_display_id = 1;
    uint64_t next_notify_serial = 1;
    uint64_t next_appkit_token = 1;
    uint64_t next_event_tap = 1;

    static constexpr uint32_t kMainConnection = 0x5307;

    // ---- Helpers (only under the lock) ----
    App* app(int32_t pid);
    App* live_app(int32_t pid);
    Window* window(uint64_t key);
    Window* window_by_number(uint32_t number);
    // The windows that a fresh window list shows as on screen, front to back.
    bool on_screen(const Window& w) const;
    bool space_is_current(uint64_t space) const;
    std::vector<AppKitScreen> appkit_screens() const;
    std::vector<AppKitScreen> derived_appkit_screens() const;
    double main_height() const;

    // Takes one use of an injected fault; true and the code when it fires.
    bool take_fault(Fault fault, int32_t* code);
    // The code an accessibility call of this application fails with before doing anything.
    std::optional<int32_t> take_ax_failure(App& app, AxCall call, std::string_view name);

    // Posts an accessibility notification of an element to the observers registered for it
    // (on the element itself or on its application).
    void notify_ax(int32_t pid, ElementRef element, const std::string& name);
    // Posts a window-server notification to every procedure registered for the event.
    void notify_window_server(uint32_t event, std::vector<uint8_t> data);
    // Posts an AppKit notification to the observers of that name on that center.
    void notify_appkit(NotificationCenterKind center, AppKitNotification notification);
    // Posts a workspace application notification carrying the application's record.
    void notify_workspace_app(std::string_view name, const App& app);
    // Hands the event to every enabled tap that asked for its type.
    void post_input_event(const InputEvent& event);
    appkit::RunningApplication running_application_record(const App& app) const;
    void record(Effect effect);

    // The spaces a new window with this frame opens on: the current space of the display that
    // holds its centre (the first display when none does).
    std::vector<uint64_t> home_spaces(const CGRect& frame) const;
    // Adds a window an application opens, at the front: it gets the next key and becomes the
    // application's main and focused window when it has none; "AXWindowCreated" is posted.
    uint64_t add_window(Window w);
    // Moves a window to the front of the z-order.
    void bring_to_front(uint64_t key);
    // Brings the window to the front of its application as its main and focused window.
    void raise_window(App& app, Window& w);
    // Applies a frame change and reports it as moved and/or resized. A window moved from one
    // display's shown space onto another display joins that display's shown space.
    void apply_frame(Window& w, CGRect frame);
    // Applies frames whose delay has passed, and activations that were due.
    void settle_pending_frames();
    // Makes the application the front one, telling the old front application and the new one.
    void activate(App& app);
    // Debug check: accessibility elements of an application are used on one thread only.
    void check_element_thread(int32_t pid);
    // Unless ended records are kept: drops the closed windows, or the ended applications, with
    // what is held for them.
    void drop_closed_windows();
    void drop_ended_apps();
    // Debug check: AppKit is used on the main thread only.
    void check_main_thread(std::string_view what);

private:
    Desktop() { load_session_defaults(); }
    void load_session_defaults();
    void queue(const LoopRef& loop, std::function<void()> delivery);

    DesktopMutex mutex_;
    std::vector<std::pair<LoopRef, std::function<void()>>> outbox_;
};

// An observer's state as carried inside its platform value.
std::shared_ptr<ObserverRecord> observer_record(const Value& observer_or_source);
Value observer_value(const std::shared_ptr<ObserverRecord>& record);

}  // namespace tavro::host
