/*
 * Implements the application and window queries over the host AppKit, window-server and
 * accessibility layers. Running applications are kept as shared records behind
 * NSRunningApplication. WindowInfo::try_from reads one window through a fixed sequence of
 * accessibility calls: role, frame and the size-settable query end the read on failure, while
 * subrole, title and window number fall back to defaults. The enhanced-user-interface pair reads
 * and writes one boolean attribute on an application's element.
 */
#include "sys/app.h"

#include <unistd.h>

#include "common/fatal.h"
#include "host/appkit.h"
#include "host/ax.h"
#include "host/window_server.h"

namespace tavro::sys::app {
namespace {

using accessibility::AXAttribute;
using accessibility::AXError;
using accessibility::AXUIElement;
using accessibility::CFBoolean;
using accessibility::CFType;
using accessibility::Error;

constexpr std::string_view kEnhancedUserInterface = "AXEnhancedUserInterface";

}  // namespace

std::vector<NSRunningApplication> running_applications() {
    std::vector<NSRunningApplication> out;
    // Each host record is moved into its own shared, read-only record.
    for (auto& app : host::appkit::running_applications())
        out.emplace_back(std::make_shared<const host::appkit::RunningApplication>(std::move(app)));
    return out;
}

int32_t current_process_id() { return static_cast<int32_t>(::getpid()); }

void check_main_thread(const char* what) { host::appkit::check_main_thread(what); }

int32_t NSRunningApplicationExt::pid(const NSRunningApplication& app) { return app.platform().pid; }

std::optional<NSRunningApplication> running_application_with_pid(int32_t pid) {
    auto app = host::appkit::running_application(pid);
    if (!app) return std::nullopt;
    return NSRunningApplication(std::make_shared<const host::appkit::RunningApplication>(*app));
}

bool NSRunningApplicationExt::is_terminated(const NSRunningApplication& app) {
    return host::appkit::is_terminated(app.platform().pid);
}

std::optional<std::string> NSRunningApplicationExt::bundle_identifier(
    const NSRunningApplication& app) {
    return app.platform().bundle_identifier;
}

std::optional<uint32_t> process_type(int32_t pid) {
    host::window_server::ProcessSerialNumber psn{};
    // A nonzero status from either call gives none; the zero that type starts with is never
    // returned.
    if (host::window_server::psn_for_pid(pid, &psn) != 0) return std::nullopt;
    uint32_t type = 0;
    if (host::window_server::process_information(psn, &type) != 0) return std::nullopt;
    return type;
}

// Only bit 0 counts: a mask of 3 gives true, and a mask of 2 gives false.
bool left_mouse_button_down() { return (host::appkit::pressed_mouse_buttons() & 1u) != 0; }

AppInfo AppInfo::from(const NSRunningApplication& app) {
    host::appkit::check_main_thread("NSRunningApplication");
    return AppInfo{app.platform().bundle_identifier, app.platform().localized_name};
}

Result<WindowInfo, Error> WindowInfo::try_from(const AXUIElement& element) {
    auto role = TAVRO_TRY(element.role());
    std::string role_text = role.to_string();

    std::optional<std::string> subrole;
    // Only AttributeUnsupported and NoValue leave the subrole absent; any other error, such as
    // InvalidUIElement, ends the read.
    if (auto read = element.subrole()) {
        subrole = read->to_string();
    } else if (!read.error().is_ax(AXError::AttributeUnsupported) &&
               !read.error().is_ax(AXError::NoValue)) {
        return unexpected(std::move(read).error());
    }

    WindowInfo info;
    // The match is exact and case-sensitive; an absent subrole never equals "AXStandardWindow", so
    // it gives false.
    info.is_standard = role_text == "AXWindow" && subrole == "AXStandardWindow";
    info.ax_subrole = subrole;
    auto title = element.title();
    // Any title error gives an empty title.
    info.title = title ? title->to_string() : std::string();

    auto frame = TAVRO_TRY(element.frame());
    info.frame = frame;

    if (auto number = window_server::WindowServerId::try_from(element)) info.sys_id = *number;

    // The settable query needs the name as its own host string; failing to make it is a broken
    // invariant.
    host::Value size_name = host::window_server::make_string("AXSize");
    TAVRO_CHECK(size_name, "failed creating CFString");
    bool settable = false;
    int32_t code = host::ax::is_settable(host::Value::from_object(element.ref()),
                                         *size_name.as_string(), &settable);
    if (code != 0) return unexpected(Error(AXError::from_code(code)));
    info.is_resizable = settable;
    info.ax_role = std::move(role_text);
    return info;
}

Result<bool, Error> AXUIElementExt::enhanced_user_interface(const AXUIElement& element) {
    auto value = TAVRO_TRY(element.attribute(AXAttribute<CFType>::named(kEnhancedUserInterface)));
    // A value of any other type, such as the number 1, reads as false rather than as an error.
    if (value.type_id() != CFBoolean::static_type_id()) return false;
    return CFBoolean(value.ref()).value();
}

Result<void, Error> AXUIElementExt::set_enhanced_user_interface(const AXUIElement& element,
                                                                bool on) {
    host::Value value = host::Value::boolean(on);
    return element.set_attribute(AXAttribute<CFBoolean>::named(kEnhancedUserInterface),
                                 CFBoolean(value.object()));
}

}  // namespace tavro::sys::app
