#pragma once

// A random desktop driving a layout manager, for property tests. The driver simulates screens that
// show spaces, applications that open, move and close windows, a user who presses layout commands,
// resizes windows, scrolls and drags with the mouse, and reconfiguration; each step becomes the
// layout events and calls the reactor would make for it. Windows and processes are never reused,
// and a space is exposed before any event names it, as on a real desktop.
//
// A run is a RandomSetup and a list of RandomSteps: plain numbers that each step interprets against
// the state it finds, so any list is valid and rapidcheck can shrink a failing one. Use it inside
// a seeded property (common/testing/seeded_property.h):
//
//   check_seeded([] {
//       RandomDriver driver(*gen_random_setup());
//       for (const RandomStep& step : *gen_random_steps()) {
//           std::string what = driver.apply(step);
//           ... inspect driver.manager() ...
//       }
//   }, seed, runs, max_size);
//
// check_layout_manager() checks what the manager must keep between calls and is the oracle of the
// layout manager's own property test.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidcheck.h>

#include "layout/layout_manager.h"
#include "common/debug.h"
#include "model/invariants.h"

namespace tavro::actor::layout::testing {

// The configuration and screens a run starts with; every combination is valid.
struct RandomSetup {
    bool scroll_gate = true;
    bool scroll_default = false;  // default_layout_kind "scroll"
    uint8_t screens = 2;          // 1 to 3 screens, side by side
    uint8_t sizes = 0;            // picks each screen's size
    uint8_t visible_columns = 2;  // before clamping: 0 and values above 5 occur
    uint8_t presets = 0;          // picks the column width presets
    bool same_column = false;
    bool infinite_loop = false;
    bool invert = false;
    uint8_t sensitivity = 0;  // picks one, NaN among them
    uint8_t center = 0;       // centre mode
    bool rules = true;        // two window rules
    uint8_t gap = 0;          // picks the inner and outer gaps
    // Reports a real desktop rarely makes but the manager must survive: a window added twice,
    // listed by another application or on a space it is not on, moved from a space it was not on,
    // focused on a hidden space or unknown, resized to degenerate frames, commands for hidden
    // spaces. Some consistency (floating windows out of the layouts) is then not expected.
    bool odd_reports = false;
};

// One step: what happens (kind) and three numbers that choose its targets and details.
struct RandomStep {
    uint8_t kind = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
};

inline void showValue(const RandomStep& s, std::ostream& os) {
    os << "{" << int(s.kind) << ", " << s.a << ", " << s.b << ", " << s.c << "}";
}
inline void showValue(const RandomSetup& s, std::ostream& os) {
    os << fmt::format(
        "{{gate {}, scroll default {}, screens {}, sizes {}, columns {}, presets {}, same column "
        "{}, loop {}, invert {}, sensitivity {}, center {}, rules {}, gap {}, odd reports {}}}",
        s.scroll_gate, s.scroll_default, int(s.screens), int(s.sizes), int(s.visible_columns),
        int(s.presets), s.same_column, s.infinite_loop, s.invert, int(s.sensitivity), int(s.center),
        s.rules, int(s.gap), s.odd_reports);
}

// What the layout manager must keep between any two calls, beyond the layout tree's own
// invariants; the first problem found, in one line.
// With strict off, only what must survive any report is checked (see RandomSetup::odd_reports).
inline std::optional<std::string> check_layout_manager(const LayoutManager& m, bool strict = true) {
    const LayoutTree& t = m.tree;
    if (auto r = model::layout_tree::check_invariants(t); !r) return "layout tree: " + r.error();

    // Each space's mapping owns live layouts, counts every reference to them (the active slot and
    // each remembered size) and shares none with another space; every layout has an owner.
    std::map<LayoutId, SpaceId> owner;
    for (const auto& [space, mapping] : m.layout_mapping) {
        if (!t.contains_layout(mapping.active_layout)) {
            return fmt::format("{}: active layout {} is gone", space, mapping.active_layout);
        }
        if (!mapping.layouts.contains(mapping.active_layout)) {
            return fmt::format("{}: active layout {} is not in its table", space,
                               mapping.active_layout);
        }
        for (const auto& [size, layout] : mapping.memory) {
            if (!mapping.layouts.contains(layout)) {
                return fmt::format("{}: remembered layout {} is not in its table", space, layout);
            }
        }
        for (const auto& [layout, count] : mapping.layouts) {
            if (!t.contains_layout(layout)) {
                return fmt::format("{}: layout {} of its table is gone", space, layout);
            }
            int references = mapping.active_layout == layout ? 1 : 0;
            for (const auto& [size, remembered] : mapping.memory)
                references += remembered == layout;
            if (count != references) {
                return fmt::format("{}: {} counted {} but referenced {} times", space, layout,
                                   count, references);
            }
            if (auto [it, fresh] = owner.emplace(layout, space); !fresh) {
                return fmt::format("{} belongs to {} and {}", layout, it->second, space);
            }
        }
        if (!m.scroll_gate && t.layout_kind(mapping.active_layout) == LayoutKind::Scroll) {
            return fmt::format("{} shows a scroll layout with the scroll gate closed", space);
        }
    }
    for (LayoutId layout : t.layouts()) {
        if (!owner.contains(layout)) return fmt::format("{} belongs to no space", layout);
    }

    // Selections stay inside their layouts; a window is visible at most once in a layout.
    for (LayoutId layout : t.layouts()) {
        const NodeId root = t.root(layout);
        const NodeId selected = t.selection(layout);
        bool inside = false;
        for (NodeId up : selected.ancestors(t.map())) inside = inside || up == root;
        if (!inside) return fmt::format("the selection of {} left it", layout);
        const auto visible = t.visible_windows_under(root);
        if (std::set<WindowId>(visible.begin(), visible.end()).size() != visible.size()) {
            return fmt::format("a window is visible twice in {}", layout);
        }
    }

    // A window has a node or is floating, never both.
    for (WindowId w : strict ? m.floating_windows : std::set<WindowId>{}) {
        if (t.tree.data.window.has_nodes(w)) return fmt::format("floating {} has a node", w);
    }
    for (const auto& [space, apps] : m.active_floating_windows.spaces) {
        for (const auto& [pid, windows] : apps) {
            for (WindowId w : windows) {
                if (strict && w.pid != pid) {
                    return fmt::format("{} is filed under process {}", w, pid);
                }
            }
        }
    }

    // Weights and viewports stay finite: NaN would reach every frame and the saved state.
    for (LayoutId layout : t.layouts()) {
        for (NodeId n : t.root(layout).traverse_preorder(t.map())) {
            const auto& info = t.tree.data.size.info[n];
            if (!std::isfinite(info.size) || !std::isfinite(info.total)) {
                return fmt::format("{} weighs {} of {}", n, info.size, info.total);
            }
        }
    }
    for (const auto& [layout, v] : m.viewports) {
        if (!std::isfinite(v.scroll_remainder) || !std::isfinite(v.viewport_width)) {
            return fmt::format("viewport of {} holds remainder {} width {}", layout,
                               v.scroll_remainder, v.viewport_width);
        }
    }

    // A live interactive move still holds its window.
    if (const auto& move = m.interactive_move; move && t.contains_node(move->node)) {
        if (t.window_of(move->node) != move->window) {
            return fmt::format("the dragged node {} no longer holds {}", move->node, move->window);
        }
    }
    return std::nullopt;
}

class RandomDriver {
public:
    struct Screen {
        CGRect frame;
        SpaceId space;
    };
    struct Window {
        LayoutWindowInfo info;
        std::optional<SpaceId> space;  // none: on a space the manager is never shown
    };

