#include "posix/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "common/fatal.h"
#include "log/log.h"

namespace tavro::posix {
namespace {
std::atomic<int (*)(int)> g_exit_status_hook{nullptr};
}  // namespace

void set_exit_status_hook(int (*hook)(int)) {
    g_exit_status_hook.store(hook, std::memory_order_release);
}

void flush_and_exit(int status) {
    // Not a bare exit: the lines still queued say why the process ends, and would be lost.
    log::flush_writers();
    std::fflush(stdout);
    std::fflush(stderr);
    if (auto* hook = g_exit_status_hook.load(std::memory_order_acquire)) status = hook(status);
    // A crash or a failed check begun meanwhile ends the process by its signal once its lines are
    // written: an exit here would cut that short and end it as a success.
    if (!claim_exit()) {
        while (true) ::pause();
    }
    ::_exit(status);
}

}  // namespace tavro::posix
