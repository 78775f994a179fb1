#pragma once

// Global input on the simulated platform: event taps that listen to the session's mouse events,
// and the cursor (warp, hide, show). Taps deliver on the run loop their source was added to.
// Warping the cursor posts no mouse event, as on the platform.

#include <cstdint>

#include "host/desktop.h"

namespace tavro::host::input {

// Event types, as the platform numbers them.
inline constexpr uint32_t kLeftMouseDown = 1;
inline constexpr uint32_t kLeftMouseUp = 2;
inline constexpr uint32_t kRightMouseDown = 3;
inline constexpr uint32_t kRightMouseUp = 4;
inline constexpr uint32_t kMouseMoved = 5;
inline constexpr uint32_t kLeftMouseDragged = 6;
inline constexpr uint32_t kRightMouseDragged = 7;
inline constexpr uint32_t kScrollWheel = 22;

// Integer fields of a scroll event.
inline constexpr uint32_t kScrollWheelEventDeltaAxis1 = 11;
inline constexpr uint32_t kScrollWheelEventDeltaAxis2 = 12;
// The option key in an event's flags.
inline constexpr uint64_t kEventFlagMaskAlternate = 1ull << 19;

inline constexpr uint32_t kSessionEventTap = 1;
inline constexpr uint32_t kHeadInsertEventTap = 0;
inline constexpr uint32_t kTapOptionListenOnly = 1;

// Creates a tap at a location for the event types of the mask; 0 when the platform refuses (for
// instance without the input-monitoring permission).
uint64_t tap_create(uint32_t location, uint32_t placement, uint32_t options, uint64_t mask,
                    EventTapCallback callback, void* refcon);
// Adds the tap's source to the calling thread's run loop.
void tap_add_source_to_current_loop(uint64_t tap);
void tap_enable(uint64_t tap, bool enable);
// Invalidates the tap and its source: nothing more is delivered, also what was on its way.
void tap_remove(uint64_t tap);

// The cursor; each answers the platform's error code (0 success).
int32_t warp_cursor(CGPoint point);
int32_t hide_cursor(uint32_t display);
int32_t show_cursor(uint32_t display);

}  // namespace tavro::host::input
