/*
 * Hands the single raise permit from holder to waiter under one mutex. poll takes a free permit at
 * once or queues a Waiter, release passes the permit to the front waiter by setting its flag and
 * waking it, and the Acquire destructor gives back or passes on a permit that never became a
 * Permit.
 */
#include "actor/app/raise_lock.h"

#include <algorithm>

namespace tavro::actor::app {

RaiseLock& RaiseLock::process() {
    static RaiseLock lock;  // MUTEX
    return lock;
}

bool RaiseLock::Acquire::poll(const sys::executor::Waker& waker) {
    std::lock_guard guard(lock_->mutex_);
    if (granted_) return true;
    if (!waiter_) {
        // Free only when nobody holds it and nobody queues, so a newcomer never overtakes a queued
        // waiter.
        if (!lock_->held_ && lock_->queue_.empty()) {
            lock_->held_ = true;
            granted_ = true;
            return true;
        }
        waiter_ = std::make_shared<Waiter>();
        waiter_->waker = waker;
        lock_->queue_.push_back(waiter_);
        return false;
    }
    if (waiter_->granted) {
        granted_ = true;
        return true;
    }
    // The waker is stored again on every poll, so the latest one is woken.
    waiter_->waker = waker;
    return false;
}

RaiseLock::Permit RaiseLock::Acquire::take() {
    granted_ = false;
    waiter_.reset();
    return Permit(lock_);
}

RaiseLock::Acquire::~Acquire() {
    if (!waiter_ && !granted_) return;
    bool pass_on = granted_;
    {
        std::lock_guard guard(lock_->mutex_);
        if (waiter_ && !pass_on) {
            if (waiter_->granted) {
                pass_on = true;  // handed to us after we stopped waiting
            } else {
                auto& q = lock_->queue_;
                q.erase(std::remove(q.begin(), q.end(), waiter_), q.end());
            }
        }
    }
    // Called after the guard is gone, because release locks the same mutex itself.
    if (pass_on) lock_->release();
}

void RaiseLock::release() {
    sys::executor::Waker next;
    {
        std::lock_guard guard(mutex_);
        if (queue_.empty()) {
            held_ = false;
            return;
        }
        auto waiter = std::move(queue_.front());
        queue_.pop_front();
        waiter->granted = true;
        next = waiter->waker;
    }
    // The wake happens outside the lock; held_ stays true, since the permit moved straight to the
    // woken waiter.
    next.wake();
}

bool RaiseLock::is_held() const {
    std::lock_guard guard(mutex_);
    return held_;
}

std::size_t RaiseLock::waiting() const {
    std::lock_guard guard(mutex_);
    return queue_.size();
}

}  // namespace tavro::actor::app
