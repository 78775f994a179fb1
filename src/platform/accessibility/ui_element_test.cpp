/*
 * Tests AXUIElement against the host test Driver, which simulates displays, applications and
 * windows and can inject failures, delays and limits. Each test starts from the fixture's one
 * application and window and reads them back through the accessibility calls. The tests check
 * values, error mapping, setter effects and broken invariants.
 */
#include <gtest/gtest.h>

#include "accessibility/ui_element.h"
#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "testing/host/driver.h"

namespace tavro::accessibility {
namespace {

using host::testing::Driver;

// Every test starts with one 1440x900 display, the application with pid 500, and its window "Doc"
// at (100, 100) sized 800x600.
class ElementTest : public ::testing::Test {
protected:
    ElementTest() {
        d.add_display({{0, 0}, {1440, 900}});
        app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
        window = d.create_window(app, {.frame = {{100, 100}, {800, 600}}, .title = "Doc"});
    }

    // Goes through the application element's windows list, so the element comes from the
    // accessibility path; with one window, index 0 is the fixture's.
    AXUIElement window_element() {
        auto windows = AXUIElement::application(500).windows();
        EXPECT_TRUE(windows.has_value());
        return windows->at(0);
    }

    Driver d;
    host::testing::AppRef app;
    host::testing::WindowRef window;
};

TEST_F(ElementTest, TypedReads) {
    AXUIElement w = window_element();
    EXPECT_EQ(w.role()->to_string(), "AXWindow");
    EXPECT_EQ(w.subrole()->to_string(), "AXStandardWindow");
    EXPECT_EQ(w.title()->to_string(), "Doc");
    EXPECT_EQ(*w.frame(), (CGRect{{100, 100}, {800, 600}}));
    AXUIElement application = AXUIElement::application(500);
    EXPECT_EQ(application.main_window().value(), w);
    EXPECT_FALSE(application.frontmost()->value());
    EXPECT_NE(application, w);
    EXPECT_EQ(fmt::format("{}", application), "<AXUIElement Application pid=500>");
}

TEST_F(ElementTest, SuccessWithoutValueIsFailure) {
    // Code 0 makes the next AXRole copy report success without a value, which copy_attribute turns
    // into Failure.
    d.fail_next(app, "AXRole", 0);  // success code, but nothing copied
    auto role = window_element().role();
    ASSERT_FALSE(role.has_value());
    EXPECT_EQ(role.error(), Error(AXError::Failure));
    EXPECT_EQ(role.error().to_string(),
              "accessibility error: a system error occurred (kAXErrorFailure)");
}

TEST_F(ElementTest, WrongTypeIsUnexpectedType) {
    // The role becomes a number, so the type check in copy_attribute fails before any string
    // conversion.
    d.set_window_attribute(window, "AXRole", host::Value::number(3));
    auto role = window_element().role();
    ASSERT_FALSE(role.has_value());
    EXPECT_EQ(role.error().to_string(), "expected attribute type CFString but got CFNumber");
}

TEST_F(ElementTest, FrameHoldingAPointIsUnexpectedValueType) {
    // The value passes the AXValue type check, but it holds value type 1 (CGPoint) where a frame
    // needs 3 (CGRect), so AXValue::value fails with those two numbers.
    d.set_window_attribute(window, "AXFrame", host::Value::ax_value(host::AxValue::point({1, 2})));
    auto frame = window_element().frame();
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), Error(Error::UnexpectedValueType{3, 1}));
    EXPECT_EQ(frame.error().to_string(), "expected attribute value type CGRect but got CGPoint");
}

TEST_F(ElementTest, PlatformErrorsComeBackAsAx) {
    AXUIElement w = window_element();
    // -25212 is the code the test expects back as NoValue.
    d.fail_next(app, "AXFrame", -25212);
    EXPECT_EQ(w.frame().error(), Error(AXError::NoValue));
    EXPECT_TRUE(w.frame().has_value());  // only the next call failed
    // Each switch is turned off before the next, so every read sees one condition.
    d.set_busy(app, true);
    EXPECT_EQ(w.role().error(), Error(AXError::CannotComplete));
    d.set_busy(app, false);
    d.set_api_disabled(app, true);
    EXPECT_EQ(w.role().error(), Error(AXError::APIDisabled));
}

TEST_F(ElementTest, DeadProcessAndDestroyedWindowFail) {
    AXUIElement w = window_element();
    // The element outlives its window, and reads afterwards fail with InvalidUIElement. No process
    // has pid 4242, yet application() still returns an element; the failure appears only at read
    // time.
    d.destroy_window(window);
    EXPECT_EQ(w.role().error(), Error(AXError::InvalidUIElement));
    EXPECT_EQ(AXUIElement::application(4242).role().error(), Error(AXError::CannotComplete));
}

