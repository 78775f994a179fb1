// Application thread requests: batches, frames, the animation bracket, raises handed to the raise
// task, and the end of the thread.

#include <utility>
#include <vector>

#include "actor/app/state.h"
#include "common/overloaded.h"
#include "log/log.h"
#include "sys/run_loop.h"

namespace tavro::actor::app {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::app";

using accessibility::AXError;
using AxResult = Result<bool, accessibility::Error>;

accessibility::Error not_found() { return accessibility::Error::NotFound{}; }

}  // namespace

// Each request is handled under its own span and logged. A true result or a CannotComplete error
// from a terminated app ends the thread at once. Any other error is logged and the batch goes on.
// Pending animation frames are flushed once after the whole batch, so each window gets only its
// latest frame.
bool State::handle_request_batch(std::vector<Received<Request>> batch) {
    for (auto& [span, request] : batch) {
        auto entered = std::move(span).enter();
        TAVRO_DEBUG(
            log::field_refs(log::field_ref("this.bundle_id", bundle_id_form_),
                            log::field_ref("this.pid", pid), log::field_ref("request", request)),
            "Got request");
        // Handled on a copy (a raise hands its windows on): the request as it came is described
        // only when it fails.
        auto result = handle_request(request);
        // An early return skips the rest of the batch and the frame flush.
        if (result && *result) return true;
        if (result) continue;
        // CannotComplete from an application that already terminated is taken as its end, not
        // logged as a failure.
        if (result.error().is_ax(AXError::CannotComplete) && ended_silently()) return true;
        TAVRO_WARN(log::Fields{log::field("this.bundle_id", dbg(bundle_id)),
                               log::field("this.pid", pid), log::field("request", request)},
                   "Error handling request: {}", result.error().to_string());
    }
    return flush_all_frames();
}

bool State::ended_silently() {
    return end_if_terminated(log::Level::Warn, "Application terminated without notification");
}

bool State::process_ended() {
    // The workspace's report of the end may still be on its way: this is no fault.
    return end_if_terminated(log::Level::Info, "Application has ended; exiting app thread");
}

// Returns false while the application still runs; otherwise it logs at the given level, reports
// the thread's end to the reactor and returns true, so the caller ends the thread.
bool State::end_if_terminated(log::Level level, std::string_view message) {
    if (!sys::app::NSRunningApplicationExt::is_terminated(running_app)) return false;
    TAVRO_LOG(
        level,
        log::Fields{log::field("this.bundle_id", dbg(bundle_id)), log::field("this.pid", pid)},
        "{}", message);
    send_event(reactor::Event::ApplicationThreadTerminated{pid});
    return true;
}

bool State::flush_all_frames() {
    // The ids are copied first because flush_frames extracts entries from pending_frames, which
    // would break a loop over the map itself.
    std::vector<WindowId> wids;
    for (const auto& [wid, frame] : pending_frames) wids.push_back(wid);
    bool failed = false;
    for (WindowId wid : wids) {
        if (auto flushed = flush_frames(wid); !flushed) {
            TAVRO_WARN(log::Fields{log::field("wid", wid)}, "Failed to apply animation frame: {}",
                       flushed.error().to_string());
            failed = true;
        }
    }
    // A frame for a window the thread no longer knows makes no call that could fail: without this
    // the thread of an application that died without a word would wait for ever.
    return failed && ended_silently();
}

// The entry is removed before anything can fail, so a failed frame is never retried, and a window
// with no pending frame succeeds. The frame is applied under the span it was queued with. A
// size-setting frame writes the whole frame and is kept as the fixup for the end of the animation;
// any other frame moves the window only.
Result<void, accessibility::Error> State::flush_frames(WindowId wid) {
    auto node = pending_frames.extract(wid);
    if (node.empty()) return {};
    PendingFrame pending = std::move(node.mapped());
    auto entered = std::move(pending.span).enter();
    WindowState* window = find(wid);
    if (!window) return unexpected(not_found());
    // The txid is recorded even if the write fails, so the report at the end of the animation
    // carries it.
    window->last_txid = pending.txid;
    if (pending.set_size) {
        window->fixup_frame = pending.frame;
        return set_window_frame_once(window->elem, pending.frame);
    }
    const AXUIElement& elem = window->elem;
    return trace("set_position", elem, [&] { return elem.set_position(pending.frame.origin); });
}