    explicit RandomDriver(const RandomSetup& setup = {}) : setup_(setup), manager_(config_) {
        manager_.tree.clone_drawing_sink = nullptr;
        manager_.set_config(config_);
        const int count = 1 + setup.screens % 3;
        for (int i = 0; i < count; ++i) {
            screens_.push_back(Screen{{{0, 0}, size_choice(setup.sizes >> (2 * i))},
                                      SpaceId{static_cast<uint64_t>(i + 1)}});
        }
        lay_out_screens();
        expose_all();
    }

    RandomDriver(RandomDriver&&) = default;

    LayoutManager& manager() { return manager_; }
    const LayoutManager& manager() const { return manager_; }
    const config::Config& config() const { return *config_; }
    const std::vector<Screen>& screens() const { return screens_; }
    const std::map<WindowId, Window>& windows() const { return windows_; }
    // The spaces shown on the screens, in screen order.
    std::vector<SpaceId> visible_spaces() const {
        std::vector<SpaceId> out;
        for (const Screen& s : screens_) out.push_back(s.space);
        return out;
    }
    model::spring::Instant now() const { return now_; }
    // How often a tiled window was reported again with a class that floats it.
    size_t tiled_then_floating() const { return tiled_then_floating_; }

    // Applies one step; returns a one-line description of what it did.
    std::string apply(const RandomStep& step) {
        now_ += std::chrono::milliseconds(1 + step.c % 40);
        switch (kind_of(step.kind)) {
        case Kind::Command: return command(step);
        case Kind::Launch: return launch(step);
        case Kind::Close: return close(step);
        case Kind::Quit: return quit(step);
        case Kind::Running: return running(step);
        case Kind::OnScreen: return on_screen(step);
        case Kind::MoveToSpace: return move_to_space(step);
        case Kind::Focus: return focus(step);
        case Kind::Resize: return resize(step);
        case Kind::FrameChange: return frame_change(step);
        case Kind::Screens: return change_screens(step);
        case Kind::Mouse: return mouse_over(step);
        case Kind::Wheel: return wheel(step);
        case Kind::Pass: return layout_pass();
        case Kind::Drag: return drag(step);
        case Kind::Reconfigure: return reconfigure(step);
        }
        return "nothing";
    }

