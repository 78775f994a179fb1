#pragma once

// The whole set of actors wired in one process for end-to-end tests on the simulated desktop: the
// main-thread actors (the notification bridge, the mouse actor, the window-server watcher, the
// Dock watcher and a stand-in for the window-manager controller) on the calling thread's
// executor, the reactor thread (reactor, raise and animation managers, space manager,
// window-server actor) and one thread per application. The stand-in controller does what the
// controller does with application lifecycle events and screen retries, and keeps the
// application threads so that the test can end them.
//
//   host::testing::Driver d;                 // first: the calling thread is the main thread
//   Wiring w(config);
//   EXPECT_TRUE(run_until(w.main_thread_task(), [&] { ... }));
//   w.shut_down();                           // quits the applications, ends every thread

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "actor/actor.h"
#include "actor/app/app_thread.h"
#include "actor/dock/dock.h"
#include "actor/group_bars/event.h"
#include "actor/layout/layout_manager.h"
#include "actor/mouse/mouse.h"
#include "actor/notification_center/notification_center.h"
#include "actor/reactor/reactor.h"
#include "actor/reactor/reactor_loop.h"
#include "actor/reactor/replay.h"
#include "actor/status/event.h"
#include "actor/window_server/skylight_watcher.h"
#include "actor/wm_controller/wm_event.h"
#include "common/overloaded.h"
#include "config/config.h"
#include "sys/app.h"
#include "sys/executor.h"
#include "sys/screen.h"

namespace tavro::actor::testing {

class Wiring {
public:
    using SharedConfig = std::shared_ptr<const config::Config>;

    explicit Wiring(SharedConfig config) : config_(std::move(config)) {
        auto [mouse_tx, mouse_rx] = channel<mouse::Request>();
        auto [status_tx, status_rx] = channel<status::Event>();
        auto [bars_tx, bars_rx] = channel<group_bars::Event>();
        auto [reactor_tx, reactor_rx] = channel<reactor::Event>();
        auto [skylight_tx, skylight_rx] = channel<window_server::SkylightRequest>();
        auto [ws_tx, ws_rx] = channel<window_server::Event>();
        auto [sm_tx, sm_rx] = channel<space_manager::Event>();
        auto [wm_tx, wm_rx] = channel<wm_controller::WmEvent>();
        status_rx_.emplace(std::move(status_rx));
        bars_rx_.emplace(std::move(bars_rx));

        ws_tx_ = ws_tx;
        sm_tx_ = sm_tx;
        mouse_tx_ = mouse_tx;
        wm_rx_.emplace(std::move(wm_rx));

        reactor::Reactor::spawn(reactor::ReactorThreadInputs{
            .config = config_,
            .one = false,
            .layout = layout::LayoutManager(config_),
            .record = reactor::replay::Record(),
            .saver = std::nullopt,
            .restored_spaces = std::nullopt,
            .group_bars_tx = bars_tx,
            .mouse_tx = mouse_tx,
            .status_tx = status_tx,
            .wm_controller_tx = wm_tx,
            .events = std::move(reactor_rx),
            .events_tx = reactor_tx,
            .space_manager_events = std::move(sm_rx),
            .space_manager_tx = sm_tx,
            .window_server_events = std::move(ws_rx),
            .window_server_tx = ws_tx,
            .skylight_tx = std::move(skylight_tx),
        });

        // The main-thread actors, built as start-up builds them.
        watcher_.emplace(window_server::SkylightWatcher::create());
        skylight_rx_.emplace(std::move(skylight_rx));
        bridge_.emplace(notification_center::NotificationCenter::create(wm_tx, ws_tx));
        dock_.emplace(dock::Dock::create(sm_tx));
        mouse_.emplace(std::move(reactor_tx), config_);
        mouse_rx_.emplace(std::move(mouse_rx));
    }

    Wiring(const Wiring&) = delete;
    Wiring& operator=(const Wiring&) = delete;
    ~Wiring() { join_app_threads(); }

    // The main thread's task: the joined main-thread actors. Call once.
    sys::executor::Task<void> main_thread_task() {
        return sys::executor::join(
            controller(std::move(*wm_rx_)), std::move(*bridge_).watch_for_notifications(),
            mouse::Mouse::run(std::move(*mouse_), std::move(*mouse_rx_)),
            std::move(*watcher_).run(std::move(*skylight_rx_)), dock::Dock::run(std::move(*dock_)));
    }

    // Applications whose thread the stand-in controller started, and how many terminations it
    // passed on.
    size_t app_threads() const { return threads_.size(); }
    size_t terminations() const { return terminations_.load(); }

