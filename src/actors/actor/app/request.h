#pragma once

// The requests an application thread serves, and the handle through which they reach it.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "actor/actor.h"
#include "actor/app/quiet.h"
#include "actor/reactor/transaction_id.h"
#include "common/message.h"
#include "common/result.h"
#include "sys/executor.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::actor::app {

using sys::window_server::WindowId;

// Every window named in a request belongs to the receiving thread's own process.
struct RequestCases {
    struct Terminate {};
    struct GetVisibleWindows {};
    // A plain frame, without animation.
    struct SetWindowFrame {
        WindowId wid;
        CGRect frame;
        reactor::TransactionId txid;
    };
    // One step of an animation; set_size is false while only the position changes.
    struct AnimationFrame {
        WindowId wid;
        CGRect frame;
        bool set_size = false;
        reactor::TransactionId txid;
    };
    struct BeginWindowAnimation {
        WindowId wid;
    };
    struct EndWindowAnimation {
        WindowId wid;
    };
    // Raises the windows in order unless the token is cancelled first.
    struct Raise {
        std::vector<WindowId> windows;
        sys::executor::CancellationToken token;
        uint64_t sequence_id = 0;
        Quiet quiet = Quiet::No;
    };
    struct WindowDestroyed {
        WindowId wid;
    };

    using Variant = std::variant<Terminate, GetVisibleWindows, SetWindowFrame, AnimationFrame,
                                 BeginWindowAnimation, EndWindowAnimation, Raise, WindowDestroyed>;
};

struct Request : Message<RequestCases> {
    using Message::Message;
};

// Printed forms, as in the log field `request`: `SetWindowFrame(WindowId { .. }, CGRect { .. },
// TransactionId(3))`, `AnimationFrame { wid: .., frame: .., set_size: true, txid: .. }`.
fmt::appender print_to(fmt::appender out, const Request& r);

// The request could not be queued: the thread's request loop has ended.
struct SendError {
    Request request;  // the unsent request, handed back
};

// Reaches one application thread; clones feed the same queue.
class AppThreadHandle {
public:
    explicit AppThreadHandle(Sender<Request> requests) : requests_(std::move(requests)) {}

    // Queues the request with the caller's current logging span; never blocks.
    Result<void, SendError> send(Request request) const {
        if (auto unsent = requests_.send_or_return(std::move(request))) {
            return unexpected(SendError{std::move(*unsent)});
        }
        return {};
    }

private:
    Sender<Request> requests_;
};

}  // namespace tavro::actor::app

template <>
struct fmt::formatter<tavro::actor::app::AppThreadHandle> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::app::AppThreadHandle&, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format("ThreadHandle", ctx);
    }
};

template <>
struct fmt::formatter<tavro::actor::app::SendError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::actor::app::SendError& e, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "SendError({})", e.request);
    }
};
