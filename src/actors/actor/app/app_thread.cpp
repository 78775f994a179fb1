/*
 * Runs one thread per application process. The thread checks that the process can be managed,
 * wires an accessibility observer to a notification queue, and then runs a State coroutine on its
 * own executor. spawn_app_thread detaches the thread and logs a refused start, while
 * start_app_thread returns the thread to its caller. The coroutine races the request and
 * notification loop against the raise handler. That loop uses NextIncoming to prefer requests over
 * notifications, and it handles every request already queued as one batch.
 */
#include "actor/app/app_thread.h"

#include <system_error>
#include <utility>
#include <variant>

#include "common/thread_name.h"
#include "log/log.h"
#include "sys/executor.h"
#include "sys/observer.h"

namespace tavro::actor::app {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::app";

using sys::executor::Task;
using sys::executor::Waker;

// For pid 1234 with no bundle id, the name is "(1234)".
std::string thread_name(int32_t pid, const AppInfo& info) {
    return fmt::format("{}({})", info.bundle_id.value_or(""), pid);
}

// Everything the thread needs is moved into its lambda. If std::thread cannot start the thread it
// throws std::system_error, and the captured arguments are destroyed with the lambda.
std::thread start(int32_t pid, AppInfo info, Sender<window_server::Event> events_tx,
                  std::optional<StartupSender> startup, RunningToken running) {
    auto name = thread_name(pid, info);
    // The token goes with the thread's function, which is destroyed when the thread ends.
    return std::thread([pid, name, info = std::move(info), events_tx = std::move(events_tx),
                        startup = std::move(startup), running = std::move(running)]() mutable {
        // The lambda is mutable so that its captures can be moved into app_thread_main.
        set_current_thread_name(name);
        app_thread_main(pid, std::move(info), std::move(events_tx), std::move(startup));
    });
}

// The next item of the request loop: a request before any notification; nothing once both
// queues have ended.
class NextIncoming : public sys::executor::PollAwaiter<NextIncoming> {
public:
    using Output = std::variant<std::monostate, Received<Request>, Received<Notification>>;

    // The open flags live in handle_incoming, which builds a new awaiter for every item. Holding
    // them by reference keeps a closed queue marked closed across awaits.
    NextIncoming(Receiver<Request>& requests, Receiver<Notification>& notifications,
                 bool& requests_open, bool& notifications_open)
        : requests_(requests),
          notifications_(notifications),
          requests_open_(requests_open),
          notifications_open_(notifications_open) {}

    // Requests are polled first, so a queued request is taken before any notification. A queue
    // whose poll_recv reports its end with an empty `out` is marked closed and never polled again.
    // On false, every open queue has been armed with the same waker, so a send on either one
    // resumes the task.
    bool poll(const Waker& waker) override {
        if (requests_open_) {
            std::optional<Received<Request>> out;
            if (requests_.poll_recv(waker, out)) {
                if (out) return ready(std::move(*out));
                requests_open_ = false;
            }
        }
        if (notifications_open_) {
            std::optional<Received<Notification>> out;
            if (notifications_.poll_recv(waker, out)) {
                if (out) return ready(std::move(*out));
                notifications_open_ = false;
            }
        }
        // This is reached only when both queues are closed. A queue that is open but empty falls
        // through to return false instead.
        if (!requests_open_ && !notifications_open_) return ready(std::monostate{});
        return false;
    }
    // This is valid only after poll has returned true, since result_ is set only by ready().
    Output take() { return std::move(*result_); }

private:
    template <class T>
    bool ready(T value) {
        result_.emplace(std::move(value));
        return true;
    }
    Receiver<Request>& requests_;
    Receiver<Notification>& notifications_;
    bool& requests_open_;
    bool& notifications_open_;
    std::optional<Output> result_;
};

}  // namespace

void spawn_app_thread(int32_t pid, AppInfo info, Sender<window_server::Event> events_tx,
                      std::optional<StartupSender> startup, RunningToken running) {
    try {
        start(pid, std::move(info), std::move(events_tx), std::move(startup), std::move(running))
            .detach();
    } catch (const std::system_error& e) {
        // The system refused a thread: the application goes unmanaged, and the start-up sender
        // (moved into the failed start) is gone so that start-up does not wait for it.
        TAVRO_ERROR(log::Fields{log::field("pid", pid)}, "Could not start app thread: {}",
                    e.what());
    }
}

