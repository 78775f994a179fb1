#pragma once

// AppKit on the simulated platform: the screen list and the running applications. AppKit objects
// are used on the main thread only; a debug check flags any other use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"
#include "common/geometry.h"

namespace tavro::host::appkit {

// One of AppKit's screens as the platform object answers for it.
struct Screen {
    CGRect frame;          // bottom-left coordinates
    CGRect visible_frame;  // bottom-left coordinates
    Value device_description;
    double backing_scale_factor = 2.0;
    std::optional<std::string> localized_name;
};

// A running application as AppKit reports it.
struct RunningApplication {
    int32_t pid = 0;
    std::optional<std::string> bundle_identifier;
    std::optional<std::string> localized_name;
    int32_t activation_policy = 0;
    bool hidden = false;
    bool terminated = false;
};

std::vector<Screen> screens();
// NSScreen mainScreen: the screen of the window with the keyboard focus (the front application's
// focused window, by its centre), else the first screen; none without screens.
std::optional<Screen> main_screen();
std::vector<RunningApplication> running_applications();
// AppKit's record of one process, looked up by pid (usable from any thread); none for a pid
// AppKit never knew. A process that has ended stays known, marked terminated.
std::optional<RunningApplication> running_application(int32_t pid);
// Whether the process has ended (NSRunningApplication's isTerminated, read afresh).
bool is_terminated(int32_t pid);
// The pressed mouse buttons, bit 0 the left one (usable from any thread).
uint32_t pressed_mouse_buttons();
// The running applications with this bundle identifier (runningApplicationsWithBundleIdentifier:).
std::vector<RunningApplication> running_applications_with_bundle_identifier(
    std::string_view bundle_id);
// The workspace's frontmost application, if any.
std::optional<RunningApplication> frontmost_application();
// The number of the topmost window under the point (bottom-left coordinates), of any layer and
// application; 0 when there is none. `below` is accepted as 0 only.
uint32_t window_number_at_point(CGPoint point, uint32_t below);

// The main-thread check AppKit calls make; also for AppKit objects kept by the platform layer.
void check_main_thread(const char* what);

}  // namespace tavro::host::appkit
