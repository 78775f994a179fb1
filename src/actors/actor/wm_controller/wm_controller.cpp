#include "actor/wm_controller/wm_controller.h"

#include <map>
#include <system_error>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "actor/app/app_thread.h"
#include "actor/wm_controller/hotkey_sink.h"
#include "common/debug.h"
#include "common/dirs.h"
#include "common/error.h"
#include "common/fatal.h"
#include "common/overloaded.h"
#include "config/config.h"
#include "log/capped.h"
#include "log/log.h"
#include "sys/bundle.h"
#include "sys/screen.h"

namespace tavro::actor::wm_controller {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::wm_controller";
constexpr std::string_view kLoginWindowBundleId = "com.apple.loginwindow";

using SmEvent = space_manager::Event;
using ReactorEvent = reactor::Event;

// An error with its causes, as the exec failure line shows it.
std::string debug_text(const Error& error) {
    auto chain = error.chain();
    if (chain.empty()) return {};
    std::string out = chain.front();
    if (chain.size() == 1) return out;
    out += "\n\nCaused by:";
    for (size_t i = 1; i < chain.size(); ++i) {
        out += chain.size() == 2 ? fmt::format("\n    {}", chain[i])
                                 : fmt::format("\n    {}: {}", i - 1, chain[i]);
    }
    return out;
}

// The argument list and the privileged flag of each form of the command.
std::pair<std::vector<std::string>, bool> exec_arguments(const ExecCmd& cmd) {
    return std::visit(
        Overloaded{
            [](const ExecCmd::String& s) {
                return std::pair{split_cmd_string(s.text), false};
            },
            [](const ExecCmd::Array& a) {
                return std::pair{a.items, false};
            },
            [](const ExecCmd::Options& o) {
                auto args = std::visit(
                    Overloaded{
                        [](const ExecCmdArgs::String& s) { return split_cmd_string(s.text); },
                        [](const ExecCmdArgs::Array& a) { return a.items; },
                    },
                    o.options.cmd.value);
                return std::pair{std::move(args), o.options.unsafe_privileged};
            },
        },
        cmd.value);
}

}  // namespace