    // check_layout_manager, and what the manager must keep of this desktop: every tiled window
    // exists, and every screen's frames are finite and belong to windows of the shown layout.
    std::optional<std::string> check() const {
        const bool strict = !setup_.odd_reports;
        if (auto problem = check_layout_manager(manager_, strict)) return problem;
        for (const auto& [w, nodes] : manager_.tree.tree.data.window.window_nodes) {
            if (strict && !windows_.contains(w)) {
                return fmt::format("{} is tiled but does not exist", w);
            }
        }
        for (const Screen& s : screens_) {
            const LayoutId active = *manager_.layout(s.space);
            auto [frames, groups] =
                manager_.calculate_layout_and_groups(s.space, s.frame, *config_, now_);
            std::set<WindowId> seen;
            for (const auto& [w, f] : frames) {
                if (!std::isfinite(f.origin.x) || !std::isfinite(f.origin.y) ||
                    !std::isfinite(f.size.width) || !std::isfinite(f.size.height)) {
                    return fmt::format("{} gets frame {}", w, f);
                }
                if (!manager_.tree.window_node(active, w)) {
                    return fmt::format("{} is framed on {} but not in its layout", w, s.space);
                }
                if (!seen.insert(w).second) return fmt::format("{} is framed twice", w);
            }
        }
        return std::nullopt;
    }

private:
    enum class Kind {
        Command,
        Launch,
        Close,
        Quit,
        Running,
        OnScreen,
        MoveToSpace,
        Focus,
        Resize,
        FrameChange,
        Screens,
        Mouse,
        Wheel,
        Pass,
        Drag,
        Reconfigure
    };

    // Out of 100: commands are the most common, reconfiguration the rarest.
    static Kind kind_of(uint8_t k) {
        static constexpr std::pair<int, Kind> kTable[] = {
            {32, Kind::Command},     {48, Kind::Launch},  {53, Kind::Close},
            {54, Kind::Quit},        {56, Kind::Running}, {61, Kind::OnScreen},
            {65, Kind::MoveToSpace}, {71, Kind::Focus},   {76, Kind::Resize},
            {78, Kind::FrameChange}, {81, Kind::Screens}, {84, Kind::Mouse},
            {87, Kind::Wheel},       {90, Kind::Pass},    {99, Kind::Drag},
            {100, Kind::Reconfigure}};
        const int at = k % 100;
        for (const auto& [limit, kind] : kTable) {
            if (at < limit) return kind;
        }
        return Kind::Command;
    }

    static CGSize size_choice(unsigned n) {
        static constexpr CGSize kSizes[] = {{1440, 900}, {1920, 1080}, {1080, 1920}, {1000, 1000}};
        return kSizes[n % 4];
    }

    static config::Config make_config(const RandomSetup& s) {
        config::Config c;
        auto& scroll = c.settings.experimental.scroll;
        scroll.enable = s.scroll_gate;
        c.settings.default_layout_kind = s.scroll_default ? LayoutKind::Scroll : LayoutKind::Tree;
        scroll.visible_columns = s.visible_columns % 8;
        static const std::vector<double> kPresets[] = {
            {}, {0.333, 0.5, 0.667, 1.0}, {0.5}, {0.0, 0.5, 1.5, 1.0, -0.2}};
        scroll.column_width_presets = kPresets[s.presets % 4];
        scroll.new_window_in_column = s.same_column ? config::NewWindowPlacement::SameColumn
                                                    : config::NewWindowPlacement::NewColumn;
        scroll.infinite_loop = s.infinite_loop;
        scroll.invert_scroll_direction = s.invert;
        static constexpr double kSensitivity[] = {20.0, 0.0, 100.0, 250.0, -3.0, std::nan("")};
        scroll.scroll_sensitivity = kSensitivity[s.sensitivity % 6];
        scroll.center_focused_column = static_cast<config::CenterMode>(s.center % 3);
        static constexpr double kGaps[] = {0.0, 8.0, 24.0};
        c.settings.inner_gap = kGaps[s.gap % 3];
        c.settings.outer_gap = kGaps[(s.gap / 3) % 3];
        if (s.rules) {
            config::WindowRule floats;
            floats.conditions.title_substring = "float me";
            floats.float_ = true;
            config::WindowRule tiles;
            tiles.conditions.app_id = "COM.EXAMPLE.TILER";
            tiles.float_ = false;
            c.window_rules = {floats, tiles};
        }
        return c;
    }

    void lay_out_screens() {
        double x = 0;
        for (Screen& s : screens_) {
            s.frame.origin = {x, 0};
            x += s.frame.size.width;
        }
        active_screen_ %= screens_.size();
    }

