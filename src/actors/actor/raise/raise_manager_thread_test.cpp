#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actor/raise/raise_manager.h"
#include "posix/injectable_clock.h"
#include "sys/executor.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::raise {
namespace {

using app::Request;
using namespace std::chrono_literals;

// Waits for the next request with a deadline.
std::optional<Request::Raise> next_raise(Receiver<Request>& rx) {
    auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto received = rx.try_recv()) {
            if (const auto* raise = received->message.get<Request::Raise>()) return *raise;
            return std::nullopt;
        }
        std::this_thread::yield();
    }
    return std::nullopt;
}

// A reactor stand-in: sends every time-out straight back to the raise manager, and ends with its
// queue.
sys::executor::Task<void> echo_reactor(Receiver<reactor::Event> events, Sender<Event> raise_tx) {
    while (true) {
        auto received = co_await events.recv();
        if (!received) break;
        if (const auto* timeout = received->message.get<reactor::Event::RaiseTimeout>()) {
            raise_tx.send(Event::RaiseTimeout{timeout->sequence_id});
        }
    }
}

// The manager and a reactor that echoes its time-outs, joined on a thread of their own as on the
// reactor thread. The test keeps the reactor's queue open (as the space manager and the mouse
// actor do) and plays the application threads.
TEST(RaiseManagerThread, TimeOutRoundTripOnTheLoopAndEndWhenTheQueuesClose) {
    posix::clock::ManualClock clock(1000.0);
    auto [app_tx, app_rx] = actor::channel<Request>();
    app::AppThreadHandle handle(std::move(app_tx));
    auto [reactor_tx, reactor_rx] = actor::channel<reactor::Event>();
    std::promise<Sender<Event>> ready;
    auto raise_sender = ready.get_future();

    std::thread thread(
        [&ready, reactor_tx = reactor_tx, reactor_rx = std::move(reactor_rx)]() mutable {
            auto [raise_tx, raise_rx] = actor::channel<Event>();
            ready.set_value(raise_tx);
            RaiseManager manager(std::move(raise_rx), std::move(reactor_tx), std::nullopt);
            sys::executor::Executor::run(
                sys::executor::join(echo_reactor(std::move(reactor_rx), std::move(raise_tx)),
                                    RaiseManager::run(std::move(manager))));
        });
    std::optional<Sender<Event>> raise_tx(raise_sender.get());
    // The last outside senders go at the end, also when a check fails: the reactor's loop ends,
    // dropping its sender of the raise queue, and the raise manager's loop ends with it, although
    // a sequence may still be active.
    struct EndThread {
        std::thread& thread;
        std::optional<Sender<Event>>& raise_tx;
        Sender<reactor::Event>& reactor_tx;
        ~EndThread() {
            raise_tx.reset();
            reactor_tx = Sender<reactor::Event>();
            thread.join();
        }
    } end_thread{thread, raise_tx, reactor_tx};

    // Application 1's group goes out; application 2 holds the focus window and waits.
    std::map<int32_t, app::AppThreadHandle> handles{{1, handle}, {2, handle}};
    raise_tx->send(Event::RaiseRequest{RaiseRequest{{{WindowId{1, 10}}, {WindowId{2, 20}}},
                                                    std::pair{WindowId{2, 20}, std::nullopt},
                                                    handles}});
    auto first = next_raise(app_rx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windows, (std::vector<WindowId>{WindowId{1, 10}}));
    EXPECT_EQ(first->quiet, app::Quiet::Yes);

    // Application 1 never answers: the timer fires, the time-out goes round, and the focus group
    // follows with a fresh token.
    clock.advance(0.250);
    auto second = next_raise(app_rx);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->windows, (std::vector<WindowId>{WindowId{2, 20}}));
    EXPECT_EQ(second->quiet, app::Quiet::No);
    EXPECT_TRUE(first->token.is_cancelled());
    EXPECT_FALSE(second->token.is_cancelled());
}

}  // namespace
}  // namespace tavro::actor::raise