std::vector<std::string> split_cmd_string(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // A byte that is not UTF-8 is part of a word like any other character.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

void run_exec(const ExecCmd& cmd, const std::optional<std::filesystem::path>& cache_dir) {
    auto [command_line, privileged] = exec_arguments(cmd);
    if (command_line.empty()) {
        TAVRO_ERROR("Empty argument list passed to exec");
        return;
    }
    const std::string& program = command_line.front();
    const std::vector<std::string> args(command_line.begin() + 1, command_line.end());

    // Privileged: the helper's script runs as our own child; otherwise the launcher opens the
    // helper app as a new background instance and waits for it. Either way the child is waited
    // for, so no process is left behind.
    const std::string_view mode = privileged ? "directly" : "via LaunchServices";
    const std::optional<sys::bundle::OpenOptions> options =
        privileged ? std::nullopt
                   : std::optional(sys::bundle::OpenOptions{
                         .new_instance = true, .background = true, .wait = true});
    auto launched =
        cache_dir ? sys::bundle::launch_cli_with_helper_at(*cache_dir, command_line, options)
                  : Result<std::pair<std::string, std::int32_t>, Error>(unexpected(Error(
                        "Could not determine cache directory to create LaunchServices helper")));
    if (!launched) {
        TAVRO_ERROR("Failed to execute command {} {} {}: {}", mode, dbg(program), dbg(args),
                    debug_text(launched.error()));
        return;
    }
    const auto& [output, status] = *launched;
    if (status != 0) {
        TAVRO_ERROR("Exec command exited with status {}: {} {}", status, dbg(program), dbg(args));
        TAVRO_ERROR("output:\n{}", log::capped(output));
    }
}

void exec_cmd(const ExecCmd& cmd) {
    try {
        std::thread([cmd] { run_exec(cmd, cache_dir()); }).detach();
    } catch (const std::system_error& e) {
        // The system would not start another thread; the command is dropped, the controller goes on.
        TAVRO_ERROR("Failed to start a thread for exec: {}", e.what());
    }
}

WmController::WmController(SharedConfig config, Sender<space_manager::Event> space_manager_tx,
                           Sender<mouse::Request> mouse_tx, Sender<status::Event> status_tx,
                           Sender<window_server::Event> window_server_tx,
                           Receiver<WmEvent> events_rx, WeakSender<WmEvent> events_tx_weak)
    : config_(std::move(config)),
      space_manager_tx_(std::move(space_manager_tx)),
      mouse_tx_(std::move(mouse_tx)),
      status_tx_(std::move(status_tx)),
      window_server_tx_(std::move(window_server_tx)),
      events_rx_(std::move(events_rx)),
      events_tx_weak_(std::move(events_tx_weak)),
      spawn_app_(&app::spawn_app_thread) {}

std::pair<WmController, Sender<WmEvent>> WmController::create(
    SharedConfig config, Sender<space_manager::Event> space_manager_tx,
    Sender<mouse::Request> mouse_tx, Sender<status::Event> status_tx,
    Sender<window_server::Event> window_server_tx) {
    sys::app::check_main_thread("WmController::new");
    auto [tx, rx] = channel<WmEvent>();
    WeakSender<WmEvent> weak = tx.downgrade();
    WmController controller(std::move(config), std::move(space_manager_tx), std::move(mouse_tx),
                            std::move(status_tx), std::move(window_server_tx), std::move(rx),
                            std::move(weak));
    return {std::move(controller), std::move(tx)};
}

Receiver<std::monostate> WmController::open_startup_queue() {
    auto [tx, rx] = channel<std::monostate>();
    startup_tx_.emplace(std::move(tx));
    return std::move(rx);
}

sys::executor::Task<void> WmController::run(WmController controller) {
    Receiver<std::monostate> startup_rx = controller.open_startup_queue();
    co_await sys::executor::join(watch_startup(std::move(startup_rx), controller.window_server_tx_),
                                 event_loop(&controller));
}

sys::executor::Task<void> WmController::event_loop(WmController* controller) {
    while (true) {
        auto received = co_await controller->events_rx_.recv();
        if (!received) break;
        auto entered = std::move(received->span).enter();
        controller->handle_event(std::move(received->message));
    }
}

sys::executor::Task<void> WmController::watch_startup(
    Receiver<std::monostate> startup_rx, Sender<window_server::Event> window_server_tx) {
    auto span = TAVRO_INFO_SPAN("Startup");
    auto entered = span.enter();
    // The queue carries nothing; it ends once the controller and every start-up application
    // thread have dropped their senders.
    while (true) {
        auto received = co_await startup_rx.recv();
        if (!received) break;
    }
    TAVRO_DEBUG("Startup channel closed; sending startup event");
    // Behind the applications' launch reports in the window-server actor's queue: sent straight to
    // the space manager it could overtake them, and the reactor would then drop the restored layout
    // of every application it had not heard of yet.
    window_server_tx.send(window_server::Event::ReactorEvent{ReactorEvent::StartupComplete{}});
}

void WmController::handle_event(WmEvent event) {
    auto entered = TAVRO_INFO_SPAN("handle_event", log::field_ref("event", event)).enter();
    TAVRO_DEBUG("handle_event");
    dispatch(std::move(event));
}

void WmController::dispatch(WmEvent event) {
    using E = WmEvent;
    std::visit(Overloaded{
                   [&](E::AppEventsRegistered&) {
                       TAVRO_CHECK(startup_tx_.has_value(),
                                   "AppEventsRegistered should only be sent once");
                       app::StartupSender startup = std::move(*startup_tx_);
                       startup_tx_.reset();
                       for (const auto& running : sys::app::running_applications()) {
                           if (!sys::app::NSRunningApplicationExt::bundle_identifier(running))
                               continue;
                           new_app(sys::app::NSRunningApplicationExt::pid(running),
                                   sys::app::AppInfo::from(running), startup);
                       }
                   },
                   [&](E::AppLaunch& e) {
                       // Until the start-up listing is taken, a launch belongs to start-up,
                       // which then completes only once this application has been reported too.
                       new_app(e.pid, std::move(e.info), startup_tx_);
                   },
                   [&](E::AppGloballyActivated& e) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
                       // GCC 12 at -O2 warns that destroying the moved-from message after the
                       // send reads unset storage (-Wmaybe-uninitialized); it holds only the
                       // alternative built here.
                       mouse_tx_.send(mouse::Request::EnforceHidden{});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
                       if (auto screen = sys::screen::main_screen()) {
                           if (auto number = sys::screen::NSScreenExt::get_number(*screen)) {
                               space_manager_tx_.send(SmEvent::FocusedScreenChanged{*number});
                           }
                       }
                       if (login_window_pid_ == e.pid) {
                           space_manager_tx_.send(SmEvent::LoginWindowActive{true});
                       }
                       space_manager_tx_.send(SmEvent::ReactorEvent{
                           ReactorEvent::ApplicationGloballyActivated{e.pid}});
                   },
                   [&](E::AppGloballyDeactivated& e) {
                       if (login_window_pid_ == e.pid) {
                           space_manager_tx_.send(SmEvent::LoginWindowActive{false});
                       }
                       space_manager_tx_.send(SmEvent::ReactorEvent{
                           ReactorEvent::ApplicationGloballyDeactivated{e.pid}});
                   },
                   [&](E::AppTerminated& e) {
                       // Its thread ends on its own; the pid may come back for a new process.
                       app_threads_.erase(e.pid);
                       space_manager_tx_.send(
                           SmEvent::ReactorEvent{ReactorEvent::ApplicationTerminated{e.pid}});
                   },
                   [&](E::Command& e) { handle_command(std::move(e.command)); },
                   [&](E::ConfigUpdated& e) {
                       mouse_tx_.send(mouse::Request::ConfigUpdated{e.config});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
                       // GCC 12 at -O2 warns that destroying the moved-from message after the
                       // send reads unset storage (-Wmaybe-uninitialized); it holds only the
                       // alternative built here.
                       status_tx_.send(status::Event::ConfigUpdated{e.config});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
                       space_manager_tx_.send(SmEvent::ConfigUpdated{e.config});
                       config_ = std::move(e.config);
                       // The new bindings go on when the space manager answers with HotkeysActive(true).
                       unregister_hotkeys();
                   },
                   [&](E::HotkeysActive& e) {
                       if (!e.active) {
                           unregister_hotkeys();
                       } else if (!hotkeys_) {
                           register_hotkeys();
                       }
                   },
                   [&](E::RefreshScreenParameters& e) {
                       window_server_tx_.send(window_server::Event::RetryScreenParameters{
                           e.attempt, sys::screen::get_ns_screens()});
                   },
               },
               event.value);
}