    // What the reactor does when screens or spaces change: every shown space is exposed with the
    // size of its screen, and the responses are folded.
    EventResponse expose_all() {
        EventResponse folded;
        for (const Screen& s : screens_) {
            folded.coalesce(
                manager_.handle_event(LayoutEvent::SpaceExposed{s.space, s.frame.size}));
        }
        return folded;
    }

    std::optional<size_t> screen_of(SpaceId space) const {
        for (size_t i = 0; i < screens_.size(); ++i) {
            if (screens_[i].space == space) return i;
        }
        return std::nullopt;
    }
    bool exposed(SpaceId space) const { return manager_.layout(space).has_value(); }

    // A window picked by n: windows on shown spaces when there are any.
    std::optional<WindowId> pick_window(uint32_t n, bool shown_only) const {
        std::vector<WindowId> out;
        for (const auto& [w, window] : windows_) {
            if (!shown_only || (window.space && screen_of(*window.space))) out.push_back(w);
        }
        if (out.empty()) return std::nullopt;
        return out[n % out.size()];
    }
    std::optional<int32_t> pick_app(uint32_t n) const {
        if (running_.empty()) return std::nullopt;
        auto it = running_.begin();
        std::advance(it, n % running_.size());
        return *it;
    }
    SpaceId pick_exposed_space(uint32_t n) const {
        std::vector<SpaceId> out;
        for (uint64_t s = 1; s <= kSpaces; ++s) {
            if (exposed(SpaceId{s})) out.push_back(SpaceId{s});
        }
        return out[n % out.size()];
    }

    std::string send(LayoutEvent e) {
        std::string text = fmt::format("event {}", e);
        EventResponse r = manager_.handle_event(std::move(e));
        return fmt::format("{} -> {}", text, r);
    }

    // ---- Commands ----

    static LayoutCommand command_choice(uint32_t which, uint32_t p) {
        using C = LayoutCommand;
        using model::size::Direction;
        using model::size::Orientation;
        const auto d = static_cast<Direction>(p % 4);
        const auto o = (p / 4) % 2 ? Orientation::Vertical : Orientation::Horizontal;
        static constexpr double kPercents[] = {
            5.0, -5.0, 10.0, 250.0, -250.0, 0.0, 50.0, std::numeric_limits<double>::infinity()};
        switch (which % 20) {
        case 0: return C::NextLayout{};
        case 1: return C::PrevLayout{};
        case 2: return C::MoveFocus{d};
        case 3: return C::Ascend{};
        case 4: return C::Descend{};
        case 5: return C::MoveNode{d};
        case 6: return C::Split{o};
        case 7: return C::ToggleOrientation{};
        case 8: return C::Group{o};
        case 9: return C::Ungroup{};
        case 10: return C::Balance{};
        case 11: return C::ToggleFocusFloating{};
        case 12: return C::ToggleWindowFloating{};
        case 13: return C::ToggleFullscreen{};
        case 14: {
            std::optional<Direction> dir;
            if ((p / 8) % 5 != 4) dir = d;
            return C::Resize{dir, kPercents[(p / 40) % 8]};
        }
        case 15: return C::CycleColumnWidth{};
        case 16: return C::ChangeLayoutKind{};
        case 17: return C::ToggleColumnTabbed{};
        case 18: return C::FocusNext{};
        default: return C::FocusPrev{};
        }
    }

    std::string command(const RandomStep& step) {
        const LayoutCommand c = command_choice(step.a, step.b);
        const std::vector<SpaceId> visible = visible_spaces();
        std::optional<SpaceId> space;
        const uint32_t pick = step.c % 16;
        if (pick < 11) {
            // The reactor's choice: the focused window's space, else the active screen's.
            space = screens_[active_screen_].space;
            if (focused_) {
                if (auto it = windows_.find(*focused_);
                    it != windows_.end() && it->second.space && screen_of(*it->second.space)) {
                    space = *it->second.space;
                }
            }
        } else if (pick < 14) {
            space = setup_.odd_reports ? pick_exposed_space(step.c / 16)
                                       : visible[step.c / 16 % visible.size()];
        } else if (pick == 14) {
            space = SpaceId{kUnknownSpace};  // never exposed: refused with an error
        }
        EventResponse r = manager_.handle_command(space, visible, c);
        follow_focus(r);
        return fmt::format("command {} space={} visible={} -> {}", c, dbg(space), dbg(visible), r);
    }

    // The reactor focuses what a response asks for; the desktop then reports the focus.
    void follow_focus(const EventResponse& r) {
        if (r.focus_window && windows_.contains(*r.focus_window)) {
            focused_ = *r.focus_window;
            manager_.handle_event(LayoutEvent::WindowFocused{visible_spaces(), *focused_});
        }
    }

    // ---- Applications and windows ----

