/*
 * Keeps, per process, the main window an application last reported, whether it says it is active
 * and the quietness of its latest activation, alongside the workspace's frontmost process.
 * on_event updates that state and answers a window, through report, only for a loud event about
 * the globally frontmost process. main_window reads the same state at any time, ignoring
 * quietness.
 */
#include "actor/reactor/main_window.h"

#include <variant>

#include "actor/reactor/event.h"

namespace tavro::actor::reactor::main_window {

namespace {

// Empty when the application has not said it is active, even if the workspace calls it frontmost.
std::optional<WindowId> current(const AppState& app) {
    if (!app.is_frontmost) return std::nullopt;
    return app.main_window;
}

}  // namespace

std::optional<WindowId> MainWindowTracker::main_window() const {
    if (!global_frontmost) return std::nullopt;
    auto it = apps.find(*global_frontmost);
    if (it == apps.end()) return std::nullopt;
    return current(it->second);
}

// Unlike main_window, also empty when the event was quiet or concerns a process other than the
// global frontmost one.
std::optional<WindowId> MainWindowTracker::report(int32_t pid, app::Quiet quiet) const {
    if (global_frontmost != pid || quiet != app::Quiet::No) return std::nullopt;
    auto it = apps.find(pid);
    if (it == apps.end()) return std::nullopt;
    return current(it->second);
}

std::optional<WindowId> MainWindowTracker::on_event(const Event& event) {
    if (const auto* e = event.get<Event::ApplicationLaunched>()) {
        AppState& app = apps[e->pid];
        // A relaunch replaces the whole record, so a stored quiet activation is forgotten and the
        // launch counts as loud.
        app = AppState{e->main_window, e->is_frontmost, app::Quiet::No};
        // A global activation may arrive before the launch; the stored global_frontmost lets the
        // launch itself report.
        if (global_frontmost == e->pid) return current(app);
        return std::nullopt;
    }
    if (const auto* e = event.get<Event::ApplicationThreadTerminated>()) {
        apps.erase(e->pid);
        return std::nullopt;
    }
    if (const auto* e = event.get<Event::ApplicationActivated>()) {
        auto it = apps.find(e->pid);
        if (it == apps.end()) return std::nullopt;
        it->second.is_frontmost = true;
        // Kept so that a later global activation of the same process inherits this activation's
        // quietness.
        it->second.activation_quiet = e->quiet;
        return report(e->pid, e->quiet);
    }
    if (const auto* e = event.get<Event::ApplicationDeactivated>()) {
        auto it = apps.find(e->pid);
        if (it != apps.end()) it->second.is_frontmost = false;
        return std::nullopt;
    }
    if (const auto* e = event.get<Event::ApplicationGloballyActivated>()) {
        // Stored even without a record, so a later launch of this process can report.
        global_frontmost = e->pid;
        auto it = apps.find(e->pid);
        if (it == apps.end()) return std::nullopt;
        return report(e->pid, it->second.activation_quiet);
    }
    if (const auto* e = event.get<Event::ApplicationGloballyDeactivated>()) {
        // Only the matching process clears it; another process's deactivation leaves the answer as
        // it was.
        if (global_frontmost == e->pid) global_frontmost.reset();
        return std::nullopt;
    }
    if (const auto* e = event.get<Event::ApplicationMainWindowChanged>()) {
        auto it = apps.find(e->pid);
        if (it == apps.end()) return std::nullopt;
        it->second.main_window = e->wid;
        return report(e->pid, e->quiet);
    }
    return std::nullopt;
}

}  // namespace tavro::actor::reactor::main_window
