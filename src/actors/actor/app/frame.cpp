// Setting window frames: size before position, with read-back and retries.

#include <cmath>

#include "actor/app/state.h"
#include "log/log.h"
#include "sys/deadline_clock.h"

namespace tavro::actor::app {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::app";

// Number of set-and-read rounds; after the last one the observed frame is returned as it is, with
// a warning instead of an error.
constexpr int kAttempts = 3;
// Each of the four coordinates must differ by strictly less than this, so a requested width of 100
// with 100.05 read back counts as a match.
constexpr double kTolerance = 0.1;
constexpr double kRetryPause = 0.005;

bool close_enough(CGRect a, CGRect b) {
    return std::abs(a.origin.x - b.origin.x) < kTolerance &&
           std::abs(a.origin.y - b.origin.y) < kTolerance &&
           std::abs(a.size.width - b.size.width) < kTolerance &&
           std::abs(a.size.height - b.size.height) < kTolerance;
}

}  // namespace

// The size goes first and TAVRO_TRY returns on its error, so a failed resize leaves the position
// untouched.
Result<void, accessibility::Error> set_window_frame_once(const AXUIElement& elem, CGRect frame) {
    TAVRO_TRY(trace("set_size", elem, [&] { return elem.set_size(frame.size); }));
    return trace("set_position", elem, [&] { return elem.set_position(frame.origin); });
}

Result<CGRect, accessibility::Error> set_window_frame_with_retries(const AXUIElement& elem,
                                                                   CGRect frame) {
    // Errors from setting or reading back the frame return at once without retrying; only a
    // read-back that differs from the request starts another round.
    for (int attempt = 1;; ++attempt) {
        TAVRO_TRY(set_window_frame_once(elem, frame));
        CGRect observed = TAVRO_TRY(trace("frame", elem, [&] { return elem.frame(); }));
        // The observed frame is returned, not the requested one, so callers see what the
        // application actually applied.
        if (close_enough(observed, frame)) return observed;
        if (attempt == kAttempts) {
            TAVRO_WARN(log::Fields{log::field("retries", kAttempts), log::field("requested", frame),
                                   log::field("observed", observed)},
                       "Window frame still differs from requested frame after retries");
            return observed;
        }
        TAVRO_DEBUG(
            log::Fields{log::field("attempt", attempt), log::field("retries", kAttempts),
                        log::field("requested", frame), log::field("observed", observed)},
            "Retrying window frame set because observed frame differs from requested frame");
        sys::clock::sleep_for(kRetryPause);
    }
}

// Reads the current frame and reports it as requested, with the caller's transaction id and no
// mouse state; if the read fails, no event is sent.
Result<void, accessibility::Error> State::report_frame(WindowId wid, const AXUIElement& elem,
                                                       reactor::TransactionId txid) {
    CGRect frame = TAVRO_TRY(trace("frame", elem, [&] { return elem.frame(); }));
    send_event(reactor::Event::WindowFrameChanged{wid, frame, txid, reactor::Requested(true),
                                                  std::nullopt});
    return {};
}

}  // namespace tavro::actor::app
