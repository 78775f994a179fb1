#pragma once

// The updater's queue: an unbounded blocking multi-producer queue of requests. It is a plain
// queue for a plain thread (no logging span travels with a request). The receiver sees the end of
// the queue once every sender is gone; a send fails once the receiver is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "actor/updater/schedule_clock.h"
#include "common/message.h"
#include "common/overloaded.h"

namespace tavro::actor::updater {

struct RequestCases {
    struct Check {  // check now
        bool operator==(const Check&) const = default;
    };
    struct Install {  // install the available update
        bool operator==(const Install&) const = default;
    };

    using Variant = std::variant<Check, Install>;
};

struct Request : Message<RequestCases> {
    using Message::Message;

    bool operator==(const Request&) const = default;
};

// Printed form: `Check`, `Install`.
inline fmt::appender print_to(fmt::appender out, const Request& r) {
    return std::visit(Overloaded{
                          [&](const Request::Check&) { return fmt::format_to(out, "Check"); },
                          [&](const Request::Install&) { return fmt::format_to(out, "Install"); },
                      },
                      r.value);
}

namespace detail {

struct RequestQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Request> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

class RequestReceiver;

// The sending end; copies feed the same queue.
class RequestSender {
public:
    RequestSender() = default;
    RequestSender(const RequestSender& other);
    RequestSender(RequestSender&& other) noexcept = default;
    RequestSender& operator=(RequestSender other) noexcept {
        std::swap(queue_, other.queue_);
        return *this;
    }
    ~RequestSender();

    // Enqueues the request; false when the updater thread has ended (or never ran).
    [[nodiscard]] bool send(Request request) const;
    bool is_closed() const;

private:
    friend std::pair<RequestSender, RequestReceiver> request_channel();
    explicit RequestSender(std::shared_ptr<detail::RequestQueue> queue)
        : queue_(std::move(queue)) {}
    void release();

    std::shared_ptr<detail::RequestQueue> queue_;
};

// The receiving end, used by the updater thread only. Dropping it closes the queue.
class RequestReceiver {
public:
    RequestReceiver(RequestReceiver&&) noexcept = default;
    RequestReceiver& operator=(RequestReceiver&& other) noexcept;
    RequestReceiver(const RequestReceiver&) = delete;
    RequestReceiver& operator=(const RequestReceiver&) = delete;
    ~RequestReceiver();

    struct Closed {};    // every sender is gone and nothing is left
    struct TimedOut {};  // the deadline came first
    using Outcome = std::variant<Request, TimedOut, Closed>;

    // The next request, waiting until `deadline` on `clock`'s monotonic time (no deadline: wait
    // for a request or the end of the queue).
    Outcome recv_until(const Clock& clock, std::optional<Clock::Mono> deadline);

private:
    friend std::pair<RequestSender, RequestReceiver> request_channel();
    explicit RequestReceiver(std::shared_ptr<detail::RequestQueue> queue)
        : queue_(std::move(queue)) {}
    void close();

    std::shared_ptr<detail::RequestQueue> queue_;
};

// A new queue: its sending end (one sender so far) and its receiving end.
std::pair<RequestSender, RequestReceiver> request_channel();

}  // namespace tavro::actor::updater
