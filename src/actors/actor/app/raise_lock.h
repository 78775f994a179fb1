#pragma once

// The raise lock: one asynchronous lock with a single permit, shared by every application thread
// of the process, so that only one application raises windows at a time. Waiters get the permit
// in the order they began to wait. A permit is given back when it is dropped, and a waiter that
// goes away (its task destroyed) leaves the queue or passes on a permit handed to it meanwhile,
// so a thread that ends can never leave the others waiting for ever.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "sys/executor.h"

namespace tavro::actor::app {

class RaiseLock {
    struct Waiter {
        sys::executor::Waker waker;
        bool granted = false;
    };

public:
    // The process-wide lock, made on first use.
    static RaiseLock& process();

    RaiseLock() = default;
    RaiseLock(const RaiseLock&) = delete;
    RaiseLock& operator=(const RaiseLock&) = delete;

    // Holding one means raising; dropped (or released) gives the lock to the next waiter.
    class Permit {
    public:
        Permit() = default;
        explicit Permit(RaiseLock* lock) : lock_(lock) {}
        Permit(Permit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Permit() { release(); }
        void release() {
            if (auto* lock = std::exchange(lock_, nullptr)) lock->release();
        }
        explicit operator bool() const { return lock_ != nullptr; }

    private:
        RaiseLock* lock_ = nullptr;
    };

    // co_await lock.acquire(): waits for the permit (not interrupted by anything).
    class Acquire : public sys::executor::PollAwaiter<Acquire> {
    public:
        using Output = Permit;
        explicit Acquire(RaiseLock& lock) : lock_(&lock) {}
        Acquire(Acquire&& other) noexcept
            : lock_(other.lock_),
              waiter_(std::move(other.waiter_)),
              granted_(std::exchange(other.granted_, false)) {}
        Acquire(const Acquire&) = delete;
        ~Acquire();
        bool poll(const sys::executor::Waker& waker) override;
        Permit take();

    private:
        RaiseLock* lock_;
        std::shared_ptr<Waiter> waiter_;
        bool granted_ = false;  // the permit is ours and not taken yet
    };
    Acquire acquire() { return Acquire(*this); }

    // For tests: whether some thread holds the permit, and how many wait for it.
    bool is_held() const;
    std::size_t waiting() const;

private:
    void release();

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace tavro::actor::app
