/*
 * Folds layout responses together and prints them for logs: coalesce appends the second response's
 * frames and raises and keeps this response's focus, and the formatter prints the restore frames
 * as a bracketed list of (window, frame) pairs and the other two fields through dbg.
 */
#include "layout/event_response.h"

#include "common/debug.h"

namespace tavro::actor::layout {

EventResponse& EventResponse::coalesce(EventResponse other) {
    restore_frames.insert(restore_frames.end(), other.restore_frames.begin(),
                          other.restore_frames.end());
    raise_windows.insert(raise_windows.end(), other.raise_windows.begin(),
                         other.raise_windows.end());
    // With a focus already here, the second's focus is raised after all appended raises, so it
    // comes last; otherwise the second's focus, even an empty one, is taken over.
    if (focus_window) {
        if (other.focus_window) raise_windows.push_back(*other.focus_window);
    } else {
        focus_window = other.focus_window;
    }
    return *this;
}

}  // namespace tavro::actor::layout

auto fmt::formatter<tavro::actor::layout::EventResponse>::format(
    const tavro::actor::layout::EventResponse& r, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    std::string frames = "[";
    for (size_t i = 0; i < r.restore_frames.size(); ++i) {
        if (i) frames += ", ";
        frames += fmt::format("({}, {})", r.restore_frames[i].first, r.restore_frames[i].second);
    }
    frames += "]";
    return fmt::format_to(ctx.out(),
                          "EventResponse {{ restore_frames: {}, raise_windows: {}, "
                          "focus_window: {} }}",
                          frames, tavro::dbg(r.raise_windows), tavro::dbg(r.focus_window));
}
