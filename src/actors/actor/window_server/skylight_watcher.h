#pragma once

// The window-server watcher: a main-thread actor that learns from the window server when a
// watched window is destroyed (also when its application never says so through the accessibility
// interface) and tells the application thread that registered the window.
//
//   auto watcher = SkylightWatcher::create();           // on the main thread, at start-up
//   ... join(std::move(watcher).run(std::move(rx)), ...) // among the main-thread actors

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "actor/actor.h"
#include "actor/app/request.h"
#include "actor/window_server/event.h"
#include "sys/executor.h"
#include "sys/window_server.h"

namespace tavro::actor::window_server {

// The window server's notification that a window was destroyed; its data is the window number.
inline constexpr uint32_t kWindowDestroyedEvent = 804;

class SkylightWatcherCell;

class SkylightWatcherState {
public:
    using Handler = std::function<void(SkylightWatcherState&, WindowServerId)>;

    explicit SkylightWatcherState(uint32_t connection) : connection(connection) {}

    // Watches one window: remembers its owner and asks the window server for the whole list.
    void on_command(SkylightRequest request);
    // The destroyed-window handler: tells the owning application thread, once.
    void on_window_destroyed(WindowServerId id);

    // Registers every handler of the watcher (the destroyed-window one).
    static void register_callbacks(const std::shared_ptr<SkylightWatcherCell>& cell);
    // Wraps the handler into a notification callback for one event; the callback reaches the
    // state only through a weak reference, so a registration that outlives the state is harmless.
    static void register_callback(const std::shared_ptr<SkylightWatcherCell>& cell, uint32_t event,
                                  Handler handler);

    // The windows the window server is asked to report: ascending, without duplicates.
    std::vector<WindowServerId> watched_ids;
    uint32_t connection = 0;
    // Registrations, removed when the state is dropped.
    std::vector<sys::window_server::SkylightNotifier> notifiers;
    std::unordered_map<WindowServerId, std::pair<WindowId, app::AppThreadHandle>> windows;
};

// The state shared by the receive loop and the notification callback, both on the main thread:
// one mutable borrow at a time.
class SkylightWatcherCell {
public:
    explicit SkylightWatcherCell(uint32_t connection) : state_(connection) {}
    SkylightWatcherCell(const SkylightWatcherCell&) = delete;
    SkylightWatcherCell& operator=(const SkylightWatcherCell&) = delete;

    class Borrow {
    public:
        explicit Borrow(SkylightWatcherCell& cell);
        ~Borrow() { cell_->borrowed_ = false; }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;
        SkylightWatcherState* operator->() const { return &cell_->state_; }
        SkylightWatcherState& operator*() const { return cell_->state_; }

    private:
        SkylightWatcherCell* cell_;
    };
    // A second borrow while one is held is a broken invariant.
    Borrow borrow_mut() { return Borrow(*this); }

private:
    SkylightWatcherState state_;
    bool borrowed_ = false;
};

class SkylightWatcher {
public:
    // Builds the state on the main thread's connection and registers the destroyed-window
    // handler; the window server refusing the registration is fatal. Main thread only: its run
    // loop delivers the notifications.
    static SkylightWatcher create();

    // The receive loop: handles each request in its span until the queue is closed and empty.
    // Dropping the last reference to the state then removes the registration.
    sys::executor::Task<void> run(Receiver<SkylightRequest> requests) &&;

    const std::shared_ptr<SkylightWatcherCell>& cell() const { return cell_; }

private:
    explicit SkylightWatcher(std::shared_ptr<SkylightWatcherCell> cell) : cell_(std::move(cell)) {}
    std::shared_ptr<SkylightWatcherCell> cell_;
};

}  // namespace tavro::actor::window_server
