#include "actor/window_server/window_server.h"

#include <thread>
#include <utility>

#include "common/debug.h"
#include "sys/deadline_clock.h"
#include "common/overloaded.h"
#include "log/log.h"

namespace tavro::actor::window_server {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::window_server";

}  // namespace

bool is_on_screen_layer(int32_t layer) { return layer == 0 || layer == 3 || layer == 8; }

void spawn_screen_retry_thread(Sender<wm_controller::WmEvent> wm_controller_tx,
                               std::chrono::nanoseconds delay, uint8_t attempt) {
    std::thread([tx = std::move(wm_controller_tx), delay, attempt] {
        sys::clock::sleep_for(std::chrono::duration<double>(delay).count());
        // A new thread has no current span: the retry is sent outside any event's span.
        tx.send(wm_controller::WmEvent::RefreshScreenParameters{attempt});
    }).detach();
}

WindowServer::WindowServer(Sender<space_manager::Event> space_manager_tx,
                           Sender<wm_controller::WmEvent> wm_controller_tx,
                           Sender<SkylightRequest> skylight_tx, RetryStarter start_retry)
    : space_manager_tx_(std::move(space_manager_tx)),
      wm_controller_tx_(std::move(wm_controller_tx)),
      skylight_tx_(std::move(skylight_tx)),
      start_retry_(std::move(start_retry)) {}

sys::executor::Task<void> WindowServer::run(WindowServer actor, Receiver<Event> events) {
    std::vector<Received<Event>> queued;
    while (true) {
        auto received = co_await events.recv();
        if (!received) break;
        // Whatever is queued now was sent before the displays are next looked at, so one look
        // serves every frame change among it.
        do queued.push_back(std::move(*received));
        while ((received = events.try_recv()));
        for (auto& item : queued) {
            auto entered = std::move(item.span).enter();
            actor.handle(std::move(item.message));
        }
        clear_batch(queued);
        actor.live_displays_.reset();
    }
}

void WindowServer::on_event(Event event) {
    handle(std::move(event));
    live_displays_.reset();
}

void WindowServer::send_reactor(reactor::Event event) {
    space_manager_tx_.send(space_manager::Event::ReactorEvent{std::move(event)});
}

void WindowServer::handle(Event event) {
    auto entered = TAVRO_INFO_SPAN("on_event", log::field_ref("event", event)).enter();
    std::visit(
        Overloaded{
            [&](Event::ScreenParametersChanged& e) {
                handle_screen_parameters(std::move(e.screens));
            },
            [&](Event::RetryScreenParameters& e) {
                // Only the answer to the retry scheduled last moves on; a stale one is dropped.
                if (!retry_pending_ || e.attempt != retry_attempt_) return;
                retry_pending_ = false;
                ++retry_attempt_;
                handle_screen_parameters(std::move(e.screens));
            },
            [&](Event::SpaceChanged&) { send_space_changed(); },
            [&](Event::RequestSpaceRefresh&) { send_space_changed(); },
            [&](Event::RegisterWindow& e) {
                skylight_tx_.send(SkylightRequest{e.wsid, e.wid, std::move(e.handle)});
            },
            [&](Event::WindowCreated& e) {
                std::optional<sys::window_server::WindowServerInfo> record;
                if (e.info.sys_id) record = sys::window_server::get_window(*e.info.sys_id);
                WindowId wid = e.wid;
                send_reactor(reactor::Event::WindowCreated{wid, std::move(e.info), e.mouse_state,
                                                           std::move(record)});
                send_windows_on_screen_if_changed(wid.pid);
                send_reactor(reactor::Event::WindowBecameVisible{wid});
            },
            [&](Event::ApplicationMainWindowChanged& e) {
                send_reactor(reactor::Event::ApplicationMainWindowChanged{e.pid, e.wid, e.quiet});
            },
            [&](Event::WindowVisibilityChanged& e) {
                send_windows_on_screen_if_changed(e.wid.pid);
            },
            [&](Event::ApplicationLaunched& e) {
                send_reactor(
                    reactor::Event::WindowsOnScreenUpdated{e.pid, get_windows_on_screen()});
                send_reactor(reactor::Event::ApplicationLaunched{
                    e.pid, std::move(e.info), std::move(e.handle), e.is_frontmost, e.main_window,
                    std::move(e.visible_windows)});
            },
            [&](Event::ReactorEvent& e) {
                if (moved_by_display_change(e.event)) return;
                // Windows an application's list registers first never get a creation report (the
                // application's own comes after and is dropped as known), and the reactor lays
                // them out by the windows on screen: a list taken before they appeared, with a
                // screen or space change, would leave them out of every layout. So, as a launch
                // is, the discovery is preceded by the windows on screen now.
                if (const auto* found = e.event.get<reactor::Event::WindowsDiscovered>();
                    found && !found->new_.empty()) {
                    send_reactor(
                        reactor::Event::WindowsOnScreenUpdated{found->pid, get_windows_on_screen()});
                }
                send_reactor(std::move(e.event));
            },
        },
        event.value);
}

