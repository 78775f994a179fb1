#pragma once

// The mouse actor's queue.

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/message.h"
#include "sys/geometry.h"
#include "sys/screen.h"

namespace tavro::config {
struct Config;
}

namespace tavro::actor::mouse {

struct RequestCases {
    // Moves the cursor to the point (top-left coordinates).
    struct Warp {
        CGPoint point;
    };
    // Hides the cursor again after an application was activated.
    struct EnforceHidden {};
    struct ScreenParametersChanged {
        std::vector<CGRect> frames;
        sys::screen::CoordinateConverter converter;
    };
    struct ConfigUpdated {
        std::shared_ptr<const config::Config> config;
    };

    using Variant = std::variant<Warp, EnforceHidden, ScreenParametersChanged, ConfigUpdated>;
};

struct Request : Message<RequestCases> {
    using Message::Message;
};

fmt::appender print_to(fmt::appender out, const Request& r);

}  // namespace tavro::actor::mouse
