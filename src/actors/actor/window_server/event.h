#pragma once

// The window-server actor's queue, and the window-server watcher's request.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actor/app/quiet.h"
#include "actor/app/request.h"
#include "actor/reactor/event.h"
#include "common/message.h"
#include "sys/app.h"
#include "sys/event.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::actor::window_server {

using sys::app::AppInfo;
using sys::app::WindowInfo;
using sys::window_server::WindowId;
using sys::window_server::WindowServerId;

struct EventCases {
    // AppKit's screens, at start and on every screen-parameter notification.
    struct ScreenParametersChanged {
        std::vector<sys::screen::NSScreenInfo> screens;
    };
    // The screens read afresh for a retry; the attempt number comes back with them.
    struct RetryScreenParameters {
        uint8_t attempt = 0;
        std::vector<sys::screen::NSScreenInfo> screens;
    };
    struct SpaceChanged {};
    struct RegisterWindow {
        WindowServerId wsid;
        WindowId wid;
        app::AppThreadHandle handle;
    };
    struct WindowCreated {
        WindowId wid;
        WindowInfo info;
        sys::event::MouseState mouse_state = sys::event::MouseState::Up;
    };
    struct ApplicationMainWindowChanged {
        int32_t pid = 0;
        std::optional<WindowId> wid;
        app::Quiet quiet = app::Quiet::No;
    };
    struct WindowVisibilityChanged {
        WindowId wid;
    };
    struct ApplicationLaunched {
        int32_t pid = 0;
        app::AppThreadHandle handle;
        AppInfo info;
        bool is_frontmost = false;
        std::optional<WindowId> main_window;
        std::vector<std::pair<WindowId, WindowInfo>> visible_windows;
    };
    // Passed on to the reactor (through the space manager) as it is.
    struct ReactorEvent {
        reactor::Event event;
    };
    struct RequestSpaceRefresh {};

    using Variant =
        std::variant<ScreenParametersChanged, RetryScreenParameters, SpaceChanged, RegisterWindow,
                     WindowCreated, ApplicationMainWindowChanged, WindowVisibilityChanged,
                     ApplicationLaunched, ReactorEvent, RequestSpaceRefresh>;
};

struct Event : Message<EventCases> {
    using Message::Message;
};

fmt::appender print_to(fmt::appender out, const Event& e);

// Asks the watcher to watch one window for its destruction.
struct SkylightRequest {
    WindowServerId wsid;
    WindowId wid;
    app::AppThreadHandle handle;
};

}  // namespace tavro::actor::window_server

template <>
struct fmt::formatter<tavro::actor::window_server::SkylightRequest>
    : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::window_server::SkylightRequest& r, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "SkylightRequest({}, {}, {})", r.wsid, r.wid, r.handle);
    }
};
