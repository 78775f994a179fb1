#pragma once

// The Dock and Mission Control watcher, on the main thread: observes the accessibility
// notifications of the Dock and of the system's window-manager process and tells the space
// manager whenever Mission Control starts or ends. It keeps no state of its own: every start
// and every end is reported, repeats included.
//
//   auto dock = Dock::create(space_manager_tx);        // at start-up, on the main thread
//   ... join(Dock::run(std::move(dock)), ...)          // keeps the observers alive

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actor/actor.h"
#include "actor/space_manager/event.h"
#include "common/error.h"
#include "common/result.h"
#include "sys/executor.h"
#include "sys/observer.h"

namespace tavro::actor::dock {

inline constexpr std::string_view kDockBundleId = "com.apple.dock";
inline constexpr std::string_view kWindowManagerBundleId = "com.apple.WindowManager";

// Shared by both observers' callbacks, which run on the main thread one at a time.
struct State {
    Sender<space_manager::Event> space_manager_tx;

    // Reports Mission Control starting or ending; other notifications are ignored.
    void handle_notification(accessibility::AXUIElement element, const std::string& name);
};

class Dock {
public:
    // Observes both processes; one that cannot be observed is warned about and left out.
    static Dock create(Sender<space_manager::Event> space_manager_tx);

    // An observer of the single running instance of the bundle, registered for the names on its
    // application element.
    static Result<sys::observer::Observer, Error> observe(std::string_view bundle_id,
                                                          std::span<const std::string_view> names,
                                                          std::shared_ptr<State> state);

    // The watcher's task among the main-thread actors: holds it and never completes.
    static sys::executor::Task<void> run(Dock dock);

    size_t observer_count() const { return observers_.size(); }

private:
    explicit Dock(std::vector<sys::observer::Observer> observers)
        : observers_(std::move(observers)) {}
    std::vector<sys::observer::Observer> observers_;
};

}  // namespace tavro::actor::dock
