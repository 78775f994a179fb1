#pragma once

// AppKit's notification centers on the simulated platform: the default center, which reports
// screen-parameter changes, and the shared workspace's center, which reports application
// launches, activations, deactivations, terminations and active-space changes. Observers are
// added on the main thread; their notifications are delivered on the run loop of the thread that
// added them, never inside the call that caused them.

#include <cstdint>
#include <string_view>

#include "host/desktop.h"

namespace tavro::host::workspace {

inline constexpr std::string_view kScreenParametersChanged =
    "NSApplicationDidChangeScreenParametersNotification";
inline constexpr std::string_view kActiveSpaceChanged =
    "NSWorkspaceActiveSpaceDidChangeNotification";
inline constexpr std::string_view kDidLaunch = "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view kDidActivate = "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view kDidDeactivate =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view kDidTerminate = "NSWorkspaceDidTerminateApplicationNotification";

// Registers the callback for one notification name on one center; returns the registration's
// token (never 0).
uint64_t add_observer(NotificationCenterKind center, std::string_view name,
                      AppKitNotificationCallback callback, void* context);
// Removes the registration; a notification already on its way is not delivered.
void remove_observer(uint64_t token);

}  // namespace tavro::host::workspace
