#pragma once

// SIGTERM (sent at logout and shutdown), SIGINT and SIGHUP end the server as the status menu's
// "Quit" does, so that the layout is saved and the log written out. The handler only notes the
// signal in a pipe; the work is done on the run loop of the thread that installed it (the main
// thread), where nothing is half done. The first of these signals puts back the default action of
// all three, so a second one while the first is handled ends the process at once.

#include <functional>

namespace tavro::tavro_server {

// Installs the handlers for the life of the process and calls `on_signal` with the signal, once,
// on the current thread's run loop. Call once.
void quit_on_signals(std::function<void(int signal)> on_signal);

// "SIGTERM", "SIGINT" or "SIGHUP".
const char* signal_name(int signal);

}  // namespace tavro::tavro_server
