#include "host/hotkey_hook.h"

#include <algorithm>
#include <deque>
#include <thread>

#include "common/fatal.h"
#include "common/thread_name.h"

namespace tavro::host::hotkey {

// One hook's table of callbacks and its queue of presses. The keyboard holds it while the hook
// is live; the hook's thread holds it for its whole run.
struct HookState {
    std::mutex table_mutex;
    std::map<HotKey, std::shared_ptr<Hook::Callback>> callbacks;

    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::shared_ptr<KeyPress>> queue;
    bool stopping = false;

    std::thread thread;
};

namespace {

// Lock order: a press's mutex, then the keyboard's, then a hook's queue.
struct Keyboard {
    std::mutex mutex;
    bool input_monitoring = true;
    std::vector<std::shared_ptr<HookState>> hooks;
    std::vector<HotKey> delivered;
};

Keyboard& keyboard() {
    static Keyboard k;
    return k;
}

// Runs on the hook's thread. Presses are never logged: the hook sees everything the user types.
void run_hook(HookState& state) {
    set_current_thread_name("hotkey hook");
    for (;;) {
        std::shared_ptr<KeyPress> press;
        {
            std::unique_lock lock(state.queue_mutex);
            state.queue_cv.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
            if (state.stopping) return;
            press = std::move(state.queue.front());
            state.queue.pop_front();
        }
        std::shared_ptr<Hook::Callback> callback;
        {
            std::lock_guard lock(state.table_mutex);
            auto it = state.callbacks.find(press->key());
            if (it != state.callbacks.end()) callback = it->second;
        }
        // Outside the table's lock, so that a callback may race with registrations.
        if (callback) (*callback)();
        press->hook_done(callback != nullptr);
    }
}

}  // namespace

Result<std::unique_ptr<Hook>, HookError> Hook::create() {
    auto state = std::make_shared<HookState>();
    auto& k = keyboard();
    std::lock_guard lock(k.mutex);
    if (!k.input_monitoring) return unexpected(HookError::InputMonitoringDenied);
    state->thread = std::thread([raw = state.get()] { run_hook(*raw); });
    k.hooks.push_back(state);
    return std::unique_ptr<Hook>(new Hook(std::move(state)));
}

Hook::Hook(std::shared_ptr<HookState> state) : state_(std::move(state)) {}

Hook::~Hook() {
    TAVRO_CHECK(std::this_thread::get_id() != state_->thread.get_id(),
                "a hotkey hook dropped from its own callback");
    {
        auto& k = keyboard();
        std::lock_guard lock(k.mutex);
        std::erase(k.hooks, state_);
    }
    std::deque<std::shared_ptr<KeyPress>> unseen;
    {
        std::lock_guard lock(state_->queue_mutex);
        state_->stopping = true;
        unseen.swap(state_->queue);
    }
    state_->queue_cv.notify_all();
    state_->thread.join();
    for (auto& press : unseen) press->hook_done(false);
    // The callbacks go only now that no press can run them any more.
    std::lock_guard lock(state_->table_mutex);
    state_->callbacks.clear();
}

Result<void, AlreadyRegistered> Hook::register_hotkey(HotKey hotkey, Callback callback) {
    std::lock_guard lock(state_->table_mutex);
    auto [it, inserted] =
        state_->callbacks.try_emplace(hotkey, std::make_shared<Callback>(std::move(callback)));
    if (!inserted) return unexpected(AlreadyRegistered{hotkey});
    return {};
}

bool KeyPress::wait_handled(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pending_ == 0; });
}

bool KeyPress::consumed() const {
    std::lock_guard lock(mutex_);
    return consumed_;
}

void KeyPress::hook_done(bool consumed) {
    {
        std::lock_guard lock(mutex_);
        consumed_ = consumed_ || consumed;
        if (pending_ == 1 && !consumed_) {
            // Recorded before the press counts as handled, so that a waiter sees it.
            auto& k = keyboard();
            std::lock_guard keyboard_lock(k.mutex);
            k.delivered.push_back(key_);
        }
        --pending_;
    }
    cv_.notify_all();
}

void set_input_monitoring_granted(bool granted) {
    auto& k = keyboard();
    std::lock_guard lock(k.mutex);
    k.input_monitoring = granted;
}

bool input_monitoring_granted() {
    auto& k = keyboard();
    std::lock_guard lock(k.mutex);
    return k.input_monitoring;
}

std::shared_ptr<KeyPress> press_key(HotKey key) {
    auto& k = keyboard();
    std::lock_guard lock(k.mutex);
    auto press = std::make_shared<KeyPress>(key, static_cast<int>(k.hooks.size()));
    if (k.hooks.empty()) k.delivered.push_back(key);
    for (auto& hook : k.hooks) {
        {
            std::lock_guard queue_lock(hook->queue_mutex);
            hook->queue.push_back(press);
        }
        hook->queue_cv.notify_one();
    }
    return press;
}

std::shared_ptr<KeyPress> press_key(std::string_view key_text) {
    auto key = HotKey::parse(key_text);
    TAVRO_CHECK(key.has_value(), "not a key text: {:?}", key_text);
    return press_key(*key);
}

std::vector<HotKey> delivered_to_applications() {
    auto& k = keyboard();
    std::lock_guard lock(k.mutex);
    return k.delivered;
}

void reset() {
    auto& k = keyboard();
    std::lock_guard lock(k.mutex);
    k.input_monitoring = true;
    k.delivered.clear();
}

}  // namespace tavro::host::hotkey
