#pragma once

// The shared application object of the server process: made a menu-bar (accessory) application,
// launched, and its run loop run on the main thread.

#include <functional>

namespace tavro::ui::application {

// Whether the calling thread is the process's main thread.
bool on_main_thread();
// No Dock icon, no main menu; false when the platform refuses.
bool set_accessory_activation_policy();
void finish_launching();
// Runs the application's run loop once, until it is stopped (the executor's loop function).
void run_once();

}  // namespace tavro::ui::application
