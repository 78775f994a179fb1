/*
 * An actor that tracks which space each screen shows, which spaces the user turned on or off, and
 * the global and login window switches, and passes each incoming Event on to the reactor, status,
 * mouse, group bars, window server and controller. run feeds events one at a time to on_event,
 * which handles the event and then sends the reactor the SpaceState if it changed. active_spaces
 * masks out spaces that are disabled, or, when one_ is set, every space but the first one seen.
 * Hotkey and enabled-status messages are recomputed from this shared state after each change.
 */
#include "actor/space_manager/space_manager.h"

#include <algorithm>
#include <utility>

#include "common/overloaded.h"
#include "config/config.h"
#include "log/log.h"

namespace tavro::actor::space_manager {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::space_manager";

}  // namespace

// A restored state seeds both override sets and the global flag. The status actor is sent the
// global flag at once, before any event arrives, so it starts from the same value.
SpaceManager::SpaceManager(bool one, SharedConfig config, Senders senders,
                           std::optional<SpaceState> restored)
    : config_(std::move(config)), tx_(std::move(senders)), one_(one) {
    if (restored) {
        enabled_spaces_.insert(restored->enabled.begin(), restored->enabled.end());
        disabled_spaces_.insert(restored->disabled.begin(), restored->disabled.end());
        globally_enabled_ = restored->globally_enabled;
    }
    tx_.status.send(status::Event::GlobalEnabledChanged{globally_enabled_});
}

// The manager is taken by value, so the coroutine frame owns it for as long as it runs. The loop
// ends when recv yields nothing, and each message's span stays entered while it is handled.
sys::executor::Task<void> SpaceManager::run(SpaceManager manager, Receiver<Event> events) {
    while (true) {
        auto received = co_await events.recv();
        if (!received) break;
        auto entered = std::move(received->span).enter();
        manager.on_event(std::move(received->message));
    }
}

// report_space_state runs after every event, so any change to the override sets or the global flag
// reaches the reactor once, whichever case caused it.
void SpaceManager::on_event(Event event) {
    auto entered = TAVRO_INFO_SPAN("on_event", log::field_ref("event", event)).enter();
    handle_event(std::move(event));
    report_space_state();
}

void SpaceManager::handle_event(Event event) {
    std::visit(Overloaded{
                   [&](Event::ScreenParametersChanged& e) {
                       // screens_ is set before handle_space_changed and the status sends, because
                       // focused_space pairs screens_ with spaces_ by index.
                       screens_ = std::move(e.screens);
                       // e.spaces is copied here because it is moved into the status event below.
                       // The reactor gets the masked active_spaces, while the status actor gets
                       // the unmasked list.
                       handle_space_changed(e.spaces);
                       // e.frames is copied into this event because it is moved into the mouse
                       // request afterwards. The converter is copied into both messages.
                       tx_.reactor.send(reactor::Event::ScreenParametersChanged{
                           e.frames, active_spaces(), std::move(e.scale_factors), e.converter,
                           std::move(e.on_screen)});
                       tx_.status.send(status::Event::SpaceChanged{std::move(e.spaces)});
                       send_space_enabled_status();
                       tx_.mouse.send(mouse::Request::ScreenParametersChanged{std::move(e.frames),
                                                                              e.converter});
                   },
                   [&](Event::SpaceChanged& e) {
                       handle_space_changed(e.spaces);
                       // The reactor event carries the current Expose flag, so a space change
                       // during Expose is marked as such.
                       tx_.reactor.send(
                           reactor::Event::SpaceChanged{active_spaces(), std::move(e.on_screen),
                                                        reactor::ExposeActive(expose_active_)});
                       tx_.status.send(status::Event::SpaceChanged{std::move(e.spaces)});
                       send_space_enabled_status();
                   },
                   [&](Event::ReactorEvent& e) { tx_.reactor.send(std::move(e.event)); },
                   [&](Event::FocusedScreenChanged& e) {
                       focused_screen_ = e.screen;
                       send_space_enabled_status();
                   },
                   [&](Event::ToggleFocusedSpace&) {
                       // With no focused space known, for example before any space report, the
                       // toggle does nothing.
                       if (auto space = focused_space()) toggle_space(*space);
                   },
                   [&](Event::ToggleGlobalEnabled&) { set_global_enabled(!globally_enabled_); },
                   [&](Event::SetGlobalEnabled& e) { set_global_enabled(e.enabled); },
                   [&](Event::LoginWindowActive& e) {
                       if (e.active)
                           TAVRO_INFO("Login window activated");
                       else
                           TAVRO_INFO("Login window deactivated");
                       login_window_active_ = e.active;
                       // active_spaces returns all None while the login window is active, so a
                       // refresh is requested whenever the flag flips.
                       request_space_refresh();
                   },
                   [&](Event::ExposeActive& e) {
                       expose_active_ = e.active;
                       // When Expose ends, a refresh is requested instead of sending anything
                       // directly. While it is active, the reactor gets the current active spaces
                       // with an empty WindowsOnScreen.
                       if (!e.active) {
                           request_space_refresh();
                           return;
                       }
                       tx_.reactor.send(reactor::Event::SpaceChanged{
                           active_spaces(), sys::window_server::WindowsOnScreen{},
                           reactor::ExposeActive(true)});
                   },
                   [&](Event::ReactorCommand& e) {
                       tx_.reactor.send(reactor::Event::Command{std::move(e.command)});
                   },
                   [&](Event::ConfigUpdated& e) {
                       // The new config is stored before the sends below, because is_space_enabled
                       // reads its default_disable.
                       config_ = e.config;
                       tx_.reactor.send(reactor::Event::ConfigChanged{std::move(e.config)});
                       // The controller dropped its bindings with the new configuration; this tells it
                       // whether to register them again.
                       send_hotkey_state();
                       send_space_enabled_status();
                       request_space_refresh();
                   },
                   [&](Event::SaveAndExit&) {
                       // The reactor receives the current override sets and global flag with the
                       // exit request.
                       tx_.reactor.send(reactor::Event::SaveAndExit{space_state()});
                   },
               },
               event.value);
}

