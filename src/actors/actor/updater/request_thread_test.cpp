/*
 * Tests the request channel and UpdaterHandle against a ManualClock: delivery order, how the
 * channel closes from either end, and how a wait ends by deadline or by a request. The threaded
 * tests spin on clock.waiters() until the receiver is registered with the clock. Only then do they
 * step the clock or send, so the step or request is seen by a blocked receiver. The handle tests
 * check the shared state that install() leaves, both when the send succeeds and when the receiver
 * is gone.
 */
#include "actor/updater/handle.h"
#include "actor/updater/request.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tavro::actor::updater {
namespace {

using namespace std::chrono_literals;
using Outcome = RequestReceiver::Outcome;

TEST(RequestQueue, DeliversInOrderThenEndsWhenEverySenderIsGone) {
    ManualClock clock;
    auto [tx, rx] = request_channel();
    {
        // The copy keeps the channel open on its own, and both sends go into one queue in the
        // order they were made.
        RequestSender copy = tx;
        ASSERT_TRUE(tx.send(Request::Check{}));
        ASSERT_TRUE(copy.send(Request::Install{}));
    }
    // Moving tx leaves `last` as the only live sender, so resetting it is what closes the sending
    // side.
    std::optional<RequestSender> last(std::move(tx));
    EXPECT_EQ(std::get<Request>(rx.recv_until(clock, std::nullopt)), Request(Request::Check{}));
    last.reset();
    // What was sent before the last sender went is still delivered.
    EXPECT_EQ(std::get<Request>(rx.recv_until(clock, std::nullopt)), Request(Request::Install{}));
    // Once the queue is drained and no sender is left, a wait with no deadline ends with Closed
    // instead of blocking.
    EXPECT_TRUE(
        std::holds_alternative<RequestReceiver::Closed>(rx.recv_until(clock, std::nullopt)));
}

TEST(RequestQueue, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = request_channel();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(Request::Check{}));
    // A default-constructed sender has no channel, so its send fails as well.
    EXPECT_FALSE(RequestSender().send(Request::Check{}));
}

TEST(RequestQueue, WaitsOnTheInjectedClockUntilItsDeadline) {
    ManualClock clock;
    auto [tx, rx] = request_channel();
    const auto deadline = clock.mono_now() + 10s;
    std::optional<Outcome> outcome;
    std::thread waiter([&, &rx = rx] { outcome = rx.recv_until(clock, deadline); });
    // Steps short of the deadline leave the waiter blocked; the one that reaches it ends the wait.
    while (clock.waiters() == 0) std::this_thread::yield();
    clock.advance(9s);
    clock.advance(1s);
    waiter.join();
    EXPECT_TRUE(std::holds_alternative<RequestReceiver::TimedOut>(*outcome));
    // 9 s plus 1 s lands exactly on the 10 s deadline, and the clock does not move on its own.
    EXPECT_EQ(clock.mono_now(), deadline);
}

TEST(RequestQueue, ARequestEndsAWaitBeforeItsDeadline) {
    ManualClock clock;
    auto [tx, rx] = request_channel();
    std::optional<Outcome> outcome;
    // The clock is never stepped toward this hour-long deadline, so only the send can end the
    // wait.
    std::thread waiter([&, &rx = rx] { outcome = rx.recv_until(clock, clock.mono_now() + 3600s); });
    while (clock.waiters() == 0) std::this_thread::yield();
    ASSERT_TRUE(tx.send(Request::Install{}));
    waiter.join();
    EXPECT_EQ(std::get<Request>(*outcome), Request(Request::Install{}));
}

TEST(UpdaterHandle, InstallMarksTheStateAndSends) {
    ManualClock clock;
    auto [tx, rx] = request_channel();
    auto state = std::make_shared<SharedUpdaterState>();
    // A stale error is set before install, to check that install clears it.
    state->update([](UpdaterState& s) { s.error = "earlier"; });
    UpdaterHandle handle(tx, state);
    ASSERT_TRUE(handle.install());
    UpdaterState expected;
    expected.installing = true;
    // The expected state has installing set and every other field at its default, so the earlier
    // error is gone.
    EXPECT_EQ(handle.state(), expected);
    // The deadline is the current time and this clock does not move, so the request must already
    // be queued when install returns.
    EXPECT_EQ(std::get<Request>(rx.recv_until(clock, clock.mono_now())),
              Request(Request::Install{}));
    ASSERT_TRUE(handle.sender().send(Request::Check{}));
    EXPECT_EQ(std::get<Request>(rx.recv_until(clock, clock.mono_now())), Request(Request::Check{}));
}

TEST(UpdaterHandle, InstallWithTheThreadGoneLeavesNoInstallUnderWay) {
    auto [tx, rx] = request_channel();
    { auto gone = std::move(rx); }
    UpdaterHandle handle(tx, std::make_shared<SharedUpdaterState>());
    // With the receiver gone, install reports failure and records an error in the state, and
    // installing is not set.
    EXPECT_FALSE(handle.install());
    UpdaterState expected;
    expected.error = "Updater is not running";
    EXPECT_EQ(handle.state(), expected);
}

}  // namespace
}  // namespace tavro::actor::updater
