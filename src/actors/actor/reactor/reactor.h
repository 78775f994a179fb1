#pragma once

// The reactor: the central state machine on the "reactor" thread. It owns the layout manager and
// the server's picture of screens, applications and windows, and ties frame requests to frame
// reports. This header holds its state and the lookups its handlers share.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "actor/actor.h"
#include "actor/app/request.h"
#include "actor/group_bars/event.h"
#include "layout/layout_manager.h"
#include "layout/layout_window_info.h"
#include "actor/mouse/request.h"
#include "actor/raise/event.h"
#include "actor/reactor/animation/message.h"
#include "actor/reactor/event.h"
#include "actor/reactor/focus_raises.h"
#include "actor/reactor/frame_attempt.h"
#include "actor/reactor/main_window.h"
#include "actor/reactor/replay.h"
#include "actor/reactor/saved_state/saver.h"
#include "actor/reactor/transaction_id.h"
#include "actor/space_manager/space_state.h"
#include "actor/status/event.h"
#include "common/redacted.h"
#include "sys/app.h"
#include "sys/geometry.h"
#include "sys/executor.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::actor::reactor {

using SharedConfig = std::shared_ptr<const config::Config>;

struct Screen {
    CGRect frame;                  // the visible frame, global top-left coordinates
    std::optional<SpaceId> space;  // the managed space shown; none when it is not managed
    double scale_factor = 1.0;     // backing scale factor

    bool operator==(const Screen&) const = default;
};

struct AppState {
    AppInfo info;
    app::AppThreadHandle handle;  // every request to the application goes through it
};

struct WindowState {
    Redacted<std::string> title;
    bool is_standard = false;
    bool is_resizable = false;
    std::string ax_role;
    std::optional<std::string> ax_subrole;
    std::optional<WindowServerId> sys_id;
    // The last known frame: registered, reported by the user or the application, asked for by a
    // layout update, or listed by the window server.
    CGRect frame;
    TransactionId last_sent_txid{};  // of the last frame request sent for the window
    // Of the last frame request the application reported back as set; short of last_sent_txid,
    // a frame asked for is still on its way (animating, or queued for the application).
    TransactionId last_answered_txid{};

    // The record of a window as it was registered.
    static WindowState from(const WindowInfo& info);

    bool operator==(const WindowState&) const = default;
};

using Instant = std::chrono::steady_clock::time_point;

class Reactor;
struct ReactorThreadInputs;

// What the save throttle calls when a save is due: the reactor's own save check, or a fake in
// tests. Empty when saving is off: the throttle then stays idle.
using SaveCheck = std::function<void(Reactor&)>;

// What a caller of the layout-response handling knows besides the response.
struct ResponseContext {
    // The windows on screen in the window server's order, front-most first; known only to the
    // handlers of screen and space changes.
    std::optional<std::vector<WindowServerId>> windows_on_screen;
    // The response answers the pointer moving over a window: the cursor is never warped.
    bool focus_from_mouse = false;
};

// The index of the screen a rectangle belongs to: the one it overlaps most (the later screen on a
// tie); when it overlaps none, the first whose frame holds its centre, edges included.
std::optional<size_t> best_screen_idx_for_window(std::span<const Screen> screens,
                                                 const CGRect& frame);
// The managed space of that screen.
std::optional<SpaceId> best_space_for_window(std::span<const Screen> screens, const CGRect& frame);
// The frame moved (and shrunk where it must be) to lie within the area.
CGRect moved_inside(const CGRect& area, const CGRect& frame);

class Reactor {
public:
    // Writes the recording header when the recorder is active, then applies the configuration to
    // the layout manager. Raise requests made before the reactor runs go nowhere.
    Reactor(SharedConfig config, layout::LayoutManager layout, replay::Record record,
            Sender<group_bars::Event> group_bars_tx);
    Reactor(Reactor&&) = default;
    Reactor& operator=(Reactor&&) = default;
    ~Reactor();

