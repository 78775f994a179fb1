#pragma once

// The global hotkey hook and the simulated keyboard that feeds it.
//
// A hook watches every key press of the user on a thread of its own. It keeps at most one
// callback per key combination; a press that matches one runs that callback on the hook's thread
// and is consumed, every other press passes on to the applications. Creating a hook needs the
// input-monitoring permission. Dropping the hook stops its thread and unregisters every callback.
//
// The keyboard is simulated: tests (and the scripted server) post presses with press_key.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/result.h"
#include "common/hotkey.h"

namespace tavro::host::hotkey {

using tavro::hotkey::HotKey;

// Why no hook could be made.
enum class HookError {
    // The user has not allowed this program to monitor input.
    InputMonitoringDenied,
};

// A registration for a combination that already has a callback on this hook.
struct AlreadyRegistered {
    HotKey hotkey;
};

struct HookState;

class Hook {
public:
    using Callback = std::function<void()>;

    // Starts a hook thread; fails without the input-monitoring permission.
    static Result<std::unique_ptr<Hook>, HookError> create();
    // Stops the thread and drops every callback. Must not run on the hook's own thread.
    ~Hook();
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    // Stores the callback for the combination; refused when it already has one. May be called
    // while the hook runs.
    Result<void, AlreadyRegistered> register_hotkey(HotKey hotkey, Callback callback);

private:
    explicit Hook(std::shared_ptr<HookState> state);
    std::shared_ptr<HookState> state_;
};

// One key press on the simulated keyboard. Whether a hook consumed it is known once every hook
// that existed at the press has seen it.
class KeyPress {
public:
    explicit KeyPress(HotKey key, int hooks) : key_(key), pending_(hooks) {}

    const HotKey& key() const { return key_; }
    // Waits until every hook has seen the press; false when the deadline passes first.
    bool wait_handled(std::chrono::milliseconds timeout) const;
    // Whether a hook ran a callback for it (meaningful once handled).
    bool consumed() const;

    // Called by each hook once it has dealt with the press.
    void hook_done(bool consumed);

private:
    const HotKey key_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    int pending_;
    bool consumed_ = false;
};

// The simulated input-monitoring permission (granted unless a test takes it away).
void set_input_monitoring_granted(bool granted);
bool input_monitoring_granted();

// Presses a key combination on the simulated keyboard: every live hook sees it.
std::shared_ptr<KeyPress> press_key(HotKey key);
// The same for a key text ("Alt + H"); an unparsable text is a broken invariant of the caller.
std::shared_ptr<KeyPress> press_key(std::string_view key_text);

// The presses that no hook consumed and that therefore reached the applications, oldest first.
std::vector<HotKey> delivered_to_applications();

// Grants the permission again and forgets delivered presses. Live hooks are not touched.
void reset();

}  // namespace tavro::host::hotkey

template <>
struct fmt::formatter<tavro::host::hotkey::HookError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(tavro::host::hotkey::HookError e, Ctx& ctx) const {
        std::string_view name = "InputMonitoringDenied";
        switch (e) {
        case tavro::host::hotkey::HookError::InputMonitoringDenied: break;
        }
        return fmt::formatter<std::string_view>::format(name, ctx);
    }
};