// Both move and resize notifications are removed for the animation; a failure is only logged at
// debug.
void State::stop_notifications_for_animation(const AXUIElement& elem) {
    for (std::string_view notif : {"AXWindowMoved", "AXWindowResized"}) {
        if (auto removed = observer.remove_notification(elem, notif); !removed)
            TAVRO_DEBUG(log::Fields{log::field("notif", notif), log::field("elem", elem)},
                        "Removing notification failed with error {}", removed.error().to_string());
    }
}

// Undoes stop_notifications_for_animation; failures are again only logged at debug.
void State::restart_notifications_after_animation(const AXUIElement& elem) {
    for (std::string_view notif : {"AXWindowMoved", "AXWindowResized"}) {
        if (auto added = observer.add_notification(elem, notif); !added)
            TAVRO_DEBUG(log::Fields{log::field("notif", notif), log::field("elem", elem)},
                        "Adding notification failed with error {}", added.error().to_string());
    }
}

// Returns true when the thread must end, false to go on, or an error that the batch loop logs.
Result<bool, accessibility::Error> State::handle_request(Request request) {
    auto entered =
        TAVRO_INFO_SPAN("handle_request", app_field_, log::field_ref("request", request)).enter();
    // The result of the call is dropped: a failed toggle is only traced.
    auto set_eui = [&](std::string_view name, bool on) {
        (void)trace(name, app,
                    [&] { return sys::app::AXUIElementExt::set_enhanced_user_interface(app, on); });
    };
    return std::visit(
        Overloaded{
            [&](Request::Terminate&) -> AxResult {
                // Stops the thread's run loop and reports the end; the true result also ends the
                // batch.
                sys::run_loop::stop_current();
                send_event(reactor::Event::ApplicationThreadTerminated{pid});
                return true;
            },
            [&](Request::GetVisibleWindows&) -> AxResult {
                // When listing fails, an empty discovery is still sent before the error is
                // returned.
                auto listed = app.windows();
                if (!listed) {
                    send_event(reactor::Event::WindowsDiscovered{pid, {}, {}});
                    return unexpected(std::move(listed).error());
                }
                reactor::Event::WindowsDiscovered discovered{pid, {}, {}};
                for (auto& elem : listed->to_vec()) {
                    // Known windows go to known_visible and newly registered ones to new_; a
                    // window that cannot be registered is left out.
                    if (auto wid = id(elem)) {
                        discovered.known_visible.push_back(*wid);
                    } else if (auto registered = register_window(std::move(elem))) {
                        discovered.new_.push_back(std::move(*registered));
                    }
                }
                send_event(std::move(discovered));
                return false;
            },
            [&](Request::SetWindowFrame& r) -> AxResult {
                WindowState* window = find(r.wid);
                if (!window) return unexpected(not_found());
                window->last_txid = r.txid;
                AXUIElement elem = window->elem;
                auto eui = sys::app::AXUIElementExt::enhanced_user_interface(app);
                // When the attribute cannot be read or is off, the frame is written directly.
                if (eui && *eui) {
                    // The application animates frames while this is on; off for the write.
                    set_eui("set_enhanced_user_interface(false)", false);
                    auto set = set_window_frame_with_retries(elem, r.frame);
                    set_eui("set_enhanced_user_interface(true)", true);
                    // The write's error is returned only after the interface has been turned back
                    // on.
                    TAVRO_TRY(std::move(set));
                    // Read again: the frame as it stands with the interface back on.
                    TAVRO_TRY(report_frame(r.wid, elem, r.txid));
                    return false;
                }
                // The frame was just read back: that reading is the answer.
                CGRect observed = TAVRO_TRY(set_window_frame_with_retries(elem, r.frame));
                // Requested(true) marks this frame as the answer to the request, with its txid.
                send_event(reactor::Event::WindowFrameChanged{
                    r.wid, observed, r.txid, reactor::Requested(true), std::nullopt});
                return false;
            },
            [&](Request::AnimationFrame& r) -> AxResult {
                // Sent before the reactor heard of the close: nothing left to move, unless the
                // window went with its application.
                if (was_closed(r.wid)) return ended_silently();
                // A later frame for the same window replaces one not yet flushed. The current
                // span, the request's, is kept for the flush.
                pending_frames.insert_or_assign(
                    r.wid, PendingFrame{log::Span::current(), r.frame, r.txid, r.set_size});
                return false;
            },
            [&](Request::BeginWindowAnimation& r) -> AxResult {
                // animation_count counts overlapping animations. Only the first begin reads the
                // interface setting and turns it off, and restore_eui remembers whether to turn it
                // back on. With two windows begun, the count is 2 and the setting is toggled once.
                if (animation_count++ == 0) {
                    auto eui = trace("enhanced_user_interface", app, [&] {
                        return sys::app::AXUIElementExt::enhanced_user_interface(app);
                    });
                    restore_eui = eui && *eui;
                    if (restore_eui) set_eui("set_enhanced_user_interface", false);
                }
                WindowState* window = find(r.wid);
                if (!window) return unexpected(not_found());
                // Cleared so that only size-setting frames of this animation can leave a fixup.
                window->fixup_frame.reset();
                stop_notifications_for_animation(window->elem);
                return false;
            },
            [&](Request::EndWindowAnimation& r) -> AxResult {
                // The window's last queued frame is applied first, before the fixup and the
                // report.
                if (auto flushed = flush_frames(r.wid); !flushed)
                    TAVRO_WARN(log::Fields{log::field("wid", r.wid)},
                               "Failed to flush animation frame on end: {}",
                               flushed.error().to_string());
                bool last = true;
                // An unmatched end leaves the count at zero and treats itself as the last, so a
                // remembered interface setting is still restored.
                if (animation_count == 0) {
                    TAVRO_WARN(log::Fields{log::field("wid", r.wid)},
                               "Got EndWindowAnimation without a matching begin");
                } else {
                    last = --animation_count == 0;
                }
                auto restore = [&] {
                    if (last && restore_eui) {
                        set_eui("set_enhanced_user_interface", true);
                        restore_eui = false;
                    }
                };
                WindowState* window = find(r.wid);
                // For an unknown window the interface is still restored, but there is nothing to
                // fix up or report.
                if (!window) {
                    restore();
                    return false;
                }
                AXUIElement elem = window->elem;
                // The last size-setting frame is written again with retries; a failure is only
                // warned about.
                if (auto fixup = std::exchange(window->fixup_frame, std::nullopt)) {
                    if (auto set = set_window_frame_with_retries(elem, *fixup); !set)
                        TAVRO_WARN("Failed to apply frame fixup after animation: {}",
                                   set.error().to_string());
                }
                restore();
                restart_notifications_after_animation(elem);
                // Reports the frame as it now stands, with the txid of the last frame the window
                // took.
                TAVRO_TRY(report_frame(r.wid, elem, find(r.wid)->last_txid));
                return false;
            },
            [&](Request::Raise& r) -> AxResult {
                // Only queued for the raise task, which runs it apart from this loop; the windows
                // are moved out of the handled copy.
                raises_tx.send(RaiseRequest{std::move(r.windows), r.token, r.sequence_id, r.quiet});
                return false;
            },
            [&](Request::WindowDestroyed& r) -> AxResult {
                // Forgets the window and ends the thread if its process has terminated.
                on_window_destroyed(r.wid);
                // The window server reports every window of a process that died as destroyed:
                // that may be the last thing that reaches this thread, so it ends here.
                return process_ended();
            },
        },
        request.value);
}

}  // namespace tavro::actor::app
