/*
 * Checks the exact text that every Event case and a SkylightRequest format to. Also checks that an
 * application-thread handle stored in a RegisterWindow event still sends to the channel it was
 * made from.
 */
#include "actor/window_server/event.h"

#include <gtest/gtest.h>

namespace tavro::actor::window_server {
namespace {

// A fixed id whose printed form, "WindowId { pid: 412, idx: 7 }", is spelled out in several
// expectations below.
constexpr WindowId kWid{412, 7};

TEST(WindowServerEvent, PrintedForms) {
    // Only the sender is needed here. The handle prints as "ThreadHandle" whatever channel it
    // belongs to.
    auto [tx, rx] = actor::channel<app::Request>();
    const app::AppThreadHandle handle(tx);
    const std::string wid = fmt::format("{}", kWid);
    WindowInfo info;
    // The title is set so that the window info is not empty. Its printed form is taken from its
    // own formatter, not written out.
    info.title = "kept out";
    sys::screen::NSScreenInfo screen{
        {{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}}, sys::screen::ScreenId(1), 2.0};
    // Each pair holds an event and its expected text. Nested values are formatted through their
    // own formatters, so these cases check only the wrapping each case adds.
    const std::pair<Event, std::string> cases[] = {
        {Event::SpaceChanged{}, "SpaceChanged"},
        {Event::RequestSpaceRefresh{}, "RequestSpaceRefresh"},
        {Event::RetryScreenParameters{2, {screen}},
         "RetryScreenParameters { attempt: 2, screens: [" + fmt::format("{}", screen) + "] }"},
        {Event::RegisterWindow{WindowServerId(88), kWid, handle},
         "RegisterWindow(WindowServerId(88), " + wid + ", ThreadHandle)"},
        {Event::ApplicationMainWindowChanged{412, kWid, app::Quiet::Yes},
         "ApplicationMainWindowChanged(412, Some(" + wid + "), Yes)"},
        {Event::WindowVisibilityChanged{kWid}, "WindowVisibilityChanged(" + wid + ")"},
        {Event::ReactorEvent{reactor::Event::WindowDestroyed{kWid}},
         "ReactorEvent(WindowDestroyed(" + wid + "))"},
        // Written out: the forms are composed from pieces.
        {Event::ScreenParametersChanged{{}}, "ScreenParametersChanged([])"},
        {Event::ScreenParametersChanged{{screen, screen}}, "ScreenParametersChanged([" +
                                                               fmt::format("{}", screen) + ", " +
                                                               fmt::format("{}", screen) + "])"},
        {Event::WindowCreated{kWid, info, sys::event::MouseState::Down},
         "WindowCreated(WindowId { pid: 412, idx: 7 }, " + fmt::format("{}", info) + ", Down)"},
        {Event::ApplicationMainWindowChanged{-1, std::nullopt, app::Quiet::No},
         "ApplicationMainWindowChanged(-1, None, No)"},
        {Event::ApplicationLaunched{
             412, handle, AppInfo{std::nullopt, std::nullopt}, false, std::nullopt, {{kWid, info}}},
         "ApplicationLaunched { pid: 412, handle: ThreadHandle, info: AppInfo { bundle_id: None, "
         "localized_name: None }, is_frontmost: false, main_window: None, visible_windows: "
         "[(WindowId { pid: 412, idx: 7 }, " +
             fmt::format("{}", info) + ")] }"},
        {Event::ReactorEvent{reactor::Event::WindowFrameChanged{kWid,
                                                                {{0, 358}, {1440, 17}},
                                                                reactor::TransactionId(896),
                                                                reactor::Requested(true),
                                                                std::nullopt}},
         "ReactorEvent(WindowFrameChanged(WindowId { pid: 412, idx: 7 }, CGRect { origin: CGPoint "
         "{ x: 0.0, y: 358.0 }, size: CGSize { width: 1440.0, height: 17.0 } }, "
         "TransactionId(896), Requested(true), None))"},
    };
    // EXPECT_EQ reports both strings, so a mismatch shows which case failed.
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
    // SkylightRequest is not an Event; it goes through the fmt::formatter specialization in the
    // header.
    EXPECT_EQ(fmt::format("{}", SkylightRequest{WindowServerId(88), kWid, handle}),
              "SkylightRequest(WindowServerId(88), " + wid + ", ThreadHandle)");
}

// The handle is copied into the variant. A request sent through the stored copy must arrive on the
// same receiver.
TEST(WindowServerEvent, RegisteredHandleReachesTheApplicationThread) {
    auto [tx, rx] = actor::channel<app::Request>();
    Event event = Event::RegisterWindow{WindowServerId(88), kWid, app::AppThreadHandle(tx)};
    // get returns a pointer to the alternative, which is null when the event holds another case;
    // ASSERT stops the test before that pointer is dereferenced.
    ASSERT_TRUE(
        event.get<Event::RegisterWindow>()->handle.send(app::Request::WindowDestroyed{kWid}));
    // try_recv does not wait; the request is already queued because send returned true.
    auto received = rx.try_recv();
    ASSERT_TRUE(received);
    ASSERT_TRUE(received->message.get<app::Request::WindowDestroyed>());
    EXPECT_EQ(received->message.get<app::Request::WindowDestroyed>()->wid, kWid);
}

}  // namespace
}  // namespace tavro::actor::window_server
