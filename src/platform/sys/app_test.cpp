/*
 * Tests WindowInfo, AppInfo and the enhanced-user-interface switch against the host test Driver.
 * The fixture launches one application and one window. Cases rewrite attributes or inject one-shot
 * failures, then check which fields change, which reads fail and with what error, and that AppKit
 * use off the main thread is fatal.
 */
#include <thread>

#include <gtest/gtest.h>

#include "common/fatal.h"
#include "testing/common/fatal_trap.h"
#include "testing/host/driver.h"
#include "sys/app.h"

namespace tavro::sys::app {
namespace {

using accessibility::AXError;
using accessibility::AXUIElement;
using accessibility::Error;
using host::testing::Driver;

// The fixture holds the pid-500 application with window "Doc"; read() wraps the driver's element
// for that window directly instead of going through the windows list.
class WindowInfoTest : public ::testing::Test {
protected:
    WindowInfoTest() {
        d.add_display({{0, 0}, {1440, 900}});
        app = d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
        window = d.create_window(app, {.frame = {{100, 100}, {800, 600}}, .title = "Doc"});
    }
    Result<WindowInfo, Error> read() {
        return WindowInfo::try_from(AXUIElement(d.element(window).object()));
    }

    Driver d;
    host::testing::AppRef app;
    host::testing::WindowRef window;
};

TEST_F(WindowInfoTest, StandardWindow) {
    auto info = read();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (WindowInfo{true, std::string("Doc"), CGRect{{100, 100}, {800, 600}},
                                 window_server::WindowServerId(*d.window_number(window)), true,
                                 "AXWindow", std::string("AXStandardWindow")}));
    // The title is Redacted, so the formatted output never contains it.
    EXPECT_EQ(fmt::format("{}", *info).find("Doc"), std::string::npos);
}

TEST_F(WindowInfoTest, StandardOnlyForExactRoleAndSubrole) {
    struct Case {
        std::string role;
        std::optional<std::string> subrole;
        bool standard;
    };
    const Case cases[] = {
        {"AXWindow", "AXStandardWindow", true},  {"AXWindow", "AXDialog", false},
        {"AXWindow", std::nullopt, false},       {"AXSheet", "AXStandardWindow", false},
        {"AXWindow", "axstandardwindow", false},
    };
    for (const auto& c : cases) {
        d.set_window_attribute(window, "AXRole", host::Value::string(c.role));
        // With an empty Value the read yields no subrole, and the case expects ax_subrole to be
        // absent.
        d.set_window_attribute(window, "AXSubrole",
                               c.subrole ? host::Value::string(*c.subrole) : host::Value());
        auto info = read();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->is_standard, c.standard) << c.role;
        EXPECT_EQ(info->ax_subrole, c.subrole);
        EXPECT_EQ(info->ax_role, c.role);
    }
}

