#pragma once

// The left mouse button's state when an event was observed.

#include <cstdint>

#include <fmt/format.h>

#include "notation/fwd.h"

namespace tavro::sys::event {

// Used like an enumeration (MouseState::Down, switch, ==); a class so that it can carry its
// object-notation writer.
class MouseState {
public:
    enum Value : uint8_t { Down, Up };

    constexpr MouseState(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    constexpr const char* name() const { return value_ == Down ? "Down" : "Up"; }
    // Down or Up.
    notation::WriteResult serialize(notation::Writer& writer) const;

private:
    Value value_;
};

}  // namespace tavro::sys::event

template <>
struct fmt::formatter<tavro::sys::event::MouseState> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::sys::event::MouseState s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(s.name(), ctx);
    }
};

// MouseState::Down on its own is the inner enumerator; it prints the same way.
template <>
struct fmt::formatter<tavro::sys::event::MouseState::Value>
    : fmt::formatter<tavro::sys::event::MouseState> {};
