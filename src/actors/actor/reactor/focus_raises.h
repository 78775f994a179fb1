#pragma once

// The focus raises the reactor asked for lately, to tell an application's reports of them apart
// from a focus change of the user's own.
//
// A focus command moves the selection at once and asks for the raise; the application reports
// the outcome later, by a road of its own. Taken as the user's choice, such a report can put the
// selection back where the user no longer is: an earlier raise's report that arrives after the
// next command, or the main window an application still had when our raise activated it (read
// before the raise itself). The next command would then start from the wrong window.
//
// A report held back is not lost: the main-window tracker keeps it (and yields a window only when
// it changes), so once the raises are over the selection is brought to the main window, if it is
// elsewhere.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "sys/window_server.h"

namespace tavro::actor::reactor {

class FocusRaises {
public:
    using WindowId = sys::window_server::WindowId;
    using Instant = std::chrono::steady_clock::time_point;

    // Longer than a raise can take (the raise manager gives a sequence a quarter of a second)
    // and the way back: a raise older than this reports nothing more.
    static constexpr std::chrono::milliseconds kLifetime{1000};

    // A focus raise of the window was asked for, in raise sequence `sequence`, after the raise of
    // `raised_first` (the sequence's other windows).
    void asked(WindowId window, uint64_t sequence, std::vector<WindowId> raised_first, Instant now);

    // Whether a main window an application reports may move the selection: not while the latest
    // focus raise is on its way and the report names another window, nor when it names a window
    // an earlier focus raise asked for.
    bool lets_through(WindowId main) const;
    // A reported main window moved the selection; the report of the latest raise's window is its
    // outcome, so that raise is no longer on its way.
    void followed(WindowId main);
    // A reported main window was held back: the selection is behind until the filter lets go.
    void held_back() { behind_ = true; }

    // Each of the following answers whether the selection should now be brought to the main
    // window, where the filter lets it through.

    // The application raised the window; `reported` says whether it has already reported the
    // window as its main one. If not, that report is on its way right behind (or the application
    // kept another main window, which the end of the raise's lifetime then brings).
    bool raised(WindowId window, uint64_t sequence, bool reported);
    // The raise of these windows failed: no report of it is coming.
    bool failed(std::span<const WindowId> windows, uint64_t sequence);
    // A raise sequence ran out of time. Its raises that had not begun raising were cancelled:
    // they report no completion or failure, but one that was waiting for its application's
    // activation still has that activation reported as ours, with the main window the
    // application kept, when it comes within 100 ms. The latest focus raise ends only at a
    // time-out of its own sequence that finds the raises before it reported: one that finds them
    // pending gives them up and sends the focus raise, with time of its own.
    bool timed_out(uint64_t sequence);
    // Lets go of raises older than the lifetime; called before each event.
    bool expire(Instant now);

    // The selection is on the main window, or there is none.
    void caught_up() { behind_ = false; }

    std::optional<WindowId> in_flight() const { return in_flight_; }

private:
    bool ended();

    std::optional<WindowId> latest_;      // the latest focus raise's window
    Instant latest_asked_{};              // when it was asked for
    uint64_t latest_sequence_ = 0;        // its raise sequence
    std::vector<WindowId> raised_first_;  // its sequence's other raises, until reported
    bool latest_live_ = false;            // within its lifetime
    std::optional<WindowId> in_flight_;   // the latest, until its application has raised it
    std::unordered_map<WindowId, Instant> earlier_;  // windows of replaced raises, when asked
    Instant oldest_{};                               // none of them was asked before it
    // The selection may be elsewhere than the main window: a report was held back, or a raise
    // ended without its window's report.
    bool behind_ = false;
};

}  // namespace tavro::actor::reactor