TEST_F(ElementTest, SettersWriteGeometryValuesAndActionsRaise) {
    // The new window comes first in the windows list, so the fixture's window is at index 1.
    auto other = d.create_window(app, {.frame = {{0, 0}, {300, 300}}});
    AXUIElement w = AXUIElement::application(500).windows()->at(1);  // the first, now behind
    EXPECT_EQ(w.title()->to_string(), "Doc");
    ASSERT_TRUE(w.set_size({640, 480}).has_value());
    ASSERT_TRUE(w.set_position({10, 20}).has_value());
    ASSERT_TRUE(w.raise().has_value());
    EXPECT_EQ(d.frame(window), (CGRect{{10, 20}, {640, 480}}));
    // The journal holds the writes and the action in call order; the size is written as an
    // AXValue, so the setter wraps geometry before sending it.
    auto journal = d.journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].name, "AXSize");
    EXPECT_EQ(journal[0].value, host::Value::ax_value(host::AxValue::size({640, 480})));
    EXPECT_EQ(journal[1].name, "AXPosition");
    EXPECT_EQ(journal[2].kind, host::EffectKind::Action);
    EXPECT_EQ(journal[2].name, "AXRaise");
    EXPECT_EQ(AXUIElement::application(500).windows()->at(0), w);
    (void)other;
}

TEST_F(ElementTest, ApplicationsClampAndMayRefuseFrames) {
    AXUIElement w = window_element();
    // With limits of 400x300 to 1000x700, a request for 100x2000 lands as 400x700, yet the write
    // reports success.
    d.set_size_limits(app, CGSize{400, 300}, CGSize{1000, 700});
    ASSERT_TRUE(w.set_size({100, 2000}).has_value());
    EXPECT_EQ(d.frame(window).size, (CGSize{400, 700}));
    // A refusing application also reports success while the origin stays at (100, 100).
    d.set_refuse_frames(app, true);
    ASSERT_TRUE(w.set_position({0, 0}).has_value());
    EXPECT_EQ(d.frame(window).origin, (CGPoint{100, 100}));
    d.set_refuse_frames(app, false);
    // With a 0.5 second delay the write succeeds at once, but the frame changes only after time
    // advances by 0.5.
    d.set_apply_delay(app, 0.5);
    ASSERT_TRUE(w.set_position({50, 60}).has_value());
    EXPECT_EQ(d.frame(window).origin, (CGPoint{100, 100}));
    d.advance_time(0.5);
    EXPECT_EQ(d.frame(window).origin, (CGPoint{50, 60}));
}

TEST_F(ElementTest, DelayedFramesLandEachAtItsOwnTime) {
    host::testing::WindowRef second =
        d.create_window(app, {.frame = {{200, 200}, {300, 300}}, .title = "Other"});
    auto windows = AXUIElement::application(500).windows();
    ASSERT_TRUE(windows.has_value());
    ASSERT_EQ(windows->size(), 2u);
    AXUIElement first_element = windows->at(1), second_element = windows->at(0);
    ASSERT_EQ(second_element.title()->to_string(), "Other");
    // The first write, at t=0, falls due at 0.5, and the second, at t=0.25, falls due at 0.75; at
    // 0.5 only the first has landed.
    d.set_apply_delay(app, 0.5);
    ASSERT_TRUE(first_element.set_position({10, 10}).has_value());
    d.advance_time(0.25);
    ASSERT_TRUE(second_element.set_position({20, 20}).has_value());
    d.advance_time(0.25);
    EXPECT_EQ(d.frame(window).origin, (CGPoint{10, 10}));
    EXPECT_EQ(d.frame(second).origin, (CGPoint{200, 200})) << "not due yet";
    // Calls in between find nothing due.
    EXPECT_EQ(*second_element.frame(), (CGRect{{200, 200}, {300, 300}}));
    d.advance_time(0.25);
    EXPECT_EQ(d.frame(second).origin, (CGPoint{20, 20}));
}

TEST_F(ElementTest, NameRefusalIsBrokenInvariant) {
    // The trap turns the fatal check into a FatalError exception; the injected fault makes
    // CFString creation fail during the read.
    tavro::testing::FatalTrap trap;
    d.inject(host::Fault::StringCreate);
    try {
        (void)window_element();
        FAIL() << "expected a broken invariant";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(), "failed creating CFString");
    }
}

TEST_F(ElementTest, ValueRefusalIsBrokenInvariant) {
    AXUIElement w = window_element();
    tavro::testing::FatalTrap trap;
    // The fault hits the AXValue that set_size builds, whose creation check then fails.
    d.inject(host::Fault::AxValueCreate);
    try {
        (void)w.set_size({1, 1});
        FAIL() << "expected a broken invariant";
    } catch (const tavro::testing::FatalError& e) {
        EXPECT_STREQ(e.what(), "AXValueCreate returned NULL");
    }
}

}  // namespace
}  // namespace tavro::accessibility
