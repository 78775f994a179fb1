#pragma once

// What a user does on the simulated desktop, delivered as the system delivers it: the
// accessibility notifications of the application, the window server's events, the workspace's
// notifications and the mouse events that event taps listen to. Each takes the desktop's lock
// (held by the caller) so that a sequence of changes is seen whole.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/geometry.h"
#include "host/desktop.h"

namespace tavro::host::user {

// The window's close button: the application closes it (its next window, if any, becomes the
// main and focused one) and the window server reports it destroyed.
void close_window(Desktop& d, Window& w);
// The application ends: its windows go (reported destroyed by the window server), it is
// terminated and the workspace reports the end. A quitting application closes its windows first
// (each reports itself destroyed); a crashed one says nothing.
enum class Ending { Quit, Crash };
void end_application(Desktop& d, App& app, Ending ending);

// The left button pressed, dragged to, or released at a point: the button's state changes, the
// pointer moves there and the event goes to the taps that asked for its type.
void left_mouse_down(Desktop& d, CGPoint at);
void left_mouse_dragged(Desktop& d, CGPoint to);
void left_mouse_up(Desktop& d, CGPoint at);

// A display is plugged in at the end of the display list, on its first space; the screen
// parameters change. Returns its display id. With an id, it is that display: one unplugged before
// comes back as itself (its identifier and its spaces, as many as asked for), and one new takes
// the id and comes back too; without, a display new each time. 0 when a display of that id is
// plugged in already.
uint32_t add_display(Desktop& d, CGRect bounds, int spaces, std::optional<uint32_t> id = {});
// The display at `index` of the list is unplugged: its windows move to the first remaining
// display's current space (inside its bounds), the active space moves there when it was on the
// unplugged display, a main display that went leaves the first one left at the origin (the whole
// arrangement moves with it), and the screen parameters change. False when there is no such
// display or it is the only one.
bool remove_display(Desktop& d, size_t index);
// The display that shows the active space (the first display when none does).
Display* focused_display(Desktop& d);
// The display's space at `index` (0-based) becomes its current one and the active space; the
// workspace reports the change. False when the display has no such space.
bool switch_space(Desktop& d, Display& display, size_t index);

// The Dock's bundle identifier; Mission Control is the Dock's.
inline constexpr const char* kDockBundleId = "com.apple.dock";
// Mission Control opens (all windows shown) or closes: the Dock says so on its own element.
// False when no Dock is running.
bool mission_control(Desktop& d, bool open);

}  // namespace tavro::host::user
