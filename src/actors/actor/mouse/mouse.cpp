/*
 * Bridges the platform's mouse to the reactor. A listen-only event tap passes each mouse event to
 * Mouse::on_event, which forwards presses, drags and non-zero scrolls. With focus follows mouse,
 * it also lets State::track_mouse_move report the window the cursor enters. Queued requests reach
 * Mouse::on_request to warp the cursor, hide it again, replace the screen frames and converter, or
 * swap the configuration. State keeps a hide count so the next non-scroll mouse event undoes every
 * hide. Mouse::run installs the tap on the current run loop and applies the configuration before
 * serving requests.
 */
#include "actor/mouse/mouse.h"

#include <chrono>

#include "common/fatal.h"
#include "common/overloaded.h"
#include "config/config.h"
#include "host/input.h"
#include "log/log.h"

namespace tavro::actor::mouse {
namespace {
// Events come as the platform numbers them.
namespace input = host::input;
constexpr std::string_view kLogTarget = "tavro::actor::mouse";

// CoreGraphics' cursor calls name a display; 0 is the main one.
constexpr uint32_t kMainDisplay = 0;

// On the screen's top edge: where the menu bar meets a screen below it.
bool on_top_edge(CGPoint p, const CGRect& screen) {
    // The point counts when x is within the screen's width and y is within one point of the
    // screen's top y. Example: screen {{0,25},{1440,875}} and point (100,25.5) give 0 ≤ 100 ≤
    // 1440, 24 ≤ 25.5 < 26 and 26.5 ≤ 900, so it is on the edge.
    double x0 = screen.origin.x, y0 = screen.origin.y;
    return x0 <= p.x && p.x <= x0 + screen.size.width && y0 - 1 <= p.y && p.y < y0 + 1 &&
           p.y + 1 <= y0 + screen.size.height;
}

}  // namespace

// show_mouse reads this count to issue one show for each hide attempt.
void State::hide_mouse() {
    if (auto hidden = sys::event::display_hide_cursor(kMainDisplay); !hidden) {
        TAVRO_WARN("Failed to hide mouse: {}", hidden.error());
    }
    ++hidden_count;
}

// A failed show is only logged; the count is cleared regardless, so it is not retried.
void State::show_mouse() {
    for (uint32_t i = 0; i < hidden_count; ++i) {
        if (auto shown = sys::event::display_show_cursor(kMainDisplay); !shown) {
            TAVRO_WARN("Failed to show mouse: {}", shown.error());
        }
    }
    hidden_count = 0;
}

void State::track_mouse_move(CGPoint location, const Sender<reactor::Event>& reactor_tx) {
    std::optional<WindowServerId> new_window;
    // When the location can't be converted, new_window stays empty and counts as no window under
    // the cursor.
    if (auto flipped = converter.convert_point(location)) {
        new_window = sys::event::window_number_at_point(*flipped);
    }
    // An unchanged window, including staying over no window, ends here before any window-server
    // lookup.
    if (new_window == above_window) return;
    TAVRO_DEBUG("Mouse is now above window {} at {}", dbg(new_window), location);

    // Sliding off the menu bar onto a screen's top edge is no move onto the window below.
    if (above_window_level == kMainMenuLevel) {
        // Returning here leaves above_window on the menu bar, so the next move off the edge is
        // again judged as coming from the menu bar.
        for (const CGRect& screen : screens)
            if (on_top_edge(location, screen)) return;
    }

    int64_t old_level = above_window_level;
    std::optional<WindowServerId> old_window = above_window;
    // A window the server can't describe keeps kUnknownLevel, which is below every layer, so a
    // later move from it onto a normal window still passes from_below_pop_ups.
    int64_t new_level = kUnknownLevel;
    if (new_window) {
        auto started = std::chrono::steady_clock::now();
        auto info = sys::window_server::get_window(*new_window);
        auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        TAVRO_TRACE(log::Fields{log::field("time", fmt::format("{}s", took.count()))},
                    "get_window");
        if (info) new_level = info->layer;
    }
    // Both fields change before the layer checks, so a move onto a pop-up or an undescribed window
    // is remembered even when nothing is reported.
    above_window = new_window;
    above_window_level = new_level;
    TAVRO_DEBUG(log::Fields{log::field("old_window", dbg(old_window)),
                            log::field("old_window_level", old_level),
                            log::field("new_window", dbg(new_window)),
                            log::field("new_window_level", new_level)},
                "Window under the mouse changed");

    // A report needs the old layer below 101 and the new one in [0, 101). Pop-up (101) to normal
    // (0) sends nothing; unknown or menu bar (24) onto layer 0 or 24 sends MouseMovedOverWindow
    // with the key-focus process.
    bool from_below_pop_ups = old_level < kPopUpMenuLevel;
    bool onto_normal_layer = new_level >= 0 && new_level < kPopUpMenuLevel;
    if (!from_below_pop_ups || !onto_normal_layer || !new_window) return;
    reactor_tx.send(reactor::Event::MouseMovedOverWindow{*new_window, sys::event::key_focus_pid()});
}

namespace {

sys::executor::Task<void> serve(std::shared_ptr<Mouse> actor, sys::event::EventTap tap,
                                Receiver<Request> requests) {
    while (true) {
        auto received = co_await requests.recv();
        if (!received) break;
        auto entered = std::move(received->span).enter();
        actor->on_request(std::move(received->message));
    }
    // The tap goes before the actor its callback points to.
    { auto dropped = std::move(tap); }
}

}  // namespace

sys::executor::Task<void> Mouse::run(Mouse mouse, Receiver<Request> requests) {
    // The tap's callback and the request loop share the actor; both run on this thread.
    auto actor = std::make_shared<Mouse>(std::move(mouse));
    // The callback holds a raw pointer, not a shared_ptr, so the tap keeps nothing alive; serve
    // therefore releases the tap before the actor.
    auto tap = sys::event::EventTap::create_listen_only(
        kEventMask, [raw = actor.get()](uint32_t type, const sys::event::CGEvent& event) {
            raw->on_event(type, event);
        });
    if (!tap) fatal("Could not create event tap");
    tap->add_to_current_run_loop();
    tap->enable();
    // Applying it here, before any request, lets mouse_hides_on_focus work without waiting for a
    // ConfigUpdated.
    actor->apply_config();
    return serve(std::move(actor), std::move(*tap), std::move(requests));
}

void Mouse::on_event(uint32_t type, const sys::event::CGEvent& event) {
    // Every type but the scroll wheel, including right-button events and the tap's own types that
    // fall to default, brings a hidden cursor back.
    if (type != input::kScrollWheel && state_.hidden_count != 0) {
        TAVRO_DEBUG("Showing mouse");
        state_.show_mouse();
    }
    switch (type) {
    case input::kLeftMouseDown:
        reactor_tx_.send(reactor::Event::LeftMouseDown{event.location()});
        break;
    case input::kLeftMouseUp: reactor_tx_.send(reactor::Event::MouseUp{}); break;
    case input::kLeftMouseDragged:
        reactor_tx_.send(reactor::Event::LeftMouseDragged{event.location()});
        break;
    case input::kScrollWheel: {
        // axis2 becomes the horizontal delta and axis1 the vertical one.
        int64_t axis1 = event.integer_value_field(input::kScrollWheelEventDeltaAxis1);
        int64_t axis2 = event.integer_value_field(input::kScrollWheelEventDeltaAxis2);
        if (axis1 == 0 && axis2 == 0) break;
        bool alt_held = (event.flags() & input::kEventFlagMaskAlternate) != 0;
        reactor_tx_.send(reactor::Event::ScrollWheel{static_cast<double>(axis2),
                                                     static_cast<double>(axis1), alt_held});
        break;
    }
    case input::kMouseMoved:
        if (config_->settings.focus_follows_mouse)
            state_.track_mouse_move(event.location(), reactor_tx_);
        break;
    default: break;  // the right button, and what the tap reports about itself
    }
}

void Mouse::on_request(Request request) {
    std::visit(
        Overloaded{
            [&](Request::Warp& warp) {
                // A refused warp is only logged; the hiding below still follows.
                if (auto warped = sys::event::warp_mouse_cursor_position(warp.point); !warped) {
                    TAVRO_WARN("Failed to warp mouse: {}", warped.error());
                }
                const auto& s = config_->settings;
                // Checking hidden_count == 0 keeps successive warps from stacking hides: two warps
                // hide once.
                if (s.mouse_follows_focus && s.mouse_hides_on_focus && state_.hidden_count == 0) {
                    TAVRO_DEBUG("Hiding mouse");
                    state_.hide_mouse();
                }
            },
            [&](Request::EnforceHidden&) {
                // Only a hidden cursor is hidden again, which raises the count, so the next mouse
                // event shows it as many times.
                if (state_.hidden_count != 0) state_.hide_mouse();
            },
            [&](Request::ScreenParametersChanged& screens) {
                state_.screens = std::move(screens.frames);
                state_.converter = screens.converter;
            },
            [&](Request::ConfigUpdated& updated) {
                config_ = std::move(updated.config);
                apply_config();
            },
        },
        request.value);
}

void Mouse::apply_config() {
    // Turning the setting off later returns here without revoking the permission, so background
    // hiding stays allowed once granted.
    if (!config_->settings.mouse_hides_on_focus) return;
    if (auto allowed = sys::window_server::allow_hide_mouse(); !allowed) {
        TAVRO_ERROR("Could not enable mouse hiding: {}. mouse_hides_on_focus will have no effect.",
                    allowed.error());
    }
}

}  // namespace tavro::actor::mouse
