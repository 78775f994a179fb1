#pragma once

// Everything the reactor learns arrives as one Event on one queue: screens and spaces,
// application lifecycle, windows, raise results, the mouse, commands, configuration and the space
// state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actor/actor.h"
#include "actor/app/quiet.h"
#include "actor/app/request.h"
#include "command/reactor_command.h"
#include "actor/reactor/transaction_id.h"
#include "actor/space_manager/space_state.h"
#include "common/message.h"
#include "notation/fwd.h"
#include "sys/app.h"
#include "sys/event.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::reactor {

class Reactor;

using sys::app::AppInfo;
using sys::app::WindowInfo;
using sys::event::MouseState;
using sys::screen::CoordinateConverter;
using sys::screen::SpaceId;
using sys::window_server::WindowId;
using sys::window_server::WindowServerId;
using sys::window_server::WindowServerInfo;
using sys::window_server::WindowsOnScreen;

// Every list keeps its producer's order.
struct EventCases {
    // One entry per screen in each of the three lists, read in lock-step.
    struct ScreenParametersChanged {
        std::vector<CGRect> frames;
        std::vector<std::optional<SpaceId>> spaces;  // none: the space shown is not managed
        std::vector<double> scale_factors;
        CoordinateConverter converter;
        WindowsOnScreen on_screen;
    };
    struct SpaceChanged {
        std::vector<std::optional<SpaceId>> spaces;  // one per screen
        WindowsOnScreen on_screen;
        ExposeActive expose;
    };
    struct StartupComplete {};
    struct ApplicationLaunched {
        int32_t pid = 0;
        AppInfo info;
        app::AppThreadHandle handle;
        bool is_frontmost = false;
        std::optional<WindowId> main_window;
        std::vector<std::pair<WindowId, WindowInfo>> visible_windows;
    };
    struct ApplicationTerminated {
        int32_t pid = 0;
    };
    struct ApplicationThreadTerminated {
        int32_t pid = 0;
    };
    struct ApplicationActivated {
        int32_t pid = 0;
        app::Quiet quiet = app::Quiet::No;
    };
    struct ApplicationDeactivated {
        int32_t pid = 0;
    };
    struct ApplicationGloballyActivated {
        int32_t pid = 0;
    };
    struct ApplicationGloballyDeactivated {
        int32_t pid = 0;
    };
    struct ApplicationMainWindowChanged {
        int32_t pid = 0;
        std::optional<WindowId> wid;
        app::Quiet quiet = app::Quiet::No;
    };
    struct WindowsDiscovered {
        int32_t pid = 0;
        std::vector<std::pair<WindowId, WindowInfo>> new_;  // printed as `new`
        std::vector<WindowId> known_visible;
    };
    struct WindowCreated {
        WindowId wid;
        WindowInfo info;
        MouseState mouse_state = MouseState::Up;
        std::optional<WindowServerInfo> server_info;  // none without a window-server record
    };
    struct WindowsOnScreenUpdated {
        std::optional<int32_t> pid;  // the application the list was taken for
        WindowsOnScreen on_screen;
    };
    struct WindowBecameVisible {
        WindowId wid;
    };
    struct WindowDestroyed {
        WindowId wid;
    };
    struct WindowFrameChanged {
        WindowId wid;
        CGRect frame;
        TransactionId last_seen;
        Requested requested;
        std::optional<MouseState> mouse_state;  // none on answers to requests
    };
    struct MouseUp {};
    struct MouseMovedOverWindow {
        WindowServerId wsid;
        std::optional<int32_t> focused_pid;
    };
    struct RaiseCompleted {
        WindowId window_id;
        uint64_t sequence_id = 0;
    };
    struct RaiseRequestFailed {
        std::vector<WindowId> windows;
        uint64_t sequence_id = 0;
        app::Quiet quiet = app::Quiet::No;
    };
    struct RaiseTimeout {
        uint64_t sequence_id = 0;
    };
    struct LeftMouseDown {
        CGPoint point;
    };
    struct LeftMouseDragged {
        CGPoint point;
    };
    struct ScrollWheel {
        double delta_x = 0;
        double delta_y = 0;
        bool alt_held = false;
    };
    struct Command {
        reactor::Command command;
    };
    struct ConfigChanged {
        std::shared_ptr<const config::Config> config;
    };
    struct SaveAndExit {
        space_manager::SpaceState state;
    };
    struct SpaceStateChanged {
        space_manager::SpaceState state;
    };
    // Hands the reactor's state, as it stands between two events, to a reader that runs on the
    // reactor thread and changes nothing (the scenario player's checks).
    struct Inspect {
        std::function<void(const Reactor&)> read;
    };

    // In declared order.
    using Variant = std::variant<
        ScreenParametersChanged, SpaceChanged, StartupComplete, ApplicationLaunched,
        ApplicationTerminated, ApplicationThreadTerminated, ApplicationActivated,
        ApplicationDeactivated, ApplicationGloballyActivated, ApplicationGloballyDeactivated,
        ApplicationMainWindowChanged, WindowsDiscovered, WindowCreated, WindowsOnScreenUpdated,
        WindowBecameVisible, WindowDestroyed, WindowFrameChanged, MouseUp, MouseMovedOverWindow,
        RaiseCompleted, RaiseRequestFailed, RaiseTimeout, LeftMouseDown, LeftMouseDragged,
        ScrollWheel, Command, ConfigChanged, SaveAndExit, SpaceStateChanged, Inspect>;
};

struct Event : Message<EventCases> {
    using Message::Message;

    // The event recording's line for this event, without its line feed: the variant name and its
    // data in declared order, field names for the variants that name their data. The
    // application-thread handle of ApplicationLaunched is left out: it means nothing outside
    // this process.
    notation::WriteResult serialize(notation::Writer& writer) const;
};

// Printed forms, as in log lines: the variant name and its data in declared order, with field
// names for the variants that name their data (`RaiseTimeout { sequence_id: 4 }`).
fmt::appender print_to(fmt::appender out, const Event& e);

// The reactor's queue: the sending end (cloned for the space manager, the mouse actor and the
// raise manager) and the receiving end for the reactor's loop.
inline std::pair<Sender<Event>, Receiver<Event>> channel() { return actor::channel<Event>(); }

}  // namespace tavro::actor::reactor
