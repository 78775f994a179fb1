#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actor/reactor/reactor_loop.h"
#include "testing/reactor/harness.h"
#include "testing/reactor/thread.h"
#include "config/config.h"
#include "posix/injectable_clock.h"
#include "testing/host/driver.h"
#include "testing/host/temp_dir.h"
#include "sys/screen.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::reactor {
namespace {

using namespace std::chrono_literals;
using testing::rect;

// A wait ends as soon as its condition holds.
constexpr auto kDeadline = tavro::testing::kWaitGuard;
using testing::window_info;

template <class T, class Pred>
bool wait_for(Receiver<T>& rx, std::chrono::steady_clock::duration limit, Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<Received<T>> out;
        auto status = rx.try_recv(out);
        if (pred(status, out)) return true;
        if (status != Receiver<T>::Status::Item) std::this_thread::yield();
    }
    return false;
}

// The reactor on its own thread: events pushed from this thread come back as frame requests to an
// application, and dropping every sender of the reactor's queue ends the thread, which lets go of
// every queue it held.
TEST(ReactorThread, EventsFromAnotherThreadBecomeFrameRequestsAndClosingTheQueueEndsTheThread) {
    auto config = std::make_shared<const config::Config>();
    auto [bars_tx, bars_rx] = actor::channel<group_bars::Event>();
    auto [events_tx, events_rx] = actor::channel<Event>();
    auto [app_tx, app_rx] = actor::channel<app::Request>();
    std::optional<app::AppThreadHandle> handle(app::AppThreadHandle(std::move(app_tx)));

    Reactor::spawn(
        testing::thread_inputs(config, std::move(bars_tx), std::move(events_rx), events_tx));

    const WindowId wid{10, 101};
    events_tx.send(
        testing::one_screen_report(1000, 700, {testing::server_info(wid, rect(50, 50, 300, 300))}));
    events_tx.send(
        Event::ApplicationLaunched{10,
                                   AppInfo{std::string("com.example.app"), std::string("Example")},
                                   std::move(*handle),
                                   true,
                                   wid,
                                   {{wid, window_info(rect(50, 50, 300, 300), 101)}}});
    handle.reset();

    bool framed =
        wait_for(app_rx, kDeadline, [&](auto, const std::optional<Received<app::Request>>& out) {
            if (!out) return false;
            const auto& v = out->message.value;
            if (const auto* f = std::get_if<app::Request::AnimationFrame>(&v)) return f->wid == wid;
            if (const auto* f = std::get_if<app::Request::SetWindowFrame>(&v)) return f->wid == wid;
            return false;
        });
    EXPECT_TRUE(framed) << "no frame request";

    // The last sender goes: the loop ends, the reactor and the animation manager let go of the
    // application's handle and of the group bars' queue, and the thread ends.
    { Sender<Event> last = std::move(events_tx); }
    EXPECT_TRUE(wait_for(app_rx, kDeadline, [](auto status, auto&) {
        return status == Receiver<app::Request>::Status::Ended;
    }));
    EXPECT_TRUE(wait_for(bars_rx, kDeadline, [](auto status, auto&) {
        return status == Receiver<group_bars::Event>::Status::Ended;
    }));
}

// The complete lines of a recording written on another thread: the two header lines, then one
// per event.
std::vector<std::string> recorded_lines(const std::filesystem::path& path) {
    std::istringstream text(host::testing::read_file(path));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) {
        if (text.eof()) break;  // not written to its end yet
        lines.push_back(line);
    }
    return lines;
}

std::string variant_name(const std::string& line) {
    return line.substr(0, line.find_first_of(" ("));
}

