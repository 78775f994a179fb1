#pragma once

// The animation manager: moves the windows of a layout pass to their new frames, either in eased
// steps driven by a run-loop timer or at once. It runs on the reactor thread, joined with the
// reactor loop, and reaches the windows only through their application threads.

#include <cstdint>
#include <optional>
#include <vector>

#include "actor/actor.h"
#include "actor/reactor/animation/message.h"
#include "sys/executor.h"
#include "sys/geometry.h"
#include "sys/timer.h"

namespace tavro::actor::reactor::animation {

// The ease-in-out circular curve, for progress p in [0, 1].
double ease_in_out(double p);

// The running animation. Frames are computed from the stored start and end frames; the only state
// that moves is the frame counter.
struct Animation {
    std::vector<AnimatedWindow> windows;  // new ones first, then windows carried over
    Duration interval{};
    uint32_t frames = 0;
    uint32_t frame = 1;  // the next frame to show

    // Sends BeginWindowAnimation to every window not excluded; a new window also takes its final
    // size at once, at its start position, so that only its position animates.
    static void begin_windows_not_in(const std::vector<AnimatedWindow>& windows,
                                     const std::vector<WindowId>& exclude);
};

class AnimationManager {
public:
    // The frame timer is created disarmed on the current thread's run loop.
    explicit AnimationManager(Receiver<Message> messages);

    // A new queue and the manager that reads it (on the current thread's run loop).
    static std::pair<Sender, AnimationManager> create();

    // Handles messages and timer firings until the queue closes, then finishes the running
    // animation.
    static sys::executor::Task<void> run(AnimationManager manager);

    // Takes one message; a returned duration re-arms the frame timer.
    std::optional<Duration> handle_message(Message message);
    // Shows the next frame; a returned duration re-arms the frame timer.
    std::optional<Duration> tick();
    // Ends the running animation at once: final frames, then the end of each window's animation.
    void finish_active();

    const std::optional<Animation>& animation() const { return active_; }

private:
    // Starts the batch, retargeting the running animation; returns the frame interval.
    std::optional<Duration> start(Message::Animate& animate);
    // Drops a window that is gone from the running animation; the rest go on.
    std::optional<Duration> forget(WindowId wid);
    // Arms the timer to fire that long from now, dropping a firing of an earlier arming that was
    // not taken yet (it would show the next frame early).
    void rearm(Duration after);

    std::optional<Animation> active_;
    Receiver<Message> messages_;
    sys::timer::Timer timer_;
};

}  // namespace tavro::actor::reactor::animation
