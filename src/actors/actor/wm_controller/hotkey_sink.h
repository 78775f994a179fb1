#pragma once

// The controller's end of the hotkey manager: each press becomes a command message on the
// controller's queue, sent inside the press's span.

#include "actor/actor.h"
#include "actor/wm_controller/wm_event.h"
#include "command/hotkey_manager.h"

namespace tavro::actor::wm_controller {

inline sys::event::HotkeySink hotkey_sink(Sender<WmEvent> sender) {
    // A queue that has closed drops the message; the controller is gone, nothing to tell.
    return [sender = std::move(sender)](WmCommand command) {
        sender.send(WmEvent::Command{std::move(command)});
    };
}

}  // namespace tavro::actor::wm_controller
