#include "model/scroll_viewport.h"

#include <algorithm>
#include <cmath>

namespace tavro::model::scroll_viewport {
namespace {

constexpr double kMinMove = 0.5;

}  // namespace

double ViewportOffset::target() const {
    if (const auto* s = as_static()) return s->value;
    return as_animating()->spring.to;
}

double ViewportOffset::current(Instant now) const {
    if (const auto* s = as_static()) return s->value;
    return as_animating()->spring.position_at(now);
}

void ViewportState::ensure_column_visible(std::size_t column_index, config::CenterMode mode,
                                          Instant now, double column_x, double column_width,
                                          double margin, const CGRect& screen) {
    active_column = column_index;
    user_scrolling = false;

    const double current = offset.target();
    const double vw = viewport_width;
    // Positions along the strip, measured from the screen's left edge like the offset.
    const double x = column_x - screen.origin.x;
    const double width = column_width;

    const bool centre = mode == config::CenterMode::Always ||
                        (mode == config::CenterMode::OnOverflow && width > vw);
    double target;
    if (centre) {
        target = x + width / 2 - vw / 2;
    } else if (x >= current && x + width <= current + vw) {
        target = current;
    } else {
        // The configuration accepts a negative inner gap, which is passed here as the margin.
        const double lowest = 0.0;
        const double highest = std::fmax((vw - width) / 2, 0.0);
        const double m = std::isnan(margin) ? 0.0 : std::fmin(std::fmax(margin, lowest), highest);
        target = x < current ? x - m : x + width + m - vw;
    }

    const double distance = std::fabs(target - current);
    if (!(distance > kMinMove)) return;

    if (auto* animating = offset.as_animating()) {
        animating->spring.retarget(now, target);
    } else {
        offset = ViewportOffset::Animating{
            SpringAnimation::critically_damped(offset.as_static()->value, target, now)};
    }
}

bool ViewportState::is_visible(const CGRect& column, const CGRect& screen, Instant now) const {
    const double o = offset.current(now);
    const double x = column.origin.x - screen.origin.x;
    return x < o + viewport_width && o < x + column.size.width;
}

WindowFrames ViewportState::apply_viewport_to_frames(const CGRect& screen, WindowFrames frames,
                                                     Instant now) const {
    return apply_viewport_to_frames(screen, std::move(frames), now, screen);
}

WindowFrames ViewportState::apply_viewport_to_frames(const CGRect& screen, WindowFrames frames,
                                                     Instant now, const CGRect& displays) const {
    const double o = offset.current(now);
    // Beyond every display, not just this screen: on a neighbour a window joins that one's space.
    const double left = std::min(screen.min_x(), displays.min_x());
    const double right = std::max(screen.max_x(), displays.max_x());
    for (auto& [window, frame] : frames) {
        const double x = frame.origin.x - screen.origin.x;
        const double w = frame.size.width;
        // Mostly past an edge with a display beyond it, a window would join that display's
        // space as well: parked instead. On a display alone nothing lies beyond either edge.
        const double mid = frame.origin.x - o + w / 2;
        const bool onto_left = left < screen.min_x() && mid < screen.min_x();
        const bool onto_right = right > screen.max_x() && mid >= screen.max_x();
        if (x < o + viewport_width && o < x + w && !onto_left && !onto_right) {
            frame.origin.x -= o;
        } else if (o >= x + w || onto_left) {
            frame.origin.x = left - w;
        } else {
            frame.origin.x = right;
        }
    }
    return frames;
}

}  // namespace tavro::model::scroll_viewport
