/*
 * Gives the layout manager's tests named screens and spaces, window descriptions that differ in
 * one flag, and a config built from a base with the scroll gate set. Desktop owns a LayoutManager,
 * feeds it events and commands through short helpers that default to space 1, and reads back
 * frames, the active layout's windows in preorder and the selected window. A space must be exposed
 * before active, windows or selected are used, since they dereference its layout.
 */
#pragma once

// A small desktop for the layout manager's tests: a 1440 x 900 screen showing space 1 and a second
// screen to its right showing space 2, windows described by a one-line helper, and shortcuts for
// the common events.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layout/layout_manager.h"

namespace tavro::actor::layout::testing {

inline const CGRect kScreen1{{0, 0}, {1440, 900}};
inline const CGRect kScreen2{{1440, 0}, {1440, 900}};
inline const SpaceId kSpace1{1};
inline const SpaceId kSpace2{2};

inline WindowId wid(int32_t pid, uint32_t idx) { return WindowId{pid, idx}; }

inline LayoutWindowInfo tiled_info(CGRect frame = {{10, 20}, {400, 300}}) {
    LayoutWindowInfo info;
    info.frame = frame;
    info.bundle_id = "com.example.app";
    info.app_name = "Example";
    info.title = std::string("Document");
    info.layer = 0;
    info.is_standard = true;
    info.is_resizable = true;
    info.ax_role = "AXWindow";
    info.ax_subrole = "AXStandardWindow";
    return info;
}

inline LayoutWindowInfo floating_info(CGRect frame = {{10, 20}, {400, 300}}) {
    LayoutWindowInfo info = tiled_info(frame);
    // The only field that differs from tiled_info.
    info.is_resizable = false;
    return info;
}

inline std::shared_ptr<const config::Config> make_config(bool scroll = false,
                                                         config::Config base = {}) {
    base.settings.experimental.scroll.enable = scroll;
    return std::make_shared<const config::Config>(std::move(base));
}

class Desktop {
public:
    // The manager is first built with a config that lacks the layout kind; the body then installs
    // one carrying both the gate and the kind through set_config.
    explicit Desktop(bool scroll_gate = false, LayoutKind kind = LayoutKind::Tree,
                     config::Config base = {})
        : manager(make_config(scroll_gate, base)) {
        base.settings.experimental.scroll.enable = scroll_gate;
        base.settings.default_layout_kind = kind;
        config = std::make_shared<const config::Config>(std::move(base));
        // A null sink leaves clone drawings uncollected.
        manager.tree.clone_drawing_sink = nullptr;
        manager.set_config(config);
    }

    EventResponse expose(SpaceId space, CGSize size = {1440, 900}) {
        return manager.handle_event(LayoutEvent::SpaceExposed{space, size});
    }
    EventResponse add(SpaceId space, WindowId w, LayoutWindowInfo info = tiled_info()) {
        return manager.handle_event(LayoutEvent::WindowAdded{space, w, std::move(info)});
    }
    EventResponse focus(WindowId w, std::vector<SpaceId> spaces = {kSpace1}) {
        return manager.handle_event(LayoutEvent::WindowFocused{std::move(spaces), w});
    }
    // Unless given, the command targets space 1 with only space 1 visible.
    EventResponse command(LayoutCommand c, std::optional<SpaceId> space = kSpace1,
                          std::vector<SpaceId> visible = {kSpace1}) {
        return manager.handle_command(space, visible, c);
    }
    WindowFrames frames(SpaceId space = kSpace1, CGRect screen = kScreen1) const {
        // Lays out at the fixture's own clock, which stays at the zero Instant unless a test moves
        // it, and keeps only the frames of the returned pair.
        return manager.calculate_layout_and_groups(space, screen, *config, now).first;
    }
    LayoutId active(SpaceId space = kSpace1) const { return *manager.layout(space); }
    // The windows of the space's active layout in preorder.
    std::vector<WindowId> windows(SpaceId space = kSpace1) const {
        std::vector<WindowId> out;
        // Each node listed is taken to hold a window; window_of's result is dereferenced
        // unchecked.
        for (NodeId n : manager.tree.windows_in_order(active(space))) {
            out.push_back(*manager.tree.window_of(n));
        }
        return out;
    }
    std::optional<WindowId> selected(SpaceId space = kSpace1) const {
        // Empty when the selection holds no window.
        return manager.tree.window_of(manager.tree.selection(active(space)));
    }

    std::shared_ptr<const config::Config> config;
    LayoutManager manager;
    Instant now{};
};

inline CGRect rect(double x, double y, double w, double h) { return CGRect{{x, y}, {w, h}}; }

}  // namespace tavro::actor::layout::testing
