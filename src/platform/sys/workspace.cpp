/*
 * Connects the host layer's notification centers and application queries to this module's types.
 * Observer::add puts the caller's callback in a heap box and gives the host the `deliver`
 * trampoline, with the box's address as context. For each notification, `deliver` turns the host's
 * notification into a Notification, giving any application its own shared const record, and calls
 * the boxed callback. The Registration holds the host token, the box and
 * host::workspace::remove_observer together. The formatter and `pretty` share `user_info_text`, so
 * both render user info the same way.
 */
#include "sys/workspace.h"

#include <utility>

#include "host/appkit.h"
#include "host/workspace.h"

namespace tavro::sys::workspace {
namespace {

// `context` is the box pointer that Observer::add registered. User info is set only when the host
// reports it, so a notification with user info but no application yields UserInfo with an empty
// `application`.
void deliver(const host::AppKitNotification& platform, void* context) {
    Notification notification{platform.name, std::nullopt};
    if (platform.has_user_info) {
        UserInfo info;
        if (platform.application) {
            // Builds a separate shared record from the host's, so the Notification does not refer
            // to the host object.
            info.application = app::NSRunningApplication(
                std::make_shared<const host::appkit::RunningApplication>(*platform.application));
        }
        notification.user_info = std::move(info);
    }
    (*static_cast<Observer::Callback*>(context))(notification);
}

// Three forms: no user info gives "None", user info without an application gives the `application:
// None` text, and otherwise the application's own formatter is used.
std::string user_info_text(const Notification& n) {
    if (!n.user_info) return "None";
    if (!n.user_info->application) return "Some(UserInfo { application: None })";
    return fmt::format("Some(UserInfo {{ application: Some({}) }})", *n.user_info->application);
}

}  // namespace

std::vector<app::NSRunningApplication> running_applications_with_bundle_identifier(
    std::string_view bundle_id) {
    host::appkit::check_main_thread("NSRunningApplication.runningApplicationsWithBundleIdentifier");
    std::vector<app::NSRunningApplication> out;
    for (auto& a : host::appkit::running_applications_with_bundle_identifier(bundle_id))
        out.emplace_back(std::make_shared<const host::appkit::RunningApplication>(std::move(a)));
    return out;
}

std::optional<app::NSRunningApplication> frontmost_application() {
    auto a = host::appkit::frontmost_application();
    if (!a) return std::nullopt;
    return app::NSRunningApplication(std::make_shared<const host::appkit::RunningApplication>(*a));
}

std::string pretty(const Notification& n) {
    return fmt::format("NSNotification {{\n    name: {},\n    user_info: {},\n}}", dbg(n.name),
                       user_info_text(n));
}

Observer Observer::add(Center center, std::string_view name, Callback callback) {
    // The pointer from `box.get()` stays valid after the box moves into the Registration, because
    // moving a unique_ptr does not move the callback it owns.
    auto box = std::make_unique<Callback>(std::move(callback));
    // Any center other than Default maps to the workspace center.
    auto kind = center == Center::Default ? host::NotificationCenterKind::Default
                                          : host::NotificationCenterKind::Workspace;
    uint64_t token = host::workspace::add_observer(kind, name, &deliver, box.get());
    return Observer(Registration(token, std::move(box), &host::workspace::remove_observer));
}

}  // namespace tavro::sys::workspace

// The one-line debug form, with the same fields as `pretty`.
auto fmt::formatter<tavro::sys::workspace::Notification>::format(
    const tavro::sys::workspace::Notification& n, fmt::format_context& ctx) const
    -> decltype(ctx.out()) {
    return fmt::format_to(ctx.out(), "NSNotification {{ name: {}, user_info: {} }}",
                          tavro::dbg(n.name), tavro::sys::workspace::user_info_text(n));
}
