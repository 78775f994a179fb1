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
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "sys/executor.h"

// GCC 12 at -O2 warns that moving a variant message through the queue reads the storage of
// alternatives the message does not hold (-Wmaybe-uninitialized); a move touches only the held
// one. Off for the queue's code alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tavro::actor {

template <class T>
struct Received {
    log::Span span;
    T message;
};

// Empties a batch of messages its consumer has handled. The room of a burst goes back, and a
// usual batch's stays for the next: kept, a batch holds the most it ever took for as long as its
// consumer runs.
template <class T>
void clear_batch(std::vector<T>& batch) {
    constexpr std::size_t kKeptRoom = 32;
    if (batch.capacity() > kKeptRoom) {
        std::vector<T>().swap(batch);
    } else {
        batch.clear();
    }
}

namespace detail {

// The queue itself: a list of blocks of slots. A producer claims a slot with one compare-exchange
// on the shared tail position and writes its message in place; the single consumer reads the
// slots in order without locks. Allocation happens once per block, not per message, and the
// consumer frees a block once it has read every slot of it (no producer touches a block after
// writing its slot, and one can only claim a slot of a block that has not been read to the end).
template <class T>
class Channel {
    static constexpr std::uint32_t kSlots = 31;        // slots per block
    static constexpr std::uint64_t kLap = kSlots + 1;  // positions per block: the last one marks
                                                       // "the next block is being installed"
    struct Slot {
        std::atomic<bool> written{false};
        alignas(Received<T>) unsigned char storage[sizeof(Received<T>)];
        Received<T>* item() { return std::launder(reinterpret_cast<Received<T>*>(storage)); }
    };
    struct Block {
        std::atomic<Block*> next{nullptr};
        Slot slots[kSlots];
    };

public:
    Channel() : tail_block_(new Block) {
        head_block_ = tail_block_.load(std::memory_order_relaxed);
    }
    ~Channel() {
        // Every sender is gone, so every claimed slot is written.
        drain();
        while (head_block_)
            delete std::exchange(head_block_, head_block_->next.load(std::memory_order_relaxed));
        delete spare_.load(std::memory_order_relaxed);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Sequentially consistent where it matters: a consumer that registers its waker and looks
    // again either sees the message, or the producer sees the waker (see wake_receiver and
    // set_waker).
    void push(Received<T> item) {
        Block* spare = nullptr;
        std::uint64_t tail = tail_.load(std::memory_order_acquire);
        Block* block = tail_block_.load(std::memory_order_acquire);
        for (int spins = 0;; ++spins) {
            auto offset = static_cast<std::uint32_t>(tail % kLap);
            if (offset == kSlots) {
                // Another producer is installing the next block: a few instructions away, unless
                // it was preempted right there.
                if (spins > 64) std::this_thread::yield();
                tail = tail_.load(std::memory_order_acquire);
                block = tail_block_.load(std::memory_order_acquire);
                continue;
            }
            bool last = offset + 1 == kSlots;
            // Allocated before the claim, so the window in which others wait holds no allocation.
            if (last && !spare) spare = take_block();
            if (!tail_.compare_exchange_weak(tail, tail + 1, std::memory_order_seq_cst,
                                             std::memory_order_acquire)) {
                block = tail_block_.load(std::memory_order_acquire);
                continue;
            }
            if (last) {
                tail_block_.store(spare, std::memory_order_release);
                tail_.fetch_add(1,
                                std::memory_order_release);  // past the marker, into the new block
                block->next.store(spare, std::memory_order_release);
                spare = nullptr;
            }
            Slot& slot = block->slots[offset];
            ::new (static_cast<void*>(slot.storage)) Received<T>(std::move(item));
            slot.written.store(true, std::memory_order_seq_cst);
            if (spare) recycle(spare);
            return;
        }
    }

    // The oldest message, or nothing (empty, or a producer is half-way through its push; that
    // producer wakes the consumer when it is done).
    bool pop(std::optional<Received<T>>& out) {
        auto offset = static_cast<std::uint32_t>(head_ % kLap);
        Slot& slot = head_block_->slots[offset];
        if (!slot.written.load(std::memory_order_seq_cst)) return false;
        Received<T>* item = slot.item();
        out.emplace(std::move(*item));
        item->~Received<T>();
        // Its producer is done with it; the block may be used again.
        slot.written.store(false, std::memory_order_relaxed);
        if (offset + 1 == kSlots) {
            // The last slot's producer linked the next block before writing the slot.
            Block* next = head_block_->next.load(std::memory_order_acquire);
            Block* done = std::exchange(head_block_, next);
            done->next.store(nullptr, std::memory_order_relaxed);
            recycle(done);
            head_ += 2;
        } else {
            head_ += 1;
        }
        return true;
    }

    void drain() {
        std::optional<Received<T>> item;
        while (pop(item)) item.reset();
    }

    // Wakes the consumer if it waits: the first producer to find the waker armed disarms it and
    // wakes it in place, counted as a user so the consumer does not replace it meanwhile.
    void wake_receiver() {
        std::uint32_t state = wake_state_.load(std::memory_order_seq_cst);
        do {
            if (!(state & kArmed)) return;
        } while (!wake_state_.compare_exchange_weak(state, (state & ~kArmed) + kUser,
                                                    std::memory_order_seq_cst));
        waker_.wake();
        wake_state_.fetch_sub(kUser, std::memory_order_release);
    }

    // Consumer only. The waker stays stored between waits; arming it again for the same task
    // is one atomic operation.
    void set_waker(const sys::executor::Waker& waker) {
        if (!waker_.will_wake(waker)) replace_waker(waker);
        wake_state_.fetch_or(kArmed, std::memory_order_seq_cst);
    }

    // Consumer only: lets go of the waker (the receiver is gone).
    void clear_waker() { replace_waker(sys::executor::Waker()); }

    std::atomic<std::size_t> senders{0};
    std::atomic<bool> receiver_alive{true};

private:
    // Disarms, then waits for producers still waking the old waker (each is inside one wake call).
    void replace_waker(const sys::executor::Waker& waker) {
        wake_state_.fetch_and(~kArmed, std::memory_order_acq_rel);
        while (wake_state_.load(std::memory_order_acquire) >= kUser) std::this_thread::yield();
        waker_ = waker;
    }

    // One read block is kept for the next producer that needs one: the consumer hands it over
    // instead of freeing memory another thread allocated, which is slow in the allocator.
    Block* take_block() {
        Block* b = spare_.exchange(nullptr, std::memory_order_acquire);
        return b ? b : new Block;
    }
    void recycle(Block* b) { delete spare_.exchange(b, std::memory_order_acq_rel); }

    std::atomic<Block*> spare_{nullptr};
    // Producers' end, on its own cache line.
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    std::atomic<Block*> tail_block_;
    // The consumer's end.
    alignas(64) std::uint64_t head_ = 0;
    Block* head_block_;
    // The consumer's waker: kArmed while it waits to be woken, plus kUser for each producer
    // waking it right now.
    static constexpr std::uint32_t kArmed = 1;
    static constexpr std::uint32_t kUser = 2;
    alignas(64) std::atomic<std::uint32_t> wake_state_{0};
    sys::executor::Waker waker_;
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
        channel_->push(Received<T>{log::Span::current(), std::move(message)});
        channel_->wake_receiver();
        return true;
    }
    // The same, handing the message back when the receiver is gone.
    std::optional<T> send_or_return(T message) const {
        if (is_closed()) return std::optional<T>(std::move(message));
        channel_->push(Received<T>{log::Span::current(), std::move(message)});
        channel_->wake_receiver();
        return std::nullopt;
    }
    bool is_closed() const {
        return !channel_ || !channel_->receiver_alive.load(std::memory_order_acquire);
    }
    WeakSender<T> downgrade() const { return WeakSender<T>(channel_); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    friend class WeakSender<T>;
    explicit Sender(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

    void release() {
        if (!channel_) return;
        if (channel_->senders.fetch_sub(1, std::memory_order_seq_cst) == 1)
            channel_->wake_receiver();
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
        // A message already there is taken without making a waker.
        bool await_ready() {
            if (rx_->try_recv(out_) != Status::Empty) return true;
            return this->poll(sys::executor::current_waker());
        }
        bool poll(const sys::executor::Waker& waker) override {
            return rx_->poll_recv(waker, out_);
        }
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

    bool take(std::optional<Received<T>>& out) { return channel_->pop(out); }

    void close() {
        if (!channel_) return;
        channel_->receiver_alive.store(false, std::memory_order_release);
        channel_->drain();
        channel_->clear_waker();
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
