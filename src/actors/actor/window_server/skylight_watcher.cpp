/*
 * Implements the watcher. A receive loop takes SkylightRequests, records each window with its
 * owner's handle, and sends the window server the full ascending id list. A notification callback
 * on the same connection turns a destroyed window's number into a WindowDestroyed request to the
 * application thread that registered it. The loop and the callback both reach the state only
 * through SkylightWatcherCell's runtime-checked single borrow. The callback keeps only a weak
 * pointer, so it stops reaching the state once the last shared pointer is gone. create must run
 * first; run then consumes the watcher's cell.
 */
#include "actor/window_server/skylight_watcher.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "common/fatal.h"
#include "log/log.h"

namespace tavro::actor::window_server {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::window_server";

// The loop owns a shared pointer to the cell, so the state and its notifier stay alive until recv
// reports the queue closed and drained.
sys::executor::Task<void> receive_loop(std::shared_ptr<SkylightWatcherCell> cell,
                                       Receiver<SkylightRequest> requests) {
    while (true) {
        auto received = co_await requests.recv();
        if (!received) break;
        // Entering the sender's span makes the logging inside on_command belong to the span the
        // request was sent in.
        auto entered = std::move(received->span).enter();
        // The borrow is a temporary that ends with this statement, so the notification callback
        // can borrow again before the next request is handled.
        cell->borrow_mut()->on_command(std::move(received->message));
    }
}

}  // namespace

// The destructor clears the flag, so borrows may follow one another but must not overlap.
SkylightWatcherCell::Borrow::Borrow(SkylightWatcherCell& cell) : cell_(&cell) {
    TAVRO_CHECK(!cell.borrowed_, "window-server watcher state already borrowed");
    cell.borrowed_ = true;
}

void SkylightWatcherState::on_command(SkylightRequest request) {
    TAVRO_DEBUG("Window registered: {}", request.wsid);
    // Registering the same window again replaces the stored handle, so only the newer thread is
    // told when it goes.
    windows.insert_or_assign(request.wsid, std::pair(request.wid, std::move(request.handle)));
    // A binary search keeps watched_ids sorted and without duplicates. For example, with [5, 9],
    // registering 7 finds 9 and inserts before it, giving [5, 7, 9]; registering 7 again finds 7
    // and leaves the list unchanged.
    auto at = std::lower_bound(watched_ids.begin(), watched_ids.end(), request.wsid);
    if (at == watched_ids.end() || *at != request.wsid) watched_ids.insert(at, request.wsid);
    // The window server wants the whole list each time; a refused list is retried with the next
    // registration.
    auto asked = sys::window_server::request_notifications_for_windows(connection, watched_ids);
    // The id stays in watched_ids after a refusal, so the next successful request includes it.
    if (!asked) {
        TAVRO_WARN("Failed to update SkylightConnection window list: {}", asked.error());
    }
}

void SkylightWatcherState::on_window_destroyed(WindowServerId id) {
    TAVRO_DEBUG("Window destroyed: {}", id);
    auto found = windows.find(id);
    // An unknown or already handled number stops here, after the debug log.
    if (found == windows.end()) return;
    // The pair is moved out before erase, because erase destroys the map entry.
    auto [wid, handle] = std::move(found->second);
    windows.erase(found);
    auto at = std::lower_bound(watched_ids.begin(), watched_ids.end(), id);
    // The window server is not asked again here. The shortened list is sent with the next
    // registration.
    if (at != watched_ids.end() && *at == id) watched_ids.erase(at);
    // A thread that has ended no longer cares.
    (void)handle.send(app::Request::WindowDestroyed{wid});
}

void SkylightWatcherState::register_callbacks(const std::shared_ptr<SkylightWatcherCell>& cell) {
    register_callback(
        cell, kWindowDestroyedEvent,
        [](SkylightWatcherState& state, WindowServerId id) { state.on_window_destroyed(id); });
}

void SkylightWatcherState::register_callback(const std::shared_ptr<SkylightWatcherCell>& cell,
                                             uint32_t event, Handler handler) {
    // The connection is read under a short borrow that ends at the semicolon, before the cell is
    // borrowed again below.
    uint32_t connection = cell->borrow_mut()->connection;
    // The notifier checks the event number before calling in.
    auto callable = [weak = std::weak_ptr(cell),
                     handler = std::move(handler)](std::span<const uint8_t> data) {
        // The data comes from the window server: a window number. Anything else is dropped
        // rather than trusted.
        uint32_t number = 0;
        // The data must be exactly four bytes; three, eight or zero bytes are logged and dropped.
        if (data.size() != sizeof(number)) {
            TAVRO_WARN(log::Fields{log::field("len", data.size())}, "data should be a CGWindowID");
            return;
        }
        // memcpy reads the number in host byte order without needing the buffer to be aligned.
        std::memcpy(&number, data.data(), sizeof(number));
        // The lock fails once the watcher's state has been dropped while the notifier is still
        // registered.
        auto cell = weak.lock();
        if (!cell) {
            TAVRO_WARN("could not upgrade state in callback");
            return;
        }
        // The borrow is held for the whole handler, so a handler must not call borrow_mut itself.
        auto state = cell->borrow_mut();
        handler(*state, WindowServerId(number));
    };
    auto notifier =
        sys::window_server::SkylightNotifier::new_for_event(connection, event, std::move(callable));
    // The error status is part of the fatal message, for example "Initializing SkylightNotifier:
    // -3".
    if (!notifier) fatal(fmt::format("Initializing SkylightNotifier: {}", notifier.error()));
    // Storing the notifier in the state ties the registration's lifetime to the state.
    cell->borrow_mut()->notifiers.push_back(std::move(*notifier));
}

SkylightWatcher SkylightWatcher::create() {
    auto cell =
        std::make_shared<SkylightWatcherCell>(sys::window_server::default_connection_for_thread());
    SkylightWatcherState::register_callbacks(cell);
    return SkylightWatcher(std::move(cell));
}

// The call moves cell_ out, so the watcher it is called on holds no state afterwards.
sys::executor::Task<void> SkylightWatcher::run(Receiver<SkylightRequest> requests) && {
    return receive_loop(std::move(cell_), std::move(requests));
}

}  // namespace tavro::actor::window_server
