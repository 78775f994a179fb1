/*
 * Records the latest focus raise and the windows of the raises it replaced, each with the time it
 * was asked for, and decides from them whether an application's main-window report may move the
 * selection. asked records a raise. raised, failed and timed_out settle the one in flight. expire,
 * run before each event, lets go of raises older than kLifetime. Their results say whether a
 * held-back selection should now catch up.
 */
#include "actor/reactor/focus_raises.h"

#include <algorithm>
#include <utility>

namespace tavro::actor::reactor {

void FocusRaises::asked(WindowId window, uint64_t sequence, std::vector<WindowId> raised_first,
                        Instant now) {
    // Asking again for the same window only refreshes the latest record; the window is not also
    // put among the earlier ones.
    if (latest_ && *latest_ != window) {
        // Replaced raises join in the order they were asked: one joining none is the oldest.
        if (earlier_.empty()) oldest_ = latest_asked_;
        earlier_.insert_or_assign(*latest_, latest_asked_);
    }
    // The window asked for now is the latest again, so a replaced raise of it must no longer hold
    // its reports back.
    earlier_.erase(window);
    latest_ = window;
    latest_asked_ = now;
    latest_sequence_ = sequence;
    raised_first_ = std::move(raised_first);
    latest_live_ = true;
    in_flight_ = window;
}

bool FocusRaises::lets_through(WindowId main) const {
    if (main == latest_) return true;
    // While the latest raise is in flight, every other window is held back, not only the windows
    // of replaced raises.
    if (in_flight_) return false;
    return !earlier_.contains(main);
}

void FocusRaises::followed(WindowId main) {
    if (main == latest_) in_flight_.reset();
    behind_ = false;
}

bool FocusRaises::ended() {
    in_flight_.reset();
    behind_ = true;
    return true;
}

bool FocusRaises::raised(WindowId window, uint64_t sequence, bool reported) {
    if (sequence == latest_sequence_) std::erase(raised_first_, window);
    // A raise of any other window, or one from an older sequence, changes only raised_first_ and
    // answers false.
    if (in_flight_ != window) return false;
    in_flight_.reset();
    if (reported) return behind_;
    behind_ = true;
    return false;
}

bool FocusRaises::failed(std::span<const WindowId> windows, uint64_t sequence) {
    if (sequence == latest_sequence_) {
        std::erase_if(raised_first_,
                      [&](WindowId w) { return std::ranges::find(windows, w) != windows.end(); });
    }
    if (!in_flight_ || std::ranges::find(windows, *in_flight_) == windows.end()) return false;
    return ended();
}

bool FocusRaises::timed_out(uint64_t sequence) {
    if (sequence != latest_sequence_ || !in_flight_) return false;
    if (raised_first_.empty()) return ended();
    // The raises before it were given up; the focus raise goes out now.
    raised_first_.clear();
    return false;
}

bool FocusRaises::expire(Instant now) {
    bool let_go = false;
    if (latest_live_ && now - latest_asked_ > kLifetime) {
        latest_live_ = false;
        if (in_flight_) ended();
        let_go = true;
    }
    // Every event comes here: the windows are looked through only once one may have expired.
    if (!earlier_.empty() && now - oldest_ > kLifetime) {
        let_go |=
            std::erase_if(earlier_, [&](const auto& e) { return now - e.second > kLifetime; }) > 0;
        // In the test, raises are asked at 0 and 400 ms: at 1001 ms the first goes, and oldest_
        // becomes 400, so the second goes only after 1400 ms.
        oldest_ = now;
        for (const auto& e : earlier_) oldest_ = std::min(oldest_, e.second);
    }
    return let_go && behind_;
}

}  // namespace tavro::actor::reactor
