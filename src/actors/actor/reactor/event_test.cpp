#include "actor/reactor/event.h"

#include <gtest/gtest.h>

namespace tavro::actor::reactor {
namespace {

constexpr WindowId kEventWid{412, 7};

sys::app::WindowInfo titled(std::string title) {
    sys::app::WindowInfo info;
    info.is_standard = true;
    info.title = std::move(title);
    info.frame = {{0, 0}, {100, 50}};
    info.ax_role = "AXWindow";
    return info;
}

TEST(ReactorEvent, VariantsInDeclaredOrder) {
    EXPECT_EQ(std::variant_size_v<Event::Variant>, 30u);
    EXPECT_EQ(Event(Event::ScreenParametersChanged{}).value.index(), 0u);
    EXPECT_EQ(Event(Event::WindowsDiscovered{}).value.index(), 11u);
    EXPECT_EQ(Event(Event::MouseUp{}).value.index(), 17u);
    EXPECT_EQ(Event(Event::Command{ReactorCommand::Debug}).value.index(), 25u);
    EXPECT_EQ(Event(Event::SpaceStateChanged{}).value.index(), 28u);
    EXPECT_EQ(Event(Event::Inspect{}).value.index(), 29u);
}

TEST(ReactorEvent, PrintedForms) {
    const std::string wid = fmt::format("{}", kEventWid);
    const auto info = titled("Secret plans");
    const std::string info_text = fmt::format("{}", info);
    const sys::window_server::WindowsOnScreen none_on_screen;
    const std::string on_screen = "WindowsOnScreen { visible: [], info: [] }";
    const std::pair<Event, std::string> cases[] = {
        {Event::StartupComplete{}, "StartupComplete"},
        {Event::MouseUp{}, "MouseUp"},
        {Event::ApplicationTerminated{412}, "ApplicationTerminated(412)"},
        {Event::ApplicationActivated{412, app::Quiet::Yes}, "ApplicationActivated(412, Yes)"},
        {Event::ApplicationMainWindowChanged{-1, std::nullopt, app::Quiet::No},
         "ApplicationMainWindowChanged(-1, None, No)"},
        {Event::SpaceChanged{{SpaceId(5), std::nullopt}, none_on_screen, ExposeActive(true)},
         "SpaceChanged([Some(SpaceId(5)), None], " + on_screen + ", ExposeActive(true))"},
        {Event::WindowsOnScreenUpdated{412, none_on_screen},
         "WindowsOnScreenUpdated { pid: Some(412), on_screen: " + on_screen + " }"},
        {Event::WindowsDiscovered{412, {{kEventWid, info}}, {kEventWid}},
         "WindowsDiscovered { pid: 412, new: [(" + wid + ", " + info_text + ")], known_visible: [" +
             wid + "] }"},
        {Event::WindowCreated{kEventWid, info, MouseState::Down, std::nullopt},
         "WindowCreated(" + wid + ", " + info_text + ", Down, None)"},
        {Event::WindowFrameChanged{
             kEventWid, {{1, 2}, {3, 4}}, TransactionId(7), Requested(true), std::nullopt},
         "WindowFrameChanged(" + wid + ", " + fmt::format("{}", CGRect{{1, 2}, {3, 4}}) +
             ", TransactionId(7), Requested(true), None)"},
        {Event::MouseMovedOverWindow{WindowServerId(88), std::nullopt},
         "MouseMovedOverWindow(WindowServerId(88), None)"},
        {Event::RaiseCompleted{kEventWid, 3},
         "RaiseCompleted { window_id: " + wid + ", sequence_id: 3 }"},
        {Event::RaiseRequestFailed{{kEventWid}, 4, app::Quiet::Yes},
         "RaiseRequestFailed { windows: [" + wid + "], sequence_id: 4, quiet: Yes }"},
        {Event::RaiseTimeout{18446744073709551615u},
         "RaiseTimeout { sequence_id: 18446744073709551615 }"},
        {Event::LeftMouseDown{{10, 20.5}}, "LeftMouseDown(CGPoint { x: 10.0, y: 20.5 })"},
        {Event::ScrollWheel{-1, 0.25, true},
         "ScrollWheel { delta_x: -1.0, delta_y: 0.25, alt_held: true }"},
        {Event::Command{ReactorCommand::Serialize},
         fmt::format("Command({})", reactor::Command(ReactorCommand::Serialize))},
        {Event::ConfigChanged{nullptr}, "ConfigChanged(..)"},
        {Event::Inspect{}, "Inspect"},
        {Event::SaveAndExit{{{SpaceId(3)}, {}, true}},
         "SaveAndExit(SpaceState { enabled: [SpaceId(3)], disabled: [], globally_enabled: true })"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
    // Window titles stay out of log lines.
    EXPECT_EQ(info_text.find("Secret"), std::string::npos);
}

TEST(ReactorEvent, ApplicationLaunchedPrintsTheHandleByName) {
    auto [tx, rx] = actor::channel<app::Request>();
    Event event = Event::ApplicationLaunched{
        412, AppInfo{"com.example.ed", std::nullopt}, app::AppThreadHandle(tx), false, kEventWid, {}};
    EXPECT_EQ(
        fmt::format("{}", event),
        fmt::format("ApplicationLaunched {{ pid: 412, info: AppInfo {{ bundle_id: "
                    "Some(\"com.example.ed\"), localized_name: None }}, handle: ThreadHandle, "
                    "is_frontmost: false, main_window: Some({}), visible_windows: [] }}",
                    kEventWid));
}

TEST(ReactorQueue, DeliversInOrderAndDropsSilentlyOnceTheLoopHasEnded) {
    auto [tx, rx] = channel();
    tx.send(Event::RaiseTimeout{1});
    tx.send(Event::MouseUp{});
    auto first = rx.try_recv();
    auto second = rx.try_recv();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->message.get<Event::RaiseTimeout>());
    EXPECT_EQ(first->message.get<Event::RaiseTimeout>()->sequence_id, 1u);
    EXPECT_TRUE(second->message.get<Event::MouseUp>());
    { auto ended = std::move(rx); }
    tx.send(Event::StartupComplete{});
    EXPECT_TRUE(tx.is_closed());
}

}  // namespace
}  // namespace tavro::actor::reactor
