#include "posix/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace tavro::posix::process {
namespace {

// Owns a file descriptor; closes it on scope exit.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int* out() { return &fd_; }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Close-on-exec, so that a child started at the same time by another thread does not inherit our
// ends (which would keep them open past our child's exit).
Result<void, int> open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(errno);
    *pipe.read.out() = fds[0];
    *pipe.write.out() = fds[1];
    return {};
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// Reads both pipes to their end without letting either fill up and block the child. False when
// the deadline came first.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[16384];
    while (open_count > 0) {
        int timeout_ms = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll ignores negative descriptors
                --open_count;
            }
        }
    }
    return true;
}

// The child starts with no blocked signals and SIGPIPE at its default, whatever the calling
// thread had, and with no descriptor of ours beyond the standard three (another library's
// descriptor opened without close-on-exec included).
void set_child_defaults(SpawnSetup& setup) {
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts the child with standard input from /dev/null and its output on the two descriptors.
Result<pid_t, std::string> spawn_child(const std::vector<std::string>& argv, int out_fd,
                                       int err_fd) {
    if (argv.empty()) return unexpected(error_text(EINVAL));
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO);
    set_child_defaults(setup);
    auto args = c_argv(argv);
    pid_t pid = -1;
    int rc = 0;
    {
        // posix_spawn returns once the child has run exec, so no child holds a copy of a
        // descriptor that is opened while this lock is taken.
        auto spawn_lock = hold_spawns();
        rc = ::posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    }
    if (rc != 0) return unexpected(error_text(rc));
    return pid;
}

Result<Output, std::string> run_until(
    const std::vector<std::string>& argv,
    std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace

std::string ExitStatus::to_string() const {
    return kind == Kind::Exited ? fmt::format("exit status: {}", value)
                                : fmt::format("signal: {}", value);
}

std::unique_lock<std::mutex> hold_spawns() {
    static std::mutex spawns;
    return std::unique_lock<std::mutex>(spawns);
}

std::string error_text(int errnum) { return std::system_category().message(errnum); }

Result<Output, std::string> run(const std::vector<std::string>& argv) {
    return run_until(argv, std::nullopt);
}

Result<Output, std::string> run(const std::vector<std::string>& argv,
                                std::chrono::milliseconds limit) {
    return run_until(argv, std::chrono::steady_clock::now() + limit);
}

Result<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, int output_fd) {
    return spawn_child(argv, output_fd, output_fd);
}

namespace {

Result<Output, std::string> run_until(
    const std::vector<std::string>& argv,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (argv.empty()) return unexpected(error_text(EINVAL));

    Pipe out_pipe;
    Pipe err_pipe;
    if (auto r = open_pipe(out_pipe); !r) return unexpected(error_text(r.error()));
    if (auto r = open_pipe(err_pipe); !r) return unexpected(error_text(r.error()));

    const pid_t pid = TAVRO_TRY(spawn_child(argv, out_pipe.write.get(), err_pipe.write.get()));

    // Our copies of the write ends must go, or the reads below never see the end.
    out_pipe.write.reset();
    err_pipe.write.reset();

    Output output;
    if (!drain(out_pipe.read.get(), err_pipe.read.get(), output.stdout_bytes, output.stderr_bytes,
               deadline)) {
        // Whatever the child started may still hold the pipes; they are not read any further.
        output.timed_out = true;
        ::kill(pid, SIGKILL);
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) return unexpected(error_text(errno));
    }
    if (WIFSIGNALED(wstatus)) {
        output.status = {ExitStatus::Kind::Signaled, WTERMSIG(wstatus)};
    } else {
        output.status = {ExitStatus::Kind::Exited, WEXITSTATUS(wstatus)};
    }
    return output;
}

}  // namespace

}  // namespace tavro::posix::process
