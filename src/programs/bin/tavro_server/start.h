#pragma once

// The window manager's queues, actors and threads, started on the main thread: the reactor
// thread (with the space manager and the window-server actor), the saver and updater threads,
// the main-thread actors and the message port. What comes back is the main thread's one task,
// the join of the main-thread actors, for its executor to run.
//
// Tests start the whole window manager in their own process on the simulated host with it:
//
//   host::testing::Driver d;                   // this thread is the main thread
//   std::vector<std::thread> threads;
//   auto task = tavro_server::start_window_manager(
//       {.config = config, .layout = ..., .port_options = {.directory = tmp},
//        .keep_thread = [&](std::thread t) { threads.push_back(std::move(t)); }});
//   sys::executor::Executor::run(std::move(*task));   // or until the test has seen enough
//   // Dropping the task drops the main-thread actors; once the applications have quit, every
//   // queue closes and the kept threads end.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "layout/layout_manager.h"
#include "actor/actor.h"
#include "actor/reactor/event.h"
#include "actor/reactor/replay.h"
#include "actor/reactor/saved_state/saver.h"
#include "actor/space_manager/space_state.h"
#include "common/result.h"
#include "config/config.h"
#include "sys/executor.h"
#include "sys/message_port.h"

namespace tavro::tavro_server {

struct WindowManagerInputs {
    std::shared_ptr<const config::Config> config;
    bool one = false;  // --one: only the space shown at start is managed
    actor::layout::LayoutManager layout;
    std::optional<actor::space_manager::SpaceState> restored_spaces;
    actor::reactor::replay::Record record;
    std::optional<actor::reactor::saved_state::Saver> saver;  // none: saving is off
    // The --config path made absolute and canonical, for the updater's checks.
    std::optional<std::filesystem::path> updater_config_path;
    sys::message_port::PortOptions port_options;
    // Where the threads that outlive start-up go (the reactor thread, the updater thread, every
    // application thread): left empty they run detached for the life of the process; a test keeps
    // them, to join them once it has shut the window manager down.
    std::function<void(std::thread)> keep_thread;
    // Given a sender of the reactor's queue once it exists, for readers of the reactor's state
    // from outside (the server hands it to the simulated desktop's checks); may be left empty.
    std::function<void(actor::Sender<actor::reactor::Event>)> reactor_queue;
    // Whether SIGTERM, SIGINT and SIGHUP end the window manager as the status menu's "Quit"
    // does (exit_signals.h); the server's own process only.
    bool quit_on_signals = false;
};

// Creates the queues, builds the actors and starts the threads in start-up's order; fails only
// when the message port cannot be created (the threads started before it run on). Main thread
// only.
Result<sys::executor::Task<void>, sys::message_port::LocalPortCreateError> start_window_manager(
    WindowManagerInputs inputs);

}  // namespace tavro::tavro_server