    LayoutWindowInfo info_choice(int32_t pid, uint32_t n) {
        LayoutWindowInfo info;
        info.frame = CGRect{{double(20 + n % 7 * 30), double(40 + n % 5 * 20)},
                            {double(300 + n % 9 * 50), double(200 + n % 4 * 60)}};
        info.bundle_id = apps_[pid];
        info.app_name = "App " + std::to_string(pid);
        info.title = std::string("Document ") + std::to_string(next_idx_);
        info.layer = 0;
        info.is_standard = true;
        info.is_resizable = true;
        info.ax_role = "AXWindow";
        info.ax_subrole = "AXStandardWindow";
        switch ((n / 16) % 12) {
        case 0: info.is_resizable = false; break;                    // floats
        case 1: info.layer = 3; break;                               // unmanaged
        case 2: info.title = std::string("Please Float Me"); break;  // floats by a rule
        case 3:
            info.layer.reset();
            info.is_standard = false;
            break;       // floats (not standard)
        default: break;  // tiles
        }
        return info;
    }

    // A window opens, in a running application or in one that launches for it.
    std::string launch(const RandomStep& step) {
        if (step.c % 7 == 3) {
            if (auto w = pick_window(step.a, false)) {
                Window& window = windows_[*w];
                if (setup_.odd_reports) {
                    // Reported again, maybe on another space and looking different.
                    window.space = pick_exposed_space(step.c / 7);
                } else if (!window.space || !exposed(*window.space)) {
                    return "window not reported again";
                }
                // Reported again on its space, maybe looking different (a new title, say), so
                // that a tiled window may now classify as floating or the other way round.
                window.info = info_choice(w->pid, step.b);
                if (!setup_.odd_reports && manager_.tree.tree.data.window.has_nodes(*w) &&
                    classify_window(manager_.window_rules, window.info) == WindowClass::Floating) {
                    ++tiled_then_floating_;
                }
                return send(LayoutEvent::WindowAdded{*window.space, *w, window.info});
            }
        }
        std::string launched;
        std::optional<int32_t> pid = pick_app(step.a);
        if (!pid || step.a % 4 == 0) {
            pid = next_pid_++;
            static const char* kBundles[] = {"com.example.editor",          "com.example.tiler",
                                             "com.example.browser",         "com.example.mail",
                                             "com.example.terminal",        "com.example.chat",
                                             "com.apple.systempreferences", "com.apple.finder"};
            apps_[*pid] = kBundles[(step.b / 7) % 8];
            running_.insert(*pid);
            launched = send(LayoutEvent::AppsRunningUpdated{running_}) + "; ";
        }
        const WindowId w{*pid, next_idx_};
        LayoutWindowInfo info = info_choice(*pid, step.b);
        ++next_idx_;
        // Mostly on a shown space, sometimes on one the manager knows but is not shown.
        const SpaceId space = step.c % 5 == 0 ? pick_exposed_space(step.c / 5)
                                              : screens_[step.c / 5 % screens_.size()].space;
        windows_[w] = Window{info, space};
        std::string added = send(LayoutEvent::WindowAdded{space, w, info});
        if (step.b % 3 == 0 && screen_of(space)) {
            // The new window takes focus.
            focused_ = w;
            added += "; " + send(LayoutEvent::WindowFocused{visible_spaces(), w});
        }
        return launched + added;
    }

    // The desktop focuses another window when the focused one went away and there is one.
    void refocus() {
        if (!focused_ || windows_.contains(*focused_)) return;
        const uint32_t n = focused_->idx;
        focused_.reset();
        if (auto next = pick_window(n, true)) {
            focused_ = *next;
            manager_.handle_event(LayoutEvent::WindowFocused{visible_spaces(), *next});
        }
    }

    void forget_window(WindowId w) {
        windows_.erase(w);
        refocus();
    }

    std::string close(const RandomStep& step) {
        auto w = pick_window(step.a, false);
        if (!w || step.b % 10 == 0) {
            return send(LayoutEvent::WindowRemoved{WindowId{kUnknownPid, 1 + step.c % 5}});
        }
        std::string text = send(LayoutEvent::WindowRemoved{*w});
        forget_window(*w);
        return text;
    }

    void forget_app(int32_t pid) {
        running_.erase(pid);
        std::vector<WindowId> gone;
        for (const auto& [w, window] : windows_) {
            if (w.pid == pid) gone.push_back(w);
        }
        for (WindowId w : gone) windows_.erase(w);
        refocus();
    }

    std::string quit(const RandomStep& step) {
        auto pid = pick_app(step.a);
        if (!pid) return "no application to quit";
        std::string text = send(LayoutEvent::AppClosed{*pid});
        forget_app(*pid);
        return text;
    }

