/*
 * Drives the permission start-up flow against a scripted host. Each test sets whether the process
 * is trusted and scripts the alert buttons to press in order. It then calls obtain_permissions or
 * obtain_ax_permissions and checks the alerts the host recorded, what the application stub
 * observed, and the captured log lines. As the cases show, obtain_permissions returns true when
 * start-up should stop and false when it goes on. In these alerts the first button answers 1000
 * and the second 1001.
 */
#include "ui/permission_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/alert.h"
#include "host/application.h"
#include "host/appkit.h"
#include "posix/injectable_clock.h"
#include "host/hotkey_hook.h"
#include "testing/host/driver.h"
#include "log/log.h"
#include "testing/log/capture.h"

namespace tavro::ui::permission_flow {
namespace {

using log::Level;
using ::testing::ElementsAre;

// The texts as the user must read them.
constexpr const char* kAxInformative =
    "Tavro needs permission to access accessibility APIs in order to function.\n\n        1.  Hit "
    "the button below to request permissions.\n        2. Choose \"𝗢𝗽𝗲𝗻 𝗦𝘆𝘀𝘁𝗲𝗺 𝗦𝗲𝘁𝘁𝗶𝗻𝗴𝘀\".\n       "
    " 3. Click the 𝗿𝗮𝗱𝗶𝗼 𝗯𝘂𝘁𝘁𝗼𝗻 𝗻𝗲𝘅𝘁 𝘁𝗼 𝗧𝗮𝘃𝗿𝗼 to enable it.\n\n        𝗜𝗳 𝗧𝗮𝘃𝗿𝗼 𝗶𝘀 𝗮𝗹𝗿𝗲𝗮𝗱𝘆 "
    "𝗲𝗻𝗮𝗯𝗹𝗲𝗱, 𝘀𝗲𝗹𝗲𝗰𝘁 𝗶𝘁 𝗮𝗻𝗱 𝗵𝗶𝘁 𝘁𝗵𝗲 𝗺𝗶𝗻𝘂𝘀 𝘀𝗶𝗴𝗻 (-) 𝗯𝗲𝗹𝗼𝘄 𝘁𝗵𝗲 𝗹𝗶𝘀𝘁 𝘁𝗼 𝗿𝗲𝗺𝗼𝘃𝗲 𝘁𝗵𝗲 𝗼𝗹𝗱 𝘃𝗲𝗿𝘀𝗶𝗼𝗻. Then, "
    "click \"Request Permissions\" again and follow the steps above.\n\n        Once permissions "
    "are granted, select \"I approved\" below to continue.\n        ";
constexpr const char* kInputInformative =
    "Key bindings will not work.\n\n        Input monitoring should be included as part of "
    "accessibility permissions, but Tavro was not granted permission for some reason.\n\n        "
    "Try going to System Settings > Privacy & Security > Input Monitoring to see if Tavro is "
    "listed, and grant it permissions.\n\n        Please file a bug so we can investigate further: "
    "https://rozuvuv.org/tavro/issues\n        ";

// Each test gets a fresh host driver and log capture from the fixture; the input-monitoring test
// below builds its own for each case instead.
struct PermissionFlowTest : ::testing::Test {
    host::testing::Driver desktop;
    log::testing::Capture logs;

