/*
 * Single-threaded tests of the queue in actor.h. The sender and receiver are driven by hand with
 * try_recv, so each test controls exactly when messages are sent and taken. They cover
 * clear_batch's kept room, per-sender order, the switch from Empty to Ended, and order across
 * block boundaries. They also check that leftover messages are destroyed, that spans are carried,
 * and that WeakSender upgrades only while a Sender lives. shared_ptr payloads and their use_count
 * show whether a queued message has been destroyed.
 */
#include "actor/actor.h"
#include "testing/log/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro::actor {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::test";

using Status = Receiver<std::string>::Status;

// A consumer's batch keeps the room of a usual one and gives back a burst's.
TEST(ActorBatch, ABurstsRoomGoesBackAUsualBatchsStays) {
    // 32 is exactly clear_batch's kept room. Capacity is not above it, so the vector is cleared in
    // place and keeps its storage, as the data pointer check shows.
    std::vector<Received<std::string>> batch(32);
    const auto* room = batch.data();
    clear_batch(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.data(), room);
    EXPECT_EQ(batch.capacity(), 32u);

    // 1000 is above 32, so clear_batch swaps with an empty vector and the storage is freed,
    // leaving capacity 0.
    batch.resize(1000);
    clear_batch(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.capacity(), 0u);
}

TEST(ActorQueue, KeepsSendingOrderAndEndsWhenEverySenderIsGone) {
    auto [tx, rx] = channel<std::string>();
    // Copying raises the sender count to 2. The optional lets the copy be dropped later without
    // dropping tx.
    std::optional<Sender<std::string>> copy(tx);
    tx.send("a");
    copy->send("b");
    tx.send("c");
    {
        // The move leaves tx with no channel and adds no count. When `moved` leaves scope the
        // count falls from 2 to 1, and `copy` still holds the queue open.
        auto moved = std::move(tx);  // a move is not another sender
        moved.send("d");
    }
    std::optional<Received<std::string>> out;
    std::vector<std::string> got;
    while (rx.try_recv(out) == Status::Item) got.push_back(out->message);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
    // `copy` is still alive, so the count is 1 and an empty queue reads as Empty rather than
    // Ended.
    EXPECT_EQ(rx.try_recv(out), Status::Empty);
    copy.reset();
    // The count has reached 0 and the queue is empty, so try_recv reports Ended.
    EXPECT_EQ(rx.try_recv(out), Status::Ended);
}

TEST(ActorQueue, SendAfterTheReceiverIsGoneReturnsAndDropsTheMessage) {
    auto [tx, rx] = channel<std::shared_ptr<int>>();
    // The queue's copy is the payload's second reference. Closing the receiver drains the queue,
    // which destroys that copy.
    auto payload = std::make_shared<int>(7);
    tx.send(payload);
    { auto gone = std::move(rx); }
    // The queued message went with the receiver.
    EXPECT_EQ(payload.use_count(), 1);
    // receiver_alive is false, so nothing is pushed. Both send and try_send return before moving
    // the payload into the queue, and the count stays 1.
    tx.send(payload);
    EXPECT_FALSE(tx.try_send(payload));
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(payload.use_count(), 1);
}

// Messages are kept in blocks of slots; these lengths end inside, at and just past block ends.
constexpr std::size_t kQueueLengths[] = {0, 1, 30, 31, 32, 62, 63, 64, 200};

// Each round sends 1 to 7 messages and takes up to 2 to 6. The queue length therefore drifts, and
// over 400 rounds block ends fall at many different read offsets.
TEST(ActorQueue, OrderHoldsAcrossBlocksWhateverTheInterleavingOfSendsAndReceives) {
    auto [tx, rx] = channel<std::string>();
    std::optional<Received<std::string>> out;
    std::size_t sent = 0, received = 0;
    for (std::size_t round = 0; round < 400; ++round) {
        for (std::size_t i = 0; i < round % 7 + 1; ++i) tx.send(std::to_string(sent++));
        for (std::size_t i = 0; i < round % 5 + 2 && rx.try_recv(out) == Status::Item; ++i) {
            ASSERT_EQ(out->message, std::to_string(received++));
        }
    }
    while (rx.try_recv(out) == Status::Item) ASSERT_EQ(out->message, std::to_string(received++));
    EXPECT_EQ(received, sent);
}

TEST(ActorQueue, MessagesLeftInTheQueueAreDestroyedWhicheverEndGoesLast) {
    for (bool receiver_last : {false, true}) {
        for (std::size_t length : kQueueLengths) {
            SCOPED_TRACE(fmt::format("{} queued, receiver gone {}", length,
                                     receiver_last ? "last" : "first"));
            auto payload = std::make_shared<int>(0);
            {
                auto [tx, rx] = channel<std::shared_ptr<int>>();
                for (std::size_t i = 0; i < length; ++i) tx.send(payload);
                // Half of them taken: the rest starts in the middle of a block.
                for (std::size_t i = 0; i < length / 2; ++i) ASSERT_TRUE(rx.try_recv());
                // For example, length 31 takes 15 messages and leaves 16 queued, so the use_count
                // is 1 + 31 - 15 = 17.
                EXPECT_EQ(static_cast<std::size_t>(payload.use_count()), 1 + length - length / 2);
                // When the receiver goes last, the leftovers are destroyed by its close (or by the
                // channel's destructor) at the end of the scope. Either way the check at the end
                // of the scope expects 1.
                if (receiver_last) {
                    auto gone = std::move(tx);
                } else {
                    { auto gone = std::move(rx); }
                    EXPECT_EQ(payload.use_count(), 1);
                }
            }
            EXPECT_EQ(payload.use_count(), 1);
        }
    }
}

TEST(ActorQueue, CarriesTheSendersCurrentSpan) {
    log::testing::Capture capture;  // makes spans recordable
    auto [tx, rx] = channel<int>();
    // No span is entered here, so the captured span is none.
    tx.send(1);
    {
        auto span = TAVRO_INFO_SPAN("hotkey::press", log::field("seq", 1));
        auto entered = span.enter();
        tx.send(2);
    }
    auto first = rx.try_recv();
    auto second = rx.try_recv();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->span.is_none());
    EXPECT_EQ(tavro::log::testing::span_names(second->span),
              std::vector<std::string>{"hotkey::press"});
    {
        auto entered = second->span.enter();
        // Logging while the message's span is entered makes the record carry that span, even
        // though the span was captured at send time.
        TAVRO_INFO("handled");
    }
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].span, second->span);
}

TEST(ActorQueue, WeakSenderUpgradesOnlyWhileASenderLives) {
    auto [tx, rx] = channel<int>();
    auto weak = tx.downgrade();
    {
        auto strong = weak.upgrade();
        ASSERT_TRUE(strong);
        strong->send(5);
    }
    EXPECT_EQ(rx.try_recv()->message, 5);
    { auto gone = std::move(tx); }
    // The channel itself is still alive because rx holds it. Upgrading fails only because the
    // sender count is 0, which is also why the receiver reads Ended.
    EXPECT_FALSE(weak.upgrade());
    std::optional<Received<int>> out;
    EXPECT_EQ(rx.try_recv(out), Receiver<int>::Status::Ended);
}

}  // namespace
}  // namespace tavro::actor
