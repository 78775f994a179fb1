#include "command/hotkey_manager.h"

#include <cstdint>

#include "log/log.h"

namespace tavro::sys::event {
namespace {

constexpr std::string_view kLogTarget = "tavro::sys::event";

using actor::wm_controller::WmCommand;

// One binding's callback, run on the hook's thread only, so its counter needs no lock.
class PressHandler {
public:
    PressHandler(WmCommand command, HotkeySink sink, hotkey::Code key_code)
        : command_(std::move(command)), sink_(std::move(sink)), key_code_(key_code) {}

    void operator()() {
        // Wraps at the end of the range instead of overflowing.
        seq_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(seq_) + 1u);
        auto entered = TAVRO_INFO_SPAN("hotkey::press", log::field_ref("key_code", key_code_),
                                       log::field_ref("seq", seq_))
                           .enter();
        sink_(command_.clone());
    }

private:
    WmCommand command_;
    HotkeySink sink_;
    hotkey::Code key_code_;
    std::int32_t seq_ = 0;
};

}  // namespace

struct HotkeyManager::Impl {
    // The sink goes after the hook, whose callbacks hold copies of it.
    HotkeySink sink;
    HotkeyHook hook;
};

HotkeyManager::HotkeyManager(HotkeyHook hook, HotkeySink sink)
    : impl_(new Impl{std::move(sink), std::move(hook)}) {}
HotkeyManager::HotkeyManager(HotkeyManager&&) noexcept = default;
HotkeyManager& HotkeyManager::operator=(HotkeyManager&&) noexcept = default;
HotkeyManager::~HotkeyManager() = default;

Result<void, DuplicateHotkey> HotkeyManager::register_wm(hotkey::HotKey hotkey, WmCommand command) {
    bool bound =
        impl_->hook.bind(hotkey, PressHandler(std::move(command), impl_->sink, hotkey.code));
    if (!bound) return unexpected(DuplicateHotkey{hotkey});
    return {};
}

}  // namespace tavro::sys::event
