/*
 * Answers screen, application and mouse-button queries from the shared Desktop state reached
 * through Desktop::instance().lock(), copying what it needs into Screen and RunningApplication
 * values. Of the queries, screens and running_applications check the main thread, naming the
 * AppKit call they stand for.
 */
#include "host/appkit.h"

#include "host/desktop.h"

namespace tavro::host::appkit {

void check_main_thread(const char* what) {
    auto d = Desktop::instance().lock();
    d->check_main_thread(what);
}

std::vector<Screen> screens() {
    auto d = Desktop::instance().lock();
    d->check_main_thread("NSScreen.screens");
    std::vector<Screen> out;
    for (const auto& s : d->appkit_screens())
        out.push_back(Screen{s.frame, s.visible_frame, s.device_description, s.backing_scale_factor,
                             s.localized_name});
    return out;
}

std::vector<RunningApplication> running_applications() {
    auto d = Desktop::instance().lock();
    d->check_main_thread("NSWorkspace.runningApplications");
    std::vector<RunningApplication> out;
    for (const auto& [pid, a] : d->apps) {
        // Terminated apps are left out here, so every result has terminated false, while
        // running_application below still reports them.
        if (a.terminated) continue;
        out.push_back(RunningApplication{pid, a.bundle_id, a.name, a.activation_policy, a.hidden,
                                         a.terminated});
    }
    return out;
}

std::optional<RunningApplication> running_application(int32_t pid) {
    auto d = Desktop::instance().lock();
    const App* a = d->app(pid);
    if (!a) return std::nullopt;
    return RunningApplication{pid,       a->bundle_id, a->name, a->activation_policy,
                              a->hidden, a->terminated};
}

bool is_terminated(int32_t pid) {
    auto d = Desktop::instance().lock();
    const App* a = d->app(pid);
    // An unknown pid counts as terminated.
    return !a || a->terminated;
}

uint32_t pressed_mouse_buttons() {
    auto d = Desktop::instance().lock();
    return d->mouse_buttons;
}

}  // namespace tavro::host::appkit