    // ---- Layout and configuration ----
    layout::LayoutManager layout;
    SharedConfig config;

    // ---- Screens ----
    std::vector<Screen> screens;  // in the order of the last screen report
    // The screen that holds the main window; readers take 0 when absent and do nothing when it is
    // out of range.
    std::optional<uint16_t> active_screen;

    // ---- Applications and windows ----
    std::unordered_map<int32_t, AppState> apps;
    main_window::MainWindowTracker main_window_tracker;
    std::unordered_map<WindowId, WindowState> windows;
    std::unordered_map<WindowServerId, WindowId> window_ids;
    std::unordered_map<WindowServerId, WindowServerInfo> window_server_info;
    std::unordered_set<WindowServerId> visible_window_ids;
    std::unordered_map<WindowId, FrameAttempt> frame_attempts;
    std::unordered_map<WindowId, CGRect> pending_restore_frames;
    // Which reports of a main window are our own focus raises coming back late.
    FocusRaises focus_raises;
    Instant event_now{};  // the instant of the event being handled

    // ---- Mouse and Mission Control ----
    bool in_drag = false;                     // a window is being dragged with the mouse
    std::optional<WindowId> dragging_window;  // the window being resized with the mouse
    // The left button's release came through the event tap, and no press since. A report that
    // says the button is held was then read before the release (it travels a longer road than
    // the release) and starts no drag: nothing would end it.
    bool button_released = false;
    bool expose_active = false;  // Mission Control is shown

    // ---- Saving and recording ----
    std::optional<saved_state::Saver> saver;          // none when saving is off
    std::optional<space_manager::SpaceState> spaces;  // the latest the space manager reported
    std::optional<std::chrono::steady_clock::time_point> last_save;
    std::optional<std::chrono::steady_clock::time_point> save_deadline;
    replay::Record record;

    // ---- Queues ----
    Sender<raise::Event> raise_tx;
    // Raise orders sent: the raise manager numbers its sequences by their arrival, so this is
    // the newest order's sequence id.
    uint64_t raise_orders_sent = 0;
    Sender<group_bars::Event> group_bars_tx;
    // The spaces whose last group list sent to the group bars was empty: they have no bar to
    // close, so another empty list is not sent (it would only wake the main thread).
    std::unordered_set<SpaceId> spaces_without_groups;
    // Installed when the reactor thread starts.
    std::optional<animation::Sender> animation_tx;
    std::optional<Sender<mouse::Request>> mouse_tx;
    std::optional<Sender<status::Event>> status_tx;

    // ---- Thread and event loop (reactor_loop.cpp) ----
    // Starts the detached "reactor" thread, which builds the reactor and runs it with the thread's
    // other actors; failing to start the thread is fatal.
    static void spawn(ReactorThreadInputs inputs);
    // The same thread, handed back to be detached or joined (it ends once its queues have closed).
    static std::thread start(ReactorThreadInputs inputs);
    // The reactor's task: creates the raise and animation queues, installs their senders, and
    // joins the event loop with the raise manager and the animation manager. Ends when the
    // reactor's queue has closed and they have ended.
    static sys::executor::Task<void> run(Reactor reactor, Receiver<Event> events,
                                         Sender<Event> events_tx);
    // The throttle's save check: save_state_if_changed while a saver is installed, else empty.
    static SaveCheck save_check_of(const Reactor& reactor);

    // ---- Event handling (events.cpp, screen_events.cpp) ----
    // Handles one event at the instant the loop took it: recorded, logged, shown to the main-window
    // tracker, handled by its variant's handler, then the common tail (focus step, layout update).
    void handle_event_inner(Event event, Instant now);

