/*
 * Keeps each thread's given name whole in a thread-local string, while the OS copy gets only its
 * first 15 bytes. Ids come from one process-wide counter, taken once per thread on its first call.
 */
#include "common/thread_name.h"

#include <pthread.h>

#include <atomic>

namespace tavro {
namespace {
thread_local std::string t_name;
}

void set_current_thread_name(std::string_view name) {
    t_name = std::string(name);
    std::string os_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

bool current_thread_has_name() { return !t_name.empty(); }

std::uint64_t current_thread_id() {
    static std::atomic<std::uint64_t> next{1};
    thread_local std::uint64_t id = next.fetch_add(1);
    return id;
}

std::string current_thread_name() { return t_name.empty() ? std::string("<unnamed>") : t_name; }

}  // namespace tavro