void WmController::handle_command(WmCommand command) {
    std::visit(Overloaded{
                   [&](reactor::Command& c) {
                       space_manager_tx_.send(SmEvent::ReactorCommand{std::move(c)});
                   },
                   [&](WmCmd& c) {
                       std::visit(
                           Overloaded{
                               [&](WmCmd::ToggleGlobalEnabled&) {
                                   space_manager_tx_.send(SmEvent::ToggleGlobalEnabled{});
                               },
                               [&](WmCmd::SetGlobalEnabled& s) {
                                   space_manager_tx_.send(SmEvent::SetGlobalEnabled{s.enabled});
                               },
                               [&](WmCmd::ToggleSpaceActivated&) {
                                   space_manager_tx_.send(SmEvent::ToggleFocusedSpace{});
                               },
                               [&](WmCmd::Exec& x) { exec_cmd(x.cmd); },
                               [&](WmCmd::SaveAndExit&) {
                                   if (before_exit_) before_exit_();
                                   space_manager_tx_.send(SmEvent::SaveAndExit{});
                               },
                           },
                           c.value);
                   },
               },
               command.value);
}

void WmController::new_app(int32_t pid, sys::app::AppInfo info,
                           std::optional<app::StartupSender> startup_tx) {
    if (pid == sys::app::current_process_id()) return;  // never observe ourselves
    // An application that starts with the server is both in the start-up listing and announced by
    // its launch, in either order; its accessibility objects belong to one thread only.
    // A thread that ended on its own (its process gone) leaves its pid free for a new process,
    // even when the workspace never reports the old one terminated.
    std::weak_ptr<const void>& thread = app_threads_[pid];
    if (!thread.expired()) {
        TAVRO_DEBUG(log::Fields{log::field("pid", pid)}, "Application thread already started");
        return;
    }
    auto running = std::make_shared<const char>('\0');
    thread = running;
    if (info.bundle_id == kLoginWindowBundleId) {
        if (login_window_pid_) {
            TAVRO_WARN("Multiple loginwindow instances found: {} and {}", *login_window_pid_, pid);
        }
        login_window_pid_ = pid;
    }
    spawn_app_(pid, std::move(info), window_server_tx_, std::move(startup_tx), std::move(running));
}

void WmController::register_hotkeys() {
    TAVRO_DEBUG("register_hotkeys");
    // The space manager that asked holds a sender, so the queue is open.
    auto sender = events_tx_weak_.upgrade();
    TAVRO_CHECK(sender.has_value(), "the controller's queue is closed while it registers hotkeys");
    auto hook = sys::event::HotkeyHook::create();
    if (!hook) {
        TAVRO_WARN("Failed to register hotkeys: {}", hook.error());
        return;
    }
    sys::event::HotkeyManager manager(std::move(*hook), hotkey_sink(std::move(*sender)));
    // Two key texts can name one combination ("Alt + H", "Option + H"): the first one written
    // keeps it, and the user learns which binding lost instead of it vanishing silently.
    std::map<sys::hotkey::HotKey, const std::string*> bound_by;
    for (const auto& binding : config_->keys) {
        if (manager.register_wm(binding.hotkey, binding.command.clone())) {
            bound_by.emplace(binding.hotkey, &binding.text);
            continue;
        }
        auto first = bound_by.find(binding.hotkey);
        TAVRO_WARN("Key binding {} ignored: its keys are already bound by {}", dbg(binding.text),
                   dbg(first != bound_by.end() ? *first->second : binding.hotkey.to_string()));
    }
    hotkeys_.emplace(std::move(manager));
}

void WmController::unregister_hotkeys() {
    TAVRO_DEBUG("unregister_hotkeys");
    hotkeys_.reset();
}

}  // namespace tavro::actor::wm_controller
