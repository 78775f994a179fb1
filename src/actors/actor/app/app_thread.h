#pragma once

// One thread per observed application: its accessibility observer, its windows, the frames and
// raises asked of it, on its own run loop.

#include <cstdint>
#include <optional>
#include <thread>

#include "actor/actor.h"
#include "actor/app/state.h"
#include "actor/window_server/event.h"
#include "sys/app.h"

namespace tavro::actor::app {

// Starts the application's thread, named "{bundle id}({pid})", and lets it run on its own.
// Everything it reports goes to the window-server actor's queue; the start-up sender is dropped
// once the application has been reported or given up on.
void spawn_app_thread(int32_t pid, AppInfo info, Sender<window_server::Event> events_tx,
                      std::optional<StartupSender> startup, RunningToken running = nullptr);

// The thread's body: builds the state and runs its task on the thread's run loop until it ends.
void app_thread_main(int32_t pid, AppInfo info, Sender<window_server::Event> events_tx,
                     std::optional<StartupSender> startup);

// The same thread, handed back for an owner that joins its threads (a window manager started with
// `keep_thread`, tests); a thread the system refuses is thrown as std::system_error.
std::thread start_app_thread(int32_t pid, AppInfo info, Sender<window_server::Event> events_tx,
                             std::optional<StartupSender> startup = std::nullopt,
                             RunningToken running = nullptr);

}  // namespace tavro::actor::app
