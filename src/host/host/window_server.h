#pragma once

// The window server of the simulated platform: window lists and descriptions, displays, the
// private connection, notification, focus and space calls, the Process Manager's serial numbers,
// the session dictionary, and the platform's array and string constructors (which tests can make
// refuse).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/desktop.h"
#include "host/value.h"
#include "common/geometry.h"

namespace tavro::host::window_server {

using ConnectionId = uint32_t;

inline constexpr uint32_t kOptionOnScreenOnly = 1;
inline constexpr uint32_t kOptionExcludeDesktopElements = 16;
inline constexpr int32_t kProcessNotFound = -600;
inline constexpr int32_t kIllegalArgument = 1001;

// The window list, front to back; a null value when the window server fails.
Value window_list(uint32_t options, uint32_t relative_to);
// Descriptions of exactly the windows of the given array of window numbers that the window
// server knows, in the array's order; a null value when it fails.
Value window_descriptions(const Value& numbers);

// The active displays (at most `max`); a non-zero error code when the query fails.
int32_t active_displays(uint32_t max, std::vector<uint32_t>* out);
CGRect display_bounds(uint32_t display);

ConnectionId main_connection();
ConnectionId default_connection_for_thread();
int32_t set_connection_property(ConnectionId connection, ConnectionId owner, std::string_view key,
                                const Value& value);

int32_t register_notify(ConnectionId connection, NotifyProc proc, uint32_t event, void* context);
int32_t remove_notify(ConnectionId connection, NotifyProc proc, uint32_t event, void* context);
// Asks for window notifications of exactly these windows (the list replaces the previous one);
// a non-zero error code when refused.
int32_t request_notifications_for_windows(ConnectionId connection, const uint32_t* windows,
                                          int32_t count);

struct ProcessSerialNumber {
    uint32_t high = 0;
    uint32_t low = 0;
    bool operator==(const ProcessSerialNumber&) const = default;
};
int32_t psn_for_pid(int32_t pid, ProcessSerialNumber* out);
// The process type of a process (the four-character code, 'XPC!' for XPC services).
int32_t process_information(const ProcessSerialNumber& psn, uint32_t* type);
int32_t set_front_process(const ProcessSerialNumber& psn, uint32_t window, uint32_t options);
int32_t post_event_record(const ProcessSerialNumber& psn, std::span<const uint8_t> record);
// The process that has keyboard focus (the front process).
int32_t key_focus_process(ProcessSerialNumber* out);
int32_t pid_for_psn(const ProcessSerialNumber& psn, int32_t* out);

// Spaces: an array of numbers, or a null value.
Value spaces_for_windows(ConnectionId connection, int32_t mask, const Value& windows);
// An array of {"Display Identifier", "Current Space", "Spaces": [{"ManagedSpaceID", ...}]}, or a
// null value.
Value managed_display_spaces(ConnectionId connection);
uint64_t active_space(ConnectionId connection);
// The space the managed display with this identifier shows; 0 when there is none or the display
// is unknown.
uint64_t managed_display_current_space(ConnectionId connection, std::string_view display);
// A space's type (0 a user space, 4 a fullscreen space); 0 for an unknown space.
int32_t space_type(ConnectionId connection, uint64_t space);
// The managed-display UUID that best fits the rectangle, or a null value.
Value best_display_for_rect(ConnectionId connection, CGRect rect);

// The session dictionary, or a null value.
Value session_dictionary();

// The platform's constructors; a null value when the platform refuses.
Value make_string(std::string_view utf8);
Value make_array(std::vector<Value> elements);

}  // namespace tavro::host::window_server
