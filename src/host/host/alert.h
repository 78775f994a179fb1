#pragma once

// Modal alerts on the simulated platform. Nobody sits in front of the simulated screen, so every
// alert shown is recorded and answered by a script of the user's steps; when the script runs out
// the user quits (the button titled "Quit", or else the first button), so a run without a script
// always ends.
//
// A script step is one of:
//   a button's title      closes the alert with that button's response (1000 for the first)
//   the accessory button's title
//                         presses the accessory button; the alert stays open for the next step
//   "Return"              presses whichever button has the carriage return as key equivalent
//   a whole number        closes the alert with that response, whatever the buttons are
// and any other step is passed over.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::host::alert {

inline constexpr int kFirstButtonResponse = 1000;
inline constexpr std::string_view kReturnKey = "\r";

struct Button {
    std::string title;
    std::string key_equivalent;

    bool operator==(const Button&) const = default;
};

struct Alert {
    std::string message_text;
    std::string informative_text;
    std::vector<Button> buttons;  // responses 1000, 1001, ... in this order
    std::optional<Button> accessory_button;
    // The accessory button's action; it runs inside the modal loop and leaves the alert open.
    std::function<void()> on_accessory;
    uint64_t collection_behavior = 0;
};

// One alert as it was shown, and how it was closed.
struct Shown {
    std::string message_text;
    std::string informative_text;
    std::vector<Button> buttons;
    std::optional<Button> accessory_button;
    uint64_t collection_behavior = 0;
    std::vector<std::string> steps;  // the script steps spent on it, the closing one last
    int response = 0;
};

// Shows the alert modally on the main thread and returns the response it was closed with.
int run_modal(const Alert& alert);

// Replaces the script of the user's answers (process-wide).
void set_script(std::vector<std::string> steps);
// Every alert shown since the last reset, oldest first.
std::vector<Shown> shown();

// No script, nothing shown.
void reset();

}  // namespace tavro::host::alert
