#pragma once

// Splitting ordered collections keyed by WindowId by process id. WindowIds order by pid first, so
// the windows of one process form one contiguous run.

#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "sys/window_server.h"

namespace tavro::collections {

using sys::window_server::WindowId;

// A bound made from a process id: after every WindowId of a lower pid and before every WindowId of
// the same or a higher pid.
struct PidRange {
    int32_t pid;

    // The first entry at or after the bound.
    template <class C>
    auto lower_in(C& c) const {
        return c.lower_bound(WindowId{pid, 0});
    }
    // The first entry at or after the bound of the next pid. Computed from the last possible
    // WindowId of this pid, so pid + 1 cannot overflow.
    template <class C>
    auto upper_in(C& c) const {
        return c.upper_bound(WindowId{pid, std::numeric_limits<uint32_t>::max()});
    }
};

struct BTreeExt {
    // Takes every window of the process out of the set and returns them, in order.
    static std::set<WindowId> remove_all_for_pid(std::set<WindowId>& set, int32_t pid) {
        return take_range(set, pid);
    }
    // The same for a map keyed by WindowId.
    template <class V>
    static std::map<WindowId, V> remove_all_for_pid(std::map<WindowId, V>& map, int32_t pid) {
        return take_range(map, pid);
    }

private:
    template <class C>
    static C take_range(C& c, int32_t pid) {
        C out;
        auto first = PidRange{pid}.lower_in(c);
        auto last = PidRange{pid}.upper_in(c);
        while (first != last) {
            auto next = std::next(first);
            out.insert(out.end(), c.extract(first));
            first = next;
        }
        return out;
    }
};

}  // namespace tavro::collections