    // The running set is reported; sometimes an application vanished without a quit event.
    std::string running(const RandomStep& step) {
        if (step.b % 2 == 0) {
            if (auto pid = pick_app(step.a)) forget_app(*pid);
        }
        return send(LayoutEvent::AppsRunningUpdated{running_});
    }

    // An application reports its windows on a space (as after a launch or a space switch).
    std::string on_screen(const RandomStep& step) {
        auto pid = pick_app(step.a);
        if (!pid) return "no application to list";
        const SpaceId space = pick_exposed_space(step.b);
        std::vector<std::pair<WindowId, LayoutWindowInfo>> listed;
        for (const auto& [w, window] : windows_) {
            if (w.pid == *pid && window.space == space) listed.emplace_back(w, window.info);
        }
        if (!listed.empty() && step.c % 6 == 0) {
            listed.erase(listed.begin() + step.c / 6 % listed.size());  // minimised
        }
        if (!listed.empty() && step.c % 6 == 1) listed.push_back(listed.front());  // listed twice
        if (setup_.odd_reports && step.c % 6 == 2) {
            // Windows of another application, and windows of this one on other spaces.
            for (const auto& [w, window] : windows_) {
                if (w.pid != *pid || window.space != space) listed.emplace_back(w, window.info);
                if (listed.size() > 6) break;
            }
        }
        return send(LayoutEvent::WindowsOnScreenUpdated{space, *pid, std::move(listed)});
    }

    std::string move_to_space(const RandomStep& step) {
        auto w = pick_window(step.a, false);
        if (!w) return "no window to move";
        Window& window = windows_[*w];
        std::optional<SpaceId> to;
        if (step.b % 5 != 0) to = pick_exposed_space(step.b / 5);  // else to an unseen space
        std::optional<SpaceId> from = window.space;
        if (from && !exposed(*from)) from.reset();
        if (setup_.odd_reports && step.c % 3 == 1) {
            from = step.c % 2 ? to : std::optional<SpaceId>(pick_exposed_space(step.c / 6));
        } else if (to == window.space && step.c % 2 == 0) {
            return "window stays";
        }
        window.space = to;
        return send(LayoutEvent::WindowSpaceChanged{*w, to, from, window.info});
    }

    std::string focus(const RandomStep& step) {
        // Only a window on a shown space can take focus, unless reports are odd.
        auto w = pick_window(step.a, !setup_.odd_reports);
        if (setup_.odd_reports && step.b % 5 == 0) {
            return send(LayoutEvent::WindowFocused{visible_spaces(), WindowId{kUnknownPid, 1}});
        }
        if (!w) return "no window to focus";
        focused_ = *w;
        if (auto at = windows_[*w].space ? screen_of(*windows_[*w].space) : std::nullopt) {
            active_screen_ = *at;
        }
        return send(LayoutEvent::WindowFocused{visible_spaces(), *w});
    }

    std::vector<std::pair<SpaceId, CGRect>> screen_list() const {
        std::vector<std::pair<SpaceId, CGRect>> out;
        for (const Screen& s : screens_) out.emplace_back(s.space, s.frame);
        return out;
    }

    // The frame the manager gives a window now, or the one it reported.
    CGRect current_frame(WindowId w) const {
        const Window& window = windows_.at(w);
        if (window.space) {
            if (auto at = screen_of(*window.space)) {
                for (const auto& [fw, f] : manager_.calculate_layout(
                         *window.space, screens_[*at].frame, *config_, now_)) {
                    if (fw == w) return f;
                }
            }
        }
        return window.info.frame;
    }

    // The user resizes a window: to the screen's exact frame, by an edge, or beyond the screen.
    std::string resize(const RandomStep& step) {
        auto w = pick_window(step.a, true);
        if (!w) return "no window to resize";
        const CGRect old = current_frame(*w);
        const CGRect screen = screens_[*screen_of(*windows_[*w].space)].frame;
        CGRect now = old;
        const double delta = double(step.c % 200) - 100.0;
        switch (step.b % (setup_.odd_reports ? 7 : 5)) {
        case 0: now = screen; break;
        case 1: now.size.width = std::max(1.0, now.size.width + delta); break;
        case 2:
            now.size.height = std::max(1.0, now.size.height + delta);
            now.origin.y -= delta;
            break;
        case 3: now.size.width = screen.size.width + 10; break;  // out of bounds
        case 5: now.size = {0, 0}; break;
        case 6: now.size = {-delta, delta}; break;
        default: now.origin.x += delta; now.size.width = std::max(1.0, now.size.width - delta);
        }
        windows_[*w].info.frame = now;
        return send(LayoutEvent::WindowResized{*w, old, now, screen_list()});
    }

    std::string frame_change(const RandomStep& step) {
        auto w = pick_window(step.a, false);
        if (!w) return "no window to reframe";
        CGRect frame = windows_[*w].info.frame;
        frame.origin.x += double(step.b % 300) - 150.0;
        frame.origin.y += double(step.c % 200) - 100.0;
        windows_[*w].info.frame = frame;
        return send(LayoutEvent::WindowFrameChanged{*w, frame});
    }

