/*
 * Keeps two process-wide program paths, the launcher and the address opener, each in its own
 * mutex-guarded optional that is created on first use and answers with the path that was set or a
 * default. open_url opens /dev/null for the child's output and starts the opener detached, with
 * the address as its only argument. It then closes its own copy of that descriptor and hands the
 * process id to a detached thread that waits for the child, so the child does not stay a zombie.
 */
#include "posix/open_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "common/fatal.h"
#include "posix/bundle.h"
#include "posix/process.h"

namespace tavro::posix::open_tool {
namespace {

constexpr const char* kLauncherName = "tavro_open";
constexpr const char* kDefaultUrlOpener = "/usr/bin/xdg-open";

// A program path that tests and installations may replace.
struct Setting {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;

    std::optional<std::filesystem::path> get() {
        std::lock_guard lock(mutex);
        return path;
    }
    void set(std::optional<std::filesystem::path> value) {
        // The check runs before the lock is taken. An empty value passes it, and that is how the
        // reset functions restore the default.
        TAVRO_CHECK(!value || value->is_absolute(), "program path must be absolute: {}",
                    value->string());
        std::lock_guard lock(mutex);
        path = std::move(value);
    }
};

Setting& launcher() {
    static Setting s;
    return s;
}

Setting& url_opener() {
    static Setting s;
    return s;
}

}  // namespace

std::filesystem::path path() {
    if (auto set = launcher().get()) return *set;
    auto exe = bundle::executable_path();
    // When the executable's own path is unknown, a path is still returned, so a caller always gets
    // one to try.
    if (!exe) return std::filesystem::path("/nonexistent") / kLauncherName;
    return exe->parent_path() / kLauncherName;
}

void set_path(std::filesystem::path path) { launcher().set(std::move(path)); }

void reset_path() { launcher().set(std::nullopt); }

Result<pid_t, std::string> open_url(std::string_view address) {
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return unexpected(process::error_text(errno));
    // The descriptor is closed right after the spawn, whether it succeeded or not. Closing it is
    // possible because spawn_detached has already given the child its own copies.
    auto started =
        process::spawn_detached({url_opener_path().string(), std::string(address)}, null_fd);
    ::close(null_fd);
    // On a failed start, this returns the spawn's error text and no thread is created.
    const pid_t pid = TAVRO_TRY(std::move(started));
    // Not waited for, but it must not stay a zombie for the life of the process.
    std::thread([pid] {
        // Retries only after an interrupted wait. Any other failure ends the thread without a
        // status.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

std::filesystem::path url_opener_path() { return url_opener().get().value_or(kDefaultUrlOpener); }

void set_url_opener_path(std::filesystem::path path) { url_opener().set(std::move(path)); }

void reset_url_opener_path() { url_opener().set(std::nullopt); }

}  // namespace tavro::posix::open_tool
