#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "actor/reactor/reactor_loop.h"
#include "actor/reactor/testing/harness.h"
#include "actor/reactor/testing/thread.h"

namespace tavro::actor::reactor {
namespace {

using namespace std::chrono_literals;
using testing::rect;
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

    bool framed = wait_for(app_rx, 1s, [&](auto, const std::optional<Received<app::Request>>& out) {
        if (!out) return false;
        const auto& v = out->message.value;
        if (const auto* f = std::get_if<app::Request::AnimationFrame>(&v)) return f->wid == wid;
        if (const auto* f = std::get_if<app::Request::SetWindowFrame>(&v)) return f->wid == wid;
        return false;
    });
    EXPECT_TRUE(framed) << "no frame request within a second";

    // The last sender goes: the loop ends, the reactor and the animation manager let go of the
    // application's handle and of the group bars' queue, and the thread ends.
    { Sender<Event> last = std::move(events_tx); }
    EXPECT_TRUE(wait_for(app_rx, 2s, [](auto status, auto&) {
        return status == Receiver<app::Request>::Status::Ended;
    }));
    EXPECT_TRUE(wait_for(bars_rx, 2s, [](auto status, auto&) {
        return status == Receiver<group_bars::Event>::Status::Ended;
    }));
}

}  // namespace
}  // namespace tavro::actor::reactor
