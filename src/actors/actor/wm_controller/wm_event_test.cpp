/*
 * Checks that the Command case keeps its place in the event variant and that each printed form
 * matches the log text given for it.
 */
#include "actor/wm_controller/wm_event.h"

#include <gtest/gtest.h>

namespace tavro::actor::wm_controller {
namespace {

TEST(WmEvent, CommandIsTheSixthVariant) {
    WmEvent event = WmEvent::Command{WmCmd{WmCmd::SaveAndExit{}}};
    // index() counts from zero, so 5 is the sixth alternative; reordering the variant's cases
    // breaks this.
    EXPECT_EQ(event.value.index(), 5u);
}

TEST(WmEvent, PrintedForms) {
    const std::pair<WmEvent, std::string> cases[] = {
        {WmEvent::AppEventsRegistered{}, "AppEventsRegistered"},
        {WmEvent::AppLaunch{42, {"com.example.ed", std::nullopt}},
         "AppLaunch(42, AppInfo { bundle_id: Some(\"com.example.ed\"), localized_name: None })"},
        {WmEvent::AppTerminated{-1}, "AppTerminated(-1)"},
        {WmEvent::Command{WmCmd{WmCmd::SetGlobalEnabled{true}}},
         fmt::format("Command({})", WmCommand{WmCmd{WmCmd::SetGlobalEnabled{true}}})},
        {WmEvent::HotkeysActive{false}, "HotkeysActive(false)"},
        {WmEvent::RefreshScreenParameters{2}, "RefreshScreenParameters(2)"},
    };
    // The Command case's expected text comes from WmCommand's own formatter, so only the wrapper
    // is checked.
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
}

}  // namespace
}  // namespace tavro::actor::wm_controller
