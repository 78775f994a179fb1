// Application thread start: the state, the registration of the application's notifications with
// its back-off, the first listing of its windows, and the traced accessibility calls.

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "actor/app/elapsed.h"
#include "actor/app/state.h"
#include "common/overloaded.h"
#include "log/log.h"
#include "sys/deadline_clock.h"

namespace tavro::actor::app {
namespace {

constexpr std::string_view kLogTarget = "tavro::actor::app";

// Application-level notifications, registered in this order by register_app_notifications;
// window-level ones are registered per window elsewhere.
constexpr std::array<std::string_view, 4> kAppNotifications = {
    "AXApplicationActivated", "AXApplicationDeactivated", "AXMainWindowChanged", "AXWindowCreated"};

// Matched as prefixes with starts_with, so the trailing dot in "com.jetbrains." covers every
// bundle id under that prefix.
constexpr std::array<std::string_view, 5> kSlowAppPrefixes = {
    "com.apple.dt.Xcode", "com.google.android.studio", "com.jetbrains.", "com.microsoft.teams",
    "org.gnu.Emacs"};

// Registration budget added to sys::clock::now(); slow applications get kSlowRegistrationDeadline
// instead.
constexpr double kRegistrationDeadline = 2.0;
constexpr double kSlowRegistrationDeadline = 60.0;
// The back-off starts here and doubles after each failure up to kMaxRegistrationDelay: 0.020,
// 0.040, 0.080, 0.160, 0.320, 0.640, then 1.0.
constexpr double kFirstRegistrationDelay = 0.020;
constexpr double kMaxRegistrationDelay = 1.0;

// IGNORE_APPS
const std::unordered_set<std::string>& ignore_apps() {
    // Matched exactly by is_ignored_app, not by prefix.
    static const std::unordered_set<std::string> apps = {
        "com.apple.AuthenticationServicesCore.AuthenticationServicesAgent",
        "com.apple.WindowManager",
        "com.apple.chronod",
        "com.apple.dock",
        "com.apple.universalcontrol",
    };
    return apps;
}

// WARNINGS_SEEN
thread_local std::set<std::pair<std::string, std::string>> t_warnings_seen;

}  // namespace

std::string RaiseError::to_string() const {
    return std::visit(Overloaded{
                          [](const Cancelled&) { return std::string("raise request cancelled"); },
                          [](const Accessibility& a) {
                              return fmt::format("accessibility error: {}", a.error.to_string());
                          },
                      },
                      value);
}

// An application without a bundle id never counts as slow.
bool is_slow_app(const std::optional<std::string>& bundle_id) {
    if (!bundle_id) return false;
    return std::any_of(kSlowAppPrefixes.begin(), kSlowAppPrefixes.end(),
                       [&](std::string_view prefix) { return bundle_id->starts_with(prefix); });
}

bool is_ignored_app(const std::optional<std::string>& bundle_id) {
    return bundle_id && ignore_apps().contains(*bundle_id);
}

// The TRACE line is built only when that level is enabled; the warning part runs whenever an error
// is passed, independent of the log level.
void detail::trace_report(std::string_view name, const AXUIElement& elem,
                          std::chrono::steady_clock::duration elapsed,
                          const accessibility::Error* error) {
    if (log::enabled(log::Level::Trace)) {
        // The name left-aligned in 12 columns (the names are ASCII), as "{:<12}" would write it.
        constexpr std::size_t kNameColumns = 12;
        std::array<char, kNameColumns> padded;
        std::string_view message = name;
        // Names of 12 or more characters are logged unchanged and never cut, so "set_size" gets
        // four spaces while "set_position" gets none.
        if (name.size() < kNameColumns) {
            std::copy(name.begin(), name.end(), padded.begin());
            std::fill(padded.begin() + static_cast<std::ptrdiff_t>(name.size()), padded.end(), ' ');
            message = std::string_view(padded.data(), padded.size());
        }
        const Elapsed time{std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)};
        TAVRO_TRACE(log::field_refs(log::field_ref("time", time)), "{}", message);
    }
    if (!error) return;
    // The key is the name plus the error text, per thread: the element is not part of it, so once
    // "frame" has warned with an error, the same error on other elements of that application stays
    // silent.
    auto [it, first] = t_warnings_seen.emplace(std::string(name), error->to_string());
    if (first) {
        TAVRO_WARN("{} failed with {} for element {}. Future warnings will be surpressed.", name,
                   error->to_string(), elem);
    }
}

