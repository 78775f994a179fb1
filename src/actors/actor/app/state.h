#pragma once

// An application thread's state: the application's accessibility objects, its registered
// windows, the frames held back during animations and the activation a raise waits for. Owned by
// the thread's single task; the request loop, the notification handling and the raise task take
// turns with it on that one thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "accessibility/error.h"
#include "accessibility/ui_element.h"
#include "actor/actor.h"
#include "actor/app/oneshot.h"
#include "actor/app/quiet.h"
#include "actor/app/request.h"
#include "actor/reactor/event.h"
#include "actor/reactor/transaction_id.h"
#include "actor/window_server/event.h"
#include "common/result.h"
#include "log/log.h"
#include "sys/app.h"
#include "sys/executor.h"
#include "sys/geometry.h"
#include "sys/observer.h"
#include "sys/window_server.h"

namespace tavro::actor::app {

using accessibility::AXUIElement;
using sys::app::AppInfo;
using sys::app::WindowInfo;
using sys::window_server::WindowServerId;

// The controller's start-up queue: it never carries a message; its closing tells that every
// application thread started at start-up has reported its application or given up.
using StartupSender = Sender<std::monostate>;

// Held by an application thread while it runs and let go when it ends (or when the system
// refuses to start it): a weak reference tells its starter whether it still runs.
using RunningToken = std::shared_ptr<const void>;

// One accessibility notification, as the observer callback queues it.
struct Notification {
    AXUIElement element;
    std::string name;
};

// One job of the raise task.
struct RaiseRequest {
    std::vector<WindowId> windows;  // raised in this order; the window to focus comes last
    sys::executor::CancellationToken token;
    uint64_t sequence_id = 0;
    Quiet quiet = Quiet::No;
};

// Why a raise job did not finish.
struct RaiseError {
    struct Cancelled {};
    struct Accessibility {
        accessibility::Error error;
    };
    std::variant<Cancelled, Accessibility> value;

    // "raise request cancelled" / "accessibility error: {}"
    std::string to_string() const;
};

// The newest animation frame of one window, applied at the end of the batch.
struct PendingFrame {
    log::Span span;
    CGRect frame;
    reactor::TransactionId txid;
    bool set_size = false;
};

// A frame change reported from a notification, with what it was reported with.
struct NotifiedFrame {
    CGRect frame;
    reactor::TransactionId txid;
    sys::event::MouseState mouse;
    bool operator==(const NotifiedFrame&) const = default;
};

struct WindowState {
    AXUIElement elem;
    reactor::TransactionId last_txid;
    bool is_standard = false;
    // The last frame set with its size during the window's animation; set again when it ends.
    std::optional<CGRect> fixup_frame;
    // The last frame change reported from a notification: one frame write brings a resize and a
    // move notification, and the second would tell the reactor nothing new.
    std::optional<NotifiedFrame> last_notified;
};

// The activation a raise of this thread waits for.
struct PendingActivation {
    double deadline = 0;                   // later activations count as the user's doing
    std::optional<WindowId> quiet_window;  // taken by the first main-window change before it
    Quiet quiet = Quiet::No;
    OneShotSender done;  // completed by an activation before the deadline
};

// Runs one accessibility operation with a TRACE timing line, and warns the first time an
// operation of this name fails with a given error text on this thread.
namespace detail {
void trace_report(std::string_view name, const AXUIElement& elem,
                  std::chrono::steady_clock::duration elapsed, const accessibility::Error* error);
}
template <class F>
auto trace(std::string_view name, const AXUIElement& elem, F&& operation)
    -> std::invoke_result_t<F&> {
    auto start = std::chrono::steady_clock::now();
    auto result = operation();
    auto elapsed = std::chrono::steady_clock::now() - start;
    detail::trace_report(name, elem, elapsed, result ? nullptr : &result.error());
    return result;
}

// A frame set once: size first, then position (an application may clamp a size to the screen
// the window is on, so the position must come last).
Result<void, accessibility::Error> set_window_frame_once(const AXUIElement& elem, CGRect frame);
// Up to three attempts until the window reads back within 0.1 of the frame; success also when it
// never does (the application keeps its own idea), with a WARN. Gives the frame read back last.
Result<CGRect, accessibility::Error> set_window_frame_with_retries(const AXUIElement& elem,
                                                                   CGRect frame);

// Whether the bundle id gets the long notification-registration deadline.
bool is_slow_app(const std::optional<std::string>& bundle_id);
// Whether the bundle id belongs to a process that is never managed.
bool is_ignored_app(const std::optional<std::string>& bundle_id);

class State {
public:
    using RaiseItem = Received<RaiseRequest>;

