/*
 * Answers the AppKit-shaped queries from the shared Desktop model, each under the lock returned by
 * Desktop::instance().lock(). These queries are the screens, the main screen, the running
 * applications, the frontmost application and the window under a point. The calls named after
 * main-thread AppKit API first run the desktop's main-thread check, while the pid lookups, the
 * mouse buttons and the bundle identifier query skip it. Terminated applications are left out of
 * the lists, but a lookup by pid still finds them.
 */
#include "host/appkit.h"

#include <algorithm>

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
    // Copies each desktop screen into the public struct, keeping its order.
    for (const auto& s : d->appkit_screens())
        out.push_back(Screen{s.frame, s.visible_frame, s.device_description, s.backing_scale_factor,
                             s.localized_name});
    return out;
}

std::optional<Screen> main_screen() {
    auto d = Desktop::instance().lock();
    d->check_main_thread("NSScreen.mainScreen");
    auto all = d->appkit_screens();
    if (all.empty()) return std::nullopt;
    // The first screen is the answer when there is no front application, no focused window, or no
    // display containing the window's centre.
    const AppKitScreen* found = &all.front();
    const App* front = d->app(d->front_pid);
    const Window* focused = front ? d->window(front->focused_window) : nullptr;
    if (focused) {
        const double x = focused->frame.mid_x(), y = focused->frame.mid_y();
        for (const auto& display : d->displays) {
            const CGRect& b = display.bounds;
            // Display bounds are half-open: with bounds from 0 to 1440 wide, a centre at x = 1440
            // is outside and belongs to the next display.
            if (x < b.min_x() || x >= b.max_x() || y < b.min_y() || y >= b.max_y()) continue;
            for (const auto& screen : all) {
                auto number = screen.device_description.get("NSScreenNumber").as_number();
                auto id = number ? number->to_i64() : std::nullopt;
                // A screen matches when its NSScreenNumber equals the display's cg_id, and a later
                // match replaces an earlier one; screens without a numeric entry are skipped.
                if (id && *id == static_cast<int64_t>(display.cg_id)) found = &screen;
            }
            // Only the first display holding the centre is tried; if no screen matches it, the
            // first screen stays.
            break;
        }
    }
    return Screen{found->frame, found->visible_frame, found->device_description,
                  found->backing_scale_factor, found->localized_name};
}

std::vector<RunningApplication> running_applications() {
    auto d = Desktop::instance().lock();
    d->check_main_thread("NSWorkspace.runningApplications");
    std::vector<RunningApplication> out;
    for (const auto& [pid, a] : d->apps) {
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

std::vector<RunningApplication> running_applications_with_bundle_identifier(
    std::string_view bundle_id) {
    auto d = Desktop::instance().lock();
    std::vector<RunningApplication> out;
    for (const auto& [pid, a] : d->apps) {
        if (!a.terminated && a.bundle_id == bundle_id)
            out.push_back(d->running_application_record(a));
    }
    return out;
}

std::optional<RunningApplication> frontmost_application() {
    auto d = Desktop::instance().lock();
    d->check_main_thread("NSWorkspace.frontmostApplication");
    const App* a = d->live_app(d->front_pid);
    if (!a) return std::nullopt;
    return d->running_application_record(*a);
}

uint32_t window_number_at_point(CGPoint point, uint32_t below) {
    auto d = Desktop::instance().lock();
    d->check_main_thread("NSWindow.windowNumberAtPoint");
    // Any nonzero below gives 0 without searching.
    if (below != 0) return 0;
    // AppKit's point has its origin at the bottom-left of the main screen.
    CGPoint top_left{point.x, d->main_height() - point.y};
    // Higher layers stand above lower ones; within a layer the z-order decides.
    const Window* found = nullptr;
    for (uint64_t key : d->z_order) {
        const Window* w = d->window(key);
        if (!w || !d->on_screen(*w)) continue;
        const CGRect& f = w->frame;
        bool inside = top_left.x >= f.min_x() && top_left.x < f.max_x() &&
                      top_left.y >= f.min_y() && top_left.y < f.max_y();
        // Only a strictly higher layer replaces the current pick, so within one layer the window
        // met first in z_order is kept.
        if (inside && (!found || w->layer > found->layer)) found = w;
    }
    return found ? *found->number : 0;
}

}  // namespace tavro::host::appkit
