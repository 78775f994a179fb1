/*
 * Wraps the host's global hotkey hook: a failed creation becomes an input-monitoring denial, and
 * bindings go straight to the host hook.
 */
#include "sys/event.h"

#include "host/hotkey_hook.h"

namespace tavro::sys::event {

Result<HotkeyHook, HookError> HotkeyHook::create() {
    auto hook = host::hotkey::Hook::create();
    // Any creation failure is reported as InputMonitoringDenied; no other reason is passed on.
    if (!hook) return unexpected(HookError::InputMonitoringDenied);
    return HotkeyHook(std::move(*hook));
}

HotkeyHook::HotkeyHook(std::unique_ptr<host::hotkey::Hook> hook) : hook_(std::move(hook)) {}
HotkeyHook::HotkeyHook(HotkeyHook&&) noexcept = default;
HotkeyHook& HotkeyHook::operator=(HotkeyHook&&) noexcept = default;
HotkeyHook::~HotkeyHook() = default;

bool HotkeyHook::bind(hotkey::HotKey hotkey, std::function<void()> on_press) {
    // Only whether registration succeeded is kept; the host's error value is dropped.
    return hook_->register_hotkey(hotkey, std::move(on_press)).has_value();
}

}  // namespace tavro::sys::event
