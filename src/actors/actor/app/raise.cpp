// Raising windows: the raise task, one job at a time, under the process-wide raise lock, waiting
// for the application's activation when a raise needs it.

#include <algorithm>
#include <utility>

#include "actor/app/raise_lock.h"
#include "actor/app/state.h"
#include "common/overloaded.h"
#include "log/log.h"
#include "sys/deadline_clock.h"

namespace tavro::actor::app {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::app";

// Added to sys::clock::now() to give the deadline of the activation wait that wait_for_activation
// records.
constexpr double kActivationWindow = 1.0;
// After a cancelled raise, the deadline of a still pending activation is pulled in to at most this
// far from now; std::min means it is never pushed out.
constexpr double kCancelledActivationWindow = 0.1;

using sys::executor::Task;
using RaiseResult = Result<void, RaiseError>;

RaiseError cancelled() { return RaiseError{RaiseError::Cancelled{}}; }
RaiseError ax_error(accessibility::Error e) {
    return RaiseError{RaiseError::Accessibility{std::move(e)}};
}

}  // namespace

// Serves raise jobs strictly one after another until the channel yields nothing. The windows,
// sequence id and quiet flag are copied before the job is moved into handle_raise_request, because
// an accessibility failure needs them for the RaiseRequestFailed event.
Task<void> State::handle_raises(Receiver<RaiseRequest> raises) {
    while (true) {
        auto received = co_await raises.recv();
        if (!received) co_return;
        // The job's span stays entered for the whole raise, so its logs come under the span the
        // request was sent with.
        auto entered = std::move(received->span).enter();
        RaiseRequest& job = received->message;
        auto windows = job.windows;
        auto sequence_id = job.sequence_id;
        auto quiet = job.quiet;
        auto result = co_await handle_raise_request(std::move(job));
        // A success needs nothing more. A cancellation only shortens a pending activation wait,
        // while an accessibility failure is reported to the reactor.
        if (result) continue;
        std::visit(Overloaded{
                       [&](const RaiseError::Cancelled&) {
                           TAVRO_DEBUG("Raise request cancelled");
                           if (pending_activation) {
                               pending_activation->deadline =
                                   std::min(pending_activation->deadline,
                                            sys::clock::now() + kCancelledActivationWindow);
                           }
                       },
                       [&](const RaiseError::Accessibility&) {
                           TAVRO_DEBUG("Raise request failed: {}", result.error());
                           send_event(reactor::Event::RaiseRequestFailed{std::move(windows),
                                                                         sequence_id, quiet});
                       },
                   },
                   result.error().value);
    }
}

