/*
 * Runs an observer on a thread with its own posix run loop. Deliveries arrive there without a pump
 * because that loop is running. Creation, registration and dropping all go through AppThread::run,
 * so they happen on that thread while the driver changes windows from the test thread. A locked
 * log records the delivering thread and the notification name. The last test checks that an
 * element used off its application's thread raises the fatal error.
 */
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "posix/run_loop.h"
#include "testing/host/driver.h"
#include "sys/observer.h"
#include "testing/common/hang_guard.h"

namespace tavro::sys::observer {
namespace {

using namespace std::chrono_literals;
using host::testing::Driver;

// An application thread: its own run loop, on which tasks are posted from the test.
class AppThread {
public:
    AppThread() {
        std::promise<std::shared_ptr<posix::RunLoop>> started;
        auto loop = started.get_future();
        // Capturing started by reference holds because the constructor blocks on loop.get until
        // set_value has run.
        thread_ = std::thread([&started] {
            // The loop is handed back before run, which blocks the thread until stop.
            started.set_value(posix::RunLoop::current());
            posix::RunLoop::current()->run();
        });
        loop_ = loop.get();
    }
    ~AppThread() {
        // Stopping first lets run return on the thread, so join can finish.
        loop_->stop();
        thread_.join();
    }
    // Runs the task on the application thread and waits for it.
    template <class F>
    void run(F task) {
        std::promise<void> done;
        // task and done are captured by reference, and waiting on done keeps both alive. An ASSERT
        // failing inside the task only returns from it, so done is still set.
        loop_->post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    std::thread thread_;
    std::shared_ptr<posix::RunLoop> loop_;
};

struct Log {
    // The callback appends on the application thread while the test thread reads the size.
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::string>> events;
    size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

TEST(ObserverOnAppThread, ReceivesCreatedThenMovedOnItsOwnThread) {
    Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    auto app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor"});
    auto log = std::make_shared<Log>();
    // The optional is declared on the test thread but emplaced and reset only inside run, so the
    // observer lives and dies on the application thread.
    std::optional<Observer> observer;
    std::thread::id app_thread_id;
    AppThread thread;
    thread.run([&] {
        app_thread_id = std::this_thread::get_id();
        auto created = Observer::create(500, [log](AXUIElement, std::string name) {
            std::lock_guard lock(log->mutex);
            log->events.emplace_back(std::this_thread::get_id(), std::move(name));
        });
        ASSERT_TRUE(created.has_value());
        observer.emplace(std::move(*created));
        AXUIElement application = AXUIElement::application(500);
        ASSERT_TRUE(observer->add_notification(application, "AXWindowCreated").has_value());
        ASSERT_TRUE(observer->add_notification(application, "AXWindowMoved").has_value());
    });

    auto w = d.create_window(app, {.frame = {{100, 100}, {800, 600}}});
    d.move_window(w, {200, 100});
    // Polls, bounded by the hang guard's wait, until both notifications are in the log.
    ASSERT_TRUE(d.wait_until([&] { return log->size() >= 2; }, tavro::testing::kWaitGuard));
    {
        std::lock_guard lock(log->mutex);
        // Exactly two entries: nothing beyond the registered creation and move arrives.
        ASSERT_EQ(log->events.size(), 2u);
        EXPECT_EQ(log->events[0], std::pair(app_thread_id, std::string("AXWindowCreated")));
        EXPECT_EQ(log->events[1], std::pair(app_thread_id, std::string("AXWindowMoved")));
    }
    thread.run([&] { observer.reset(); });
}

TEST(ObserverOnAppThread, DroppingWhileNotificationsStreamIsClean) {
    Driver d;
    d.add_display({{0, 0}, {1440, 900}});
    auto app = d.launch_app({.pid = 500});
    auto w = d.create_window(app, {});
    auto log = std::make_shared<Log>();
    std::optional<Observer> observer;
    AppThread thread;
    thread.run([&] {
        auto created = Observer::create(500, [log](AXUIElement, std::string name) {
            std::lock_guard lock(log->mutex);
            log->events.emplace_back(std::this_thread::get_id(), std::move(name));
        });
        ASSERT_TRUE(created.has_value());
        observer.emplace(std::move(*created));
        ASSERT_TRUE(
            observer->add_notification(AXUIElement::application(500), "AXWindowMoved").has_value());
    });
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        // i % 500 keeps x between 0 and 499, and each position differs from the one before, so
        // moves keep coming until stop.
        for (int i = 0; !stop; ++i) d.move_window(w, {double(i % 500), 0});
    });
    // At least three deliveries show the stream is live before the drop.
    ASSERT_TRUE(d.wait_until([&] { return log->size() >= 3; }, tavro::testing::kWaitGuard));
    thread.run([&] { observer.reset(); });
    // The size is read after run has returned, so the drop has completed.
    size_t after_drop = log->size();
    // Whatever was still queued for the dropped observer is never delivered.
    thread.run([] {});
    // The extra turns of the loop give anything still queued for the dropped observer a chance to
    // arrive.
    thread.run([] {});
    stop = true;
    mover.join();
    // One more turn after the mover's last move, so late notifications get their chance too.
    thread.run([] {});
    EXPECT_EQ(log->size(), after_drop);
    EXPECT_EQ(d.installed_observer_sources(), 0u);
}

TEST(ObserverOnAppThread, ElementsUsedOffTheirApplicationThreadAreFlagged) {
    Driver d;
    d.launch_app({.pid = 500});
    AppThread thread;
    // The application's element works on the application thread. The same call from the test
    // thread must hit the fatal check, which FatalTrap turns into a FatalError that can be caught.
    thread.run([] { (void)AXUIElement::application(500).role(); });
    tavro::testing::FatalTrap trap;
    try {
        (void)AXUIElement::application(500).role();
        FAIL() << "expected a broken invariant";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("not on its application's thread"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavro::sys::observer
