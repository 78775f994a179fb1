/*
 * Carries out user actions on the simulated desktop by changing the Desktop's displays, windows,
 * applications and pointer directly, then emitting the notifications the system would. Those are
 * accessibility notices, window-server events, AppKit and workspace notifications, and input
 * events. Callers pass a Desktop they already hold locked, and none of these functions locks it
 * itself. Display changes end with a screen-parameters notification, and removing a display can
 * rebase every coordinate on the new main display.
 */
#include "host/user.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "host/input.h"
#include "host/workspace.h"

namespace tavro::host::user {
namespace {

constexpr uint32_t kWindowDestroyedEvent = 804;

// A window without a window-server number produces no event. The number travels as four bytes,
// lowest first: 0x01020304 becomes {0x04, 0x03, 0x02, 0x01}.
void report_destroyed(Desktop& d, const Window& w) {
    if (!w.number) return;
    uint32_t n = *w.number;
    d.notify_window_server(kWindowDestroyedEvent,
                           {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
}

void screens_changed(Desktop& d) {
    d.notify_appkit(
        NotificationCenterKind::Default,
        AppKitNotification{std::string(workspace::kScreenParametersChanged), false, {}});
}

// The main display's origin is the origin of the global space. When the main display goes, the
// system makes the first one left the main display and moves the whole arrangement (displays,
// windows, the pointer) so that it sits at the origin, each window keeping its place on its display.
void rebase_on_main_display(Desktop& d) {
    if (d.displays.empty()) return;
    // Nothing moves while any display still sits at the origin, so removing a non-main display
    // leaves coordinates alone.
    for (const auto& display : d.displays)
        if (display.bounds.origin.x == 0 && display.bounds.origin.y == 0) return;
    // Example: displays at x 0, 1440 and 3360 lose the first. The front one is now at 1440, so
    // everything shifts by (-1440, 0): the displays land at 0 and 1920, and a window at x 1500
    // moves to 60. Destroyed windows keep their old frames.
    const CGPoint by{-d.displays.front().bounds.origin.x, -d.displays.front().bounds.origin.y};
    auto moved = [&](CGPoint p) { return CGPoint{p.x + by.x, p.y + by.y}; };
    for (auto& display : d.displays) display.bounds.origin = moved(display.bounds.origin);
    for (auto& [key, w] : d.windows) {
        if (w.destroyed) continue;
        d.apply_frame(w, CGRect{moved(w.frame.origin), w.frame.size});
    }
    d.mouse_position = moved(d.mouse_position);
}

// The application's frontmost live window other than `except`; null when it has none.
Window* next_window(Desktop& d, int32_t pid, uint64_t except) {
    for (uint64_t key : d.z_order) {
        Window* w = d.window(key);
        if (w && key != except && w->pid == pid && !w->destroyed) return w;
    }
    return nullptr;
}

void post_mouse(Desktop& d, uint32_t type, CGPoint at) {
    // Bit 0 of mouse_buttons is the left button; a drag leaves it as it is.
    if (type == input::kLeftMouseDown) d.mouse_buttons |= 1u;
    if (type == input::kLeftMouseUp) d.mouse_buttons &= ~1u;
    d.post_input_event(InputEvent{type, at, {}, 0});
}

}  // namespace

void close_window(Desktop& d, Window& w) {
    if (w.destroyed) return;
    // The accessibility notice goes out before the window is marked destroyed and removed from
    // z_order.
    d.notify_ax(w.pid, {w.pid, w.key}, "AXUIElementDestroyed");
    w.destroyed = true;
    std::erase(d.z_order, w.key);
    bool was_key = w.number && d.key_window == w.number;
    if (was_key) d.key_window.reset();
    if (App* a = d.app(w.pid)) {
        bool was_main = a->main_window == w.key;
        // Only the loss of the main window hands over to another window; losing just the focused
        // one only clears it.
        if (was_main) a->main_window = 0;
        if (a->focused_window == w.key) a->focused_window = 0;
        // The application's next window takes over, as a closed document's does.
        if (Window* next = was_main ? next_window(d, a->pid, w.key) : nullptr) {
            d.raise_window(*a, *next);
            if (was_key) d.key_window = next->number;
        }
    }
    report_destroyed(d, w);
}

void end_application(Desktop& d, App& app, Ending ending) {
    if (app.terminated) return;
    app.terminated = true;
    for (auto& [key, w] : d.windows) {
        if (w.pid != app.pid || w.destroyed) continue;
        // A quitting application closes its windows; a crashed one leaves them to the window
        // server.
        if (ending == Ending::Quit) d.notify_ax(w.pid, {w.pid, key}, "AXUIElementDestroyed");
        w.destroyed = true;
        std::erase(d.z_order, key);
        // Unlike close_window, no other window is raised here, and the application's main and
        // focused window ids are left as they were.
        if (w.number && d.key_window == w.number) d.key_window.reset();
        report_destroyed(d, w);
    }
    if (d.front_pid == app.pid) d.front_pid = 0;
    // The workspace reports the end of any process, a crash too.
    d.notify_workspace_app(workspace::kDidTerminate, app);
}

void left_mouse_down(Desktop& d, CGPoint at) { post_mouse(d, input::kLeftMouseDown, at); }
void left_mouse_dragged(Desktop& d, CGPoint to) { post_mouse(d, input::kLeftMouseDragged, to); }
void left_mouse_up(Desktop& d, CGPoint at) { post_mouse(d, input::kLeftMouseUp, at); }

uint32_t add_display(Desktop& d, CGRect bounds, int spaces, std::optional<uint32_t> id) {
    if (id && std::any_of(d.displays.begin(), d.displays.end(),
                          [&](const Display& plugged) { return plugged.cg_id == *id; }))
        return 0;
    Display display;
    if (auto known = id ? d.unplugged_displays.find(*id) : d.unplugged_displays.end();
        known != d.unplugged_displays.end()) {
        // The remembered display keeps its id, uuid, name, spaces and comes_back flag; only its
        // current space index goes back to the first.
        display = std::move(known->second);
        display.current = 0;
        d.unplugged_displays.erase(known);
    } else {
        // Without an id, the counter supplies one. With an id, the counter is pushed past it:
        // next_display_id 3 and id 7 leave the counter at 8, so later automatic ids skip 7.
        display.cg_id = id.value_or(d.next_display_id);
        d.next_display_id = std::max(d.next_display_id, display.cg_id + 1);
        // The uuid ends in the id as at least two uppercase hex digits, so a given id yields the
        // same uuid each time it is made.
        display.uuid = fmt::format("37D8832A-2D66-02CA-B9F7-8F30A301B2{:02X}", display.cg_id);
        display.name = fmt::format("Display {}", display.cg_id);
        // Only displays made with an explicit id are remembered when unplugged.
        display.comes_back = id.has_value();
    }
    display.bounds = bounds;
    // Shrinks the space list when fewer spaces are asked for than a returning display had, then
    // appends fresh spaces with new ids. Spaces that are kept keep their ids.
    display.spaces.resize(std::min(display.spaces.size(), static_cast<size_t>(spaces)));
    while (display.spaces.size() < static_cast<size_t>(spaces))
        display.spaces.push_back(Space{d.next_space_id++, 0});
    if (d.active_space == 0 && !display.spaces.empty()) d.active_space = display.spaces[0].id;
    uint32_t plugged = display.cg_id;
    d.displays.push_back(std::move(display));
    screens_changed(d);
    return plugged;
}

bool remove_display(Desktop& d, size_t index) {
    if (index >= d.displays.size() || d.displays.size() < 2) return false;
    // A copy, because the element is erased next and its spaces and bounds are still needed below.
    Display gone = d.displays[index];
    d.displays.erase(d.displays.begin() + static_cast<std::ptrdiff_t>(index));
    if (gone.comes_back) d.unplugged_displays.insert_or_assign(gone.cg_id, gone);
    Display& home = d.displays.front();
    uint64_t home_space = home.spaces.empty() ? 0 : home.spaces[home.current].id;
    auto was_on_gone = [&](uint64_t space) {
        return std::any_of(gone.spaces.begin(), gone.spaces.end(),
                           [&](const Space& s) { return s.id == space; });
    };
    for (auto& [key, w] : d.windows) {
        // Only windows whose every space was on the unplugged display move; a window that is also
        // on a remaining display stays put.
        if (w.destroyed || w.spaces.empty() ||
            !std::all_of(w.spaces.begin(), w.spaces.end(), was_on_gone))
            continue;
        w.spaces = {home_space};
        // Kept at the same place relative to its display, inside the remaining one.
        CGPoint offset{w.frame.origin.x - gone.bounds.origin.x,
                       w.frame.origin.y - gone.bounds.origin.y};
        // Shrinking the size to the home bounds first keeps each clamp's upper limit at zero or
        // above. Example: offset x 1700 and width 400 on a 1280-wide display clamps to 880, while
        // an offset of 60 stays 60.
        CGSize size{std::min(w.frame.size.width, home.bounds.size.width),
                    std::min(w.frame.size.height, home.bounds.size.height)};
        CGPoint origin{
            home.bounds.origin.x + std::clamp(offset.x, 0.0, home.bounds.size.width - size.width),
            home.bounds.origin.y +
                std::clamp(offset.y, 0.0, home.bounds.size.height - size.height)};
        d.apply_frame(w, CGRect{origin, size});
    }
    if (was_on_gone(d.active_space)) d.active_space = home_space;
    // Runs after the windows are placed on the home display, so they shift together with it.
    rebase_on_main_display(d);
    screens_changed(d);
    return true;
}

Display* focused_display(Desktop& d) {
    for (auto& display : d.displays)
        for (const auto& space : display.spaces)
            if (space.id == d.active_space) return &display;
    return d.displays.empty() ? nullptr : &d.displays.front();
}

bool switch_space(Desktop& d, Display& display, size_t index) {
    if (index >= display.spaces.size()) return false;
    display.current = index;
    d.active_space = display.spaces[index].id;
    d.notify_appkit(NotificationCenterKind::Workspace,
                    AppKitNotification{std::string(workspace::kActiveSpaceChanged), false, {}});
    return true;
}

bool mission_control(Desktop& d, bool open) {
    // The first running application with the Dock's bundle id gets the notice on its application
    // element (id 0); terminated Docks are skipped.
    for (const auto& [pid, app] : d.apps) {
        if (app.terminated || app.bundle_id != kDockBundleId) continue;
        d.notify_ax(pid, {pid, 0}, open ? "AXExposeShowAllWindows" : "AXExposeExit");
        return true;
    }
    return false;
}

}  // namespace tavro::host::user