    // ---- Layout update and frame requests (layout_update.cpp) ----
    // Turns the layout manager's picture into pixel-snapped frame requests for every window that
    // is away from its target; nothing while Mission Control shows.
    void update_layout(const std::vector<WindowId>& new_wids, bool skip_anim, Instant now);
    // Sends a space's group list to the group bars, unless it and the last one sent are empty.
    void send_groups(SpaceId space, std::vector<model::size::GroupBarInfo> groups);
    // Warns of the screens whose gaps leave their windows no room, each once until it changes.
    void warn_of_cramped_screens();
    void send_layout_event(layout::LayoutEvent event);
    void send_layout_event_with_context(layout::LayoutEvent event, ResponseContext context);
    // Keeps the index of the screen holding the main window; tells the status icon on a change.
    void update_active_screen();
    // Jumps the running window animation to its end.
    static void finish_animation(const std::optional<animation::Sender>& animation_tx);

    // ---- Layout responses and raise requests (layout_response.cpp) ----
    void handle_layout_response_with_context(layout::EventResponse response,
                                             ResponseContext context);

    // ---- Window discovery and window-server data (discovery.cpp) ----
    void on_windows_discovered(int32_t pid, std::vector<std::pair<WindowId, WindowInfo>> new_,
                               const std::vector<WindowId>& known_visible);
    // Asks every application thread for its visible windows; they answer with WindowsDiscovered.
    void update_visible_windows();
    void update_partial_window_server_info(WindowsOnScreen on_screen);
    // Also takes the frames of normal-layer windows from the list.
    void update_complete_window_server_info(WindowsOnScreen on_screen);

    // ---- Saving (saving.cpp) ----
    // The save check of the event loop's throttle: hands the saver the state when saving is on
    // and the space state is known; the saver decides whether anything changed.
    void save_state_if_changed();
    // The final save and the end of the process, from the reactor thread: status 0, or 3 when the
    // state could not be saved (0 when saving is off).
    [[noreturn]] void save_and_exit(space_manager::SpaceState spaces);

    // ---- Lookups ----
    std::optional<WindowId> main_window() const;
    // The space of the screen that holds the main window.
    std::optional<SpaceId> main_window_space() const;
    // The space whose layout the window belongs in; none when the window server places it on
    // other spaces. A window whose frame is on no screen belongs in the shown space the window
    // server lists it on, if any.
    std::optional<SpaceId> layout_space_for_window(WindowId wid) const;
    // The first shown space the window server lists the window on.
    std::optional<SpaceId> listed_shown_space(const WindowState& window) const;
    // What the layout manager classifies the window by.
    std::optional<layout::LayoutWindowInfo> layout_window_info(WindowId wid) const;
    // The space of every screen that shows a managed one, in screen order.
    std::vector<SpaceId> shown_spaces() const;
    // The same into `out`, replacing what it held.
    void shown_spaces_into(std::vector<SpaceId>& out) const;
    // The screen at `active_screen` (the first when absent); none when out of range.
    const Screen* active_screen_record() const;

private:
    // When the focus-raise filter lets go: the layout's selection goes to the main window if it
    // is elsewhere. Answers whether it moved.
    bool bring_selection_to_main_window();
    // Whether the layout has the window focused and, where it is tiled, selected.
    bool selection_is_on(WindowId wid) const;

    // What a handler leaves for the common tail.
    struct TailInput {
        std::vector<WindowId> new_wids;  // windows the event added to a layout
        bool skip_anim = false;          // set the frames at once
    };
    // Whether the event goes on to the common tail.
    enum class Tail { Run, Skip };

    // Whether a report's button state starts or continues a drag (see button_released).
    bool held(std::optional<MouseState> reported) const {
        return reported == MouseState::Down && !button_released;
    }

