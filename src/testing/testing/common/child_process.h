#pragma once

// Test support: running code in a forked child with its standard error captured, and reading the
// files such a child leaves behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tavro::testing {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Child {
    pid_t pid = -1;
    int status = 0;
    std::string err;  // what the child wrote on standard error

    // "/tmp/tavro.<pid>": where the child's log file and fatal-error report are named.
    std::string stem() const { return fmt::format("/tmp/tavro.{}", pid); }

    // The rest of the first line of standard error that starts with the prefix.
    std::string line_after(std::string_view prefix) const {
        auto at = err.find(prefix);
        if (at == std::string::npos) return {};
        auto end = err.find('\n', at);
        return err.substr(at + prefix.size(), end - at - prefix.size());
    }
};

// Removes what an earlier process with this process's id left at /tmp/tavro.<pid>: the log and
// the fatal-error report take such files as their own, to replace or to append to.
inline void remove_earlier_files() {
    for (const char* suffix : {".log", ".log.1", ".panic.log"}) {
        char path[64];
        std::snprintf(path, sizeof path, "/tmp/tavro.%d%s", static_cast<int>(::getpid()), suffix);
        ::unlink(path);
    }
}

// Runs the body in a child process with standard error captured; the body must not return (a
// return ends the child with status 99). A child that hangs is ended by an alarm, which the
// status shows. The child starts without files of an earlier process with its id.
inline Child run_child(const std::function<void()>& body) {
    int fds[2];
    Child c;
    if (::pipe(fds) != 0) return c;
    c.pid = ::fork();
    if (c.pid == 0) {
        remove_earlier_files();
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        ::alarm(60);
        body();
        ::_exit(99);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        c.err.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(c.pid, &c.status, 0);
    return c;
}

// Removes every file a child left under its process id in /tmp.
inline void remove_child_files(const Child& c) {
    auto prefix = fmt::format("tavro.{}.", c.pid);
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        if (entry.path().filename().string().starts_with(prefix))
            std::filesystem::remove(entry.path());
    }
}

}  // namespace tavro::testing
