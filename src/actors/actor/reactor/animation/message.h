#pragma once

// What the reactor hands the animation manager: the frame changes of one layout pass.

#include <chrono>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "actor/actor.h"
#include "actor/app/request.h"
#include "actor/reactor/transaction_id.h"
#include "common/message.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::actor::reactor::animation {

using sys::window_server::WindowId;
using Duration = std::chrono::nanoseconds;

// One window's move from where it is to where the layout wants it.
struct AnimatedWindow {
    app::AppThreadHandle handle;  // the window's application thread
    WindowId wid;
    CGRect start_frame;
    CGRect end_frame;     // already snapped to device pixels
    TransactionId txid;   // carried by every request for this window
    bool is_new = false;  // the current layout pass added the window
};

// The manager's input. It never leaves the reactor thread, so it has no text form.
struct MessageCases {
    // Animate this batch; the reactor always sends 10 ms and 30 frames.
    struct Animate {
        std::vector<AnimatedWindow> windows;
        Duration interval{};
        uint32_t frames = 0;
    };
    // Set these frames at once.
    struct SetFrames {
        std::vector<AnimatedWindow> windows;
    };
    // Jump the running animation to its end.
    struct Finish {};
    // The window is gone: it leaves the running animation.
    struct WindowDestroyed {
        WindowId wid;
    };

    using Variant = std::variant<Animate, SetFrames, Finish, WindowDestroyed>;
};

struct Message : tavro::Message<MessageCases> {
    using tavro::Message<MessageCases>::Message;
};

// The manager's queue; the requests a message causes are sent in the message's span.
using Sender = actor::Sender<Message>;

}  // namespace tavro::actor::reactor::animation
