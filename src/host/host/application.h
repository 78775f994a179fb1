#pragma once

// This process as the platform sees it: its shared application object (activation policy,
// finishing the launch), whether the user trusts it with the accessibility interface, and
// bringing another application to the front on its behalf. What the simulated user has granted
// is a setting; a server process takes it from its environment (host/server_desktop.h).

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavro::host::application {

inline constexpr int32_t kActivationPolicyRegular = 0;
inline constexpr int32_t kActivationPolicyAccessory = 1;

// The application that shows the system's accessibility request dialog.
inline constexpr std::string_view kPromptAppBundleId =
    "com.apple.accessibility.universalAccessAuthWarn";
inline constexpr int32_t kPromptAppPid = 389;  // or the next free one

struct Settings {
    bool trusted = true;             // accessibility granted
    bool trust_on_prompt = false;    // the user grants it once the request dialog has been shown
    bool prompt_app_appears = true;  // the request dialog's application starts with the prompt
    bool activation_policy_fails = false;
};

// Replaces the settings (process-wide); what was observed so far stays.
void configure(Settings settings);

// NSApplication's setActivationPolicy:; false when the platform refuses.
bool set_activation_policy(int32_t policy);
// NSApplication's finishLaunching.
void finish_launching();

// Whether this process is trusted for accessibility. With `prompt` and no trust yet, the system
// shows its request dialog (its application starts, and the user may grant it at once).
bool is_process_trusted(bool prompt);

// NSRunningApplication's activateFromApplication:options: for the process; false when no live
// application has that pid.
bool activate_from_current(int32_t pid);

struct Observed {
    int32_t activation_policy = kActivationPolicyRegular;
    bool finished_launching = false;
    int prompts = 0;  // request dialogs shown
    std::vector<int32_t> activated;
};
Observed observed();

// Default settings, nothing observed.
void reset();

}  // namespace tavro::host::application
