/*
 * Runs at most one window animation at a time from a message loop. An animate message starts it,
 * or retargets the running one so each window goes on from the frame it shows now. Each timer tick
 * sends every window an eased frame until the last frame, and then an end request. Each window
 * gets one begin request when it joins and one end request when it finishes, is destroyed, or is
 * cut short by a finish or set-frames message, which also jump it to its end frame. The handlers
 * return the delay before the next tick, and the loop rearms the timer with it.
 */
#include "actor/reactor/animation/manager.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "common/fatal.h"
#include "common/overloaded.h"

namespace tavro::actor::reactor::animation {

namespace {

using app::Request;

// A window whose application thread has ended just misses its requests.
void send(const AnimatedWindow& window, Request request) {
    (void)window.handle.send(std::move(request));
}

// Linear mix: e = 0 gives from and e = 1 gives to; from 10 to 30 at e = 0.25 gives 15.
double blend(double from, double to, double e) { return from * (1 - e) + to * e; }

CGPoint blend(const CGPoint& from, const CGPoint& to, double e) {
    return {blend(from.x, to.x, e), blend(from.y, to.y, e)};
}

CGSize blend(const CGSize& from, const CGSize& to, double e) {
    return {blend(from.width, to.width, e), blend(from.height, to.height, e)};
}

// The frame the window shows now, as far as the requests sent so far have moved it: the last frame
// shown, whose size is the final one from the halfway frame on (and from the start for a new
// window).
CGRect shown_frame(const Animation& animation, const AnimatedWindow& window) {
    // animation.frame is the next frame tick will send, so frame - 1 frames are shown. With 4
    // frames and frame = 3, 2 are shown: origin at ease_in_out(0.5) = 0.5 of the way, and 2*2 >= 4
    // gives the end size. At frame 1 nothing is sent yet, so the start frame holds.
    bool end_size = window.is_new;
    CGPoint origin = window.start_frame.origin;
    if (animation.frame > 1) {
        uint64_t shown = animation.frame - 1;
        origin = blend(window.start_frame.origin, window.end_frame.origin,
                       ease_in_out(static_cast<double>(shown) / animation.frames));
        end_size = end_size || 2 * shown >= animation.frames;
    }
    return {origin, end_size ? window.end_frame.size : window.start_frame.size};
}

// Only the first count entries, the new batch, are searched, not the old windows appended after
// them.
bool contains(const std::vector<AnimatedWindow>& windows, std::size_t count, WindowId wid) {
    return std::any_of(windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(count),
                       [&](const AnimatedWindow& w) { return w.wid == wid; });
}

}  // namespace

// Two quarter circles: 0 maps to 0, 0.25 to about 0.067, 0.5 to 0.5 and 1 to 1, so motion starts
// and ends slowly. tick passes n/total with 1 <= n <= total, keeping the square roots' arguments
// in [0, 1].
double ease_in_out(double p) {
    if (p < 0.5) return (1 - std::sqrt(1 - (2 * p) * (2 * p))) / 2;
    return (1 + std::sqrt(1 - (2 - 2 * p) * (2 - 2 * p))) / 2;
}

// Excluded windows already had their begin in the running animation, and a second begin would not
// be balanced by one end. A new window is shown at once at its start origin with its end size, as
// shown_frame assumes.
void Animation::begin_windows_not_in(const std::vector<AnimatedWindow>& windows,
                                     const std::vector<WindowId>& exclude) {
    for (const auto& window : windows) {
        if (std::find(exclude.begin(), exclude.end(), window.wid) != exclude.end()) continue;
        send(window, Request::BeginWindowAnimation{window.wid});
        if (window.is_new) {
            send(window, Request::AnimationFrame{window.wid,
                                                 {window.start_frame.origin, window.end_frame.size},
                                                 true,
                                                 window.txid});
        }
    }
}

// The timer stays disarmed until rearm gives it a delay.
AnimationManager::AnimationManager(Receiver<Message> messages)
    : messages_(std::move(messages)), timer_(sys::timer::Timer::disarmed()) {}

std::pair<Sender, AnimationManager> AnimationManager::create() {
    auto [tx, rx] = actor::channel<Message>();
    return {std::move(tx), AnimationManager(std::move(rx))};
}

sys::executor::Task<void> AnimationManager::run(AnimationManager manager) {
    while (true) {
        std::optional<Duration> next;
        // The timer is awaited only while an animation runs; otherwise the loop waits on messages
        // alone, whatever the timer holds.
        if (manager.active_) {
            auto ready =
                co_await sys::executor::select(manager.messages_.recv(), manager.timer_.next());
            if (ready.index() == 0) {
                auto& received = std::get<0>(ready);
                if (!received) break;
                auto entered = std::move(received->span).enter();
                next = manager.handle_message(std::move(received->message));
            } else {
                // Only this loop cancels the timer, after leaving it.
                TAVRO_CHECK(std::get<1>(ready), "animation frame timer ended while in use");
                next = manager.tick();
            }
        } else {
            auto received = co_await manager.messages_.recv();
            if (!received) break;
            // The requests a message causes stay in the sender's span (the layout pass).
            auto entered = std::move(received->span).enter();
            next = manager.handle_message(std::move(received->message));
        }
        // No delay leaves the timer as it is: after forget the running animation keeps its pending
        // tick.
        if (next) manager.rearm(*next);
    }
    // A closed queue still sends every running window its end frame and end request.
    manager.finish_active();
    manager.timer_.cancel();
}

// Polls once with an empty waker before setting the next fire, taking any firing left from an
// earlier arming.
void AnimationManager::rearm(Duration after) {
    (void)timer_.poll_next(sys::executor::Waker());
    timer_.set_next_fire(after);
}

std::optional<Duration> AnimationManager::handle_message(Message message) {
    return std::visit(Overloaded{
                          [&](Message::Animate& animate) { return start(animate); },
                          [&](Message::SetFrames& set) -> std::optional<Duration> {
                              finish_active();
                              for (const auto& window : set.windows) {
                                  send(window, Request::SetWindowFrame{window.wid, window.end_frame,
                                                                       window.txid});
                              }
                              return std::nullopt;
                          },
                          [&](Message::Finish&) -> std::optional<Duration> {
                              finish_active();
                              return std::nullopt;
                          },
                          [&](Message::WindowDestroyed& gone) { return forget(gone.wid); },
                      },
                      message.value);
}

// The returned interval is the delay to the first tick; no delay means nothing started and the
// timer is left alone.
std::optional<Duration> AnimationManager::start(Message::Animate& animate) {
    // Zero frames would divide by zero; one frame shows the end frame.
    uint32_t frames = std::max<uint32_t>(animate.frames, 1);
    std::vector<AnimatedWindow> windows = std::move(animate.windows);
    if (!active_) {
        // With no running animation and no windows, nothing is started.
        if (windows.empty()) return std::nullopt;
        Animation::begin_windows_not_in(windows, {});
    } else {
        // Retarget: every window goes on from the frame it shows now.
        Animation old = std::move(*active_);
        active_.reset();
        std::vector<WindowId> moving;
        for (auto& window : windows) {
            auto it = std::find_if(old.windows.begin(), old.windows.end(),
                                   [&](const AnimatedWindow& w) { return w.wid == window.wid; });
            if (it == old.windows.end()) continue;
            // A window already running keeps its begin and continues from what it shows, not from
            // the start frame it was sent with.
            window.start_frame = shown_frame(old, *it);
            moving.push_back(window.wid);
        }
        Animation::begin_windows_not_in(windows, moving);
        std::size_t batch = windows.size();
        // Old windows left out of the new order keep their old end frame but move on from their
        // shown frame over the new frame count, after the batch.
        for (auto& window : old.windows) {
            if (contains(windows, batch, window.wid)) continue;
            CGRect shown = shown_frame(old, window);
            window.start_frame = shown;
            windows.push_back(std::move(window));
        }
    }
    // Frame numbering starts at 1, so the first tick, one interval away, already moves off the
    // start frame.
    active_.emplace(Animation{std::move(windows), animate.interval, frames, 1});
    return animate.interval;
}

std::optional<Duration> AnimationManager::forget(WindowId wid) {
    if (!active_) return std::nullopt;
    auto& windows = active_->windows;
    auto it = std::find_if(windows.begin(), windows.end(),
                           [&](const AnimatedWindow& w) { return w.wid == wid; });
    // The timer stays armed: the remaining windows go on.
    if (it == windows.end()) return std::nullopt;
    // The end balances the begin, so that the application thread restores what it turned off for
    // the animation once its last one ends.
    send(*it, Request::EndWindowAnimation{wid});
    windows.erase(it);
    return std::nullopt;
}

std::optional<Duration> AnimationManager::tick() {
    if (!active_) return std::nullopt;
    Animation& animation = *active_;
    uint32_t n = animation.frame;
    uint32_t total = animation.frames;
    // An animation whose windows were all destroyed still counts its frames to the end, sending
    // nothing.
    if (!animation.windows.empty()) {
        // With 4 frames, ticks 1 to 4 use p = 0.25, 0.5, 0.75, 1; the size is set at tick 2 (2*2
        // == 4) and tick 4. With one frame the single tick is the last and sets the size.
        double e = ease_in_out(static_cast<double>(n) / total);
        bool last = n == total;
        // The size is set at the halfway frame and again at the last; in between the application
        // thread only moves the window.
        bool set_size = 2 * static_cast<uint64_t>(n) == total || last;
        for (const auto& window : animation.windows) {
            CGPoint origin = last ? window.end_frame.origin
                                  : blend(window.start_frame.origin, window.end_frame.origin, e);
            CGSize size = set_size ? window.end_frame.size
                                   : blend(window.start_frame.size, window.end_frame.size, e);
            send(window,
                 Request::AnimationFrame{window.wid, {origin, size}, set_size, window.txid});
        }
    }
    if (n < total) {
        animation.frame = n + 1;
        return animation.interval;
    }
    // The animation is moved out and cleared before the end requests, so active_ is already empty
    // when the loop next waits.
    Animation done = std::move(animation);
    active_.reset();
    for (const auto& window : done.windows) send(window, Request::EndWindowAnimation{window.wid});
    return std::nullopt;
}

// Each window is placed on its end frame, size flag set, and then ended, so a cut-short animation
// finishes where a full one would.
void AnimationManager::finish_active() {
    if (!active_) return;
    Animation done = std::move(*active_);
    active_.reset();
    for (const auto& window : done.windows) {
        send(window, Request::AnimationFrame{window.wid, window.end_frame, true, window.txid});
        send(window, Request::EndWindowAnimation{window.wid});
    }
}

}  // namespace tavro::actor::reactor::animation
