/*
 * Answers modal alerts from a process-wide script of user steps instead of a user. run_modal takes
 * the steps one at a time from a mutex-guarded queue. It tries each step as the Return key, then
 * as the accessory button, then as a button title, and last as a number, and it stops at the first
 * step that gives a response. Each alert is stored with the steps it spent and its response in the
 * same shared Script, which set_script, shown and reset replace or read under the lock.
 */
#include "host/alert.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>

#include "host/appkit.h"

namespace tavro::host::alert {
namespace {

struct Script {
    std::mutex mutex;
    std::deque<std::string> steps;
    std::vector<Shown> shown;
};

Script& script() {
    static Script s;
    return s;
}

std::optional<std::string> next_step() {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    if (s.steps.empty()) return std::nullopt;
    std::string step = std::move(s.steps.front());
    s.steps.pop_front();
    return step;
}

std::optional<int> as_number(const std::string& step) {
    int value = 0;
    const char* end = step.data() + step.size();
    auto [ptr, ec] = std::from_chars(step.data(), end, value);
    // from_chars alone accepts a numeric prefix, so the ptr check rejects trailing text: "12x"
    // gives nothing, "-1000" gives -1000.
    if (ec != std::errc() || ptr != end || step.empty()) return std::nullopt;
    return value;
}

// The response of the button with that title, or none.
std::optional<int> response_of(const Alert& alert, std::string_view title) {
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // Titles match exactly and the first match wins, so the third button gives 1002.
        if (alert.buttons[i].title == title) return kFirstButtonResponse + static_cast<int>(i);
    }
    return std::nullopt;
}

int quit_response(const Alert& alert) {
    // Without a "Quit" button the answer is 1000, even for an alert with no buttons at all.
    return response_of(alert, "Quit").value_or(kFirstButtonResponse);
}

}  // namespace

int run_modal(const Alert& alert) {
    appkit::check_main_thread("NSAlert runModal");
    Shown record{alert.message_text,
                 alert.informative_text,
                 alert.buttons,
                 alert.accessory_button,
                 alert.collection_behavior,
                 {},
                 0};
    const auto press_accessory = [&] {
        if (alert.on_accessory) alert.on_accessory();
    };
    std::optional<int> response;
    while (!response) {
        std::optional<std::string> step = next_step();
        if (!step) {
            // An exhausted script ends the loop, so run_modal returns even when there are no
            // steps.
            response = quit_response(alert);
            break;
        }
        record.steps.push_back(*step);
        if (*step == "Return") {
            // The accessory takes Return before any button, and pressing it keeps the loop going
            // for another step.
            if (alert.accessory_button && alert.accessory_button->key_equivalent == kReturnKey) {
                press_accessory();
                continue;
            }
            auto it = std::find_if(alert.buttons.begin(), alert.buttons.end(),
                                   [](const Button& b) { return b.key_equivalent == kReturnKey; });
            // Return with no button bound to it does nothing.
            if (it != alert.buttons.end()) {
                response = kFirstButtonResponse + static_cast<int>(it - alert.buttons.begin());
            }
            continue;
        }
        if (alert.accessory_button && alert.accessory_button->title == *step) {
            press_accessory();
            continue;
        }
        if (auto r = response_of(alert, *step)) {
            response = r;
            continue;
        }
        // A step that fits nothing on this alert is taken as a response code when it is one.
        if (auto code = as_number(*step)) response = code;
    }
    // The lock is held only inside next_step and from here on, not while steps are handled, so an
    // accessory action may call set_script or shown.
    record.response = *response;
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.shown.push_back(std::move(record));
    return *response;
}

void set_script(std::vector<std::string> steps) {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.steps.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
}

std::vector<Shown> shown() {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    return s.shown;
}

void reset() {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    s.steps.clear();
    s.shown.clear();
}

}  // namespace tavro::host::alert
