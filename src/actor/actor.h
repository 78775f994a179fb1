#pragma once

// Actor queues: an unbounded multi-producer, single-consumer queue of (logging span, message).
//
// Sending captures the sender's current span, never blocks and never waits; a message for a
// receiver that is gone is dropped silently. Messages of one sender arrive in the order sent. The
// receiver enters each message's span while it handles it:
//
//   while (true) {
//       auto received = co_await rx.recv();
//       if (!received) break;  // every sender is gone
//       auto entered = received->span.enter();
//       handle(std::move(received->message));
//   }
//
// The receiver sees the end of the queue once every Sender is gone and the queue is empty.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "log/log.h"
#include "sys/executor.h"

namespace tavro::actor {

template <class T>
struct Received {
    log::Span span;
    T message;
};

namespace detail {

// The queue itself: an intrusive linked list that producers push with one atomic exchange and the
// single consumer pops without locks, plus the consumer's waker.
template <class T>
class Channel {
public:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::optional<Received<T>> item;
    };

    Channel() : head_(&stub_), tail_(&stub_) {}
    ~Channel() { drain(); }

    // Sequentially consistent throughout: a consumer that registers its waker and looks again
    // either sees the message, or the producer sees the waker (see wake_receiver and set_waker).
    void push(Node* node) {
        node->next.store(nullptr, std::memory_order_relaxed);
        Node* previous = head_.exchange(node, std::memory_order_seq_cst);
        previous->next.store(node, std::memory_order_seq_cst);
    }

    // The oldest message, or nothing (empty, or a producer is half-way through its push; that
    // producer wakes the consumer when it is done).
    Node* pop() {
        Node* tail = tail_;
        Node* next = tail->next.load(std::memory_order_seq_cst);
        if (tail == &stub_) {
            if (!next) return nullptr;
            tail_ = next;
            tail = next;
            next = next->next.load(std::memory_order_seq_cst);
        }
        if (next) {
            tail_ = next;
            return tail;
        }
        if (tail != head_.load(std::memory_order_seq_cst)) return nullptr;
        push(&stub_);
        next = tail->next.load(std::memory_order_seq_cst);
        if (next) {
            tail_ = next;
            return tail;
        }
        return nullptr;
    }

    void drain() {
        while (Node* n = pop()) delete n;
    }

    // Wakes the consumer if it waits.
    void wake_receiver() {
        if (!has_waker_.load(std::memory_order_seq_cst)) return;
        sys::executor::Waker waker;
        {
            std::lock_guard lock(waker_mutex_);
            waker = std::exchange(waker_, sys::executor::Waker());
            has_waker_.store(false, std::memory_order_relaxed);
        }
        if (waker) waker.wake();
    }

    void set_waker(const sys::executor::Waker& waker) {
        {
            std::lock_guard lock(waker_mutex_);
            if (!waker_.will_wake(waker)) waker_ = waker;
            has_waker_.store(true, std::memory_order_seq_cst);
        }
    }

    std::atomic<std::size_t> senders{0};
    std::atomic<bool> receiver_alive{true};

private:
    Node stub_;
    std::atomic<Node*> head_;  // the last node pushed
    Node* tail_;               // the consumer's end
    std::mutex waker_mutex_;
    sys::executor::Waker waker_;
    std::atomic<bool> has_waker_{false};
};

}  // namespace detail

template <class T>
class WeakSender;
template <class T>
class Receiver;

// The sending end; copies feed the same queue.
template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : channel_(other.channel_) {
        if (channel_) channel_->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(channel_, other.channel_);
        return *this;
    }
    ~Sender() { release(); }

    // Enqueues the message with the caller's current span; dropped silently when the receiver is
    // gone.
    void send(T message) const { try_send(std::move(message)); }
    // The same, telling whether the receiver was still there.
    bool try_send(T message) const {
        if (!channel_ || !channel_->receiver_alive.load(std::memory_order_acquire)) return false;
        auto* node = new typename detail::Channel<T>::Node;
        node->item.emplace(Received<T>{log::Span::current(), std::move(message)});
        channel_->push(node);
        channel_->wake_receiver();
        return true;
    }
    bool is_closed() const { return !channel_ || !channel_->receiver_alive.load(std::memory_order_acquire); }
    WeakSender<T> downgrade() const { return WeakSender<T>(channel_); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    friend class WeakSender<T>;
    explicit Sender(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

    void release() {
        if (!channel_) return;
        if (channel_->senders.fetch_sub(1, std::memory_order_seq_cst) == 1) channel_->wake_receiver();
        channel_.reset();
    }

    std::shared_ptr<detail::Channel<T>> channel_;
};

// A sending end that does not keep the queue open; upgrade it to send.
template <class T>
class WeakSender {
public:
    WeakSender() = default;
    // A Sender while at least one other Sender lives, else nothing.
    std::optional<Sender<T>> upgrade() const {
        auto channel = channel_.lock();
        if (!channel) return std::nullopt;
        auto n = channel->senders.load(std::memory_order_relaxed);
        do {
            if (n == 0) return std::nullopt;
        } while (!channel->senders.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
        return Sender<T>(std::move(channel));
    }

private:
    friend class Sender<T>;
    explicit WeakSender(const std::shared_ptr<detail::Channel<T>>& channel) : channel_(channel) {}
    std::weak_ptr<detail::Channel<T>> channel_;
};

// The receiving end; only one, used on the actor's thread. Dropping it closes the queue.
template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        channel_ = std::move(other.channel_);
        return *this;
    }
    ~Receiver() { close(); }

    enum class Status { Item, Empty, Ended };

    // The next message without waiting. Empty and Ended leave `out` alone.
    Status try_recv(std::optional<Received<T>>& out) {
        if (take(out)) return Status::Item;
        if (channel_->senders.load(std::memory_order_seq_cst) != 0) return Status::Empty;
        // Every push happened before its sender went away; look once more.
        return take(out) ? Status::Item : Status::Ended;
    }
    std::optional<Received<T>> try_recv() {
        std::optional<Received<T>> out;
        try_recv(out);
        return out;
    }

    // The stream's poll: true with `out` set to a message or left empty at the end; false (the
    // waker kept) when nothing is there yet.
    bool poll_recv(const sys::executor::Waker& waker, std::optional<Received<T>>& out) {
        if (try_recv(out) != Status::Empty) return true;
        channel_->set_waker(waker);
        return try_recv(out) != Status::Empty;
    }

    // co_await rx.recv(): the next message, or nothing once every sender is gone.
    class Recv : public sys::executor::PollAwaiter<Recv> {
    public:
        using Output = std::optional<Received<T>>;
        explicit Recv(Receiver& rx) : rx_(&rx) {}
        bool poll(const sys::executor::Waker& waker) override { return rx_->poll_recv(waker, out_); }
        Output take() { return std::move(out_); }

    private:
        Receiver* rx_;
        Output out_;
    };
    Recv recv() { return Recv(*this); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

    bool take(std::optional<Received<T>>& out) {
        auto* node = channel_->pop();
        if (!node) return false;
        out = std::move(node->item);
        delete node;
        return true;
    }

    void close() {
        if (!channel_) return;
        channel_->receiver_alive.store(false, std::memory_order_release);
        channel_->drain();
        channel_.reset();
    }

    std::shared_ptr<detail::Channel<T>> channel_;
};

// A new queue: its sending end (one sender so far) and its receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<detail::Channel<T>>();
    shared->senders.store(1, std::memory_order_relaxed);
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tavro::actor
