// The reactor's handlers of the events that do not come from one application: screens, spaces and
// Mission Control, the end of start-up, the mouse, commands, configuration and the space state.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "actor/reactor/reactor.h"
#include "common/debug.h"
#include "common/overloaded.h"
#include "log/log.h"

namespace tavro::actor::reactor {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor";

// Copies the visible list out so the caller still has it after the whole `WindowsOnScreen` is
// moved into `update_complete_window_server_info`.
std::vector<WindowServerId> copy_visible(const WindowsOnScreen& on_screen) {
    return on_screen.visible;
}

// Formats the optional (space, main window) pair for the log field, with "None" when there is no
// main window.
std::string debug_main(const std::optional<std::pair<SpaceId, WindowId>>& main) {
    if (!main) return "None";
    return fmt::format("Some(({}, {}))", main->first, main->second);
}

// Writes the whole text to standard output; a closed or broken output loses it.
void write_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// ---- Screens and spaces ----

std::vector<std::pair<WindowId, CGRect>> Reactor::floating_frames_asked() const {
    // Records each floating window's frame as the reactor has it now; floating ids with no window
    // record are left out. It must run before the window server info is updated, so these are the
    // frames from before the change.
    std::vector<std::pair<WindowId, CGRect>> out;
    for (WindowId wid : layout.floating_windows) {
        if (auto w = windows.find(wid); w != windows.end()) out.emplace_back(wid, w->second.frame);
    }
    return out;
}

void Reactor::place_floating_windows_anew(const std::vector<std::pair<WindowId, CGRect>>& asked,
                                          const std::vector<WindowServerId>& visible) {
    // With no screens there is nowhere to place a window, and this check also keeps
    // `screens.front()` below from reading an empty list.
    if (screens.empty()) return;
    for (const auto& [wid, before] : asked) {
        auto w = windows.find(wid);
        // Only windows that still exist, have a window server id and are in the visible list are
        // placed again.
        if (w == windows.end() || !w->second.sys_id ||
            std::find(visible.begin(), visible.end(), *w->second.sys_id) == visible.end())
            continue;
        WindowState& window = w->second;
        // Where the system shows it now, as the window server listed it.
        const CGRect shown = window.frame;
        // The window counts as on screen when some screen is found as the best match for its
        // current frame.
        bool on_screen = best_screen_idx_for_window(screens, shown).has_value();
        // A window that is on a screen and was not moved by the system needs no new request.
        if (on_screen && shown == before) continue;
        // A frame still on its way (a running animation) aims at the old arrangement and would
        // take the window back there, maybe where no display is left; a new request to where it
        // belongs now overtakes it.
        pending_restore_frames.insert_or_assign(
            wid, on_screen ? shown : moved_inside(screens.front().frame, shown));
        // The record goes back to the frame from before the change, while the pending entry holds
        // where the window is now sent.
        window.frame = before;
    }
}

void Reactor::expose_shown_spaces(const std::vector<WindowServerId>& visible) {
    // The responses for every screen are merged so the layout response is handled once with one
    // context.
    layout::EventResponse merged;
    bool any = false;
    for (const Screen& screen : screens) {
        if (!screen.space) continue;
        merged.coalesce(layout.handle_event(
            layout::LayoutEvent::SpaceExposed{*screen.space, screen.frame.size}));
        any = true;
    }
    // If no screen has a known space, nothing was exposed, so there is no response to handle and
    // no tree is logged.
    if (!any) return;
    handle_layout_response_with_context(
        std::move(merged),
        ResponseContext{.windows_on_screen = visible, .focus_from_mouse = false});
    log_shown_trees("after event");
}

Reactor::Tail Reactor::handle(Event::ScreenParametersChanged& e, TailInput&, Instant) {
    TAVRO_INFO("screen parameters changed");
    // Copied before `e.on_screen` is moved away on the next lines.
    std::vector<WindowServerId> visible = copy_visible(e.on_screen);
    // Taken before the window server info update replaces the window frames with the system's new
    // ones.
    std::vector<std::pair<WindowId, CGRect>> floating_asked = floating_frames_asked();
    update_complete_window_server_info(std::move(e.on_screen));

    // Screens are built only for indices present in all three lists. For example, 2 frames, 2
    // spaces and 1 scale factor give one screen.
    size_t count = std::min({e.frames.size(), e.spaces.size(), e.scale_factors.size()});
    screens.clear();
    screens.reserve(count);
    // The display bounds are rebuilt from scratch as the union of all screen frames; with no
    // screens they stay empty.
    layout.displays.reset();
    for (size_t i = 0; i < count; ++i) {
        screens.push_back(Screen{e.frames[i], e.spaces[i], e.scale_factors[i]});
        layout.displays = layout.displays ? united(*layout.displays, e.frames[i]) : e.frames[i];
    }
    // This runs after the new screens are in place, because placement tests frames against them,
    // and before the spaces are exposed.
    place_floating_windows_anew(floating_asked, visible);
    expose_shown_spaces(visible);
    update_active_screen();
    // `e.spaces` is moved only here, after the loop above has read it.
    group_bars_tx.send(
        group_bars::Event::ScreenParametersChanged{std::move(e.spaces), e.converter});
    // A window reported before the screen it is on was known found no space then; asked again,
    // the applications bring it to the new screen's layout.
    update_visible_windows();
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::SpaceChanged& e, TailInput&, Instant) {
    // Only when Mission Control begins does a running animation get finished.
    if (e.expose.value && !expose_active) finish_animation(animation_tx);
    expose_active = e.expose.value;
    TAVRO_INFO(log::Fields{log::field("self.expose_active", expose_active)}, "space changed");

    if (expose_active) {
        // Screens and layouts stay as they are until Mission Control ends.
        for (WindowServerInfo& info : e.on_screen.info) {
            WindowServerId id = info.id;
            window_server_info.insert_or_assign(id, std::move(info));
        }
        return Tail::Skip;
    }
    // Spaces are matched to screens by index, so a different count cannot be assigned.
    if (e.spaces.size() != screens.size()) {
        TAVRO_WARN("Ignoring space change event: we have {} spaces, but {} screens",
                   e.spaces.size(), screens.size());
        return Tail::Skip;
    }

    // Screen i takes space i from the event.
    for (size_t i = 0; i < screens.size(); ++i) screens[i].space = e.spaces[i];
    std::vector<WindowServerId> visible = copy_visible(e.on_screen);
    update_complete_window_server_info(std::move(e.on_screen));
    // A space change ends any drag in progress, so interactive move, resize and the dragged window
    // are all dropped.
    layout.interactive_move.reset();
    layout.interactive_resize.reset();
    dragging_window.reset();
    expose_shown_spaces(visible);
    // The main window is focused again against the newly shown spaces.
    if (auto main = main_window()) {
        send_layout_event(layout::LayoutEvent::WindowFocused{shown_spaces(), *main});
    }
    update_active_screen();
    update_visible_windows();
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::StartupComplete&, TailInput&, Instant) {
    // A set of the pids of all known applications, sorted and without repeats.
    std::set<int32_t> running;
    for (const auto& [pid, app] : apps) running.insert(pid);
    send_layout_event(layout::LayoutEvent::AppsRunningUpdated{std::move(running)});
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::SpaceStateChanged& e, TailInput&, Instant) {
    // The space state is replaced whole, not merged.
    spaces = std::move(e.state);
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::ConfigChanged& e, TailInput&, Instant) {
    // The group bars get a copy of the config before the reactor moves it into its own member.
    layout.set_config(e.config);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    // GCC 12 at -O2 warns that destroying the moved-from message after the send reads unset
    // storage (-Wmaybe-uninitialized); it holds only the alternative built here.
    group_bars_tx.send(group_bars::Event::ConfigChanged{e.config});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    config = std::move(e.config);
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::SaveAndExit& e, TailInput&, Instant) {
    save_and_exit(std::move(e.state));
}

// ---- Commands ----

Reactor::Tail Reactor::handle(Event::Command& e, TailInput&, Instant) {
    std::visit(Overloaded{
                   [&](const layout::LayoutCommand& command) {
                       TAVRO_INFO(log::field_refs(log::field_ref("cmd", command)), "");
                       // The command acts on the main window's space, falling back to the active
                       // screen's space; both may be missing, which leaves it empty.
                       std::optional<SpaceId> space = main_window_space();
                       if (!space) {
                           if (const Screen* screen = active_screen_record()) space = screen->space;
                       }
                       // The shown spaces are written into the reused member buffer that the
                       // command reads.
                       shown_spaces_into(command_spaces_);
                       handle_layout_response_with_context(
                           layout.handle_command(space, command_spaces_, command),
                           ResponseContext{});
                   },
                   [&](const log::MetricsCommand& command) {
                       switch (command) {
                       case log::MetricsCommand::ShowTiming: log::show_timing(); break;
                       }
                   },
                   [&](const ReactorCommand& command) {
                       switch (command) {
                       case ReactorCommand::Serialize:
                           // The serialized layout goes to standard output as one line.
                           write_stdout(layout.serialize_to_string() + "\n");
                           break;
                       case ReactorCommand::Debug:
                           for (const Screen& screen : screens) {
                               // A debug description is produced for the tree of each screen that
                               // has a space.
                               if (screen.space) layout.debug_tree_desc(*screen.space, "", true);
                           }
                           break;
                       }
                   },
               },
               e.command.value);
    return Tail::Run;
}

// ---- Mouse drags (scroll layouts) ----

Reactor::Tail Reactor::handle(Event::LeftMouseDown& e, TailInput&, Instant now) {
    // Cleared on press and set again only when the mouse button is released.
    button_released = false;
    const Screen* screen = active_screen_record();
    // Without an active screen with a space, a press starts no drag.
    if (!screen || !screen->space) return Tail::Run;
    SpaceId space = *screen->space;

    // Edges are tested first, so a press on a column edge starts a resize rather than a move.
    if (auto hit = layout.hit_test_scroll_edges(space, screen->frame, *config, now, e.point)) {
        // A resize that is already running is kept; only `in_drag` is set again.
        if (!layout.interactive_resize) {
            auto [column, node, edges] = *hit;
            layout.interactive_resize = layout::InteractiveResize{column, node, e.point, edges};
        }
        in_drag = true;
    } else if (auto window =
                   layout.hit_test_scroll_window(space, screen->frame, *config, now, e.point)) {
        layout.begin_interactive_move(space, window->first, window->second, e.point);
        in_drag = true;
    }
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::LeftMouseDragged& e, TailInput&, Instant now) {
    const Screen* screen = active_screen_record();
    if (!screen || !screen->space) return Tail::Run;
    CGRect frame = screen->frame;

    bool resized = layout.update_interactive_resize(frame, e.point);
    // A move is tried only when the resize did not change anything.
    bool moved = !resized && layout.update_interactive_move(frame, *config, now, e.point);
    // The only layout update during a drag: the tail skips its own while in_drag is set.
    if (resized || moved) update_layout({}, resized, now);
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::MouseUp&, TailInput&, Instant now) {
    // Both end calls run against the active screen's space; with no active screen or space, the
    // state is left as it is.
    if (layout.interactive_resize || layout.interactive_move) {
        const Screen* screen = active_screen_record();
        if (screen && screen->space) {
            SpaceId space = *screen->space;
            CGRect frame = screen->frame;
            layout.end_interactive_resize(space, frame, *config, now);
            layout.end_interactive_move(space, frame, *config, now);
        }
    }
    // The drag flags are cleared even when there was no active screen to end the drag on.
    in_drag = false;
    dragging_window.reset();
    button_released = true;
    return Tail::Run;
}

// ---- Focus follows mouse and the scroll wheel ----

Reactor::Tail Reactor::handle(Event::MouseMovedOverWindow& e, TailInput&, Instant) {
    // Mouse moves over windows the reactor does not know are skipped.
    auto id = window_ids.find(e.wsid);
    if (id == window_ids.end()) return Tail::Skip;
    WindowId wid = id->second;
    auto window = windows.find(wid);
    if (window == windows.end()) return Tail::Skip;
    // The space comes from the screen that best matches the window's frame.
    auto space = best_space_for_window(screens, window->second.frame);
    if (!space) return Tail::Skip;

    std::optional<std::pair<SpaceId, WindowId>> current_main;
    auto main_space = main_window_space();
    auto main = main_window();
    if (main_space && main) {
        current_main.emplace(*main_space, *main);
        // This check runs only when a main window exists; the move is then ignored if keyboard
        // focus is in another process.
        if (e.focused_pid && *e.focused_pid != main->pid) {
            TAVRO_DEBUG(log::Fields{log::field("key_focus_pid", dbg(e.focused_pid)),
                                    log::field("current_main", debug_main(current_main))},
                        "Ignoring mouse move; keyboard focus is elsewhere");
            return Tail::Skip;
        }
    }
    // The context marks the focus change as caused by the mouse, with no new visible list.
    send_layout_event_with_context(
        layout::LayoutEvent::MouseMovedOverWindow{{*space, wid}, current_main},
        ResponseContext{.windows_on_screen = std::nullopt, .focus_from_mouse = true});
    return Tail::Run;
}

Reactor::Tail Reactor::handle(Event::ScrollWheel& e, TailInput&, Instant) {
    // Unless experimental scrolling is enabled and Alt is held, the event is skipped.
    if (!config->settings.experimental.scroll.enable || !e.alt_held) return Tail::Skip;
    const Screen* screen = active_screen_record();
    if (!screen || !screen->space) return Tail::Run;
    // The horizontal delta is used unless it is exactly zero. For example, dx 0 and dy -3 give -3.
    double delta = e.delta_x != 0 ? e.delta_x : e.delta_y;
    handle_layout_response_with_context(
        layout.handle_scroll_wheel(*screen->space, screen->frame, *config, delta),
        ResponseContext{});
    return Tail::Run;
}

}  // namespace tavro::actor::reactor