    // Makes the accessibility check fail; with trust_on_prompt the process becomes trusted once
    // the system prompt has been requested.
    void untrusted(bool trust_on_prompt = false) {
        host::application::configure({.trusted = false, .trust_on_prompt = trust_on_prompt});
    }
    // Response codes of every alert shown, in the order they were shown.
    std::vector<int> responses() const {
        std::vector<int> out;
        for (const auto& a : host::alert::shown()) out.push_back(a.response);
        return out;
    }
};

// With the driver's default configuration the process is trusted, so no alert and no system prompt
// appear and start-up goes on.
TEST_F(PermissionFlowTest, TrustedProcessSeesNoAlert) {
    EXPECT_FALSE(obtain_permissions());
    EXPECT_TRUE(host::alert::shown().empty());
    EXPECT_EQ(host::application::observed().prompts, 0);
}

TEST_F(PermissionFlowTest, AccessibilityAlertIsShownAsTheUserMustSeeIt) {
    untrusted();
    host::alert::set_script({"Quit"});
    EXPECT_TRUE(obtain_permissions());
    const auto shown = host::alert::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message_text, "Grant accessibility permissions");
    EXPECT_EQ(shown[0].informative_text, kAxInformative);
    // Return presses "Request Permissions", not "I approved".
    EXPECT_EQ(shown[0].accessory_button, (host::alert::Button{"Request Permissions", "\r"}));
    EXPECT_THAT(shown[0].buttons, ElementsAre(host::alert::Button{"I approved", ""},
                                              host::alert::Button{"Quit", ""}));
    EXPECT_EQ(shown[0].collection_behavior, 257u);
    // Quit is the second button, so the alert ends with 1001.
    EXPECT_EQ(shown[0].response, 1001);
}

TEST_F(PermissionFlowTest, ApprovingWhileStillUntrustedShowsTheAlertAgain) {
    untrusted();
    host::alert::set_script({"I approved", "I approved", "Quit"});
    EXPECT_TRUE(obtain_ax_permissions());
    EXPECT_THAT(responses(), ElementsAre(1000, 1000, 1001));
    EXPECT_THAT(logs.messages(Level::Error),
                ElementsAre("Not trusted; trying again", "Not trusted; trying again"));
}

TEST_F(PermissionFlowTest, AnUnexpectedResponseCountsAsApproved) {
    untrusted();
    // -1000 matches no button: it is logged as unexpected and treated like approval, and the
    // still-failing check shows the alert a second time, which Quit ends.
    host::alert::set_script({"-1000", "Quit"});
    EXPECT_TRUE(obtain_ax_permissions());
    EXPECT_THAT(logs.messages(Level::Error),
                ElementsAre("Unexpected button press", "Not trusted; trying again"));
}

// The user presses Return ("Request Permissions"), grants the permission in the system's
// dialog, and approves. Outside an app bundle there is nothing to relaunch: start-up goes on.
TEST_F(PermissionFlowTest, GrantedOutsideABundleGoesOnWithoutRelaunching) {
    untrusted(/*trust_on_prompt=*/true);
    host::alert::set_script({"Return", "I approved"});
    EXPECT_FALSE(obtain_permissions());
    // The Return press asks for the system prompt but is not recorded as a response, so only the
    // approval appears.
    EXPECT_THAT(responses(), ElementsAre(1000));
    const auto observed = host::application::observed();
    EXPECT_EQ(observed.prompts, 1);
    // The system's dialog was brought to the front.
    ASSERT_EQ(observed.activated.size(), 1u);
    EXPECT_EQ(host::appkit::running_application(observed.activated[0])->bundle_identifier,
              std::string(kPromptAppBundleId));
    EXPECT_THAT(logs.messages(Level::Warn),
                ElementsAre("Skipping relaunch because the current application is not Tavro"));
}

// The prompt app is set never to appear, so the flow polls for it, gives up after one second and
// raises nothing.
TEST_F(PermissionFlowTest, DialogThatNeverAppearsIsGivenUpAfterASecond) {
    host::application::configure({.trusted = false, .prompt_app_appears = false});
    host::alert::set_script({"Request Permissions", "Quit"});
    // Its second of waiting passes on a manual clock, stepped to each wake-up as it comes.
    posix::clock::ManualClock clock;
    std::atomic<bool> done{false};
    // obtain_ax_permissions sleeps on the manual clock, which moves only when set. This thread
    // sets it to the first pending wake-up so each sleep returns at once, and it stops once done
    // is set after the call returns.
    std::thread stepper([&] {
        while (!done.load()) {
            auto sleepers = posix::clock::sleepers();
            if (!sleepers.empty()) clock.set(sleepers.front());
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(obtain_ax_permissions());
    done = true;
    stepper.join();
    // The clock ends 20 waits of 0.05 s past its start, 1000.0 + 1.0 = 1001.0, which is the one
    // second of polling.
    EXPECT_NEAR(clock.now(), 1000.0 + 20 * 0.05, 1e-9);
    EXPECT_TRUE(host::application::observed().activated.empty());
    EXPECT_THAT(logs.messages(Level::Warn),
                ElementsAre("Couldn't find access request app to raise after 1s"));
}

// Runs one scripted answer per case on the input-monitoring alert; accessibility stays trusted, so
// this is the only alert shown.
TEST(PermissionFlow, MissingInputMonitoringLetsTheUserQuitOrGoOn) {
    struct Case {
        std::vector<std::string> script;
        bool stop;
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
    };
    const std::string denied = "Not trusted for input access; err=InputMonitoringDenied";
    const Case cases[] = {
        {{"Quit"}, true, {}, {denied}},
        {{"Ignore"}, false, {"User chose to ignore missing input monitoring permission"}, {denied}},
        {{"3"}, true, {}, {denied, "Unexpected button press"}},
    };
    // Each case gets its own driver and log capture so alerts and log lines do not carry over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.script));
        host::testing::Driver d;
        log::testing::Capture capture;
        host::hotkey::set_input_monitoring_granted(false);
        host::alert::set_script(c.script);
        // Quit and the unexpected answer "3" both stop start-up; only Ignore lets it go on, with a
        // warning.
        EXPECT_EQ(obtain_permissions(), c.stop);
        EXPECT_EQ(capture.messages(Level::Warn), c.warnings);
        EXPECT_EQ(capture.messages(Level::Error), c.errors);
        const auto shown = host::alert::shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message_text, "Input monitoring permissions not granted");
        EXPECT_EQ(shown[0].informative_text, kInputInformative);
        // Unlike in the accessibility alert, Return here presses Quit.
        EXPECT_THAT(shown[0].buttons, ElementsAre(host::alert::Button{"Quit", "\r"},
                                                  host::alert::Button{"Ignore", ""}));
        EXPECT_EQ(shown[0].collection_behavior, 257u);
    }
}

}  // namespace
}  // namespace tavro::ui::permission_flow
