#pragma once

// Saving without waiting for the disk: the reactor's Saver decides cheaply whether anything
// changed, builds the saved-state text on the reactor thread and hands it to the "saver" thread,
// which writes the newest text it has to a temporary file and renames that over the state file,
// so the state file always holds one complete text, whenever the process may be killed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "layout/layout_manager.h"
#include "actor/reactor/saved_state/text_queue.h"
#include "actor/space_manager/space_state.h"
#include "common/error.h"
#include "common/result.h"
#include "sys/session.h"

namespace tavro::actor::reactor::saved_state {

// Starts a thread running the body; throws std::system_error when it cannot.
using StartThread = std::function<std::thread(std::function<void()>)>;

class Saver {
public:
    // Starts the "saver" thread for the state file at `path`. A thread that cannot be started is
    // an error, and start-up must not go on without it: a run that cannot save must never report
    // its state saved at exit.
    static Result<Saver, Error> spawn(std::filesystem::path path,
                                      sys::session::LoginSessionId session);
    static Result<Saver, Error> spawn(std::filesystem::path path,
                                      sys::session::LoginSessionId session,
                                      const StartThread& start_thread);
    // A saver with no thread: the caller holds the receiving end of its queue (tests, benchmarks).
    static std::pair<Saver, TextReceiver> detached(sys::session::LoginSessionId session);

    Saver(Saver&&) noexcept = default;
    Saver& operator=(Saver&&) noexcept;
    // Closes the queue; the thread writes what is still queued and ends by itself.
    ~Saver();

    // Sends a new text when the layout manager was asked anything or the spaces changed since
    // the last check, and the text differs from the last one sent. The first call always sends.
    void save_if_changed(const layout::LayoutManager& layout,
                         const space_manager::SpaceState& spaces);
    // The final save: the text without the change test, sent when it differs from the last one,
    // then finish(). When the text cannot be built, still waits for the thread, then returns that
    // error.
    Result<void, Error> save_and_finish(const layout::LayoutManager& layout,
                                        const space_manager::SpaceState& spaces);
    // The same with the final text already built, or the error met building it.
    Result<void, Error> finish_with_text(Result<std::string, Error> final_text);
    // Closes the queue, waits for the thread and returns the result of its latest save attempt
    // (success when it made none). The saver is spent afterwards.
    Result<void, Error> finish();

private:
    struct ThreadResult;

    Saver(TextSender sender, sys::session::LoginSessionId session);

    TextSender sender_;
    std::thread join_handle_;
    std::shared_ptr<ThreadResult> thread_result_;  // written by the thread before it ends
    sys::session::LoginSessionId login_session_;
    std::optional<uint64_t> last_generation_;
    std::optional<space_manager::SpaceState> last_spaces_;
    std::string last_text_;
};

// The "saver" thread's loop over its queue, writing the newest text of each turn. Returns the
// result of its latest save attempt once the queue is closed and empty.
Result<void, Error> run_saver(const std::filesystem::path& path, TextReceiver& texts);

// One save attempt: creates the state file's directory when missing, writes the text exactly to
// the state file's path with ".tmp" appended, then renames that over the state file.
Result<void, Error> write_state_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tavro::actor::reactor::saved_state
