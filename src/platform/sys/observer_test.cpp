/*
 * Exercises Observer against the host test driver. Notifications are registered for the
 * application or a window, and the driver queues them as windows change. Only Driver::pump hands
 * them to the callback. The tests cover delivery order, frames set through an element,
 * registration and creation errors, and dropping or moving an observer.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "testing/host/driver.h"
#include "sys/observer.h"

namespace tavro::sys::observer {
namespace {

using accessibility::AXError;
using accessibility::Error;
using host::testing::Driver;

// Shared by the fixture and every recorder copy. Events keep their delivery order, and names drops
// the elements so that order can be compared as plain strings.
struct Received {
    std::vector<std::pair<AXUIElement, std::string>> events;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.second);
        return out;
    }
};

// Every test launches the application as pid 500, the pid passed to Observer::create; no
// application has pid 4242.
class ObserverTest : public ::testing::Test {
protected:
    ObserverTest() {
        d.add_display({{0, 0}, {1440, 900}});
        app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
    }
    auto recorder() {
        // The lambda holds its own copy of the shared pointer, so the events stay reachable
        // however long the callback box lives.
        return [received = received](AXUIElement element, std::string name) {
            received->events.emplace_back(std::move(element), std::move(name));
        };
    }

    Driver d;
    host::testing::AppRef app;
    std::shared_ptr<Received> received = std::make_shared<Received>();
};

TEST_F(ObserverTest, DeliversLaterOnTheLoopThatInstalledIt) {
    auto observer = Observer::create(500, recorder());
    ASSERT_TRUE(observer.has_value());
    AXUIElement application = AXUIElement::application(500);
    ASSERT_TRUE(observer->add_notification(application, "AXWindowCreated").has_value());
    ASSERT_TRUE(observer->add_notification(application, "AXWindowMoved").has_value());

    auto w = d.create_window(app, {.frame = {{100, 100}, {800, 600}}});
    d.move_window(w, {200, 100});
    // The resize has no registration, so after the pump only the creation and the move arrive, in
    // that order.
    d.resize_window(w, {10, 10});  // not registered
    // Window changes only queue notifications; nothing reaches the callback before the pump.
    EXPECT_TRUE(received->events.empty());
    d.pump();
    EXPECT_EQ(received->names(), (std::vector<std::string>{"AXWindowCreated", "AXWindowMoved"}));
    // The element handed to the callback wraps the same object as the driver's element for the new
    // window.
    EXPECT_EQ(received->events[0].first, AXUIElement(d.element(w).object()));
}

TEST_F(ObserverTest, FramesWeSetComeBackAsNotifications) {
    auto w = d.create_window(app, {.frame = {{100, 100}, {800, 600}}});
    auto observer = Observer::create(500, recorder());
    AXUIElement window(d.element(w).object());
    ASSERT_TRUE(observer->add_notification(window, "AXWindowMoved").has_value());
    ASSERT_TRUE(observer->add_notification(window, "AXWindowResized").has_value());
    // Setting the frame through the element itself also produces one move and one resize
    // notification.
    ASSERT_TRUE(window.set_position({0, 0}).has_value());
    ASSERT_TRUE(window.set_size({400, 300}).has_value());
    EXPECT_TRUE(received->events.empty());  // never inside the call
    d.pump();
    EXPECT_EQ(received->names(), (std::vector<std::string>{"AXWindowMoved", "AXWindowResized"}));
}

TEST_F(ObserverTest, RegistrationErrors) {
    auto w = d.create_window(app, {});
    auto observer = Observer::create(500, recorder());
    AXUIElement window(d.element(w).object());
    ASSERT_TRUE(observer->add_notification(window, "AXUIElementDestroyed").has_value());
    EXPECT_EQ(observer->add_notification(window, "AXUIElementDestroyed").error(),
              Error(AXError::NotificationAlreadyRegistered));
    ASSERT_TRUE(observer->remove_notification(window, "AXUIElementDestroyed").has_value());
    EXPECT_EQ(observer->remove_notification(window, "AXUIElementDestroyed").error(),
              Error(AXError::NotificationNotRegistered));
    // Once the registration is removed, destroying the window delivers nothing, even after a pump.
    d.destroy_window(w);
    d.pump();
    EXPECT_TRUE(received->events.empty());
}

TEST_F(ObserverTest, CreationFailures) {
    // A pid with no launched application fails creation with CannotComplete.
    EXPECT_EQ(Observer::create(4242, recorder()).error(), Error(AXError::CannotComplete));
    // The injected failure of the observer creation call is expected back as APIDisabled.
    d.fail_next(app, std::string(host::kCreateObserverCall), -25211);
    EXPECT_EQ(Observer::create(500, recorder()).error(), Error(AXError::APIDisabled));
    // Neither failed creation leaves a run loop source installed.
    EXPECT_EQ(d.installed_observer_sources(), 0u);
}

// The callback's destructor reports what the platform still holds when it runs.
struct Probe {
    Driver* driver;
    std::shared_ptr<size_t> sources_at_destruction;
    std::shared_ptr<int> calls;
    Probe(Driver* d, std::shared_ptr<size_t> s, std::shared_ptr<int> c)
        : driver(d), sources_at_destruction(std::move(s)), calls(std::move(c)) {}
    Probe(Probe&& other) noexcept = default;
    ~Probe() {
        // A moved-from Probe holds a null shared pointer, so only the instance the observer
        // finally owns records the count.
        if (sources_at_destruction) *sources_at_destruction = driver->installed_observer_sources();
    }
    void operator()(AXUIElement, std::string) { ++*calls; }
};

TEST_F(ObserverTest, DroppingMidStreamDeliversNothingMore) {
    // The count starts non-zero, so the zero checked after the scope can only come from the
    // probe's destructor.
    auto sources = std::make_shared<size_t>(99);
    auto calls = std::make_shared<int>(0);
    auto w = d.create_window(app, {});
    {
        auto observer = Observer::create(500, Probe(&d, sources, calls));
        ASSERT_TRUE(observer.has_value());
        AXUIElement window(d.element(w).object());
        ASSERT_TRUE(observer->add_notification(window, "AXWindowMoved").has_value());
        EXPECT_EQ(d.installed_observer_sources(), 1u);
        for (int i = 0; i < 5; ++i) d.move_window(w, {double(i), 0});  // queued, not delivered
    }
    // The source left the run loop before the callback was destroyed.
    EXPECT_EQ(*sources, 0u);
    // Pumping the five queued moves after the drop must not reach the destroyed callback.
    d.pump();
    EXPECT_EQ(*calls, 0);
}

TEST_F(ObserverTest, MovedObserverKeepsItsCallback) {
    auto created = Observer::create(500, recorder());
    // Moving out of the result carries the callback and the platform observer along, so
    // registering through the new object still reaches the recorder.
    Observer observer = std::move(*created);
    ASSERT_TRUE(
        observer.add_notification(AXUIElement::application(500), "AXWindowCreated").has_value());
    d.create_window(app, {});
    d.pump();
    EXPECT_EQ(received->names(), std::vector<std::string>{"AXWindowCreated"});
}

}  // namespace
}  // namespace tavro::sys::observer
