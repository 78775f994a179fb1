#pragma once

// Which window is the main window: the main window of the application that both the workspace
// calls frontmost and that itself last said it is active.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "actor/app/quiet.h"
#include "sys/window_server.h"

namespace tavro::actor::reactor {
struct Event;
}

namespace tavro::actor::reactor::main_window {

using sys::window_server::WindowId;

struct AppState {
    std::optional<WindowId> main_window;  // as the application last reported it
    bool is_frontmost = false;            // whether the application itself last said it is active
    app::Quiet activation_quiet = app::Quiet::No;  // of its latest activation

    bool operator==(const AppState&) const = default;
};

class MainWindowTracker {
public:
    std::optional<int32_t> global_frontmost;  // the workspace's frontmost process
    std::unordered_map<int32_t, AppState> apps;

    // Applied to every event before its own handling. Answers the window that just became the
    // main window, when the event made one current; quiet changes (the reactor's own raising)
    // and changes in applications that are not frontmost never answer one.
    std::optional<WindowId> on_event(const Event& event);

    std::optional<WindowId> main_window() const;

private:
    std::optional<WindowId> report(int32_t pid, app::Quiet quiet) const;
};

}  // namespace tavro::actor::reactor::main_window
