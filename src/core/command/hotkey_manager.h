#pragma once

// The hotkey manager: binds the controller's commands to key combinations on the global hotkey
// hook. It holds the controller's commands, so it lives with the command vocabulary, above the
// platform layer whose hook it drives.

#include <functional>
#include <memory>

#include "command/wm_command.h"
#include "common/result.h"
#include "sys/event.h"
#include "sys/hotkey.h"

namespace tavro::sys::event {

// Where presses go: the controller provides it (its own queue behind it), so that the manager needs
// no actor types. Called on the hook's thread with a copy of the binding's command.
using HotkeySink = std::function<void(actor::wm_controller::WmCommand)>;

// Binds commands to key combinations: each press of a bound combination hands the sink a copy of
// its command, inside an INFO span "hotkey::press" with the key code and the binding's press
// count. Dropping the manager drops the hook, and with it every binding.
class HotkeyManager {
public:
    HotkeyManager(HotkeyHook hook, HotkeySink sink);
    HotkeyManager(HotkeyManager&&) noexcept;
    HotkeyManager& operator=(HotkeyManager&&) noexcept;
    ~HotkeyManager();

    // Registers the binding; a combination that is already bound keeps its first command and the
    // new one is refused, so that the caller can tell the user.
    Result<void, DuplicateHotkey> register_wm(hotkey::HotKey hotkey,
                                              actor::wm_controller::WmCommand command);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavro::sys::event