    State(int32_t pid, std::optional<std::string> bundle_id,
          sys::app::NSRunningApplication running_app, AXUIElement app,
          sys::observer::Observer observer, Sender<window_server::Event> events_tx,
          AppThreadHandle handle, Sender<RaiseRequest> raises_tx);

    // ---- Start (thread start and initialization) ----
    // Registers the application notifications, lists the windows and reports the application.
    // False: the thread is to end. The start-up sender is gone either way.
    bool init(AppThreadHandle handle, AppInfo info, std::optional<StartupSender> startup);
    // The identity of an element that is registered already.
    std::optional<WindowId> id(const AXUIElement& elem) const;

    // ---- Notifications and windows ----
    void handle_notification(AXUIElement elem, const std::string& notif);
    std::optional<std::pair<WindowId, WindowInfo>> register_window(AXUIElement elem);
    void on_activation_changed();
    std::optional<WindowId> on_main_window_changed(std::optional<WindowId> quiet_window);
    void on_window_destroyed(WindowId wid);
    bool was_closed(WindowId wid) const;
    void send_event(reactor::Event event);

    // ---- Requests ----
    // The thread's task: init, then the request loop and the raise task side by side until the
    // request loop ends; the raise task is then dropped where it stands.
    sys::executor::Task<void> run(AppThreadHandle handle, AppInfo info,
                                  std::optional<StartupSender> startup, Receiver<Request> requests,
                                  Receiver<Notification> notifications,
                                  Receiver<RaiseRequest> raises);
    sys::executor::Task<void> handle_incoming(Receiver<Request> requests,
                                              Receiver<Notification> notifications);
    // True when the thread is to end.
    bool handle_request_batch(std::vector<Received<Request>> batch);
    Result<bool, accessibility::Error> handle_request(Request request);
    Result<void, accessibility::Error> flush_frames(WindowId wid);
    // True when a frame could not be set because the application has died (the thread is to end).
    bool flush_all_frames();
    // When the application has died without a word: says so, tells the reactor and is true.
    bool ended_silently();
    // When the application's process has ended (however the news comes): tells the reactor and
    // is true.
    bool process_ended();
    // The two above: when the process has ended, logs the message at the level, tells the reactor
    // and is true.
    bool end_if_terminated(log::Level level, std::string_view message);
    void stop_notifications_for_animation(const AXUIElement& elem);
    void restart_notifications_after_animation(const AXUIElement& elem);
    // Reads the frame back and reports it as the answer to request `txid`.
    Result<void, accessibility::Error> report_frame(WindowId wid, const AXUIElement& elem,
                                                    reactor::TransactionId txid);

    // ---- Raising ----
    sys::executor::Task<void> handle_raises(Receiver<RaiseRequest> raises);
    sys::executor::Task<Result<void, RaiseError>> handle_raise_request(RaiseRequest job);
    sys::executor::Task<Result<void, RaiseError>> wait_for_activation(
        std::optional<WindowId> quiet_window, Quiet quiet, sys::executor::CancellationToken token);

    int32_t pid;
    std::optional<std::string> bundle_id;
    sys::app::NSRunningApplication running_app;
    AXUIElement app;
    sys::observer::Observer observer;
    Sender<window_server::Event> events_tx;
    AppThreadHandle handle;
    std::map<WindowId, WindowState> windows;
    std::optional<WindowId> main_window;
    sys::window_server::WindowIdxCounter last_window_idx;
    bool is_frontmost = false;
    std::optional<PendingActivation> pending_activation;

    Sender<RaiseRequest> raises_tx;
    std::map<WindowId, PendingFrame> pending_frames;
    // The windows closed last, newest at the back: frames the reactor sent before it heard of the
    // close still come for them.
    std::deque<WindowId> closed_windows;
    uint32_t animation_count = 0;
    bool restore_eui = false;

private:
    // The spans' field `app`: the application element's form, written once, as the element it
    // names stays the same for the thread's whole life.
    log::Field app_field_;
    // The debug form of the bundle id, for the line of every request: written once as well.
    std::string bundle_id_form_;

    bool register_app_notifications(const AppInfo& info);
    WindowState* find(WindowId wid);
    void send_window_created(WindowId wid, const WindowInfo& info);
};

}  // namespace tavro::actor::app

template <>
struct fmt::formatter<tavro::actor::app::RaiseError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::app::RaiseError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