// An explicit disable wins over an explicit enable, and a space in neither set follows
// default_disable. For example, with default_disable true, an unlisted space is off.
bool SpaceManager::is_space_enabled(SpaceId space) const {
    if (disabled_spaces_.contains(space)) return false;
    if (enabled_spaces_.contains(space)) return true;
    return !config_->settings.default_disable;
}

// The result has one slot per screen, the same length as spaces_, with None where a space is
// masked. It is all None when the manager is globally disabled or the login window is up. For
// example, with one_ set, start space 5 and spaces [5, 7], the result is [5, None], provided 5 is
// enabled.
std::vector<std::optional<SpaceId>> SpaceManager::active_spaces() const {
    std::vector<std::optional<SpaceId>> out(spaces_.size());
    if (!globally_enabled_ || login_window_active_) return out;
    for (size_t i = 0; i < spaces_.size(); ++i) {
        const auto& space = spaces_[i];
        if (!space) continue;
        bool keep =
            one_ ? space == start_space_ && is_space_enabled(*space) : is_space_enabled(*space);
        if (keep) out[i] = space;
    }
    return out;
}

// Looks for the focused screen's index in screens_ and returns the space at that index. If the
// screen is not found, or its slot has no space, the result falls back to the first screen's
// space, and otherwise to nullopt.
std::optional<SpaceId> SpaceManager::focused_space() const {
    if (focused_screen_) {
        size_t n = std::min(spaces_.size(), screens_.size());
        for (size_t i = 0; i < n; ++i) {
            if (screens_[i] != *focused_screen_) continue;
            if (spaces_[i]) return spaces_[i];
            break;
        }
    }
    if (!spaces_.empty() && spaces_.front()) return spaces_.front();
    return std::nullopt;
}

// start_space_ is taken from the first screen of the first non-empty report. If that slot is None
// it stays unset and is tried again next time. Once it is set, hotkeys are always active, except
// when one_ is set, where they are active only while the first screen shows the start space. The
// controller is told only when the value changes.
void SpaceManager::handle_space_changed(std::vector<std::optional<SpaceId>> spaces) {
    spaces_ = std::move(spaces);
    bool active = false;
    if (!start_space_) {
        if (!spaces_.empty()) {
            start_space_ = spaces_.front();
            active = start_space_.has_value();
        }
    } else if (!one_) {
        active = true;
    } else {
        active = !spaces_.empty() && spaces_.front() == start_space_;
    }
    if (active == hotkeys_active_) return;
    hotkeys_active_ = active;
    send_hotkey_state();
}

void SpaceManager::send_hotkey_state() {
    TAVRO_DEBUG(log::Fields{log::field("hotkeys_active", hotkeys_active_)}, "Sending hotkey state");
    tx_.wm_controller.send(wm_controller::WmEvent::HotkeysActive{hotkeys_active_});
}

void SpaceManager::send_space_enabled_status() {
    auto space = focused_space();
    // The same tests as active_spaces, applied to the focused space, so the status icon agrees
    // with what the reactor manages.
    bool enabled = space && globally_enabled_ && !login_window_active_ &&
                   (!one_ || space == start_space_) && is_space_enabled(*space);
    tx_.status.send(status::Event::SpaceEnabledChanged{enabled});
}

// Both overrides are cleared, then one is added only when the new state differs from the default.
// For example, with default_disable false, an enabled space goes into disabled_spaces_. Toggling
// it again leaves both sets empty, and it is enabled again by default.
void SpaceManager::toggle_space(SpaceId space) {
    bool was_enabled = is_space_enabled(space);
    enabled_spaces_.erase(space);
    disabled_spaces_.erase(space);
    bool default_disable = config_->settings.default_disable;
    if (was_enabled && !default_disable) disabled_spaces_.insert(space);
    if (!was_enabled && default_disable) enabled_spaces_.insert(space);
    if (!is_space_enabled(space)) tx_.group_bars.send(group_bars::Event::SpaceDisabled{space});
    send_space_enabled_status();
    request_space_refresh();
}

void SpaceManager::set_global_enabled(bool value) {
    // Setting the value it already has sends nothing, so repeated SetGlobalEnabled events cause no
    // repeated messages.
    if (value == globally_enabled_) return;
    globally_enabled_ = value;
    if (!value) tx_.group_bars.send(group_bars::Event::GlobalDisabled{});
    tx_.status.send(status::Event::GlobalEnabledChanged{value});
    send_space_enabled_status();
    request_space_refresh();
}

void SpaceManager::request_space_refresh() {
    // The window server sender is held weakly, so once that actor is gone the refresh request is
    // dropped.
    if (auto window_server = tx_.window_server.upgrade()) {
        window_server->send(window_server::Event::RequestSpaceRefresh{});
    }
}

SpaceState SpaceManager::space_state() const {
    return SpaceState{{enabled_spaces_.begin(), enabled_spaces_.end()},
                      {disabled_spaces_.begin(), disabled_spaces_.end()},
                      globally_enabled_};
}

// The state is compared with the last one sent, so the reactor gets one SpaceStateChanged per real
// change rather than one per event.
void SpaceManager::report_space_state() {
    SpaceState state = space_state();
    if (last_reported_ == state) return;
    tx_.reactor.send(reactor::Event::SpaceStateChanged{state});
    last_reported_ = std::move(state);
}

}  // namespace tavro::actor::space_manager
