#pragma once

// The focus raises the reactor asked for lately, to tell an application's reports of them apart
// from a focus change of the user's own.
//
// A focus command moves the selection at once and asks for the raise; the application reports
// the outcome later, by a road of its own. Taken as the user's choice, such a report can put the
// selection back where the user no longer is: an earlier raise's report that arrives after the
// next command, or the main window an application still had when our raise activated it (read
// before the raise itself). The next command would then start from the wrong window.

#include <chrono>
#include <optional>
#include <span>
#include <unordered_map>

#include "sys/window_server.h"

namespace tavro::actor::reactor {

class FocusRaises {
public:
    using WindowId = sys::window_server::WindowId;
    using Instant = std::chrono::steady_clock::time_point;

    // Longer than a raise can take (the raise manager gives a sequence a quarter of a second)
    // and the way back: a raise older than this reports nothing more.
    static constexpr std::chrono::milliseconds kLifetime{1000};

    // A focus raise of the window was asked for.
    void asked(WindowId window, Instant now);
    // The application raised the window: what it reports from now on is the raise's outcome.
    void raised(WindowId window);
    // The raise of these windows failed: no report of it is coming.
    void failed(std::span<const WindowId> windows);
    // Whether a main window an application reports may move the selection: not while the latest
    // focus raise is on its way and the report names another window, nor when it names a window
    // an earlier focus raise asked for.
    bool passes(WindowId main, Instant now);

    std::optional<WindowId> in_flight() const { return in_flight_; }

private:
    void expire(Instant now);

    std::optional<WindowId> latest_;     // the latest focus raise's window
    Instant latest_asked_{};             // when it was asked for
    std::optional<WindowId> in_flight_;  // the latest, until its application has raised it
    std::unordered_map<WindowId, Instant> earlier_;  // windows of replaced raises, when asked
};

}  // namespace tavro::actor::reactor
