/*
 * Keeps the simulated login-item registration in one mutex-guarded static State. Register and
 * unregister both go through set_registered, which first consumes a pending failure: that call
 * returns the description as its error and leaves the flag unchanged, and later calls act
 * normally.
 */
#include "host/login_item.h"

#include <mutex>

namespace tavro::host::login_item {
namespace {

struct State {
    std::mutex mutex;
    bool registered = false;
    std::optional<std::string> next_failure;
};

State& state() {
    // Built on first use, so it starts unregistered with no failure pending.
    static State s;
    return s;
}

Result<void, std::string> set_registered(bool on) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.next_failure) {
        std::string description = std::move(*s.next_failure);
        s.next_failure.reset();
        return unexpected(std::move(description));
    }
    s.registered = on;
    return {};
}

}  // namespace

Result<void, std::string> register_main_app() { return set_registered(true); }
Result<void, std::string> unregister_main_app() { return set_registered(false); }

bool registered() {
    std::lock_guard lock(state().mutex);
    return state().registered;
}
void fail_next(std::string description) {
    std::lock_guard lock(state().mutex);
    state().next_failure = std::move(description);
}
void reset() {
    std::lock_guard lock(state().mutex);
    state().registered = false;
    state().next_failure.reset();
}

}  // namespace tavro::host::login_item
