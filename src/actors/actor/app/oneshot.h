#pragma once

// A one-shot signal between two tasks of the same thread: the sending end completes it once, or
// is dropped; the receiving end wakes either way and tells which.

#include <memory>
#include <utility>

#include "sys/executor.h"

namespace tavro::actor::app {

namespace detail {
struct OneShotState {
    bool sent = false;
    bool closed = false;
    sys::executor::Waker waker;
    void wake() {
        if (waker) std::exchange(waker, sys::executor::Waker()).wake();
    }
};
}  // namespace detail

class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(std::shared_ptr<detail::OneShotState> state)
        : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotSender() { close(); }

    void send() {
        if (!state_) return;
        state_->sent = true;
        close();
    }

private:
    void close() {
        if (auto s = std::exchange(state_, nullptr)) {
            s->closed = true;
            s->wake();
        }
    }
    std::shared_ptr<detail::OneShotState> state_;
};

class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState> state)
        : state_(std::move(state)) {}

    // co_await / select: true when completed, false when the sending end was dropped.
    class Recv : public sys::executor::PollAwaiter<Recv> {
    public:
        using Output = bool;
        explicit Recv(std::shared_ptr<detail::OneShotState> state) : state_(std::move(state)) {}
        bool poll(const sys::executor::Waker& waker) override {
            if (state_->closed) return true;
            state_->waker = waker;
            return false;
        }
        bool take() { return state_->sent; }

    private:
        std::shared_ptr<detail::OneShotState> state_;
    };
    Recv recv() const { return Recv(state_); }

private:
    std::shared_ptr<detail::OneShotState> state_;
};

inline std::pair<OneShotSender, OneShotReceiver> oneshot() {
    auto state = std::make_shared<detail::OneShotState>();
    return {OneShotSender(state), OneShotReceiver(state)};
}

}  // namespace tavro::actor::app
