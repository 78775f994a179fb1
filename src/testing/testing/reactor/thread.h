#pragma once

// What tests and benchmarks of the reactor thread start it with: no saver, no recording, no mouse,
// status or controller queues, and one screen showing space 1 with the given windows on it.

#include <memory>
#include <utility>
#include <vector>

#include "actor/reactor/reactor_loop.h"
#include "testing/reactor/harness.h"

namespace tavro::actor::reactor::testing {

inline ReactorThreadInputs thread_inputs(SharedConfig config, Sender<group_bars::Event> bars_tx,
                                         Receiver<Event> events, Sender<Event> events_tx) {
    layout::LayoutManager layout(config);
    // Nothing outside holds the space manager's or the window-server actor's queue, so both end
    // at once and only the reactor's own queue keeps the thread alive.
    auto [space_manager_tx, space_manager_events] = actor::channel<space_manager::Event>();
    auto [window_server_tx, window_server_events] = actor::channel<window_server::Event>();
    return ReactorThreadInputs{
        .config = std::move(config),
        .one = false,
        .layout = std::move(layout),
        .record = replay::Record(),
        .saver = std::nullopt,
        .restored_spaces = std::nullopt,
        .group_bars_tx = std::move(bars_tx),
        .mouse_tx = std::nullopt,
        .status_tx = std::nullopt,
        .wm_controller_tx = Sender<wm_controller::WmEvent>(),
        .events = std::move(events),
        .events_tx = std::move(events_tx),
        .space_manager_events = std::move(space_manager_events),
        .space_manager_tx = std::move(space_manager_tx),
        .window_server_events = std::move(window_server_events),
        .window_server_tx = std::move(window_server_tx),
        .skylight_tx = Sender<window_server::SkylightRequest>(),
    };
}

inline Event one_screen_report(double width, double height,
                               std::vector<WindowServerInfo> on_screen) {
    Event::ScreenParametersChanged e;
    e.frames = {rect(0, 0, width, height)};
    e.spaces = {SpaceId(1)};
    e.scale_factors = {1.0};
    e.converter = CoordinateConverter{height};
    e.on_screen = Harness::windows_on_screen(std::move(on_screen));
    return Event(std::move(e));
}

}  // namespace tavro::actor::reactor::testing
