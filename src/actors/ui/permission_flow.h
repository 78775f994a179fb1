#pragma once

// Start-up's permission flow: the process must be trusted with the accessibility interface
// (reading and moving other applications' windows) and should be allowed to monitor input (the
// key bindings). A missing accessibility permission is asked for with an alert that walks the
// user through granting it; once granted, the program relaunches itself so that the new process
// starts with the permission in force. Missing input monitoring lets the user quit or go on
// without key bindings. Everything here runs on the main thread, before any actor exists.

#include <string>

#include "ui/alert.h"

namespace tavro::ui::permission_flow {

// The application that shows the system's accessibility request dialog.
inline constexpr std::string_view kPromptAppBundleId =
    "com.apple.accessibility.universalAccessAuthWarn";
inline constexpr std::string_view kIssueTrackerUrl = "https://rozuvuv.org/tavro/issues";

// True when start-up must stop because a permission is missing. Ends the process itself with
// status 0 when it relaunches the application.
bool obtain_permissions();
// True when the user chose "Quit"; false once the process is trusted (or could not relaunch).
// Ends the process with status 0 when it relaunches the application.
bool obtain_ax_permissions();
// Whether the process is trusted; with `prompt` the system also shows its own request dialog
// when it is not.
bool check_ax(bool prompt);
// The input-monitoring probe: a key hook made and dropped at once; its alert when that fails.
// True when start-up must stop.
bool check_input_permissions();

// The action of the accessibility alert's "Request Permissions" button.
class RequestAXPermissionsAction {
public:
    // Makes the system show its request dialog and brings that dialog to the front; the alert
    // stays open.
    void request_permissions();
};

// Brings the system's request dialog to the front: up to 20 rounds 50 ms apart, stopping after
// the first round that found its application.
void raise_dialog();

// The alerts as they are shown.
alert::Alert accessibility_alert(RequestAXPermissionsAction& action);
alert::Alert input_monitoring_alert();

}  // namespace tavro::ui::permission_flow
