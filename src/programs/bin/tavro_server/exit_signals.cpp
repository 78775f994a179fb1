#include "bin/tavro_server/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "log/log.h"
#include "posix/run_loop.h"

namespace tavro::tavro_server {
namespace {

constexpr std::string_view kLogTarget = "tavro_server";

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_write_end = -1;
std::atomic<bool> g_received{false};

// Async-signal-safe only: sigaction, a lock-free atomic, write, raise and errno.
void on_quit_signal(int signal) {
    const int saved = errno;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int s : kSignals) ::sigaction(s, &fallback, nullptr);
    if (g_received.exchange(true)) {
        // A second one, taken by another thread before the default actions were back: it ends
        // the process as soon as this handler returns.
        ::raise(signal);
    } else {
        const unsigned char byte = static_cast<unsigned char>(signal);
        (void)!::write(g_write_end, &byte, 1);  // the pipe holds far more than the one byte
    }
    errno = saved;
}

}  // namespace

const char* signal_name(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void quit_on_signals(std::function<void(int signal)> on_signal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        TAVRO_WARN(
            "Could not watch for SIGTERM, SIGINT and SIGHUP: {}; they end the server "
            "without saving",
            std::strerror(errno));
        return;
    }
    g_write_end = fds[1];
    const int read_end = fds[0];
    posix::RunLoop::current()->watch_fd(
        read_end, posix::kFdReadable,
        [read_end, handled = false, on_signal = std::move(on_signal)](short) mutable {
            unsigned char byte = 0;
            if (::read(read_end, &byte, 1) != 1 || std::exchange(handled, true)) return;
            on_signal(byte);
        });
    struct sigaction action {};
    action.sa_handler = &on_quit_signal;
    ::sigemptyset(&action.sa_mask);
    // Blocked while the handler runs, so that two of them cannot both reach the pipe.
    for (int s : kSignals) ::sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

}  // namespace tavro::tavro_server