bool WindowServer::moved_by_display_change(const reactor::Event& event) {
    const auto* frame = event.get<reactor::Event::WindowFrameChanged>();
    if (!frame || frame->requested.value || !displays_) return false;
    // A change made with the button down is the user's drag, which the displays' change does not
    // explain: held back, it would be undone by the layout.
    if (frame->mouse_state && *frame->mouse_state == sys::event::MouseState::Down) return false;
    // The displays change before the system moves windows off them, and the screens' report may
    // come after those moves: until it does, the reactor would take them for the user's.
    if (!live_displays_) live_displays_ = screen_cache_.system().cg_screens();
    const auto& live = *live_displays_;
    if (!retry_pending_ && (!live || *live == *displays_)) return false;
    TAVRO_DEBUG(log::field_refs(log::field_ref("wid", frame->wid)),
                "Ignoring a frame change while the displays are changing");
    return true;
}

void WindowServer::send_space_changed() {
    auto spaces = screen_spaces(screen_cache_.uuids);
    space_manager_tx_.send(
        space_manager::Event::SpaceChanged{std::move(spaces), get_windows_on_screen()});
}

std::vector<std::optional<SpaceId>> WindowServer::screen_spaces(
    const std::vector<std::string>& displays) const {
    std::vector<std::optional<SpaceId>> spaces;
    spaces.reserve(displays.size());
    for (const auto& display : displays)
        spaces.push_back(sys::screen::managed_display_current_space(display));
    for (auto& space : spaces) {
        if (space && sys::screen::space_type(*space) == sys::screen::kFullscreenSpaceType)
            space.reset();
    }
    return spaces;
}

WindowsOnScreen WindowServer::get_windows_on_screen() {
    WindowsOnScreen on_screen;
    for (auto& window : sys::window_server::get_visible_windows_with_layer(std::nullopt)) {
        if (!is_on_screen_layer(window.layer)) continue;
        on_screen.visible.push_back(window.id);
        on_screen.info.push_back(std::move(window));
    }
    last_visible_ = on_screen.visible;
    return on_screen;
}

void WindowServer::send_windows_on_screen_if_changed(int32_t pid) {
    std::vector<WindowServerId> previous = std::move(last_visible_);
    WindowsOnScreen on_screen = get_windows_on_screen();
    if (on_screen.visible == previous) return;
    send_reactor(reactor::Event::WindowsOnScreenUpdated{pid, std::move(on_screen)});
}

void WindowServer::handle_screen_parameters(std::vector<sys::screen::NSScreenInfo> ns_screens) {
    // Read before the reconciliation: a change after it brings another report.
    live_displays_.reset();
    if (auto displays = screen_cache_.system().cg_screens()) displays_ = std::move(*displays);
    auto reconciled = screen_cache_.update_screen_config(std::move(ns_screens));
    if (!reconciled) {
        schedule_screen_config_retry();
        return;
    }
    retry_pending_ = false;
    retry_attempt_ = 0;
    auto& [screens, converter] = *reconciled;
    WindowsOnScreen on_screen = get_windows_on_screen();
    // The display identifiers pair with the screens one to one (a display without an AppKit
    // screen drops its identifier too), so each screen gets its own display's space.
    auto spaces = screen_spaces(screen_cache_.uuids);
    ScreenConfig config{screens, spaces, on_screen.visible};
    if (last_screen_config_ == config) {
        TAVRO_DEBUG("Screen configuration is unchanged");
        return;
    }
    last_screen_config_ = std::move(config);

    space_manager::Event::ScreenParametersChanged report;
    for (const auto& screen : screens) {
        report.screens.push_back(screen.cg_id);
        report.frames.push_back(screen.frame);
        report.scale_factors.push_back(screen.scale_factor);
    }
    report.spaces = std::move(spaces);
    report.converter = converter;
    report.on_screen = std::move(on_screen);
    space_manager_tx_.send(std::move(report));
}

void WindowServer::schedule_screen_config_retry() {
    if (retry_pending_) return;  // the scheduled retry reads the screens again
    if (retry_attempt_ >= std::size(kScreenRetryDelays)) {
        TAVRO_WARN(log::Fields{log::field("attempt", retry_attempt_)},
                   "Giving up on inconsistent screen configuration");
        retry_attempt_ = 0;
        return;
    }
    retry_pending_ = true;
    start_retry_(wm_controller_tx_, kScreenRetryDelays[retry_attempt_], retry_attempt_);
}

}  // namespace tavro::actor::window_server
