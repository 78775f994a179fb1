/*
 * Keeps each thread's full given name in a thread-local and passes the OS only the first 15 bytes.
 */
#include "common/thread_name.h"

#include <pthread.h>

namespace tavro {
namespace {
thread_local std::string t_name;
}

void set_current_thread_name(std::string_view name) {
    t_name = std::string(name);
    std::string os_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() { return t_name.empty() ? std::string("<unnamed>") : t_name; }

}  // namespace tavro
