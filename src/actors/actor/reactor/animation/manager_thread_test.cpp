/*
 * Runs the animation manager on a thread of its own under its own executor, while the test thread
 * sends batches and polls the application queue, checking the order of begin, frame, end and set
 * requests. The ManagerThread constructor blocks until the thread has created the manager and
 * handed back its sender. Stopping closes that sender and joins, and the manager finishes any
 * running animation before its run task ends.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actor/reactor/animation/manager.h"
#include "sys/executor.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::reactor::animation {
namespace {

using app::Request;
using namespace std::chrono_literals;

// The manager on a thread of its own, as on the reactor thread; the test thread plays the reactor
// (sending batches) and the application thread (reading requests).
class ManagerThread {
public:
    ManagerThread() {
        std::promise<Sender> ready;
        auto sender = ready.get_future();
        // The promise is captured by reference from the constructor's stack; that lasts long
        // enough because sender.get() below waits for set_value.
        thread_ = std::thread([&ready] {
            auto [tx, manager] = AnimationManager::create();
            ready.set_value(std::move(tx));
            // Returns only once the manager's run task ends, after the queue closes.
            sys::executor::Executor::run(AnimationManager::run(std::move(manager)));
        });
        sender_.emplace(sender.get());
    }
    ~ManagerThread() { stop(); }

    void send(Message m) { sender_->send(std::move(m)); }
    // Closes the queue and waits for the manager to end.
    void stop() {
        // Dropping the only sender closes the queue, which is what lets the join below return.
        sender_.reset();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::optional<Sender> sender_;
    std::thread thread_;
};

// Reads requests until `count` have arrived or the deadline passes.
std::vector<std::string> receive(Receiver<Request>& rx, std::size_t count) {
    std::vector<std::string> out;
    auto deadline = std::chrono::steady_clock::now() + tavro::testing::kWaitGuard;
    // At the deadline fewer than count words come back, so the comparison fails instead of
    // hanging.
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        auto received = rx.try_recv();
        if (!received) {
            std::this_thread::yield();
            continue;
        }
        const Request& r = received->message;
        if (r.get<Request::BeginWindowAnimation>())
            out.push_back("begin");
        else if (r.get<Request::EndWindowAnimation>())
            out.push_back("end");
        else if (const auto* f = r.get<Request::AnimationFrame>())
            out.push_back(f->set_size ? "frame size" : "frame");
        else if (r.get<Request::SetWindowFrame>())
            out.push_back("set");
        else
            out.push_back("other");
    }
    return out;
}

// Every window moves from (0,0,100,100) to (100,0,200,100); only idx and txid differ.
AnimatedWindow window(const app::AppThreadHandle& handle, uint32_t idx, uint32_t txid) {
    return AnimatedWindow{handle,
                          WindowId{77, idx},
                          {{0, 0}, {100, 100}},
                          {{100, 0}, {200, 100}},
                          TransactionId(txid),
                          false};
}

TEST(AnimationManagerThread, AnimationRunsToItsEndOnItsOwnThread) {
    auto [tx, rx] = actor::channel<Request>();
    app::AppThreadHandle handle(std::move(tx));
    ManagerThread manager;
    // With four frames, frame 2 (the halfway frame) and frame 4 carry the final size, hence "frame
    // size" third and fifth.
    manager.send(Message::Animate{{window(handle, 1, 4)}, 1ms, 4});
    EXPECT_EQ(receive(rx, 6), (std::vector<std::string>{"begin", "frame", "frame size", "frame",
                                                        "frame size", "end"}));
    manager.send(Message::SetFrames{{window(handle, 1, 5)}});
    EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"set"});
    manager.stop();
    EXPECT_FALSE(rx.try_recv());
}

TEST(AnimationManagerThread, FinishFromAnotherThreadAndClosingEndTheManager) {
    auto [tx, rx] = actor::channel<Request>();
    app::AppThreadHandle handle(std::move(tx));
    {
        // Frames an hour apart: only the messages move it on.
        ManagerThread manager;
        // An hour between frames means no tick fires during the test.
        manager.send(Message::Animate{{window(handle, 1, 4)}, 1h, 30});
        EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"begin"});
        manager.send(Message::Finish{});
        EXPECT_EQ(receive(rx, 2), (std::vector<std::string>{"frame size", "end"}));
        // The destructor at the end of this scope closes the queue while this second animation
        // still runs.
        manager.send(Message::Animate{{window(handle, 2, 6)}, 1h, 30});
        EXPECT_EQ(receive(rx, 1), std::vector<std::string>{"begin"});
    }
    // Closing the queue finished the second animation before the thread ended.
    EXPECT_EQ(receive(rx, 2), (std::vector<std::string>{"frame size", "end"}));
}

}  // namespace
}  // namespace tavro::actor::reactor::animation
