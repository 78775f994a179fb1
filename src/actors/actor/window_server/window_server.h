#pragma once

// The window-server actor: stands between the application threads, the notification bridge and
// the controller on one side and the space manager on the other. It adds the window server's
// view to what the application threads report (a new window's record, the windows on screen),
// owns the screen configuration (AppKit's screens reconciled with the displays, retried while the
// two disagree), finds the space each screen shows, and hands window registrations to the
// window-server watcher. It runs on the reactor thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "actor/actor.h"
#include "actor/space_manager/event.h"
#include "actor/window_server/event.h"
#include "actor/wm_controller/wm_event.h"
#include "sys/executor.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::actor::window_server {

using sys::screen::SpaceId;
using sys::window_server::WindowsOnScreen;

// Waits before each retry of an inconsistent screen configuration, by attempt.
inline constexpr std::chrono::milliseconds kScreenRetryDelays[] = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(250), std::chrono::milliseconds(500)};

// The window server lists these layers (normal, floating, modal panels) as windows on screen.
bool is_on_screen_layer(int32_t layer);

// Sleeps for the delay on a thread of its own, then asks the controller to read the screens
// again for this attempt.
void spawn_screen_retry_thread(Sender<wm_controller::WmEvent> wm_controller_tx,
                               std::chrono::nanoseconds delay, uint8_t attempt);

class WindowServer {
public:
    using RetryStarter =
        std::function<void(Sender<wm_controller::WmEvent>, std::chrono::nanoseconds, uint8_t)>;

    // The last configuration sent: screens, the space each shows, and the windows on screen.
    using ScreenConfig =
        std::tuple<std::vector<sys::screen::ScreenInfo>, std::vector<std::optional<SpaceId>>,
                   std::vector<WindowServerId>>;

    WindowServer(Sender<space_manager::Event> space_manager_tx,
                 Sender<wm_controller::WmEvent> wm_controller_tx,
                 Sender<SkylightRequest> skylight_tx,
                 RetryStarter start_retry = spawn_screen_retry_thread);

    // Handles events until the queue is closed and drained.
    static sys::executor::Task<void> run(WindowServer actor, Receiver<Event> events);

    // Handles one event, looking at the displays afresh.
    void on_event(Event event);

    // The space each managed display shows; none for no space or a fullscreen space.
    std::vector<std::optional<SpaceId>> screen_spaces(
        const std::vector<std::string>& displays) const;
    // The windows on screen, front to back; remembers their ids.
    WindowsOnScreen get_windows_on_screen();
    // Tells the reactor about the windows on screen when their list changed.
    void send_windows_on_screen_if_changed(int32_t pid);
    // Reconciles AppKit's screens and reports them, or schedules a retry.
    void handle_screen_parameters(std::vector<sys::screen::NSScreenInfo> screens);

    bool retry_pending() const { return retry_pending_; }
    uint8_t retry_attempt() const { return retry_attempt_; }

private:
    // The space each screen shows and the windows on screen, to the space manager.
    void send_space_changed();
    void schedule_screen_config_retry();
    void send_reactor(reactor::Event event);
    void handle(Event event);
    // A frame change that is neither an answer to a request nor made with the button down, come
    // while the displays differ from the ones of the last screens' report or that report is being
    // retried.
    bool moved_by_display_change(const reactor::Event& event);

    sys::screen::ScreenCache<> screen_cache_;
    std::vector<WindowServerId> last_visible_;
    std::optional<ScreenConfig> last_screen_config_;
    // The displays as the last screens' report found them.
    std::optional<std::vector<sys::screen::CGScreenInfo>> displays_;
    // The displays as looked at for the events being handled; none until one needs them.
    std::optional<Result<std::vector<sys::screen::CGScreenInfo>, int32_t>> live_displays_;
    Sender<space_manager::Event> space_manager_tx_;
    Sender<wm_controller::WmEvent> wm_controller_tx_;
    Sender<SkylightRequest> skylight_tx_;
    bool retry_pending_ = false;
    uint8_t retry_attempt_ = 0;
    RetryStarter start_retry_;
};

}  // namespace tavro::actor::window_server