// Which failures end the read and which only give a default.
TEST_F(WindowInfoTest, OutcomeUnderInjectedErrors) {
    struct Case {
        std::string name;
        host::AxCall call;
        int32_t code;
        std::optional<Error> error;  // none: the read succeeds
    };
    // Role, frame, the settable query and a subrole error outside the two tolerated ones end the
    // read; title and window-number failures only give defaults. -25212 is the code expected back
    // as NoValue.
    const Case cases[] = {
        {"AXRole", host::AxCall::CopyAttribute, -25204, Error(AXError::CannotComplete)},
        {"AXSubrole", host::AxCall::CopyAttribute, -25205, std::nullopt},
        {"AXSubrole", host::AxCall::CopyAttribute, -25212, std::nullopt},
        {"AXSubrole", host::AxCall::CopyAttribute, -25202, Error(AXError::InvalidUIElement)},
        {"AXTitle", host::AxCall::CopyAttribute, -25204, std::nullopt},
        {"AXFrame", host::AxCall::CopyAttribute, -25212, Error(AXError::NoValue)},
        {std::string(host::kWindowNumberCall), host::AxCall::WindowNumber, -25200, std::nullopt},
        {"AXSize", host::AxCall::IsSettable, -25204, Error(AXError::CannotComplete)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.code));
        // The count of 1 and the call kind limit the failure to one call of the named kind.
        d.fail_next(app, c.name, c.code, 1, c.call);
        auto info = read();
        if (c.error) {
            ASSERT_FALSE(info.has_value());
            EXPECT_EQ(info.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(info.has_value());
        if (c.name == "AXSubrole") {
            EXPECT_EQ(info->ax_subrole, std::nullopt);
            EXPECT_FALSE(info->is_standard);
        }
        if (c.name == "AXTitle") {
            EXPECT_EQ(*info->title, "");
        }
        if (c.call == host::AxCall::WindowNumber) {
            EXPECT_EQ(info->sys_id, std::nullopt);
        }
    }
}

TEST_F(WindowInfoTest, UnsettableSizeIsNotResizableAndWindowWithoutNumberHasNoId) {
    // The size is reported unsettable, so is_resizable is false; a window made without a number
    // still reads, only with no sys_id.
    d.set_settable(window, true, false);
    auto only_ax = d.create_window(app, {.has_number = false});
    EXPECT_FALSE(read()->is_resizable);
    auto info = WindowInfo::try_from(AXUIElement(d.element(only_ax).object()));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->sys_id, std::nullopt);
}

TEST_F(WindowInfoTest, EnhancedUserInterface) {
    AXUIElement application = AXUIElement::application(500);
    // Before the driver gives the application the attribute, the read's AttributeUnsupported
    // passes straight through.
    EXPECT_EQ(AXUIElementExt::enhanced_user_interface(application).error(),
              Error(AXError::AttributeUnsupported));
    // A number is not a boolean, so it reads as false.
    d.set_enhanced_user_interface(app, host::Value::number(1));
    EXPECT_EQ(AXUIElementExt::enhanced_user_interface(application).value(), false);
    ASSERT_TRUE(AXUIElementExt::set_enhanced_user_interface(application, true).has_value());
    // The setter stores a real boolean, which then reads back as true.
    EXPECT_EQ(d.app_attribute_value(app, "AXEnhancedUserInterface"), host::Value::boolean(true));
    EXPECT_EQ(AXUIElementExt::enhanced_user_interface(application).value(), true);
    // A busy application fails the write with CannotComplete.
    d.set_busy(app, true);
    EXPECT_EQ(AXUIElementExt::set_enhanced_user_interface(application, false).error(),
              Error(AXError::CannotComplete));
}

TEST(AppInfo, FromRunningApplications) {
    Driver d;
    d.launch_app({.pid = 500, .bundle_id = "com.example.editor", .name = "Editor"});
    // An application launched with only a pid has no bundle identifier or name, so both AppInfo
    // fields stay absent; here apps[0] is the first one launched.
    d.launch_app({.pid = 600});
    auto apps = running_applications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(NSRunningApplicationExt::pid(apps[0]), 500);
    EXPECT_EQ(AppInfo::from(apps[0]), (AppInfo{"com.example.editor", "Editor"}));
    EXPECT_EQ(AppInfo::from(apps[1]), (AppInfo{std::nullopt, std::nullopt}));
}

TEST(AppInfo, AppKitOffTheMainThreadIsFlagged) {
    Driver d;
    std::string message;
    // The trap is set inside the other thread, where the main-thread check fails; the message is
    // copied out and checked after join.
    std::thread other([&] {
        tavro::testing::FatalTrap trap;
        try {
            (void)running_applications();
        } catch (const tavro::testing::FatalError& e) {
            message = e.what();
        }
    });
    other.join();
    EXPECT_NE(message.find("used off the main thread"), std::string::npos) << message;
}

}  // namespace
}  // namespace tavro::sys::app
