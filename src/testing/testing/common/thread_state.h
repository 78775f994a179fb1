#pragma once

// Test support: what a thread of this process is doing, as /proc/self/task tells, for a test that
// must know where another thread is (asleep for good, inside a system call, spinning) before it
// goes on.

#include <sys/syscall.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tavro::testing {

inline std::string task_file(pid_t tid, std::string_view name) {
    std::ifstream in(std::filesystem::path("/proc/self/task") / std::to_string(tid) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The id of this process's first thread with that name, or -1.
inline pid_t thread_named(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (task_file(tid, "comm") == std::string(name) + "\n") return tid;
    }
    return -1;
}

// Whether the thread of this process has ended.
inline bool has_ended(pid_t tid) {
    return !std::filesystem::exists(std::filesystem::path("/proc/self/task") / std::to_string(tid));
}

// Whether the thread waits inside that system call (SYS_...).
inline bool in_system_call(pid_t tid, long number) {
    return task_file(tid, "syscall").starts_with(std::to_string(number) + " ");
}

// Whether the thread sleeps on a futex without a deadline (a condition variable's wait without
// one): it stays there until another thread wakes it.
inline bool sleeps_without_deadline(pid_t tid) {
    std::istringstream call(task_file(tid, "syscall"));
    long number = -1;
    std::string address, operation, value, timeout;
    call >> number >> address >> operation >> value >> timeout;
    return number == SYS_futex && timeout == "0x0";
}

// The time the thread has run on a processor, in nanoseconds.
inline std::uint64_t cpu_nanoseconds(pid_t tid) {
    std::uint64_t ns = 0;
    std::istringstream(task_file(tid, "schedstat")) >> ns;
    return ns;
}

// How many times the thread went to sleep of its own accord (each wait that blocked).
inline std::uint64_t voluntary_switches(pid_t tid) {
    const std::string status = task_file(tid, "status");
    const std::string_view key = "\nvoluntary_ctxt_switches:";
    const auto at = status.find(key);
    if (at == std::string::npos) return 0;
    return std::stoull(status.substr(at + key.size()));
}

}  // namespace tavro::testing
