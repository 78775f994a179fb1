/*
 * Turns workspace notifications into messages on two queues: the controller's and the
 * window-server actor's. create builds one shared inner object and registers observers whose
 * callbacks hold a raw pointer to it. The NotificationCenter owns both the shared pointer and the
 * observers. watch_for_notifications moves the center into the watch task, so both live as long as
 * that task. The task sends the screens, then AppEventsRegistered, then the front application's
 * activation, and then waits while callbacks map each notification name to one event. A name
 * outside the registered six ends the program.
 */
#include "actor/notification_center/notification_center.h"

#include <array>
#include <string_view>

#include "common/fatal.h"
#include "log/log.h"
#include "sys/app.h"
#include "sys/event_tap.h"
#include "sys/screen.h"

namespace tavro::actor::notification_center {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::notification_center";

namespace ws = sys::workspace;

}  // namespace

// Taken by value, so the coroutine frame owns the inner object and the observers until the task is
// destroyed.
sys::executor::Task<void> NotificationCenter::watch(NotificationCenter center) {
    NotificationCenterInner* inner = center.inner_.get();
    // The screens are sent before the controller hears anything, so the window-server actor has
    // them first.
    inner->send_screen_parameters();
    inner->send_wm_event(WmEvent::AppEventsRegistered{});
    // With no frontmost application, the controller gets only AppEventsRegistered.
    if (auto front = sys::workspace::frontmost_application()) {
        inner->send_wm_event(
            WmEvent::AppGloballyActivated{sys::app::NSRunningApplicationExt::pid(*front)});
    }
    // Waiting here keeps the frame, and with it every observer, alive while notifications keep
    // arriving.
    co_await sys::event::Pending();
}

void NotificationCenterInner::recv_app_event(const ws::Notification& notification) {
    TAVRO_TRACE("{}", ws::pretty(notification));
    // A notification without user info or without an application object is logged and dropped, and
    // no event is sent for it.
    if (!notification.user_info) {
        TAVRO_WARN("Got app notification without user info: {}", notification);
        return;
    }
    if (!notification.user_info->application) {
        TAVRO_WARN("Got app notification without app object: {}", notification);
        return;
    }
    const auto& app = *notification.user_info->application;
    int32_t pid = sys::app::NSRunningApplicationExt::pid(app);
    const std::string& name = notification.name;
    // Each send below happens inside this entered span, so every resulting message carries the
    // span, with the notification name as a field.
    auto span = TAVRO_INFO_SPAN("notification_center::handle_app_event", log::field("name", name));
    auto entered = span.enter();
    if (name == ws::kDidLaunchApplication) {
        send_wm_event(WmEvent::AppLaunch{pid, sys::app::AppInfo::from(app)});
    } else if (name == ws::kDidActivateApplication) {
        send_wm_event(WmEvent::AppGloballyActivated{pid});
    } else if (name == ws::kDidDeactivateApplication) {
        send_wm_event(WmEvent::AppGloballyDeactivated{pid});
    } else if (name == ws::kDidTerminateApplication) {
        send_wm_event(WmEvent::AppTerminated{pid});
    } else {
        // Only the four names registered in create reach this handler, so any other name counts as
        // a broken invariant.
        fatal(fmt::format("Unexpected application event: {}", notification));
    }
}

void NotificationCenterInner::recv_screen_changed_event(const ws::Notification& notification) {
    TAVRO_TRACE("{}", ws::pretty(notification));
    auto span = TAVRO_INFO_SPAN("notification_center::handle_screen_changed_event",
                                log::field("name", notification.name));
    auto entered = span.enter();
    if (notification.name == ws::kActiveSpaceChanged) {
        send_ws_request(window_server::Event::SpaceChanged{});
    } else if (notification.name == ws::kScreenParametersChanged) {
        send_screen_parameters();
    } else {
        fatal(fmt::format("Unexpected screen changed event: {}", notification));
    }
}

void NotificationCenterInner::send_wm_event(WmEvent event) {
    instance_.wm_tx.send(std::move(event));
}

void NotificationCenterInner::send_ws_request(window_server::Event event) {
    instance_.ws_tx.send(std::move(event));
}

void NotificationCenterInner::send_screen_parameters() {
    // The screens are read at the moment of sending, so every screen-parameter notification
    // reports the current set.
    send_ws_request(window_server::Event::ScreenParametersChanged{sys::screen::get_ns_screens()});
}

NotificationCenter NotificationCenter::create(Sender<WmEvent> wm_tx,
                                              Sender<window_server::Event> ws_tx) {
    // The object is shared so that both the center and the watch task can hold it, while the
    // observer callbacks capture only a raw pointer.
    auto inner = std::make_shared<NotificationCenterInner>(std::move(wm_tx), std::move(ws_tx));
    NotificationCenter center(inner);
    NotificationCenterInner* raw = inner.get();
    // The raw pointer stays valid only while inner_ outlives the observers. Members are destroyed
    // in reverse order, so observers_ goes first.
    auto screens = [raw](const ws::Notification& n) { raw->recv_screen_changed_event(n); };
    auto apps = [raw](const ws::Notification& n) { raw->recv_app_event(n); };
    // Screen-parameter changes come from the default center, while space changes and the
    // application events come from the workspace center.
    center.observers_.push_back(
        ws::Observer::add(ws::Center::Default, ws::kScreenParametersChanged, screens));
    center.observers_.push_back(
        ws::Observer::add(ws::Center::Workspace, ws::kActiveSpaceChanged, screens));
    // The four application notifications share one handler, which makes six observers in total
    // with the two above.
    for (std::string_view name : {ws::kDidLaunchApplication, ws::kDidActivateApplication,
                                  ws::kDidDeactivateApplication, ws::kDidTerminateApplication}) {
        center.observers_.push_back(ws::Observer::add(ws::Center::Workspace, name, apps));
    }
    return center;
}

// Rvalue-qualified: it consumes the center, which is then owned by the returned task.
sys::executor::Task<void> NotificationCenter::watch_for_notifications() && {
    return watch(std::move(*this));
}

}  // namespace tavro::actor::notification_center