    // After the main-thread task has been dropped: ends the threads. The applications must have
    // quit (each thread ends when the reactor hears of the termination).
    void join_app_threads() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

    // Waits until the reactor thread has ended (its queues closed behind it).
    bool reactor_thread_ended(std::chrono::milliseconds limit) {
        ws_tx_ = {};
        sm_tx_ = {};
        mouse_tx_ = {};
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::optional<Received<group_bars::Event>> out;
            if (bars_rx_->try_recv(out) == Receiver<group_bars::Event>::Status::Ended) return true;
            std::optional<Received<status::Event>> status;
            status_rx_->try_recv(status);
            std::this_thread::yield();
        }
        return false;
    }

private:
    using WmEvent = wm_controller::WmEvent;

    void spawn(int32_t pid, sys::app::AppInfo info, std::optional<app::StartupSender> startup) {
        threads_.push_back(
            app::testing::start_app_thread(pid, std::move(info), ws_tx_, std::move(startup)));
    }

    sys::executor::Task<void> watch_startup(Receiver<std::monostate> startup) {
        // Nothing is ever sent: the queue ends once every start-up thread let go of it.
        while (true) {
            auto received = co_await startup.recv();
            if (!received) break;
        }
        sm_tx_.send(space_manager::Event::ReactorEvent{reactor::Event::StartupComplete{}});
    }

    // What the controller does with the events of the bridge and the retry thread.
    sys::executor::Task<void> controller(Receiver<WmEvent> events) {
        auto [startup_tx, startup_rx] = channel<std::monostate>();
        std::optional<app::StartupSender> startup(std::move(startup_tx));
        auto watcher = watch_startup(std::move(startup_rx));
        auto loop = [](Wiring* self, Receiver<WmEvent> events,
                       std::optional<app::StartupSender> startup) -> sys::executor::Task<void> {
            while (true) {
                auto received = co_await events.recv();
                if (!received) break;
                auto entered = received->span.enter();
                self->handle(std::move(received->message), startup);
            }
        };
        co_await sys::executor::join(std::move(watcher),
                                     loop(this, std::move(events), std::move(startup)));
    }

    void handle(WmEvent event, std::optional<app::StartupSender>& startup) {
        using SM = space_manager::Event;
        std::visit(
            Overloaded{
                [&](WmEvent::AppEventsRegistered&) {
                    for (const auto& app : sys::app::running_applications()) {
                        auto info = sys::app::AppInfo::from(app);
                        if (!info.bundle_id) continue;
                        spawn(sys::app::NSRunningApplicationExt::pid(app), std::move(info),
                              startup);
                    }
                    startup.reset();
                },
                [&](WmEvent::AppLaunch& e) { spawn(e.pid, std::move(e.info), std::nullopt); },
                [&](WmEvent::AppGloballyActivated& e) {
                    mouse_tx_.send(mouse::Request::EnforceHidden{});
                    sm_tx_.send(
                        SM::ReactorEvent{reactor::Event::ApplicationGloballyActivated{e.pid}});
                },
                [&](WmEvent::AppGloballyDeactivated& e) {
                    sm_tx_.send(
                        SM::ReactorEvent{reactor::Event::ApplicationGloballyDeactivated{e.pid}});
                },
                [&](WmEvent::AppTerminated& e) {
                    sm_tx_.send(SM::ReactorEvent{reactor::Event::ApplicationTerminated{e.pid}});
                    ++terminations_;
                },
                [&](WmEvent::Command&) {},
                [&](WmEvent::ConfigUpdated&) {},
                [&](WmEvent::HotkeysActive&) {},
                [&](WmEvent::RefreshScreenParameters& e) {
                    ws_tx_.send(window_server::Event::RetryScreenParameters{
                        e.attempt, sys::screen::get_ns_screens()});
                },
            },
            event.value);
    }

    SharedConfig config_;
    Sender<window_server::Event> ws_tx_;
    Sender<space_manager::Event> sm_tx_;
    Sender<mouse::Request> mouse_tx_;
    std::optional<Receiver<WmEvent>> wm_rx_;
    std::optional<Receiver<status::Event>> status_rx_;
    std::optional<Receiver<group_bars::Event>> bars_rx_;
    std::optional<window_server::SkylightWatcher> watcher_;
    std::optional<Receiver<window_server::SkylightRequest>> skylight_rx_;
    std::optional<notification_center::NotificationCenter> bridge_;
    std::optional<dock::Dock> dock_;
    std::optional<mouse::Mouse> mouse_;
    std::optional<Receiver<mouse::Request>> mouse_rx_;
    std::vector<std::thread> threads_;
    std::atomic<size_t> terminations_{0};
};

}  // namespace tavro::actor::testing
