/*
 * Prepares a server process's simulated desktop. Under the Desktop lock it makes the calling
 * thread the main thread, turns off the journal and the keeping of ended windows, and adds a
 * default display when there is none. Then it makes the current run loop the main one and passes
 * the environment's settings to the application, hotkey and alert simulations. A flag counts only
 * when it is exactly "1" or "0", and anything else, unset included, leaves the default.
 */
#include "host/server_desktop.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "host/alert.h"
#include "host/application.h"
#include "host/desktop.h"
#include "host/hotkey_hook.h"
#include "posix/run_loop.h"

namespace tavro::host::server_desktop {
namespace {

std::optional<bool> flag(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (text == "1") return true;
    if (text == "0") return false;
    return std::nullopt;
}

void add_default_display(Desktop& d) {
    Display display;
    display.cg_id = d.next_display_id++;
    display.bounds = CGRect{{0, 0}, {kDefaultDisplayWidth, kDefaultDisplayHeight}};
    // The display id, as two uppercase hex digits, ends the uuid: id 10 ends it in 0A.
    display.uuid = fmt::format("37D8832A-2D66-02CA-B9F7-8F30A301B2{:02X}", display.cg_id);
    display.name = "Built-in Display";
    // The display starts with a single space, which becomes the active space.
    display.spaces.push_back(Space{d.next_space_id++, 0});
    d.active_space = display.spaces.front().id;
    d.displays.push_back(std::move(display));
}

}  // namespace

std::vector<std::string> parse_alert_script(const std::string& text) {
    std::vector<std::string> steps;
    // An empty text gives no steps, but "a||b" gives three with an empty middle one, and "a|" ends
    // in an empty step.
    if (text.empty()) return steps;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = text.find('|', start);
        steps.push_back(
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return steps;
}

void set_up() {
    {
        auto d = Desktop::instance().lock();
        d->main_thread = std::this_thread::get_id();
        d->keep_journal = false;
        d->keep_ended = false;
        if (d->displays.empty()) add_default_display(*d);
    }
    posix::RunLoop::set_main(posix::RunLoop::current());

    application::Settings settings;
    settings.trusted = flag("TAVRO_SIM_TRUSTED").value_or(true);
    settings.trust_on_prompt = flag("TAVRO_SIM_TRUST_ON_PROMPT").value_or(false);
    settings.activation_policy_fails = flag("TAVRO_SIM_ACTIVATION_POLICY_FAILS").value_or(false);
    application::configure(settings);
    hotkey::set_input_monitoring_granted(flag("TAVRO_SIM_INPUT_MONITORING").value_or(true));
    if (const char* alerts = std::getenv("TAVRO_SIM_ALERTS")) {
        alert::set_script(parse_alert_script(alerts));
    }
}

}  // namespace tavro::host::server_desktop