    // A screen switches space, changes size, appears or goes away.
    std::string change_screens(const RandomStep& step) {
        std::string what;
        Screen& s = screens_[step.a % screens_.size()];
        switch (step.b % 4) {
        case 0:
        case 1: {
            SpaceId next{1 + step.c % kSpaces};
            if (screen_of(next)) return "space already shown";
            what = fmt::format("screen shows {}", next);
            s.space = next;
            break;
        }
        case 2:
            s.frame.size = size_choice(step.c);
            what = fmt::format("screen resized to {}", s.frame.size);
            break;
        default:
            if (screens_.size() > 1 && step.c % 2 == 0) {
                screens_.erase(screens_.begin() + step.a % screens_.size());
                what = "screen removed";
            } else if (screens_.size() < 3) {
                SpaceId next{1 + step.c % kSpaces};
                if (screen_of(next)) return "space already shown";
                screens_.push_back(Screen{{{0, 0}, size_choice(step.c / 8)}, next});
                what = fmt::format("screen added showing {}", next);
            } else {
                return "no screen change";
            }
        }
        lay_out_screens();
        EventResponse r = expose_all();
        return fmt::format("{}; exposed {} -> {}", what, dbg(visible_spaces()), r);
    }

    std::string mouse_over(const RandomStep& step) {
        auto w = pick_window(step.a, true);
        if (!w) return "no window under the mouse";
        std::optional<std::pair<SpaceId, WindowId>> main;
        if (focused_ && step.b % 5 != 0) {
            const Window& f = windows_.at(*focused_);
            if (f.space && exposed(*f.space)) main = std::pair{*f.space, *focused_};
        }
        LayoutEvent e = LayoutEvent::MouseMovedOverWindow{{*windows_[*w].space, *w}, main};
        std::string text = fmt::format("event {}", e);
        EventResponse r = manager_.handle_event(std::move(e));
        follow_focus(r);
        return fmt::format("{} -> {}", text, r);
    }

    std::string wheel(const RandomStep& step) {
        // The reactor only passes the wheel on while scroll layouts are enabled.
        if (!config_->settings.experimental.scroll.enable) return "wheel ignored";
        static constexpr double kDeltas[] = {1, -1, 3, -3, 12, 12.5, -40, 1e12, 0.5};
        const Screen& s = screens_[active_screen_];
        const double delta = kDeltas[step.b % 9];
        EventResponse r = manager_.handle_scroll_wheel(s.space, s.frame, *config_, delta);
        std::string text = fmt::format("wheel {} on {} -> {}", delta, s.space, r);
        follow_focus(r);
        return text;
    }

    // The reactor's layout pass: viewports follow the selection, then frames per screen.
    std::string layout_pass() {
        size_t frames = 0;
        for (const Screen& s : screens_) {
            manager_.update_viewport_for_focus(s.space, s.frame, *config_, now_);
            frames +=
                manager_.calculate_layout_and_groups(s.space, s.frame, *config_, now_).first.size();
        }
        return fmt::format("layout pass: {} frames", frames);
    }

    // Mouse presses, drags and releases on the active screen, as the reactor hands them over.
    std::string drag(const RandomStep& step) {
        const Screen& s = screens_[active_screen_];
        if (!pressed_ || step.a % 4 == 0) {
            if (pressed_) {
                pressed_ = false;
                manager_.end_interactive_resize(s.space, s.frame, *config_, now_);
                manager_.end_interactive_move(s.space, s.frame, *config_, now_);
                return "mouse released";
            }
            const CGPoint at = press_point(step);
            std::string what = fmt::format("mouse pressed at ({}, {})", at.x, at.y);
            if (auto edge = manager_.hit_test_scroll_edges(s.space, s.frame, *config_, now_, at)) {
                pressed_ = true;
                if (!manager_.interactive_resize) {
                    auto [column, node, edges] = *edge;
                    manager_.interactive_resize = InteractiveResize{column, node, at, edges};
                    what += fmt::format(" on edges {}", edges.bits);
                }
            } else if (auto hit =
                           manager_.hit_test_scroll_window(s.space, s.frame, *config_, now_, at)) {
                pressed_ = true;
                const bool began =
                    manager_.begin_interactive_move(s.space, hit->first, hit->second, at);
                what += fmt::format(" on {} (move {})", hit->first, began);
            }
            return what;
        }
        const CGPoint to{s.frame.origin.x + double(step.b % uint32_t(s.frame.size.width + 1)),
                         s.frame.origin.y + double(step.c % uint32_t(s.frame.size.height + 1))};
        bool changed = manager_.update_interactive_resize(s.frame, to);
        if (!changed) changed = manager_.update_interactive_move(s.frame, *config_, now_, to);
        return fmt::format("mouse dragged to ({}, {}): changed {}", to.x, to.y, changed);
    }

