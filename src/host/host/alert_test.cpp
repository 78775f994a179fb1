#include "host/alert.h"

#include <gtest/gtest.h>

#include "testing/host/driver.h"

namespace tavro::host::alert {
namespace {

// "Request Permissions" (Return) as the accessory, "I approved" and "Quit" as the buttons.
Alert two_buttons(int* accessory_presses) {
    Alert a;
    a.message_text = "m";
    a.buttons = {{"I approved", ""}, {"Quit", ""}};
    a.accessory_button = Button{"Request Permissions", "\r"};
    a.on_accessory = [accessory_presses] { ++*accessory_presses; };
    return a;
}

TEST(SimulatedAlert, ScriptStepsCloseTheAlertOrPressTheAccessory) {
    struct Case {
        std::vector<std::string> script;
        int response;
        int accessory_presses;
        std::vector<std::string> steps_spent;
    };
    const Case cases[] = {
        {{"I approved"}, 1000, 0, {"I approved"}},
        {{"Quit", "I approved"}, 1001, 0, {"Quit"}},
        {{"Request Permissions", "Request Permissions", "I approved"},
         1000,
         2,
         {"Request Permissions", "Request Permissions", "I approved"}},
        // Return is the accessory's key here, so it does not close the alert.
        {{"Return", "I approved"}, 1000, 1, {"Return", "I approved"}},
        {{"-1000"}, -1000, 0, {"-1000"}},
        {{"Cancel", "I approved"}, 1000, 0, {"Cancel", "I approved"}},
        // The user runs out of answers: they quit.
        {{}, 1001, 0, {}},
        {{"Request Permissions"}, 1001, 1, {"Request Permissions"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.script));
        host::testing::Driver d;
        int presses = 0;
        set_script(c.script);
        EXPECT_EQ(run_modal(two_buttons(&presses)), c.response);
        EXPECT_EQ(presses, c.accessory_presses);
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].steps, c.steps_spent);
        EXPECT_EQ(shown()[0].response, c.response);
    }
}

TEST(SimulatedAlert, ExhaustedScriptWithoutQuitTakesTheFirstButtonAndReturnFindsItsButton) {
    host::testing::Driver d;
    Alert a;
    a.buttons = {{"OK", "\r"}, {"Cancel", ""}};
    EXPECT_EQ(run_modal(a), 1000);
    set_script({"Return"});
    a.buttons = {{"Ignore", ""}, {"Keep", "\r"}};
    EXPECT_EQ(run_modal(a), 1001);
    // Every alert is kept, the first one too.
    EXPECT_EQ(shown().size(), 2u);
}

}  // namespace
}  // namespace tavro::host::alert
