#pragma once

// The left mouse button's state when an event was observed.

#include <fmt/format.h>

namespace tavro::sys::event {

enum class MouseState { Down, Up };

}  // namespace tavro::sys::event

template <>
struct fmt::formatter<tavro::sys::event::MouseState> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::sys::event::MouseState s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(
            s == tavro::sys::event::MouseState::Down ? "Down" : "Up", ctx);
    }
};
