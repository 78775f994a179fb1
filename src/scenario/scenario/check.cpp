#include "scenario/check.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "host/desktop.h"

namespace tavro::host::scenario {
namespace {

using Key = std::pair<int32_t, uint32_t>;  // process and window number

// Frames meet along an edge without overlapping; less than a point either way is rounding.
constexpr double kSlack = 1.0;

// The windows a user would expect the window manager to manage: standard windows of live,
// unhidden applications, on screen now.
bool manageable(const Desktop& d, const host::Window& w) {
    return d.on_screen(w) && w.layer == 0 && w.role == "AXWindow" &&
           w.subrole == std::optional<std::string>("AXStandardWindow");
}

std::string app_name(Desktop& d, int32_t pid) {
    const App* app = d.app(pid);
    return app && app->name ? *app->name : fmt::format("process {}", pid);
}

std::string name_of(Desktop& d, int32_t pid, uint32_t number, std::string_view title) {
    return fmt::format("{} \"{}\" (window {})", app_name(d, pid), title, number);
}

// Whether the frames overlap by more than `allowed` both ways.
bool overlap(const CGRect& a, const CGRect& b, double allowed = kSlack) {
    double w = std::min(a.max_x(), b.max_x()) - std::max(a.min_x(), b.min_x());
    double h = std::min(a.max_y(), b.max_y()) - std::max(a.min_y(), b.min_y());
    return w > allowed && h > allowed;
}

bool on_a_display(const Desktop& d, const CGRect& frame) {
    return std::any_of(d.displays.begin(), d.displays.end(),
                       [&](const Display& display) { return overlap(display.bounds, frame); });
}

std::map<Key, std::vector<const managed::Window*>> by_key(const managed::Picture& server) {
    std::map<Key, std::vector<const managed::Window*>> held;
    for (const auto& w : server.windows) held[{w.pid, w.number}].push_back(&w);
    return held;
}

bool held_window_gone(Desktop& d, const managed::Window& m) {
    const host::Window* w = d.window_by_number(m.number);
    return !w || w->destroyed || w->pid != m.pid || !d.live_app(m.pid);
}

void check_desktop_windows(Desktop& d,
                           const std::map<Key, std::vector<const managed::Window*>>& held,
                           std::vector<std::string>& out) {
    for (const auto& [key, w] : d.windows) {
        if (!manageable(d, w)) continue;
        std::string name = name_of(d, w.pid, *w.number, w.title);
        auto it = held.find({w.pid, *w.number});
        if (it == held.end()) {
            out.push_back(fmt::format("{} is on screen but not managed", name));
            continue;
        }
        if (it->second.size() > 1) {
            out.push_back(fmt::format("{} is held {} times", name, it->second.size()));
            continue;
        }
        const managed::Window& m = *it->second.front();
        if (m.tiled > 0 && m.floating)
            out.push_back(fmt::format("{} is both tiled and floating", name));
        else if (m.tiled > 1)
            out.push_back(fmt::format("{} is tiled {} times", name, m.tiled));
        else if (m.tiled == 0 && !m.floating)
            out.push_back(fmt::format("{} is held but neither tiled nor floating", name));
    }
}

void check_held_windows(Desktop& d, const managed::Picture& server, std::vector<std::string>& out) {
    for (const auto& m : server.windows) {
        if (held_window_gone(d, m)) {
            out.push_back(
                fmt::format("{} is gone but still held", name_of(d, m.pid, m.number, m.title)));
            continue;
        }
        const host::Window* w = d.window_by_number(m.number);
        // A window on another space, minimised or of a hidden application is not shown, and a
        // scroll layout parks the columns out of its view off screen.
        if (!d.on_screen(*w) || !(m.shown || m.floating) || m.parked) continue;
        if (!on_a_display(d, w->frame))
            out.push_back(fmt::format(
                "{} is shown at {} {} {} {}, on no display", name_of(d, m.pid, m.number, w->title),
                w->frame.origin.x, w->frame.origin.y, w->frame.size.width, w->frame.size.height));
    }
}

void check_overlaps(Desktop& d, const managed::Picture& server, std::vector<std::string>& out) {
    // By space, each window once (one held twice is a failure of its own).
    std::map<uint64_t, std::map<uint32_t, const host::Window*>> tiled;
    for (const auto& m : server.windows) {
        // A fullscreen window covers the others of its space on purpose; parked ones lie side
        // by side off screen.
        if (!m.shown || m.floating || m.fullscreen || m.parked || !m.space) continue;
        const host::Window* w = d.window_by_number(m.number);
        if (w && d.on_screen(*w)) tiled[*m.space].emplace(m.number, w);
    }
    // A negative inner gap lays neighbours over each other on purpose.
    const double allowed = kSlack + std::max(0.0, -server.inner_gap);
    for (const auto& [space, by_number] : tiled) {
        for (auto a = by_number.begin(); a != by_number.end(); ++a) {
            for (auto b = std::next(a); b != by_number.end(); ++b) {
                const host::Window& x = *a->second;
                const host::Window& y = *b->second;
                if (!overlap(x.frame, y.frame, allowed)) continue;
                out.push_back(fmt::format("{} and {} are tiled on space {} and overlap",
                                          name_of(d, x.pid, *x.number, x.title),
                                          name_of(d, y.pid, *y.number, y.title), space));
            }
        }
    }
}

}  // namespace

bool caught_up(const managed::Picture& server, Desktop& desktop) {
    const auto shown = [&](uint64_t space) {
        return std::find(server.shown_spaces.begin(), server.shown_spaces.end(), space) !=
               server.shown_spaces.end();
    };
    if (server.displays != desktop.displays.size() ||
        !std::all_of(server.shown_spaces.begin(), server.shown_spaces.end(),
                     [&](uint64_t space) { return desktop.space_is_current(space); }))
        return false;
    const auto held = by_key(server);
    for (const auto& [key, w] : desktop.windows) {
        if (server.shown_spaces.empty() || !manageable(desktop, w)) continue;
        // A window on every space is on each one the server shows.
        const bool on_a_shown_space =
            w.spaces.empty() || std::any_of(w.spaces.begin(), w.spaces.end(), shown);
        if (!on_a_shown_space) continue;
        // Known is not enough: a window the server has heard of goes into a layout only once
        // its application has answered for it.
        auto it = held.find({w.pid, *w.number});
        if (it == held.end() || std::none_of(it->second.begin(), it->second.end(),
                                             [](auto* m) { return m->tiled > 0 || m->floating; }))
            return false;
    }
    return std::none_of(server.windows.begin(), server.windows.end(),
                        [&](const managed::Window& m) { return held_window_gone(desktop, m); });
}

std::vector<std::string> check_failures(const managed::Picture& server, Desktop& desktop) {
    std::vector<std::string> out;
    // One cause rather than a failure for every window: the configuration leaves new spaces
    // alone (the built-in one does).
    if (server.shown_spaces.empty()) {
        const auto on_screen =
            std::count_if(desktop.windows.begin(), desktop.windows.end(),
                          [&](const auto& entry) { return manageable(desktop, entry.second); });
        if (on_screen > 0) {
            out.push_back(fmt::format(
                "the server manages none of the spaces shown and holds no window on screen ({} "
                "there); a configuration with default_disable = false manages every space",
                on_screen));
            return out;
        }
    }
    check_desktop_windows(desktop, by_key(server), out);
    check_held_windows(desktop, server, out);
    check_overlaps(desktop, server, out);
    return out;
}

}  // namespace tavro::host::scenario
