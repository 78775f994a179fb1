#pragma once

// How the rest of the system reaches the updater: the state it reports to the command-line tool,
// shared behind a lock, and the sending end of its queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "actor/updater/request.h"

namespace tavro::actor::updater {

// What the command-line tool is told; fields in this order.
struct UpdaterState {
    std::optional<std::string> disabled;   // why updates are disabled for this installation
    std::uint64_t checks = 0;              // completed checks, successful or not
    std::optional<std::string> available;  // the available version, "0.3.0"
    bool installing = false;               // an install was asked for and has not failed
    std::optional<std::string> error;      // the last check or install error, "outer: inner"

    bool operator==(const UpdaterState&) const = default;
};

// The state behind its lock. Each user holds the lock only to read or write fields.
class SharedUpdaterState {
public:
    UpdaterState get() const {
        std::lock_guard guard(mutex_);
        return state_;
    }
    // Runs `change` on the state under the lock.
    template <class F>
    void update(F&& change) {
        std::lock_guard guard(mutex_);
        std::forward<F>(change)(state_);
    }

private:
    mutable std::mutex mutex_;
    UpdaterState state_;
};

class UpdaterHandle {
public:
    UpdaterHandle(RequestSender sender, std::shared_ptr<SharedUpdaterState> state)
        : sender_(std::move(sender)), state_(std::move(state)) {}

    // A copy of the state, taken under the lock.
    UpdaterState state() const { return state_->get(); }
    // A clone of the queue's sending end.
    RequestSender sender() const { return sender_; }
    // Marks an install as asked for (`installing` set, `error` cleared) and sends `Install`.
    // False when the updater thread has ended; `installing` is then reset and `error` says so,
    // so the state never claims an install that nobody will run.
    [[nodiscard]] bool install() const;

    const std::shared_ptr<SharedUpdaterState>& shared_state() const { return state_; }

private:
    RequestSender sender_;
    std::shared_ptr<SharedUpdaterState> state_;
};

// The error recorded when an install request finds the updater thread gone.
inline constexpr const char* kUpdaterNotRunning = "Updater is not running";

}  // namespace tavro::actor::updater
