#pragma once

// The window-manager controller: the main-thread actor between the outside world and the reactor
// thread. Application lifecycle events become application threads and reactor events; key
// bindings are put on a global hotkey hook while the space manager says they are active; "exec"
// commands run on threads of their own; menu, IPC and updater commands, new configurations and
// screen-parameter retries are passed to the actors that carry them out. Everything meant for the
// reactor goes through the space manager.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "actor/actor.h"
#include "actor/app/state.h"
#include "actor/mouse/request.h"
#include "actor/space_manager/event.h"
#include "actor/status/event.h"
#include "actor/window_server/event.h"
#include "actor/wm_controller/wm_event.h"
#include "command/hotkey_manager.h"
#include "command/wm_command.h"
#include "sys/app.h"
#include "sys/event.h"
#include "sys/executor.h"

namespace tavro::actor::wm_controller {

using SharedConfig = std::shared_ptr<const config::Config>;

// Starts an application's thread (actor::app::spawn_app_thread unless a test replaces it), which
// holds `running` while it runs.
using AppSpawner =
    std::function<void(int32_t pid, sys::app::AppInfo info, Sender<window_server::Event> events_tx,
                       std::optional<app::StartupSender> startup, app::RunningToken running)>;

class WmController {
public:
    // The controller and the sending end of its queue for the producers. Main thread only.
    static std::pair<WmController, Sender<WmEvent>> create(
        SharedConfig config, Sender<space_manager::Event> space_manager_tx,
        Sender<mouse::Request> mouse_tx, Sender<status::Event> status_tx,
        Sender<window_server::Event> window_server_tx);

    WmController(WmController&&) noexcept = default;
    WmController& operator=(WmController&&) noexcept = default;

    // The actor: opens the start-up queue, then handles its own queue until every sender is gone,
    // beside the start-up watcher, which tells the reactor once every application thread started
    // at start-up has reported.
    static sys::executor::Task<void> run(WmController controller);

    void handle_event(WmEvent event);

    // Opens the start-up queue (the first thing run does) and hands back its receiving end.
    Receiver<std::monostate> open_startup_queue();
    // Replaces the way application threads are started.
    void set_app_spawner(AppSpawner spawner) { spawn_app_ = std::move(spawner); }
    // Called on "save_and_exit" before it goes on to the reactor, which ends the process: what
    // must not outlive the server (its message port's socket) is closed there.
    void set_before_exit(std::function<void()> before_exit) {
        before_exit_ = std::move(before_exit);
    }
    bool hotkeys_registered() const { return hotkeys_.has_value(); }

private:
    WmController(SharedConfig config, Sender<space_manager::Event> space_manager_tx,
                 Sender<mouse::Request> mouse_tx, Sender<status::Event> status_tx,
                 Sender<window_server::Event> window_server_tx, Receiver<WmEvent> events_rx,
                 WeakSender<WmEvent> events_tx_weak);

    static sys::executor::Task<void> event_loop(WmController* controller);
    // Once every start-up sender is gone, sends StartupComplete through the window-server actor,
    // behind the launch reports of the applications that were running at start.
    static sys::executor::Task<void> watch_startup(Receiver<std::monostate> startup_rx,
                                                   Sender<window_server::Event> window_server_tx);

    void dispatch(WmEvent event);
    void handle_command(WmCommand command);
    void new_app(int32_t pid, sys::app::AppInfo info, std::optional<app::StartupSender> startup_tx);
    void register_hotkeys();
    void unregister_hotkeys();

    SharedConfig config_;
    std::optional<int32_t> login_window_pid_;
    // The application threads started, by process id, until the workspace reports the process
    // terminated; an expired entry is a thread that has ended on its own (its process gone).
    std::unordered_map<int32_t, std::weak_ptr<const void>> app_threads_;
    Sender<space_manager::Event> space_manager_tx_;
    Sender<mouse::Request> mouse_tx_;
    Sender<status::Event> status_tx_;
    Sender<window_server::Event> window_server_tx_;
    Receiver<WmEvent> events_rx_;
    WeakSender<WmEvent> events_tx_weak_;
    std::optional<app::StartupSender> startup_tx_;
    std::optional<sys::event::HotkeyManager> hotkeys_;
    AppSpawner spawn_app_;
    std::function<void()> before_exit_;
};

// Splits a command line at every run of Unicode white space; there is no quoting or escaping.
std::vector<std::string> split_cmd_string(std::string_view text);

// Starts a thread that runs the command and logs what went wrong; nothing is reported back.
void exec_cmd(const ExecCmd& cmd);
// What that thread does, with the user's cache directory (where the helper app is written).
void run_exec(const ExecCmd& cmd, const std::optional<std::filesystem::path>& cache_dir);

}  // namespace tavro::actor::wm_controller
