// The application launcher: starts the executable of an app bundle as a program of its own, in a
// new session with no terminal and its standard streams on /dev/null, outside the caller's
// process tree.
//
//   tavro_open [-n] [-g] [-j] [-W] BUNDLE [--args ARGUMENT...]
//
// -W waits until the application has exited. -n (a new instance), -g (not to the front) and -j
// (hidden) are accepted: every launch here is a new, background instance.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "posix/bundle.h"

extern char** environ;

namespace {

constexpr int kUsageError = 2;
constexpr int kLaunchError = 1;

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "tavro_open: %s\n", message.c_str());
    return status;
}

struct Request {
    bool wait = false;
    std::string bundle;
    std::vector<std::string> args;
};

bool parse(int argc, char** argv, Request& request) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-n" || arg == "-g" || arg == "-j") continue;
        if (arg == "-W") {
            request.wait = true;
            continue;
        }
        if (arg.starts_with("-")) return false;
        break;
    }
    if (i >= argc) return false;
    request.bundle = argv[i++];
    if (i < argc) {
        if (std::string_view(argv[i]) != "--args") return false;
        for (++i; i < argc; ++i) request.args.emplace_back(argv[i]);
    }
    return true;
}

// Starts the program in a session of its own with its streams on /dev/null; returns its pid or
// the error number.
int spawn_detached(const std::string& program, const std::vector<std::string>& args, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    if (!parse(argc, argv, request)) {
        return fail(kUsageError,
                    "usage: tavro_open [-n] [-g] [-j] [-W] BUNDLE [--args ARGUMENT...]");
    }

    auto bundle = tavro::posix::bundle::open(request.bundle);
    if (!bundle) return fail(kLaunchError, request.bundle + ": no application bundle there");
    if (!bundle->executable || bundle->executable->empty() ||
        bundle->executable->find('/') != std::string::npos) {
        return fail(kLaunchError, request.bundle + ": Info.plist names no executable");
    }
    std::string program =
        (std::filesystem::absolute(bundle->path) / "Contents" / "MacOS" / *bundle->executable)
            .string();

    if (request.wait) {
        pid_t pid = -1;
        if (int rc = spawn_detached(program, request.args, pid); rc != 0) {
            return fail(kLaunchError, program + ": " + std::strerror(rc));
        }
        wait_for(pid);
        return 0;
    }

    // Not waiting: an intermediate child starts the application and exits at once, so that the
    // application is adopted by init instead of remaining our child.
    pid_t middle = fork();
    if (middle < 0) return fail(kLaunchError, std::string("fork: ") + std::strerror(errno));
    if (middle == 0) {
        pid_t pid = -1;
        int rc = spawn_detached(program, request.args, pid);
        if (rc != 0)
            std::fprintf(stderr, "tavro_open: %s: %s\n", program.c_str(), std::strerror(rc));
        _exit(rc == 0 ? 0 : kLaunchError);
    }
    int status = wait_for(middle);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : kLaunchError;
}
