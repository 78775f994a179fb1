#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "actor/space_manager/space_manager.h"
#include "actor/window_server/window_server.h"
#include "config/config.h"
#include "posix/injectable_clock.h"
#include "testing/host/driver.h"
#include "sys/executor.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::window_server {
namespace {

using namespace std::chrono_literals;
using wm_controller::WmEvent;

bool wait_for(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The retry thread sleeps on the platform clock: a manual clock must reach the delay before the
// controller hears of the retry, and then it hears of it without a logging span.
TEST(ScreenRetryThread, SendsTheRetryOnceItsDelayHasPassed) {
    posix::clock::ManualClock clock(1000.0);
    auto [tx, rx] = actor::channel<WmEvent>();
    spawn_screen_retry_thread(std::move(tx), 250ms, 1);
    ASSERT_TRUE(wait_for([] { return posix::clock::sleepers() == std::vector<double>{1000.25}; }));

    // Short of the delay it cannot have sent anything.
    clock.advance(0.2499);
    EXPECT_EQ(posix::clock::sleepers(), std::vector<double>{1000.25});
    EXPECT_FALSE(rx.try_recv());

    clock.advance(0.0002);
    std::optional<Received<WmEvent>> received;
    ASSERT_TRUE(wait_for([&] {
        received = rx.try_recv();
        return received.has_value();
    }));
    EXPECT_EQ(received->message, WmEvent(WmEvent::RefreshScreenParameters{1}));
    EXPECT_TRUE(received->span.is_none());
    // The thread ends after its one message.
    std::optional<Received<WmEvent>> none;
    EXPECT_TRUE(wait_for([&] { return rx.try_recv(none) == Receiver<WmEvent>::Status::Ended; }));
}

// The printed form's variant name.
std::string variant_name(const reactor::Event& e) {
    std::string text = fmt::format("{}", e);
    return text.substr(0, text.find_first_of(" ({"));
}

// The window-server actor and the space manager joined on a thread of their own, as on the
// reactor thread. The test thread plays the application thread and the notification bridge on
// one side and reads what the reactor would receive on the other: a launch, a window, a space
// switch and a display change arrive in the order they were sent, each enriched on the way.
TEST(ReactorThreadActors, ApplicationEventsTravelTheFixedRoadInOrder) {
    host::testing::Driver d;
    auto main = d.add_display({{0, 0}, {1440, 900}}, 2);
    auto app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});

    auto [ws_tx, ws_rx] = actor::channel<Event>();
    auto [sm_tx, sm_rx] = actor::channel<space_manager::Event>();
    auto [reactor_tx, reactor_rx] = actor::channel<reactor::Event>();
    auto [wm_tx, wm_rx] = actor::channel<WmEvent>();
    auto [status_tx, status_rx] = actor::channel<status::Event>();
    auto [bars_tx, bars_rx] = actor::channel<group_bars::Event>();
    auto [mouse_tx, mouse_rx] = actor::channel<mouse::Request>();
    auto [sky_tx, sky_rx] = actor::channel<SkylightRequest>();

    WindowServer window_server(std::move(sm_tx), wm_tx, std::move(sky_tx));
    auto config = config::Config::default_config();
    config.settings.default_disable = false;  // every space managed
    space_manager::SpaceManager space_manager(
        false, std::make_shared<const config::Config>(std::move(config)),
        space_manager::Senders{std::move(reactor_tx), ws_tx.downgrade(), std::move(wm_tx),
                               std::move(status_tx), std::move(bars_tx), std::move(mouse_tx)},
        std::nullopt);
    std::thread thread([window_server = std::move(window_server), ws_rx = std::move(ws_rx),
                        space_manager = std::move(space_manager),
                        sm_rx = std::move(sm_rx)]() mutable {
        sys::executor::Executor::run(sys::executor::join(
            WindowServer::run(std::move(window_server), std::move(ws_rx)),
            space_manager::SpaceManager::run(std::move(space_manager), std::move(sm_rx))));
    });

    // The application thread and the bridge go: the window-server actor ends, and with it the
    // last sender of the space manager's queue, so both end and the thread with them.
    struct Stop {
        Sender<Event>& ws_tx;
        std::thread& thread;
        ~Stop() {
            ws_tx = Sender<Event>();
            thread.join();
        }
    } stop{ws_tx, thread};

    std::vector<std::string> names;
    std::vector<reactor::Event> events;
    // What the reactor has received, once there are `count` events; the desktop changes only
    // after the actors have read it for the events before.
    auto received_until = [&](size_t count) {
        return wait_for([&] {
            while (auto received = reactor_rx.try_recv()) {
                names.push_back(variant_name(received->message));
                events.push_back(std::move(received->message));
            }
            return names.size() >= count;
        });
    };

    auto [app_tx, app_rx] = actor::channel<app::Request>();
    app::AppThreadHandle handle(std::move(app_tx));
    ws_tx.send(Event::ScreenParametersChanged{sys::screen::get_ns_screens()});
    ws_tx.send(Event::ApplicationLaunched{500, handle, {}, true, std::nullopt, {}});
    ASSERT_TRUE(received_until(4)) << fmt::format("{}", fmt::join(names, ", "));
    d.create_window(app, {.number = 700u});
    sys::window_server::WindowId wid{500, 700};
    sys::app::WindowInfo info;
    info.sys_id = WindowServerId(700);
    ws_tx.send(Event::RegisterWindow{WindowServerId(700), wid, handle});
    ws_tx.send(Event::WindowCreated{wid, info, sys::event::MouseState::Up});
    ASSERT_TRUE(received_until(7)) << fmt::format("{}", fmt::join(names, ", "));
    d.switch_space(main, 1);
    ws_tx.send(Event::SpaceChanged{});
    ASSERT_TRUE(received_until(8)) << fmt::format("{}", fmt::join(names, ", "));
    d.add_display({{1440, 0}, {1920, 1080}}, 1);
    ws_tx.send(Event::ScreenParametersChanged{sys::screen::get_ns_screens()});
    ASSERT_TRUE(received_until(9)) << fmt::format("{}", fmt::join(names, ", "));

    EXPECT_EQ(names, (std::vector<std::string>{
                         "ScreenParametersChanged", "SpaceStateChanged", "WindowsOnScreenUpdated",
                         "ApplicationLaunched", "WindowCreated", "WindowsOnScreenUpdated",
                         "WindowBecameVisible", "SpaceChanged", "ScreenParametersChanged"}));
    EXPECT_TRUE(events[4].get<reactor::Event::WindowCreated>()->server_info.has_value());
    EXPECT_EQ(events[5].get<reactor::Event::WindowsOnScreenUpdated>()->on_screen.visible,
              std::vector<WindowServerId>{WindowServerId(700)});
    EXPECT_EQ(events[7].get<reactor::Event::SpaceChanged>()->spaces,
              (std::vector<std::optional<SpaceId>>{SpaceId(d.space_ids(main)[1])}));
    EXPECT_EQ(events[8].get<reactor::Event::ScreenParametersChanged>()->frames.size(), 2u);
    auto skylight = sky_rx.try_recv();
    ASSERT_TRUE(skylight);
    EXPECT_EQ(skylight->message.wsid, WindowServerId(700));
    auto hotkeys = wm_rx.try_recv();
    ASSERT_TRUE(hotkeys);
    EXPECT_EQ(fmt::format("{}", hotkeys->message), "HotkeysActive(true)");
}

}  // namespace
}  // namespace tavro::actor::window_server
