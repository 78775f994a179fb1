/*
 * Runs start-up's permission checks with modal alerts. Accessibility trust comes first: its alert
 * repeats until the process is trusted or the user quits, and once trust is granted the bundle is
 * relaunched. Only after that is input monitoring probed by creating a key hook. Each check
 * answers true when start-up must stop.
 */
#include "ui/permission_flow.h"

#include <fmt/format.h>

#include "common/debug.h"
#include "host/application.h"
#include "host/appkit.h"
#include "posix/injectable_clock.h"
#include "posix/process_exit.h"
#include "log/log.h"
#include "sys/bundle.h"
#include "sys/event.h"

namespace tavro::ui::permission_flow {
namespace {

constexpr std::string_view kLogTarget = "tavro::ui::permission_flow";

// 20 rounds of 0.05 s make up the one second named in raise_dialog's warning.
constexpr int kRaiseRounds = 20;
constexpr double kRaiseRoundSeconds = 0.05;

constexpr const char* kAxMessage = "Grant accessibility permissions";
// The bold words are in Unicode mathematical sans-serif bold letters.
constexpr const char* kAxInformative =
    "Tavro needs permission to access accessibility APIs in order to function.\n\n        1.  Hit "
    "the button below to request permissions.\n        2. Choose \"𝗢𝗽𝗲𝗻 𝗦𝘆𝘀𝘁𝗲𝗺 𝗦𝗲𝘁𝘁𝗶𝗻𝗴𝘀\".\n       "
    " 3. Click the 𝗿𝗮𝗱𝗶𝗼 𝗯𝘂𝘁𝘁𝗼𝗻 𝗻𝗲𝘅𝘁 𝘁𝗼 𝗧𝗮𝘃𝗿𝗼 to enable it.\n\n        𝗜𝗳 𝗧𝗮𝘃𝗿𝗼 𝗶𝘀 𝗮𝗹𝗿𝗲𝗮𝗱𝘆 "
    "𝗲𝗻𝗮𝗯𝗹𝗲𝗱, 𝘀𝗲𝗹𝗲𝗰𝘁 𝗶𝘁 𝗮𝗻𝗱 𝗵𝗶𝘁 𝘁𝗵𝗲 𝗺𝗶𝗻𝘂𝘀 𝘀𝗶𝗴𝗻 (-) 𝗯𝗲𝗹𝗼𝘄 𝘁𝗵𝗲 𝗹𝗶𝘀𝘁 𝘁𝗼 𝗿𝗲𝗺𝗼𝘃𝗲 𝘁𝗵𝗲 𝗼𝗹𝗱 𝘃𝗲𝗿𝘀𝗶𝗼𝗻. Then, "
    "click \"Request Permissions\" again and follow the steps above.\n\n        Once permissions "
    "are granted, select \"I approved\" below to continue.\n        ";

constexpr const char* kInputMessage = "Input monitoring permissions not granted";
constexpr const char* kInputInformative =
    "Key bindings will not work.\n\n        Input monitoring should be included as part of "
    "accessibility permissions, but Tavro was not granted permission for some reason.\n\n        "
    "Try going to System Settings > Privacy & Security > Input Monitoring to see if Tavro is "
    "listed, and grant it permissions.\n\n        Please file a bug so we can investigate "
    "further: ";

// Launches the own bundle anew and exits; returns only when that could not be done.
void relaunch() {
    // When not running from its own bundle, relaunch warns and returns, so the caller goes on in
    // this process.
    auto bundle = sys::bundle::tavro_bundle();
    if (!bundle) {
        TAVRO_WARN("Skipping relaunch because the current application is not Tavro");
        return;
    }
    // new_instance starts a second copy even though this one is still running.
    auto launched = sys::bundle::launch_inner(*bundle, /*new_instance=*/true, {});
    if (!launched) {
        TAVRO_WARN("{}", launched.error().to_string());
        return;
    }
    TAVRO_INFO("Relaunch succeeded; exiting");
    // The process exits only after the new instance has launched.
    posix::flush_and_exit(0);
}

}  // namespace

alert::Alert accessibility_alert(RequestAXPermissionsAction& action) {
    alert::Alert a;
    a.message_text = kAxMessage;
    a.informative_text = kAxInformative;
    // Return presses "Request Permissions", not "I approved".
    a.accessory_button = alert::Button{"Request Permissions", std::string(alert::kReturnKey)};
    // The action is captured by reference, so it must outlive the alert's modal run, as it does in
    // obtain_ax_permissions.
    a.on_accessory = [&action] { action.request_permissions(); };
    a.add_button("I approved");
    a.add_button("Quit");
    a.buttons[0].key_equivalent.clear();
    return a;
}

alert::Alert input_monitoring_alert() {
    alert::Alert a;
    a.message_text = kInputMessage;
    // The issue tracker address is appended to the text, followed by the same indentation the text
    // uses.
    a.informative_text = fmt::format("{}{}\n        ", kInputInformative, kIssueTrackerUrl);
    a.add_button("Quit");
    a.add_button("Ignore");
    return a;
}

bool check_ax(bool prompt) { return host::application::is_process_trusted(prompt); }

void raise_dialog() {
    for (int round = 0; round < kRaiseRounds; ++round) {
        posix::clock::sleep_for(kRaiseRoundSeconds);
        bool found = false;
        for (const auto& app : host::appkit::running_applications()) {
            // Every running instance of the prompt application is activated, not only the first.
            if (app.bundle_identifier != kPromptAppBundleId) continue;
            host::application::activate_from_current(app.pid);
            found = true;
        }
        if (found) return;
    }
    TAVRO_WARN("Couldn't find access request app to raise after 1s");
}

void RequestAXPermissionsAction::request_permissions() {
    check_ax(true);
    raise_dialog();
}

bool obtain_ax_permissions() {
    while (!check_ax(false)) {
        RequestAXPermissionsAction action;
        alert::Alert a = accessibility_alert(action);
        int response = alert::run_modal(a);
        if (response == alert::kSecondButtonReturn) return true;
        if (response != alert::kFirstButtonReturn) TAVRO_ERROR("Unexpected button press");
        if (!check_ax(false)) {
            TAVRO_ERROR("Not trusted; trying again");
            continue;
        }
        relaunch();
        // Trusted now, in this process: start-up goes on here.
        return false;
    }
    // Reached only when the process was already trusted on entry; no alert is shown.
    return false;
}

bool check_input_permissions() {
    // The hook serves only as a probe and is dropped when it leaves scope; creating it succeeds
    // only when input monitoring works.
    auto hook = sys::event::HotkeyHook::create();
    if (hook) return false;
    TAVRO_ERROR("Not trusted for input access; err={}", dbg(hook.error()));
    alert::Alert a = input_monitoring_alert();
    switch (alert::run_modal(a)) {
    // The first button is "Quit", so true stops start-up; unexpected responses stop it as well.
    case alert::kFirstButtonReturn: return true;
    case alert::kSecondButtonReturn:
        TAVRO_WARN("User chose to ignore missing input monitoring permission");
        return false;
    default: TAVRO_ERROR("Unexpected button press"); return true;
    }
}

bool obtain_permissions() {
    // Input monitoring is probed whenever accessibility did not ask to stop, including after a
    // failed relaunch.
    if (obtain_ax_permissions()) return true;
    return check_input_permissions();
}

}  // namespace tavro::ui::permission_flow
