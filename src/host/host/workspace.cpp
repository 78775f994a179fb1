/*
 * Records AppKit observer registrations in the shared Desktop state under its lock; each record
 * keeps the adding thread's run loop, and removal erases by token.
 */
#include "host/workspace.h"

#include <algorithm>

namespace tavro::host::workspace {

uint64_t add_observer(NotificationCenterKind center, std::string_view name,
                      AppKitNotificationCallback callback, void* context) {
    auto d = Desktop::instance().lock();
    d->check_main_thread("NSNotificationCenter.addObserver");
    // Each call takes the next counter value, so tokens handed out stay distinct.
    uint64_t token = d->next_appkit_token++;
    d->appkit_observers.push_back(
        AppKitObserverRecord{token, center, std::string(name), callback, context, current_loop()});
    return token;
}

void remove_observer(uint64_t token) {
    auto d = Desktop::instance().lock();
    std::erase_if(d->appkit_observers, [&](const auto& r) { return r.token == token; });
}

}  // namespace tavro::host::workspace
