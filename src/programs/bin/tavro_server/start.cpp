/*
 * Wires the window manager together on the main thread and hands back the task that runs its
 * main-thread actors. It makes one channel per actor queue, builds the controller from their
 * senders, starts the reactor and updater threads, then builds the main-thread actors and the
 * message server. Senders are copied into every actor that posts to a queue, while each receiver
 * is moved into the one actor that drains it. The order of steps matters wherever a later step
 * moves a value an earlier one copied or read, such as the updater's sender given to status before
 * the updater itself moves into the server.
 */
#include "bin/tavro_server/start.h"

#include <utility>
#include <vector>

#include "actor/actor.h"
#include "actor/app/app_thread.h"
#include "actor/dock/dock.h"
#include "actor/group_bars/event.h"
#include "actor/group_bars/group_bars.h"
#include "actor/mouse/mouse.h"
#include "actor/mouse/request.h"
#include "actor/notification_center/notification_center.h"
#include "actor/reactor/event.h"
#include "actor/reactor/reactor.h"
#include "actor/reactor/reactor_loop.h"
#include "actor/server/message_server.h"
#include "actor/space_manager/event.h"
#include "actor/status/event.h"
#include "actor/status/status.h"
#include "actor/updater/updater.h"
#include "actor/window_server/event.h"
#include "actor/window_server/skylight_watcher.h"
#include "actor/wm_controller/wm_controller.h"
#include "actor/wm_controller/wm_event.h"
#include "bin/tavro_server/exit_signals.h"
#include "log/log.h"

