#pragma once

// What tests and benchmarks of the reactor thread start it with: no saver, no recording, no mouse
// or status queues, and one screen showing space 1 with the given windows on it.

#include <memory>
#include <utility>
#include <vector>

#include "actor/reactor/reactor_loop.h"
#include "actor/reactor/testing/harness.h"

namespace tavro::actor::reactor::testing {

inline ReactorThreadInputs thread_inputs(SharedConfig config, Sender<group_bars::Event> bars_tx,
                                         Receiver<Event> events, Sender<Event> events_tx) {
    layout::LayoutManager layout(config);
    return ReactorThreadInputs{
        .config = std::move(config),
        .layout = std::move(layout),
        .record = replay::Record(),
        .saver = std::nullopt,
        .group_bars_tx = std::move(bars_tx),
        .mouse_tx = std::nullopt,
        .status_tx = std::nullopt,
        .events = std::move(events),
        .events_tx = std::move(events_tx),
        .other_members = {},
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