// The thread as start-up builds it, on the simulated desktop. The test plays an application
// thread and the notification bridge: a launch, a window, a space switch and a display change go
// to the window-server actor, and the reactor's recording shows them arriving through the space
// manager in the order sent, enriched on the way. When the producers go, the thread ends.
TEST(ReactorThread, ApplicationEventsTravelThroughWindowServerAndSpaceManagerInOrder) {
    host::testing::Driver d;
    posix::clock::ManualClock clock(1000.0);  // no raise time-out or animation step meanwhile
    auto main_display = d.add_display({{0, 0}, {1440, 900}}, 2);
    auto app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
    host::testing::TempDir dir;

    auto config = config::Config::default_config();
    config.settings.default_disable = false;  // every space managed
    auto shared = std::make_shared<const config::Config>(std::move(config));
    auto [bars_tx, bars_rx] = actor::channel<group_bars::Event>();
    auto [events_tx, events_rx] = actor::channel<Event>();
    auto [wm_tx, wm_rx] = actor::channel<wm_controller::WmEvent>();
    auto [status_tx, status_rx] = actor::channel<status::Event>();
    auto [mouse_tx, mouse_rx] = actor::channel<mouse::Request>();
    auto [sm_tx, sm_rx] = actor::channel<space_manager::Event>();
    auto [ws_tx, ws_rx] = actor::channel<window_server::Event>();
    auto [sky_tx, sky_rx] = actor::channel<window_server::SkylightRequest>();

    auto inputs = testing::thread_inputs(shared, std::move(bars_tx), std::move(events_rx),
                                         std::move(events_tx));
    auto record = replay::Record::open((dir / "events.txt").string());
    ASSERT_TRUE(record);
    inputs.record = std::move(*record);
    inputs.mouse_tx = std::move(mouse_tx);
    inputs.status_tx = std::move(status_tx);
    inputs.wm_controller_tx = std::move(wm_tx);
    inputs.space_manager_events = std::move(sm_rx);
    inputs.space_manager_tx = std::move(sm_tx);
    inputs.window_server_events = std::move(ws_rx);
    inputs.window_server_tx = ws_tx;
    inputs.skylight_tx = std::move(sky_tx);
    Reactor::spawn(std::move(inputs));

    std::vector<std::string> events;
    // The desktop changes only after the reactor has seen the events before, as it would when the
    // window-server actor reads it while handling them.
    auto recorded_until = [&](size_t count) {
        bool reached = wait_for(bars_rx, kDeadline, [&](auto, auto&) {
            auto lines = recorded_lines(dir / "events.txt");
            events.clear();
            for (size_t i = 2; i < lines.size(); ++i) events.push_back(lines[i]);
            return events.size() >= count;
        });
        if (!reached) ADD_FAILURE() << fmt::format("recorded so far: {}", fmt::join(events, "\n"));
        return reached;
    };

    auto [app_tx, app_rx] = actor::channel<app::Request>();
    std::optional<app::AppThreadHandle> handle(app::AppThreadHandle(std::move(app_tx)));
    ws_tx.send(window_server::Event::ScreenParametersChanged{sys::screen::get_ns_screens()});
    ws_tx.send(window_server::Event::ApplicationLaunched{500, *handle, {}, true, std::nullopt, {}});
    ASSERT_TRUE(recorded_until(4));
    d.create_window(app, {.number = 700u});
    const WindowId wid{500, 700};
    sys::app::WindowInfo info;
    info.sys_id = WindowServerId(700);
    ws_tx.send(window_server::Event::RegisterWindow{WindowServerId(700), wid, *handle});
    ws_tx.send(window_server::Event::WindowCreated{wid, info, sys::event::MouseState::Up});
    ASSERT_TRUE(recorded_until(7));
    d.switch_space(main_display, 1);
    ws_tx.send(window_server::Event::SpaceChanged{});
    ASSERT_TRUE(recorded_until(8));
    auto second_display = d.add_display({{1440, 0}, {1920, 1080}}, 1);
    ws_tx.send(window_server::Event::ScreenParametersChanged{sys::screen::get_ns_screens()});
    ASSERT_TRUE(recorded_until(9));

    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(variant_name(e));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "ScreenParametersChanged", "SpaceStateChanged", "WindowsOnScreenUpdated",
                         "ApplicationLaunched", "WindowCreated", "WindowsOnScreenUpdated",
                         "WindowBecameVisible", "SpaceChanged", "ScreenParametersChanged"}));
    // Enriched by the window-server actor: the new window's record and the windows on screen.
    EXPECT_NE(events[4].find("Some((id:(700)"), std::string::npos) << events[4];
    EXPECT_NE(events[5].find("visible:[(700)]"), std::string::npos) << events[5];
    // The space manager passes the spaces of managed screens: the second space of the first one.
    EXPECT_NE(events[7].find(fmt::format("[Some(({}))]", d.space_ids(main_display)[1])),
              std::string::npos)
        << events[7];
    // Each screen with its own display's space.
    EXPECT_NE(
        events[8].find(fmt::format("spaces:[Some(({})),Some(({}))]", d.space_ids(main_display)[1],
                                   d.space_ids(second_display)[0])),
        std::string::npos)
        << events[8];
    EXPECT_EQ(fmt::format("{}", wm_rx.try_recv()->message), "HotkeysActive(true)");
    EXPECT_EQ(sky_rx.try_recv()->message.wsid, WindowServerId(700));

    // The producers go: the window-server actor ends, then the space manager, whose sender was
    // the reactor's last; the reactor lets go of the application's handle and the thread ends.
    handle.reset();
    ws_tx = Sender<window_server::Event>();
    EXPECT_TRUE(wait_for(bars_rx, kDeadline, [](auto status, auto&) {
        return status == Receiver<group_bars::Event>::Status::Ended;
    }));
    EXPECT_TRUE(wait_for(app_rx, kDeadline, [](auto status, auto&) {
        return status == Receiver<app::Request>::Status::Ended;
    }));
    EXPECT_TRUE(wait_for(mouse_rx, kDeadline, [](auto status, auto&) {
        return status == Receiver<mouse::Request>::Status::Ended;
    }));
}

}  // namespace
}  // namespace tavro::actor::reactor