namespace tavro::tavro_server {
namespace {

constexpr std::string_view kLogTarget = "tavro_server";

using actor::Receiver;
using actor::Sender;
using sys::executor::Task;

}  // namespace

// The inputs are taken by value so the layout, record, saver, restored spaces, updater path and
// port options can be moved out of them into the actors.
Result<Task<void>, sys::message_port::LocalPortCreateError> start_window_manager(
    WindowManagerInputs in) {
    // Queues, in the order of their creation.
    auto [mouse_tx, mouse_rx] = actor::channel<actor::mouse::Request>();
    auto [status_tx, status_rx] = actor::channel<actor::status::Event>();
    auto [group_bars_tx, group_bars_rx] = actor::channel<actor::group_bars::Event>();
    auto [reactor_tx, reactor_rx] = actor::reactor::channel();
    // The outside reader gets its copy of the sender before any actor starts, so it can post as
    // soon as the queue exists; an empty callback is skipped.
    if (in.reactor_queue) in.reactor_queue(reactor_tx);
    auto [skylight_tx, skylight_rx] = actor::channel<actor::window_server::SkylightRequest>();
    auto [window_server_tx, window_server_rx] = actor::channel<actor::window_server::Event>();
    auto [space_manager_tx, space_manager_rx] = actor::channel<actor::space_manager::Event>();

    // The controller gets senders for the space manager, mouse, status and window-server queues,
    // which is why those channels are made before it.
    auto [controller, wm_controller_tx] = actor::wm_controller::WmController::create(
        in.config, space_manager_tx, mouse_tx, status_tx, window_server_tx);
    // Captures `in` by reference, so it is only called within this function; with no keeper the
    // thread is detached and runs until the process ends.
    auto keep = [&in](std::thread thread) {
        if (in.keep_thread) {
            in.keep_thread(std::move(thread));
        } else {
            thread.detach();
        }
    };
    // set_app_spawner is called only when a keeper is given, so application threads land in the
    // test's keeper too; the lambda copies keep_thread rather than using `keep`, because the
    // controller calls it after this function has returned and `in` is gone.
    if (in.keep_thread) {
        controller.set_app_spawner(
            [keep_thread = in.keep_thread](int32_t pid, sys::app::AppInfo info,
                                           Sender<actor::window_server::Event> events_tx,
                                           std::optional<actor::app::StartupSender> startup,
                                           actor::app::RunningToken running) {
                keep_thread(actor::app::start_app_thread(pid, std::move(info), std::move(events_tx),
                                                         std::move(startup), std::move(running)));
            });
    }

    auto skylight_watcher = actor::window_server::SkylightWatcher::create();

    // The reactor thread: the reactor with the space manager and the window-server actor.
    keep(actor::reactor::Reactor::start(actor::reactor::ReactorThreadInputs{
        in.config,
        in.one,
        std::move(in.layout),
        std::move(in.record),
        std::move(in.saver),
        std::move(in.restored_spaces),
        group_bars_tx,
        mouse_tx,
        status_tx,
        wm_controller_tx,
        std::move(reactor_rx),
        reactor_tx,
        std::move(space_manager_rx),
        space_manager_tx,
        std::move(window_server_rx),
        window_server_tx,
        std::move(skylight_tx),
    }));

    // Takes the last window_server_tx by move, so it must come after the controller and
    // Reactor::start have taken their copies.
    auto notification_center = actor::notification_center::NotificationCenter::create(
        wm_controller_tx, std::move(window_server_tx));

    // Returns the actor and the thread it started; the thread is kept or detached right away like
    // the reactor's.
    auto [updater, updater_thread] = actor::updater::Updater::start(
        actor::updater::UpdaterSettings::from_environment(), std::move(in.updater_config_path),
        status_tx, wm_controller_tx);
    keep(std::move(updater_thread));

    // updater.sender() is read here, before the updater itself is moved into the message server
    // below.
    actor::status::Status status(in.config, std::move(status_rx), wm_controller_tx,
                                 updater.sender());
    // Takes the last space_manager_tx by move, after the controller and reactor have their copies.
    auto dock = actor::dock::Dock::create(std::move(space_manager_tx));

    // On failure TAVRO_TRY returns the error at once; the actors built so far are destroyed, while
    // threads already kept or detached are left running.
    auto server = TAVRO_TRY(
        actor::server::MessageServer::create(actor::server::kPortName, wm_controller_tx,
                                             std::move(updater), std::move(in.port_options)));
    // The process ends without destroying the port, so its socket is removed before.
    controller.set_before_exit(server->port().closer());
    // The handler holds its own copy of the controller's sender and asks it to save and exit
    // rather than ending the process itself.
    if (in.quit_on_signals) {
        quit_on_signals([controller = wm_controller_tx](int signal) {
            TAVRO_INFO(log::Fields{log::field("signal", signal_name(signal))},
                       "Received {}: saving and exiting", signal_name(signal));
            controller.send(actor::wm_controller::WmEvent::Command{
                actor::wm_controller::WmCmd::SaveAndExit{}});
        });
    }

    // The main thread's join, by position: controller, notification center, mouse actor, status
    // icon, window-server watcher, Dock watcher, group bars, message server.
    std::vector<Task<void>> members;
    members.push_back(actor::wm_controller::WmController::run(std::move(controller)));
    members.push_back(std::move(notification_center).watch_for_notifications());
    // The mouse actor posts into the reactor's queue through a copy of reactor_tx and drains the
    // mouse queue, whose only sender copies went to the controller and reactor.
    members.push_back(
        actor::mouse::Mouse::run(actor::mouse::Mouse(reactor_tx, in.config), std::move(mouse_rx)));
    members.push_back(std::move(status).run());
    members.push_back(std::move(skylight_watcher).run(std::move(skylight_rx)));
    members.push_back(actor::dock::Dock::run(std::move(dock)));
    members.push_back(actor::group_bars::GroupBars(in.config, std::move(group_bars_rx)).run());
    members.push_back(actor::server::MessageServer::run(std::move(server)));
    TAVRO_DEBUG("Main-thread actors built");
    // join_all owns the eight tasks; dropping the returned task drops the main-thread actors with
    // them.
    return sys::executor::join_all(std::move(members));
}

}  // namespace tavro::tavro_server
