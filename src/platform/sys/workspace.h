#pragma once

// AppKit's notification centers: the default center (screen-parameter changes of the
// application) and the shared workspace's center (application launches, activations,
// deactivations, terminations, active-space changes). Observers are added on the main thread and
// receive each notification on its run loop; dropping an observer removes its registration.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sys/app.h"
#include "sys/registration.h"

namespace tavro::sys::workspace {

inline constexpr std::string_view kScreenParametersChanged =
    "NSApplicationDidChangeScreenParametersNotification";
inline constexpr std::string_view kActiveSpaceChanged =
    "NSWorkspaceActiveSpaceDidChangeNotification";
inline constexpr std::string_view kDidLaunchApplication =
    "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view kDidActivateApplication =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view kDidDeactivateApplication =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view kDidTerminateApplication =
    "NSWorkspaceDidTerminateApplicationNotification";

enum class Center {
    Default,    // NSNotificationCenter's default center, observing the shared application
    Workspace,  // the shared workspace's center, observing the workspace
};

// The running applications with this bundle identifier (main thread only).
std::vector<app::NSRunningApplication> running_applications_with_bundle_identifier(
    std::string_view bundle_id);

// The workspace's frontmost application, if any (main thread only).
std::optional<app::NSRunningApplication> frontmost_application();

// A notification's user info: what a workspace application notification carries.
struct UserInfo {
    // The object under NSWorkspaceApplicationKey.
    std::optional<app::NSRunningApplication> application;
};

struct Notification {
    std::string name;
    std::optional<UserInfo> user_info;
};

// The notification's debug form spread over several lines.
std::string pretty(const Notification& notification);

class Observer {
public:
    using Callback = std::function<void(const Notification&)>;

    // Registers the callback for one notification name on one center; main thread only.
    static Observer add(Center center, std::string_view name, Callback callback);

private:
    explicit Observer(Registration<Callback> registration)
        : registration_(std::move(registration)) {}

    Registration<Callback> registration_;
};

}  // namespace tavro::sys::workspace

// An application's record in log lines: its process id and bundle identifier.
template <>
struct fmt::formatter<tavro::sys::app::NSRunningApplication> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::app::NSRunningApplication& a, Ctx& ctx) const {
        using Ext = tavro::sys::app::NSRunningApplicationExt;
        return fmt::format_to(ctx.out(), "NSRunningApplication {{ pid: {}, bundle_id: {} }}",
                              Ext::pid(a), tavro::dbg(Ext::bundle_identifier(a)));
    }
};

template <>
struct fmt::formatter<tavro::sys::workspace::Notification> : fmt::formatter<std::string_view> {
    auto format(const tavro::sys::workspace::Notification& n, fmt::format_context& ctx) const
        -> decltype(ctx.out());
};