// app_field_ and bundle_id_form_ are built from the members, not from the moved-from parameters,
// which requires app and bundle_id to be declared before them in the class.
State::State(int32_t pid, std::optional<std::string> bundle_id,
             sys::app::NSRunningApplication running_app, AXUIElement app,
             sys::observer::Observer observer, Sender<window_server::Event> events_tx,
             AppThreadHandle handle, Sender<RaiseRequest> raises_tx)
    : pid(pid),
      bundle_id(std::move(bundle_id)),
      running_app(std::move(running_app)),
      app(std::move(app)),
      observer(std::move(observer)),
      events_tx(std::move(events_tx)),
      handle(std::move(handle)),
      raises_tx(std::move(raises_tx)),
      app_field_(log::field("app", this->app)),
      bundle_id_form_(fmt::format("{}", dbg(this->bundle_id))) {}

// One deadline and one delay serve all four notifications, so the back-off reached on one carries
// over to the next instead of restarting at 0.020.
bool State::register_app_notifications(const AppInfo& info) {
    double deadline = sys::clock::now() + (is_slow_app(info.bundle_id) ? kSlowRegistrationDeadline
                                                                       : kRegistrationDeadline);
    double delay = kFirstRegistrationDelay;
    for (std::string_view notif : kAppNotifications) {
        while (true) {
            auto added = observer.add_notification(app, notif);
            if (added) break;
            // An already registered notification counts as success for that notification.
            if (added.error().is_ax(accessibility::AXError::NotificationAlreadyRegistered)) {
                TAVRO_DEBUG(log::Fields{log::field("pid", pid)},
                            "Watching app for {} was already registered; continuing", notif);
                break;
            }
            TAVRO_DEBUG(log::Fields{log::field("pid", pid), log::field("err", added.error())},
                        "Watching app for {} failed", notif);
            double left = deadline - sys::clock::now();
            // Returns false once the budget is spent; notifications registered before the failure
            // stay registered.
            if (left <= 0) return false;
            // A blocking sleep: nothing else of this application is served during registration.
            sys::clock::sleep_for(std::min(delay, left));
            delay = std::min(delay * 2, kMaxRegistrationDelay);
        }
    }
    return true;
}

// Each step runs only after the one before it succeeded: the ignore check, notification
// registration, window listing, main window and frontmost state, then ApplicationLaunched; any
// false return ends the thread's start.
bool State::init(AppThreadHandle init_handle, AppInfo info, std::optional<StartupSender> startup) {
    // The start-up sender goes on every return, also an early one.
    auto release_startup = std::move(startup);
    if (is_ignored_app(info.bundle_id)) {
        TAVRO_DEBUG(log::Fields{log::field("self.pid", pid), log::field("info", info)},
                    "Ignoring known app");
        return false;
    }
    if (!register_app_notifications(info)) {
        TAVRO_INFO(log::Fields{log::field("self.pid", pid), log::field("info", info)},
                   "Failed to register app notifications");
        return false;
    }

    auto span = TAVRO_INFO_SPAN("init", log::field("info", info));
    auto entered = span.enter();

    auto listed = app.windows();
    // A failed window listing ends start-up with no log line.
    if (!listed) return false;
    std::vector<std::pair<WindowId, WindowInfo>> visible_windows;
    // Elements that register_window rejects, such as non-windows, are left out of visible_windows.
    for (auto& elem : listed->to_vec()) {
        if (auto registered = register_window(std::move(elem)))
            visible_windows.push_back(std::move(*registered));
    }

    main_window.reset();
    // The main window is resolved through id(), so after the listing it names only a registered
    // window; a failed read or an unknown window leaves it empty.
    if (auto main = app.main_window()) main_window = id(*main);
    auto frontmost = app.frontmost();
    // A failed frontmost read counts as not frontmost.
    is_frontmost = frontmost && frontmost->value();

    bool sent = events_tx.try_send(window_server::Event::ApplicationLaunched{
        pid, std::move(init_handle), std::move(info), is_frontmost, main_window,
        std::move(visible_windows)});
    // The launch event is sent with try_send, and a failed send ends the thread instead of
    // continuing with nobody told about the application.
    if (!sent) {
        TAVRO_DEBUG(log::Fields{log::field("pid", pid)},
                    "Failed to send ApplicationLaunched event, exiting thread");
        return false;
    }
    TAVRO_DEBUG("Initialized");
    return true;
}

// A usable number decides the lookup on its own: if that id is not in windows, the result is empty
// and no element comparison is tried.
std::optional<WindowId> State::id(const AXUIElement& elem) const {
    auto number = WindowServerId::try_from(elem);
    // A number at or above 2^31 comes from the application and cannot be one of ours: such a
    // window was registered under a counter identity, so it is looked up like one without a
    // number (instead of stopping the process).
    if (number && number->get() != 0 && (number->get() & WindowId::kSyntheticBit) == 0) {
        WindowId wid{pid, number->get()};
        return windows.contains(wid) ? std::optional(wid) : std::nullopt;
    }
    for (const auto& [wid, window] : windows)
        if (window.elem == elem) return wid;
    return std::nullopt;
}

}  // namespace tavro::actor::app
