/*
 * Checks the exact text that fmt gives for every case of the space manager's Event, and for the
 * mouse, status and group bar queues. Each value is formatted with "{}" and compared with a
 * literal. The cases cover empty lists, None spaces, a default CoordinateConverter whose height
 * prints as NaN, and lists of unequal length.
 */
#include "actor/space_manager/event.h"

#include <gtest/gtest.h>

#include "actor/group_bars/event.h"
#include "actor/mouse/request.h"
#include "actor/status/event.h"

// The printed forms of the queues that the space manager, the mouse actor, the status icon and
// the group bars read.
namespace tavro::actor {
namespace {

using sys::screen::CoordinateConverter;
using sys::screen::ScreenId;
using sys::screen::SpaceId;

TEST(SpaceManagerEvent, PrintedForms) {
    using space_manager::Event;
    // The expected CGRect text for the frame is built with fmt::format, so this case follows
    // CGRect's own formatter instead of fixing its text here. The later ScreenParametersChanged
    // case has two screens, one space and no frames, which shows the printer prints each list as
    // it stands and never checks that their lengths agree.
    const std::pair<Event, std::string> cases[] = {
        {Event::SpaceChanged{{SpaceId(5), std::nullopt}, {}},
         "SpaceChanged([Some(SpaceId(5)), None], WindowsOnScreen { visible: [], info: [] })"},
        {Event::ScreenParametersChanged{{ScreenId(1)},
                                        {{{0, 25}, {1440, 875}}},
                                        {SpaceId(5)},
                                        {2.0},
                                        CoordinateConverter{900},
                                        {}},
         "ScreenParametersChanged { screens: [ScreenId(1)], frames: [" +
             fmt::format("{}", CGRect{{0, 25}, {1440, 875}}) +
             "], spaces: [Some(SpaceId(5))], scale_factors: [2.0], converter: CoordinateConverter "
             "{ screen_height: 900.0 }, on_screen: WindowsOnScreen { visible: [], info: [] } }"},
        {Event::ReactorEvent{reactor::Event::StartupComplete{}}, "ReactorEvent(StartupComplete)"},
        {Event::FocusedScreenChanged{ScreenId(2)}, "FocusedScreenChanged(ScreenId(2))"},
        {Event::ToggleFocusedSpace{}, "ToggleFocusedSpace"},
        {Event::ToggleGlobalEnabled{}, "ToggleGlobalEnabled"},
        {Event::SetGlobalEnabled{false}, "SetGlobalEnabled(false)"},
        {Event::LoginWindowActive{true}, "LoginWindowActive(true)"},
        {Event::ExposeActive{true}, "ExposeActive(true)"},
        {Event::ConfigUpdated{nullptr}, "ConfigUpdated(..)"},
        {Event::SaveAndExit{}, "SaveAndExit"},
        {Event::ScreenParametersChanged{
             {ScreenId(1), ScreenId(2)}, {}, {std::nullopt}, {}, CoordinateConverter{}, {}},
         "ScreenParametersChanged { screens: [ScreenId(1), ScreenId(2)], frames: [], spaces: "
         "[None], scale_factors: [], converter: CoordinateConverter { screen_height: NaN }, "
         "on_screen: WindowsOnScreen { visible: [], info: [] } }"},
        {Event::SpaceChanged{{}, {}},
         "SpaceChanged([], WindowsOnScreen { visible: [], info: [] })"},
        {Event::ReactorCommand{layout::LayoutCommand(layout::LayoutCommand::ToggleOrientation{})},
         "ReactorCommand(Layout(ToggleOrientation))"},
        {Event::ReactorEvent{
             reactor::Event::RaiseCompleted{sys::window_server::WindowId{502, 120}, 4729}},
         "ReactorEvent(RaiseCompleted { window_id: WindowId { pid: 502, idx: 120 }, sequence_id: "
         "4729 })"},
        {Event::ReactorEvent{
             reactor::Event::WindowFrameChanged{sys::window_server::WindowId{502, 121},
                                                {{0, 358}, {1440, 17}},
                                                reactor::TransactionId(896),
                                                reactor::Requested(false),
                                                sys::event::MouseState::Up}},
         "ReactorEvent(WindowFrameChanged(WindowId { pid: 502, idx: 121 }, CGRect { origin: "
         "CGPoint { x: 0.0, y: 358.0 }, size: CGSize { width: 1440.0, height: 17.0 } }, "
         "TransactionId(896), Requested(false), Some(Up)))"},
    };
    // Each Event is formatted with a plain "{}" and must match its text exactly, spacing included.
    // A mismatch reports both strings, so one wrong case does not hide the others.
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
}

// The values come from three different queue types, so each is formatted to a string first and
// only string pairs are compared. An empty CoordinateConverter prints its height as NaN, and
// UpdateStatusChanged wraps its optional status in Some or None.
TEST(MainThreadQueues, PrintedForms) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {fmt::format("{}", mouse::Request(mouse::Request::Warp{{10, 20}})),
         "Warp(CGPoint { x: 10.0, y: 20.0 })"},
        {fmt::format("{}", mouse::Request(mouse::Request::EnforceHidden{})), "EnforceHidden"},
        {fmt::format("{}", mouse::Request(
                               mouse::Request::ScreenParametersChanged{{}, CoordinateConverter{}})),
         "ScreenParametersChanged([], CoordinateConverter { screen_height: NaN })"},
        {fmt::format("{}", status::Event(status::Event::SpaceChanged{{std::nullopt, SpaceId(4)}})),
         "SpaceChanged([None, Some(SpaceId(4))])"},
        {fmt::format("{}", status::Event(status::Event::FocusedScreenChanged{})),
         "FocusedScreenChanged"},
        {fmt::format("{}", status::Event(status::Event::SpaceEnabledChanged{true})),
         "SpaceEnabledChanged(true)"},
        {fmt::format("{}", status::Event(status::Event::UpdateStatusChanged{
                               updater::UpdateStatus::Available{{0, 2, 19}}})),
         "UpdateStatusChanged(Some(Available(0.2.19)))"},
        {fmt::format("{}", status::Event(status::Event::UpdateStatusChanged{std::nullopt})),
         "UpdateStatusChanged(None)"},
        {fmt::format("{}", group_bars::Event(group_bars::Event::GroupsUpdated{SpaceId(3), {}})),
         "GroupsUpdated { space_id: SpaceId(3), groups: [] }"},
        {fmt::format("{}", group_bars::Event(group_bars::Event::SpaceDisabled{SpaceId(3)})),
         "SpaceDisabled(SpaceId(3))"},
        {fmt::format("{}", group_bars::Event(group_bars::Event::GlobalDisabled{})),
         "GlobalDisabled"},
        {fmt::format("{}", group_bars::Event(group_bars::Event::ScreenParametersChanged{
                               {SpaceId(3)}, CoordinateConverter{900}})),
         "ScreenParametersChanged([Some(SpaceId(3))], CoordinateConverter { screen_height: 900.0 "
         "})"},
    };
    // Compares the already printed forms with the expected literals, one EXPECT per case.
    for (const auto& [printed, text] : cases) EXPECT_EQ(printed, text);
}

}  // namespace
}  // namespace tavro::actor