    // Near a window's edge or in its middle, or anywhere.
    CGPoint press_point(const RandomStep& step) const {
        const Screen& s = screens_[active_screen_];
        const auto frames = manager_.calculate_layout(s.space, s.frame, *config_, now_);
        if (frames.empty() || step.b % 5 == 0) {
            return {s.frame.origin.x + double(step.c % uint32_t(s.frame.size.width + 1)),
                    s.frame.origin.y + double(step.c / 7 % uint32_t(s.frame.size.height + 1))};
        }
        const CGRect f = frames[step.b % frames.size()].second;
        const double off = double(step.c % 17) - 8.0;
        switch (step.c / 17 % 5) {
        case 0: return {f.origin.x + off, f.origin.y + f.size.height / 2};
        case 1: return {f.origin.x + f.size.width + off, f.origin.y + f.size.height / 2};
        case 2: return {f.origin.x + f.size.width / 2, f.origin.y + off};
        case 3: return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height + off};
        default: return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        }
    }

    // A new configuration arrives: the scroll gate, the rules or the scroll settings change.
    std::string reconfigure(const RandomStep& step) {
        RandomSetup next = setup_;
        switch (step.a % 4) {
        case 0: next.scroll_gate = !next.scroll_gate; break;
        case 1: next.rules = !next.rules; break;
        case 2: next.scroll_default = !next.scroll_default; break;
        default:
            next.visible_columns = uint8_t(step.b);
            next.presets = uint8_t(step.b >> 8);
            next.same_column = step.b & 1;
            next.infinite_loop = step.b & 2;
            next.sensitivity = uint8_t(step.c);
            next.center = uint8_t(step.c >> 8);
        }
        setup_ = next;
        config_ = std::make_shared<const config::Config>(make_config(next));
        manager_.set_config(config_);
        return fmt::format("configuration: gate {}, rules {}, default {}", next.scroll_gate,
                           next.rules, next.scroll_default ? "scroll" : "tree");
    }

    static constexpr uint64_t kSpaces = 5;
    static constexpr uint64_t kUnknownSpace = 99;
    static constexpr int32_t kUnknownPid = 9999;

    RandomSetup setup_;
    std::shared_ptr<const config::Config> config_ =
        std::make_shared<const config::Config>(make_config(setup_));
    LayoutManager manager_;
    std::vector<Screen> screens_;
    size_t active_screen_ = 0;
    std::map<WindowId, Window> windows_;
    std::map<int32_t, std::string> apps_;  // running applications and their bundle ids
    std::set<int32_t> running_;
    int32_t next_pid_ = 100;
    uint32_t next_idx_ = 1;
    std::optional<WindowId> focused_;
    bool pressed_ = false;
    model::spring::Instant now_{};
    size_t tiled_then_floating_ = 0;
};

// ---- Generators ----

inline rc::Gen<RandomSetup> gen_random_setup() {
    return rc::gen::map(
        rc::gen::tuple(rc::gen::arbitrary<uint16_t>(), rc::gen::arbitrary<uint32_t>(),
                       rc::gen::arbitrary<uint32_t>()),
        [](const std::tuple<uint16_t, uint32_t, uint32_t>& t) {
            auto [flags, x, y] = t;
            RandomSetup s;
            s.scroll_gate = (flags & 3) != 0;  // mostly open: scroll layouts get exercised
            s.scroll_default = flags & 4;
            s.same_column = flags & 8;
            s.infinite_loop = flags & 16;
            s.invert = flags & 32;
            s.rules = (flags & 64) == 0;
            s.odd_reports = (flags & 0x180) == 0x180;  // one run in four
            s.screens = uint8_t(x);
            s.sizes = uint8_t(x >> 8);
            s.visible_columns = uint8_t(x >> 16);
            s.presets = uint8_t(x >> 24);
            s.sensitivity = uint8_t(y);
            s.center = uint8_t(y >> 8);
            s.gap = uint8_t(y >> 16);
            return s;
        });
}

inline rc::Gen<RandomStep> gen_random_step() {
    return rc::gen::map(
        rc::gen::tuple(rc::gen::inRange<uint8_t>(0, 100), rc::gen::arbitrary<uint32_t>(),
                       rc::gen::arbitrary<uint32_t>(), rc::gen::arbitrary<uint32_t>()),
        [](const std::tuple<uint8_t, uint32_t, uint32_t, uint32_t>& t) {
            auto [kind, a, b, c] = t;
            return RandomStep{kind, a, b, c};
        });
}

inline rc::Gen<std::vector<RandomStep>> gen_random_steps() {
    return rc::gen::container<std::vector<RandomStep>>(gen_random_step());
}

}  // namespace tavro::actor::layout::testing
