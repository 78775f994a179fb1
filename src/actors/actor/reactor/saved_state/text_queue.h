#pragma once

// The saver's queue: unbounded, carrying whole saved-state texts from the reactor thread to the
// "saver" thread, which blocks on it. The receiver takes only the newest text of what piled up.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tavro::actor::reactor::saved_state {

namespace detail {
struct TextQueueState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> texts;
    bool sender_closed = false;
    bool receiver_gone = false;
};
}  // namespace detail

class TextSender {
public:
    explicit TextSender(std::shared_ptr<detail::TextQueueState> state) : state_(std::move(state)) {}
    TextSender(TextSender&&) noexcept = default;
    TextSender& operator=(TextSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~TextSender() { close(); }

    // False when the receiver is gone (the text is dropped) or this end was closed.
    bool send(std::string text) {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->texts.push_back(std::move(text));
        }
        state_->ready.notify_one();
        return true;
    }
    // Once closed and drained, the receiver sees the end.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_closed = true;
        }
        state_->ready.notify_one();
        state_.reset();
    }

private:
    std::shared_ptr<detail::TextQueueState> state_;
};

class TextReceiver {
public:
    explicit TextReceiver(std::shared_ptr<detail::TextQueueState> state)
        : state_(std::move(state)) {}
    TextReceiver(TextReceiver&&) noexcept = default;
    TextReceiver& operator=(TextReceiver&&) = delete;
    ~TextReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->texts.clear();
    }

    // Waits for a text and returns the newest one queued, dropping the older ones; none once the
    // sender is closed and nothing is left.
    std::optional<std::string> take_newest() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->texts.empty() || state_->sender_closed; });
        if (state_->texts.empty()) return std::nullopt;
        std::string newest = std::move(state_->texts.back());
        state_->texts.clear();
        return newest;
    }
    // What is queued now, without waiting (tests).
    std::deque<std::string> drain() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->texts, {});
    }

private:
    std::shared_ptr<detail::TextQueueState> state_;
};

inline std::pair<TextSender, TextReceiver> text_channel() {
    auto state = std::make_shared<detail::TextQueueState>();
    return {TextSender(state), TextReceiver(state)};
}

}  // namespace tavro::actor::reactor::saved_state