// Each early return exits the thread without building State. It destroys `startup`, `events_tx`
// and the other arguments on the way out.
void app_thread_main(int32_t pid, AppInfo info, Sender<window_server::Event> events_tx,
                     std::optional<StartupSender> startup) {
    auto app = AXUIElement::application(pid);
    auto running_app = sys::app::running_application_with_pid(pid);
    if (!running_app) {
        TAVRO_INFO(log::Fields{log::field("pid", pid)},
                   "Making NSRunningApplication failed; exiting app thread");
        return;
    }
    auto bundle_id = sys::app::NSRunningApplicationExt::bundle_identifier(*running_app);
    auto fields = [&] {
        return log::Fields{log::field("pid", pid), log::field("bundle_id", dbg(bundle_id))};
    };
    auto type = sys::app::process_type(pid);
    if (!type) {
        TAVRO_INFO(fields(), "Could not get ProcessInfo; exiting app thread");
        return;
    }
    if (*type == sys::app::kProcessTypeXpc) {
        TAVRO_DEBUG(fields(), "Filtering out XPC process");
        return;
    }

    // The observer's callback holds the notification queue's only sender, so notifications_rx can
    // end only once that callback is gone.
    auto [notifications_tx, notifications_rx] = channel<Notification>();
    auto observer = sys::observer::Observer::create(
        pid, [tx = std::move(notifications_tx)](AXUIElement element, std::string name) {
            tx.send(Notification{std::move(element), std::move(name)});
        });
    if (!observer) {
        TAVRO_INFO(fields(), "Making observer failed; exiting app thread");
        return;
    }

    // The request sender lives only in `handle`. `handle` is passed to State's constructor and
    // then moved into run, while raises_tx goes to State, which keeps the raise queue open.
    auto [requests_tx, requests_rx] = channel<Request>();
    auto [raises_tx, raises_rx] = channel<RaiseRequest>();
    AppThreadHandle handle(std::move(requests_tx));
    State state(pid, info.bundle_id, std::move(*running_app), std::move(app), std::move(*observer),
                std::move(events_tx), handle, std::move(raises_tx));
    sys::executor::Executor::run(state.run(std::move(handle), std::move(info), std::move(startup),
                                           std::move(requests_rx), std::move(notifications_rx),
                                           std::move(raises_rx)));
}

Task<void> State::run(AppThreadHandle handle, AppInfo info, std::optional<StartupSender> startup,
                      Receiver<Request> requests, Receiver<Notification> notifications,
                      Receiver<RaiseRequest> raises) {
    // If init fails, neither loop runs, and all three receivers are destroyed when the coroutine
    // returns.
    if (!init(std::move(handle), std::move(info), std::move(startup))) co_return;
    // Not a join: the raise task only ends when its queue closes, which this state keeps open.
    // Once the request loop has ended the raise task is never resumed again, so no raise report
    // can follow ApplicationThreadTerminated.
    co_await sys::executor::race(handle_incoming(std::move(requests), std::move(notifications)),
                                 handle_raises(std::move(raises)));
}

Task<void> State::handle_incoming(Receiver<Request> requests,
                                  Receiver<Notification> notifications) {
    bool requests_open = true;
    bool notifications_open = true;
    while (true) {
        auto next =
            co_await NextIncoming(requests, notifications, requests_open, notifications_open);
        if (std::holds_alternative<std::monostate>(next)) co_return;
        if (auto* n = std::get_if<Received<Notification>>(&next)) {
            handle_notification(std::move(n->message.element), n->message.name);
            continue;
        }
        // The loop waits only for the first request. try_recv then takes, without waiting, every
        // request already queued. If the queue has ended it simply yields nothing, so the batch
        // stops there and the next NextIncoming marks the queue closed.
        std::vector<Received<Request>> batch;
        batch.push_back(std::move(std::get<Received<Request>>(next)));
        while (auto more = requests.try_recv()) batch.push_back(std::move(*more));
        // A true result from handle_request_batch ends the request loop, which also ends the race
        // with the raise task.
        if (handle_request_batch(std::move(batch))) co_return;
    }
}

// This starts the same thread as spawn_app_thread but hands it back instead of detaching it. A
// std::system_error from start reaches the caller here instead of being logged.
std::thread start_app_thread(int32_t pid, AppInfo info, Sender<window_server::Event> events_tx,
                             std::optional<StartupSender> startup, RunningToken running) {
    return start(pid, std::move(info), std::move(events_tx), std::move(startup),
                 std::move(running));
}

}  // namespace tavro::actor::app
