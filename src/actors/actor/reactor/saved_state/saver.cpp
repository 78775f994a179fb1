#include "actor/reactor/saved_state/saver.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "actor/reactor/saved_state/saved_state.h"
#include "common/thread_name.h"
#include "log/log.h"

namespace tavro::actor::reactor::saved_state {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor::saved_state";

Error os_error(std::string_view action, const std::filesystem::path& path, int error) {
    return Error(fmt::format("{} {}: {}", action, path.string(), std::strerror(error)));
}

Result<void, Error> write_all(int fd, std::string_view text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(Error(std::strerror(errno)));
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

// The state names the login session, the managed spaces and every window with its frame: its
// directory is the user's alone (0700), like the message port's. A directory that is there already
// is left as it is.
Result<void, Error> create_private_directories(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int error = errno;
    if (error == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
        TAVRO_TRY(create_private_directories(dir.parent_path()));
        if (::mkdir(dir.c_str(), 0700) == 0) return {};
        error = errno;
    }
    if (error == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        error = ENOTDIR;
    }
    return unexpected(os_error("creating", dir, error));
}

}  // namespace

struct Saver::ThreadResult {
    Result<void, Error> latest;
};

Result<void, Error> write_state_file(const std::filesystem::path& path, std::string_view text) {
    if (auto dir = path.parent_path(); !dir.empty()) TAVRO_TRY(create_private_directories(dir));
    auto temporary = path;
    temporary += ".tmp";
    // Whatever is left at the temporary name (a file of a run that died, a planted link) goes,
    // unfollowed: refusing it would stop every later save, and truncating a file that is there
    // would also truncate what its other names point at. Only this thread writes here.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return unexpected(os_error("removing", temporary, errno));
    // Private to the user (0600 rather than 0666 less the mask), like the log and the recording;
    // a fresh file, never through a link, and not inherited by the commands the server runs.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return unexpected(os_error("opening", temporary, errno));
    auto written = write_all(fd, text);
    int closed = ::close(fd);
    if (!written) {
        return unexpected(
            std::move(written.error()).context(fmt::format("writing {}", temporary.string())));
    }
    if (closed != 0) return unexpected(os_error("writing", temporary, errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return unexpected(os_error("renaming over", path, errno));
    }
    return {};
}

Result<void, Error> run_saver(const std::filesystem::path& path, TextReceiver& texts) {
    Result<void, Error> latest;
    while (auto text = texts.take_newest()) {
        latest = write_state_file(path, *text);
        if (latest) {
            TAVRO_DEBUG("Saved state to {}", path.string());
        } else {
            TAVRO_WARN("Could not save state: {}", latest.error());
        }
    }
    return latest;
}

Saver::Saver(TextSender sender, sys::session::LoginSessionId session)
    : sender_(std::move(sender)), login_session_(std::move(session)) {}

Saver& Saver::operator=(Saver&& other) noexcept {
    if (this != &other) {
        sender_ = std::move(other.sender_);
        if (join_handle_.joinable()) join_handle_.detach();
        join_handle_ = std::move(other.join_handle_);
        thread_result_ = std::move(other.thread_result_);
        login_session_ = std::move(other.login_session_);
        last_generation_ = std::move(other.last_generation_);
        last_spaces_ = std::move(other.last_spaces_);
        last_text_ = std::move(other.last_text_);
    }
    return *this;
}

Saver::~Saver() {
    sender_.close();
    if (join_handle_.joinable()) join_handle_.detach();
}

Result<Saver, Error> Saver::spawn(std::filesystem::path path,
                                  sys::session::LoginSessionId session) {
    return spawn(std::move(path), std::move(session), start_std_thread);
}

Result<Saver, Error> Saver::spawn(std::filesystem::path path, sys::session::LoginSessionId session,
                                  const StartThread& start_thread) {
    auto [sender, receiver] = text_channel();
    auto result = std::make_shared<ThreadResult>();
    Saver saver(std::move(sender), std::move(session));
    try {
        saver.join_handle_ =
            start_thread([path = std::move(path),
                          receiver = std::make_shared<TextReceiver>(std::move(receiver)), result] {
                set_current_thread_name("saver");
                result->latest = run_saver(path, *receiver);
            });
    } catch (const std::system_error& e) {
        return unexpected(Error(fmt::format("Could not start the saver thread: {}", e.what())));
    }
    saver.thread_result_ = std::move(result);
    return saver;
}

std::pair<Saver, TextReceiver> Saver::detached(sys::session::LoginSessionId session) {
    auto [sender, receiver] = text_channel();
    return {Saver(std::move(sender), std::move(session)), std::move(receiver)};
}

void Saver::save_if_changed(const layout::LayoutManager& layout,
                            const space_manager::SpaceState& spaces) {
    if (last_generation_ == layout.generation && last_spaces_ && *last_spaces_ == spaces) return;
    // Recorded before the text is built: a state that cannot be written is not tried again until
    // something changes.
    last_generation_ = layout.generation;
    last_spaces_ = spaces;
    auto text = SavedState::serialize(layout, spaces, login_session_);
    if (!text) {
        TAVRO_WARN("Could not serialize state: {}", text.error());
        return;
    }
    if (*text == last_text_) return;
    // The copy kept to compare with is the text's size: the room the text grew through goes with
    // the text to the thread.
    std::string kept(*text);
    (void)sender_.send(std::move(*text));  // a thread that has ended takes nothing; nothing to do
    last_text_ = std::move(kept);
}

Result<void, Error> Saver::save_and_finish(const layout::LayoutManager& layout,
                                           const space_manager::SpaceState& spaces) {
    return finish_with_text(SavedState::serialize(layout, spaces, login_session_));
}

Result<void, Error> Saver::finish_with_text(Result<std::string, Error> text) {
    if (!text) {
        // Texts still queued are the newest state that can be saved: wait for them to reach the
        // disk rather than end the process under the thread.
        (void)finish();
        return unexpected(std::move(text.error()));
    }
    if (*text != last_text_) {
        (void)sender_.send(*text);
        last_text_ = std::move(*text);
    }
    return finish();
}

Result<void, Error> Saver::finish() {
    sender_.close();
    if (!join_handle_.joinable()) return {};
    join_handle_.join();
    return thread_result_->latest;
}

}  // namespace tavro::actor::reactor::saved_state
