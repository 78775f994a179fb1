#include "sys/event.h"

#include <cstdint>

#include "actor/actor.h"
#include "actor/wm_controller/wm_event.h"
#include "host/hotkey_hook.h"
#include "log/log.h"

namespace tavro::sys::event {
namespace {

constexpr std::string_view kLogTarget = "tavro::sys::event";

using actor::wm_controller::WmCommand;
using actor::wm_controller::WmEvent;

// One binding's callback, run on the hook's thread only, so its counter needs no lock.
class PressHandler {
public:
    PressHandler(WmCommand command, actor::Sender<WmEvent> sender, hotkey::Code key_code)
        : command_(std::move(command)), sender_(std::move(sender)), key_code_(key_code) {}

    void operator()() {
        // Wraps at the end of the range instead of overflowing.
        seq_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(seq_) + 1u);
        auto span = TAVRO_INFO_SPAN("hotkey::press", log::field("key_code", key_code_),
                                    log::field("seq", seq_));
        auto entered = span.enter();
        // A queue that has closed drops the message; the controller is gone, nothing to tell.
        sender_.send(WmEvent::Command{command_.clone()});
    }

private:
    WmCommand command_;
    actor::Sender<WmEvent> sender_;
    hotkey::Code key_code_;
    std::int32_t seq_ = 0;
};

}  // namespace

Result<HotkeyHook, HookError> HotkeyHook::create() {
    auto hook = host::hotkey::Hook::create();
    if (!hook) return unexpected(HookError::InputMonitoringDenied);
    return HotkeyHook(std::move(*hook));
}

HotkeyHook::HotkeyHook(std::unique_ptr<host::hotkey::Hook> hook) : hook_(std::move(hook)) {}
HotkeyHook::HotkeyHook(HotkeyHook&&) noexcept = default;
HotkeyHook& HotkeyHook::operator=(HotkeyHook&&) noexcept = default;
HotkeyHook::~HotkeyHook() = default;

struct HotkeyManager::Impl {
    // The sender goes after the hook, whose callbacks hold clones of it.
    actor::Sender<WmEvent> sender;
    HotkeyHook hook;
};

HotkeyManager::HotkeyManager(HotkeyHook hook, actor::Sender<WmEvent> sender)
    : impl_(new Impl{std::move(sender), std::move(hook)}) {}
HotkeyManager::HotkeyManager(HotkeyManager&&) noexcept = default;
HotkeyManager& HotkeyManager::operator=(HotkeyManager&&) noexcept = default;
HotkeyManager::~HotkeyManager() = default;

Result<void, DuplicateHotkey> HotkeyManager::register_wm(hotkey::HotKey hotkey, WmCommand command) {
    auto sender = impl_->sender;
    auto registered = impl_->hook.hook_->register_hotkey(
        hotkey, PressHandler(std::move(command), std::move(sender), hotkey.code));
    if (!registered) return unexpected(DuplicateHotkey{hotkey});
    return {};
}

}  // namespace tavro::sys::event
