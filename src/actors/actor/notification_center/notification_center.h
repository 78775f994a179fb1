#pragma once

// The workspace notification bridge, on the main thread: turns AppKit's application
// notifications (launches, activations, deactivations, terminations) into the controller's
// events, and its active-space and screen-parameter notifications into the window-server
// actor's. Its task tells, once running, the window-server actor the screens, the controller
// that application events are watched, and the controller which application is in front.
//
//   auto bridge = NotificationCenter::create(wm_tx, ws_tx);   // registers its observers
//   ... join(std::move(bridge).watch_for_notifications(), ...)

#include <memory>
#include <vector>

#include "actor/actor.h"
#include "actor/window_server/event.h"
#include "actor/wm_controller/wm_event.h"
#include "sys/executor.h"
#include "sys/workspace.h"

namespace tavro::actor::notification_center {

using wm_controller::WmEvent;

struct Instance {
    Sender<WmEvent> wm_tx;
    Sender<window_server::Event> ws_tx;
};

// What receives the notifications; its methods run on the main thread.
class NotificationCenterInner {
public:
    NotificationCenterInner(Sender<WmEvent> wm_tx, Sender<window_server::Event> ws_tx)
        : instance_{std::move(wm_tx), std::move(ws_tx)} {}

    // Launches, activations, deactivations and terminations.
    void recv_app_event(const sys::workspace::Notification& notification);
    // Active-space and screen-parameter changes.
    void recv_screen_changed_event(const sys::workspace::Notification& notification);

    void send_wm_event(WmEvent event);
    void send_ws_request(window_server::Event event);
    // Reads AppKit's screens and sends them to the window-server actor.
    void send_screen_parameters();

private:
    Instance instance_;
};

class NotificationCenter {
public:
    // Registers the six observers; main thread only.
    static NotificationCenter create(Sender<WmEvent> wm_tx, Sender<window_server::Event> ws_tx);

    // The bridge's task: the three start messages, then waiting for ever while the observers
    // deliver.
    sys::executor::Task<void> watch_for_notifications() &&;

private:
    explicit NotificationCenter(std::shared_ptr<NotificationCenterInner> inner)
        : inner_(std::move(inner)) {}
    static sys::executor::Task<void> watch(NotificationCenter center);

    std::shared_ptr<NotificationCenterInner> inner_;
    std::vector<sys::workspace::Observer> observers_;  // dropped before the inner object
};

}  // namespace tavro::actor::notification_center
