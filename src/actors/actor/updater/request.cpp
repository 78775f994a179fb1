/*
 * A queue shared by every sender and the one receiver. Copying a sender raises the sender count
 * under the lock, and destroying one lowers it and wakes the receiver when the count reaches zero.
 * Closing the receiver marks the queue dead and drops what is queued, so later sends fail.
 */
#include "actor/updater/request.h"

namespace tavro::actor::updater {

RequestSender::RequestSender(const RequestSender& other) : queue_(other.queue_) {
    if (!queue_) return;
    std::lock_guard guard(queue_->mutex);
    ++queue_->senders;
}

RequestSender::~RequestSender() { release(); }

void RequestSender::release() {
    if (!queue_) return;
    {
        std::lock_guard guard(queue_->mutex);
        // The last sender wakes a receiver blocked in recv_until, so that it can return Closed.
        if (--queue_->senders == 0) queue_->ready.notify_all();
    }
    queue_.reset();
}

bool RequestSender::send(Request request) const {
    if (!queue_) return false;
    std::lock_guard guard(queue_->mutex);
    if (!queue_->receiver_alive) return false;
    queue_->items.push_back(std::move(request));
    queue_->ready.notify_all();
    return true;
}

bool RequestSender::is_closed() const {
    if (!queue_) return true;
    std::lock_guard guard(queue_->mutex);
    return !queue_->receiver_alive;
}

// Closing the old queue first makes later sends through its senders fail.
RequestReceiver& RequestReceiver::operator=(RequestReceiver&& other) noexcept {
    close();
    queue_ = std::move(other.queue_);
    return *this;
}

RequestReceiver::~RequestReceiver() { close(); }

void RequestReceiver::close() {
    if (!queue_) return;
    std::deque<Request> dropped;  // destroyed outside the lock
    {
        std::lock_guard guard(queue_->mutex);
        queue_->receiver_alive = false;
        dropped.swap(queue_->items);
    }
    queue_.reset();
}

RequestReceiver::Outcome RequestReceiver::recv_until(const Clock& clock,
                                                     std::optional<Clock::Mono> deadline) {
    std::unique_lock lock(queue_->mutex);
    for (;;) {
        // Queued requests are handed out before Closed is reported, so requests sent just before
        // the last sender went are still received.
        if (!queue_->items.empty()) {
            Request request = std::move(queue_->items.front());
            queue_->items.pop_front();
            return request;
        }
        if (queue_->senders == 0) return Closed{};
        if (deadline && clock.mono_now() >= *deadline) return TimedOut{};
        // After any wake-up, real or spurious, the loop checks the queue, the sender count and the
        // deadline again.
        clock.wait_until(queue_->ready, lock, deadline);
    }
}

std::pair<RequestSender, RequestReceiver> request_channel() {
    auto queue = std::make_shared<detail::RequestQueue>();
    // The count starts at one for the single sender returned here.
    queue->senders = 1;
    return {RequestSender(queue), RequestReceiver(queue)};
}

}  // namespace tavro::actor::updater
