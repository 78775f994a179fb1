#include "actor/window_server/event.h"

#include <gtest/gtest.h>

namespace tavro::actor::window_server {
namespace {

constexpr WindowId kWid{412, 7};

TEST(WindowServerEvent, PrintedForms) {
    auto [tx, rx] = actor::channel<app::Request>();
    const app::AppThreadHandle handle(tx);
    const std::string wid = fmt::format("{}", kWid);
    sys::screen::NSScreenInfo screen{
        {{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}}, sys::screen::ScreenId(1), 2.0};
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
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(fmt::format("{}", event), text);
    EXPECT_EQ(fmt::format("{}", SkylightRequest{WindowServerId(88), kWid, handle}),
              "SkylightRequest(WindowServerId(88), " + wid + ", ThreadHandle)");
}

TEST(WindowServerEvent, RegisteredHandleReachesTheApplicationThread) {
    auto [tx, rx] = actor::channel<app::Request>();
    Event event = Event::RegisterWindow{WindowServerId(88), kWid, app::AppThreadHandle(tx)};
    ASSERT_TRUE(
        event.get<Event::RegisterWindow>()->handle.send(app::Request::WindowDestroyed{kWid}));
    auto received = rx.try_recv();
    ASSERT_TRUE(received);
    ASSERT_TRUE(received->message.get<app::Request::WindowDestroyed>());
    EXPECT_EQ(received->message.get<app::Request::WindowDestroyed>()->wid, kWid);
}

}  // namespace
}  // namespace tavro::actor::window_server