// The token is checked before the lock, after the lock and during the activation wait. The first
// window is looked up again after each await instead of keeping the earlier pointer, so a window
// gone meanwhile ends the job as NotFound. An empty window list counts as success.
Task<RaiseResult> State::handle_raise_request(RaiseRequest job) {
    if (job.token.is_cancelled()) co_return unexpected(cancelled());
    if (job.windows.empty()) {
        TAVRO_WARN("Got empty list of wids to raise; this might misbehave");
        co_return RaiseResult();
    }
    WindowId w0 = job.windows.front();
    bool is_standard = false;
    {
        WindowState* first = find(w0);
        if (!first) co_return unexpected(ax_error(accessibility::Error::NotFound{}));
        auto subrole = first->elem.subrole();
        // A window with no subrole counts as not standard.
        is_standard = subrole && subrole->to_string() == "AXStandardWindow";
    }
    if (job.token.is_cancelled()) co_return unexpected(cancelled());

    // Dropped on every way out of this job, also when the task is destroyed mid-wait.
    RaiseLock::Permit permit = co_await RaiseLock::process().acquire();
    if (job.token.is_cancelled()) co_return unexpected(cancelled());

    auto frontmost = trace("is_frontmost", app, [&] { return app.frontmost(); });
    if (!frontmost) co_return unexpected(ax_error(std::move(frontmost).error()));
    // Read under the lock and before make_key_window, so it tells whether the application was
    // frontmost before this raise.
    bool was_frontmost = frontmost->value();

    WindowState* first = find(w0);
    if (!first) co_return unexpected(ax_error(accessibility::Error::NotFound{}));
    auto number = WindowServerId::try_from(first->elem);
    if (!number) co_return unexpected(ax_error(std::move(number).error()));

    bool made_key = sys::window_server::make_key_window(pid, *number);
    // A failure here is only logged; the raise goes on, but with no activation wait.
    if (!made_key) TAVRO_WARN(log::Fields{log::field("this.pid", pid)}, "Failed to activate app");

    // Waits only when the app was not frontmost, became key, and the first window is standard. For
    // windows [a, b] with quiet No, one is false, so a is the quiet window and the activation is
    // quiet; for a single window with quiet No, there is no quiet window and the activation is not
    // quiet.
    if (!was_frontmost && made_key && is_standard) {
        bool one = job.windows.size() == 1;
        std::optional<WindowId> quiet_window =
            !one || job.quiet == Quiet::Yes ? std::optional(w0) : std::nullopt;
        Quiet activation_quiet = one ? job.quiet : Quiet::Yes;
        auto waited = co_await wait_for_activation(quiet_window, activation_quiet, job.token);
        // wait_for_activation fails only by cancellation.
        if (!waited) co_return unexpected(cancelled());
    } else {
        TAVRO_TRACE(
            "Not awaiting activation event. is_frontmost={} make_key_result={} is_standard={}",
            was_frontmost, made_key ? "Ok(())" : "Err(())", is_standard);
    }

    // Windows are raised in order; a missing window or a failed raise ends the job and skips the
    // rest. The permit is released right after the last raise, before the main-window check, and
    // on any earlier return it is dropped with the frame.
    for (size_t i = 0; i < job.windows.size(); ++i) {
        WindowId w = job.windows[i];
        bool last = i + 1 == job.windows.size();
        WindowState* window = find(w);
        if (!window) co_return unexpected(ax_error(accessibility::Error::NotFound{}));
        AXUIElement elem = window->elem;
        auto raised = trace("raise", elem, [&] { return elem.raise(); });
        if (!raised) co_return unexpected(ax_error(std::move(raised).error()));
        TAVRO_TRACE("Sending completion");
        send_event(reactor::Event::RaiseCompleted{w, job.sequence_id});
        if (last) permit.release();

        // Same rule as the activation: every window but the last is quiet, and the last one only
        // when the job asked for it.
        std::optional<WindowId> quiet_window =
            !last || job.quiet == Quiet::Yes ? std::optional(w) : std::nullopt;
        auto main = on_main_window_changed(quiet_window);
        // A main window other than the raised one is only logged: at debug when it is a
        // non-standard window, at warn otherwise.
        if (main == w) continue;
        WindowState* now_main = main ? find(*main) : nullptr;
        WindowState* still = find(w);
        std::string raised_elem = still ? fmt::format("Some({})", still->elem) : "None";
        if (now_main && !now_main->is_standard) {
            TAVRO_DEBUG(
                "Raise request failed to raise {} (non-standard); instead got main_window={}",
                raised_elem, dbg(main));
        } else {
            TAVRO_WARN("Raise request failed to raise {}; instead got main_window={}", raised_elem,
                       dbg(main));
        }
    }
    co_return RaiseResult();
}

// The recorded sender is completed or dropped elsewhere. The select resolves on index 1 whichever
// of the two happens, so a replaced record also lets the raise go on; only the token gives a
// cancellation.
Task<RaiseResult> State::wait_for_activation(std::optional<WindowId> quiet_window, Quiet quiet,
                                             sys::executor::CancellationToken token) {
    auto [done_tx, done_rx] = oneshot();
    // A record left by an earlier wait is replaced; dropping its sender ends that wait.
    pending_activation = PendingActivation{sys::clock::now() + kActivationWindow, quiet_window,
                                           quiet, std::move(done_tx)};
    TAVRO_TRACE("Awaiting activation");
    auto first = co_await sys::executor::select(token.cancelled(), done_rx.recv());
    if (first.index() == 1) {
        TAVRO_TRACE("Activation complete");
        co_return RaiseResult();
    }
    TAVRO_DEBUG("Raise cancelled while awaiting activation event");
    co_return unexpected(cancelled());
}

}  // namespace tavro::actor::app
