#include "posix/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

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
    ::_exit(status);
}

}  // namespace tavro::posix
