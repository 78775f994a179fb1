#include "actor/reactor/focus_raises.h"

#include <algorithm>

namespace tavro::actor::reactor {

void FocusRaises::expire(Instant now) {
    std::erase_if(earlier_, [&](const auto& e) { return now - e.second > kLifetime; });
    if (in_flight_ && now - latest_asked_ > kLifetime) in_flight_.reset();
}

void FocusRaises::asked(WindowId window, Instant now) {
    expire(now);
    if (latest_ && *latest_ != window) earlier_.insert_or_assign(*latest_, latest_asked_);
    earlier_.erase(window);
    latest_ = window;
    latest_asked_ = now;
    in_flight_ = window;
}

void FocusRaises::raised(WindowId window) {
    if (in_flight_ == window) in_flight_.reset();
}

void FocusRaises::failed(std::span<const WindowId> windows) {
    if (in_flight_ && std::ranges::find(windows, *in_flight_) != windows.end()) in_flight_.reset();
}

bool FocusRaises::passes(WindowId main, Instant now) {
    expire(now);
    if (main == latest_) {
        in_flight_.reset();
        return true;
    }
    if (in_flight_) return false;
    return !earlier_.contains(main);
}

}  // namespace tavro::actor::reactor
