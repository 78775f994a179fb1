#pragma once

// The mouse actor, on the main thread: listens to the session's mouse events through a
// listen-only event tap and turns those that matter into reactor events (presses, drags,
// scrolling and, with focus follows mouse, the window under the cursor); owns the cursor's
// position and visibility (warps it when a raise asks, hides it after a warp when configured, and
// shows it again on the next mouse activity).
//
//   Mouse mouse(reactor_tx, config);
//   ... join(Mouse::run(std::move(mouse), std::move(requests)), ...)  // among the main-thread actors

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "actor/actor.h"
#include "actor/mouse/request.h"
#include "actor/reactor/event.h"
#include "sys/event_tap.h"
#include "sys/executor.h"
#include "sys/geometry.h"
#include "sys/screen.h"
#include "sys/window_server.h"

namespace tavro::actor::mouse {

using SharedConfig = std::shared_ptr<const config::Config>;
using sys::window_server::WindowServerId;

// Left and right button presses, releases and drags, mouse moves and the scroll wheel.
inline constexpr uint64_t kEventMask = 0x4000FE;

// Layers of the window server that the focus rules know.
inline constexpr int64_t kMainMenuLevel = 24;
inline constexpr int64_t kPopUpMenuLevel = 101;
inline constexpr int64_t kUnknownLevel = std::numeric_limits<int64_t>::min();

struct State {
    std::vector<CGRect> screens;  // top-left origin, as last reported
    sys::screen::CoordinateConverter converter;
    std::optional<WindowServerId> above_window;
    int64_t above_window_level = 0;
    uint32_t hidden_count = 0;

    // Hides the cursor once more (counted even when the platform refuses).
    void hide_mouse();
    // Shows it as often as it was hidden.
    void show_mouse();
    // Focus follows mouse: notes the window under the cursor and reports a change onto a normal
    // window to the reactor.
    void track_mouse_move(CGPoint location, const Sender<reactor::Event>& reactor_tx);
};

class Mouse {
public:
    Mouse(Sender<reactor::Event> reactor_tx, SharedConfig config)
        : reactor_tx_(std::move(reactor_tx)), config_(std::move(config)) {}

    // Installs the event tap on the current (main) run loop and applies the configuration at
    // once; the task serves requests until the queue closes, then drops the tap. A tap the
    // platform refuses is fatal.
    static sys::executor::Task<void> run(Mouse mouse, Receiver<Request> requests);

    // One tapped event.
    void on_event(uint32_t type, const sys::event::CGEvent& event);
    void on_request(Request request);
    // Lets the cursor be hidden while in the background when mouse_hides_on_focus is on.
    void apply_config();

    const State& state() const { return state_; }

private:
    Sender<reactor::Event> reactor_tx_;
    SharedConfig config_;
    State state_;
};

}  // namespace tavro::actor::mouse
