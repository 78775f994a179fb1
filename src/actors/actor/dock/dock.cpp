/*
 * Turns Mission Control notifications from two processes into ExposeActive events for the space
 * manager. create builds one accessibility observer per bundle through observe. observe finds the
 * bundle's single running instance, installs a callback and registers the names on its application
 * element. Both callbacks share one State, whose handle_notification maps each name to start, end
 * or nothing. The Dock object only owns the observers, and run keeps it alive.
 */
#include "actor/dock/dock.h"

#include <array>
#include <optional>

#include "log/log.h"
#include "sys/app.h"
#include "sys/event_tap.h"
#include "sys/workspace.h"

namespace tavro::actor::dock {
namespace {
constexpr std::string_view kLogTarget = "tavro::actor::dock";

constexpr std::array<std::string_view, 4> kMissionControlNames = {
    "AXExposeExit", "AXExposeShowAllWindows", "AXExposeShowFrontWindows", "AXExposeShowDesktop"};
// The wildcard is registered on the window-manager process, so every notification it posts reaches
// handle_notification, which still reports only the four Mission Control names.
constexpr std::array<std::string_view, 1> kEverything = {"*"};

// Whether the notification starts (true) or ends (false) Mission Control.
std::optional<bool> expose_active(std::string_view name) {
    if (name == "AXExposeExit") return false;
    if (name == "AXExposeShowAllWindows" || name == "AXExposeShowFrontWindows" ||
        name == "AXExposeShowDesktop")
        return true;
    return std::nullopt;
}

}  // namespace

void State::handle_notification(accessibility::AXUIElement element, const std::string& name) {
    auto span = TAVRO_INFO_SPAN("handle_notification", log::field("notif", name));
    auto entered = span.enter();
    if (auto active = expose_active(name)) {
        if (*active) {
            TAVRO_DEBUG("Expose started");
        } else {
            TAVRO_DEBUG("Expose ended");
        }
        // There is no comparison with the previous state, so two AXExposeExit in a row send two
        // false events.
        space_manager_tx.send(space_manager::Event::ExposeActive{*active});
    }
    // Released here, with the element.
    (void)element;
}

Result<sys::observer::Observer, Error> Dock::observe(std::string_view bundle_id,
                                                     std::span<const std::string_view> names,
                                                     std::shared_ptr<State> state) {
    auto running = sys::workspace::running_applications_with_bundle_identifier(bundle_id);
    // Zero instances and several instances are both errors, and the message lists what was found.
    if (running.size() != 1) {
        return unexpected(Error(fmt::format("Expected one running {} instance but found {}: {}",
                                            bundle_id, running.size(), dbg(running))));
    }
    int32_t pid = sys::app::NSRunningApplicationExt::pid(running.front());
    auto observer = sys::observer::Observer::create(
        pid, [state = std::move(state)](accessibility::AXUIElement element, std::string name) {
            state->handle_notification(std::move(element), name);
        });
    if (!observer) {
        return unexpected(Error(fmt::format("{}", observer.error()))
                              .context(fmt::format("Creating observer for {}", bundle_id)));
    }
    auto application = accessibility::AXUIElement::application(pid);
    for (std::string_view name : names) {
        // The first refused name returns the error. The observer is dropped with it, so nothing
        // stays registered for that bundle.
        if (auto added = observer->add_notification(application, name); !added) {
            return unexpected(Error(fmt::format("{}", added.error()))
                                  .context(fmt::format("Adding {} notification to {} observer",
                                                       name, bundle_id)));
        }
    }
    return std::move(*observer);
}

Dock Dock::create(Sender<space_manager::Event> space_manager_tx) {
    auto state = std::make_shared<State>(State{std::move(space_manager_tx)});
    std::vector<sys::observer::Observer> observers;
    // The Dock is observed before the window-manager process, which fixes the order of any
    // warnings.
    for (auto [bundle_id, names] :
         {std::pair{kDockBundleId, std::span<const std::string_view>(kMissionControlNames)},
          std::pair{kWindowManagerBundleId, std::span<const std::string_view>(kEverything)}}) {
        auto observer = observe(bundle_id, names, state);
        if (observer) {
            observers.push_back(std::move(*observer));
        } else {
            // chain().front() is the outermost message, so a failure that carries context logs the
            // context line rather than the underlying error.
            TAVRO_WARN("Failed to start dock actor: {}", observer.error().chain().front());
        }
    }
    return Dock(std::move(observers));
}

// Taking the Dock by value moves it into the coroutine frame, and the pending await never resumes,
// so the observers stay alive.
sys::executor::Task<void> Dock::run(Dock dock) {
    co_await sys::event::Pending();
    (void)dock;
}

}  // namespace tavro::actor::dock
