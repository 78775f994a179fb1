#pragma once

// Events from the user's input devices: the left mouse button's state when an event was observed,
// and key bindings on the global hotkey hook, whose presses become commands for the
// window-manager controller.

#include <cstdint>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "common/result.h"
#include "notation/fwd.h"
#include "sys/hotkey.h"

namespace tavro::host::hotkey {
class Hook;
}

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

// Why the global hotkey hook could not be created.
enum class HookError {
    // The user has not allowed this program to monitor input.
    InputMonitoringDenied,
};

// The global hotkey hook: watches every key press on a thread of its own while it exists.
class HotkeyHook {
public:
    static Result<HotkeyHook, HookError> create();
    HotkeyHook(HotkeyHook&&) noexcept;
    HotkeyHook& operator=(HotkeyHook&&) noexcept;
    ~HotkeyHook();

private:
    friend class HotkeyManager;  // binds on the hook; in the command vocabulary's layer
    explicit HotkeyHook(std::unique_ptr<host::hotkey::Hook> hook);
    // Runs the callback on the hook's thread at each press; false when the combination is bound.
    bool bind(hotkey::HotKey hotkey, std::function<void()> on_press);
    std::unique_ptr<host::hotkey::Hook> hook_;
};

// A second binding for a key combination that already has one on this hook.
struct DuplicateHotkey {
    hotkey::HotKey hotkey;
    bool operator==(const DuplicateHotkey&) const = default;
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

template <>
struct fmt::formatter<tavro::sys::event::HookError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::sys::event::HookError, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format("InputMonitoringDenied", ctx);
    }
};

template <>
struct fmt::formatter<tavro::sys::event::DuplicateHotkey> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::event::DuplicateHotkey& d, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "DuplicateHotkey {{ hotkey: {} }}", d.hotkey);
    }
};