    Tail handle(Event::ScreenParametersChanged& e, TailInput& tail, Instant now);
    Tail handle(Event::SpaceChanged& e, TailInput& tail, Instant now);
    Tail handle(Event::StartupComplete& e, TailInput& tail, Instant now);
    Tail handle(Event::ApplicationLaunched& e, TailInput& tail, Instant now);
    Tail handle(Event::ApplicationTerminated& e, TailInput& tail, Instant now);
    Tail handle(Event::ApplicationThreadTerminated& e, TailInput& tail, Instant now);
    Tail handle(Event::WindowsDiscovered& e, TailInput& tail, Instant now);
    Tail handle(Event::WindowCreated& e, TailInput& tail, Instant now);
    Tail handle(Event::WindowsOnScreenUpdated& e, TailInput& tail, Instant now);
    Tail handle(Event::WindowBecameVisible& e, TailInput& tail, Instant now);
    Tail handle(Event::WindowDestroyed& e, TailInput& tail, Instant now);
    Tail handle(Event::WindowFrameChanged& e, TailInput& tail, Instant now);
    Tail handle(Event::MouseUp& e, TailInput& tail, Instant now);
    Tail handle(Event::MouseMovedOverWindow& e, TailInput& tail, Instant now);
    Tail handle(Event::RaiseCompleted& e, TailInput& tail, Instant now);
    Tail handle(Event::RaiseRequestFailed& e, TailInput& tail, Instant now);
    Tail handle(Event::RaiseTimeout& e, TailInput& tail, Instant now);
    Tail handle(Event::LeftMouseDown& e, TailInput& tail, Instant now);
    Tail handle(Event::LeftMouseDragged& e, TailInput& tail, Instant now);
    Tail handle(Event::ScrollWheel& e, TailInput& tail, Instant now);
    Tail handle(Event::Command& e, TailInput& tail, Instant now);
    Tail handle(Event::ConfigChanged& e, TailInput& tail, Instant now);
    Tail handle(Event::SaveAndExit& e, TailInput& tail, Instant now);
    Tail handle(Event::SpaceStateChanged& e, TailInput& tail, Instant now);
    // Drops the record of a window that is gone, and its drag and animation state.
    void forget_window(WindowId wid);

    // Tells the layout manager the size of every shown space, then acts on the merged answer with
    // the visible windows as context.
    void expose_shown_spaces(const std::vector<WindowServerId>& visible);
    // The frames last asked of (or reported for) the floating windows.
    std::vector<std::pair<WindowId, CGRect>> floating_frames_asked() const;
    // After the screens changed: every shown floating window that the system moved, or that lies
    // on no screen now, is asked anew for where it belongs (within the main screen when on none).
    void place_floating_windows_anew(const std::vector<std::pair<WindowId, CGRect>>& asked,
                                     const std::vector<WindowServerId>& visible);
    // Logs the layout trees of the shown spaces with the given caption, quietly.
    void log_shown_trees(std::string_view caption) const;
    // Whether a screen shows the space.
    bool is_shown_space(SpaceId space) const;

    // A window's frame from the layout pass, with the scale of its screen and its place among
    // the pass's frames (the later of two for one window wins).
    struct LayoutTarget {
        WindowId wid;
        CGRect frame;
        double scale;
        std::size_t order;
    };
    // The layout pass's working lists, kept from pass to pass so that a pass allocates nothing
    // once they have grown.
    model::size::Visitor::Workspace layout_workspace_;
    model::size::WindowFrames layout_frames_;
    std::vector<model::size::GroupBarInfo> layout_groups_;
    std::vector<LayoutTarget> layout_targets_;
    // The screens whose gaps left no room in the last pass (as warned of) and in this one.
    struct CrampedScreen {
        std::size_t index;
        CGRect frame;
        double outer_gap;
        double inner_gap;
        bool operator==(const CrampedScreen&) const = default;
    };
    std::vector<CrampedScreen> cramped_screens_;
    std::vector<CrampedScreen> cramped_now_;
    // The shown spaces a command is handled with, kept for the same reason.
    std::vector<SpaceId> command_spaces_;
};

}  // namespace tavro::actor::reactor
