#pragma once

// The layout update's retry record of one window's target frame.

#include <chrono>
#include <cstdint>

#include "sys/geometry.h"

namespace tavro::actor::reactor {

// One per window that has been sent a frame.
struct FrameAttempt {
    CGRect target;  // the pixel-snapped frame last asked for
    // The latest layout pass that found the window away from `target`.
    std::chrono::steady_clock::time_point last_attempt{};
    uint32_t count = 0;  // such passes since the last reset; saturates

    bool operator==(const FrameAttempt&) const = default;
};

}  // namespace tavro::actor::reactor
