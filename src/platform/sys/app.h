#pragma once

// An application and a window as read through the accessibility interface.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "accessibility/error.h"
#include "accessibility/ui_element.h"
#include "common/debug.h"
#include "notation/fwd.h"
#include "common/redacted.h"
#include "common/result.h"
#include "sys/geometry.h"
#include "sys/window_server.h"

namespace tavro::host::appkit {
struct RunningApplication;
}

namespace tavro::sys::app {

// AppKit's record of a running application (an owned reference; main thread only).
class NSRunningApplication {
public:
    explicit NSRunningApplication(std::shared_ptr<const host::appkit::RunningApplication> app)
        : app_(std::move(app)) {}
    const host::appkit::RunningApplication& platform() const { return *app_; }

private:
    std::shared_ptr<const host::appkit::RunningApplication> app_;
};

// The running applications AppKit knows (main thread only).
std::vector<NSRunningApplication> running_applications();

// The process id of our own process (NSRunningApplication currentApplication).
int32_t current_process_id();

// Checks that AppKit's main thread is the caller; any other thread is a broken invariant.
void check_main_thread(const char* what);

// AppKit's record of the process (runningApplicationWithProcessIdentifier:; any thread), or none.
std::optional<NSRunningApplication> running_application_with_pid(int32_t pid);

struct NSRunningApplicationExt {
    // AppKit's processIdentifier.
    static int32_t pid(const NSRunningApplication& app);
    // AppKit's isTerminated, read afresh: whether the process has ended.
    static bool is_terminated(const NSRunningApplication& app);
    // AppKit's bundleIdentifier (any thread).
    static std::optional<std::string> bundle_identifier(const NSRunningApplication& app);
};

// The Process Manager's process type of the process (GetProcessForPID, then
// GetProcessInformation), as its four-character code; none when either call fails.
std::optional<uint32_t> process_type(int32_t pid);
inline constexpr uint32_t kProcessTypeXpc = 0x58504321;  // 'XPC!'

// The left mouse button right now (NSEvent's pressedMouseButtons, bit 0; any thread).
bool left_mouse_button_down();

struct AppInfo {
    std::optional<std::string> bundle_id;
    std::optional<std::string> localized_name;

    // From AppKit's record (main thread only); an identifier or name the application does not
    // report stays absent.
    static AppInfo from(const NSRunningApplication& app);

    bool operator==(const AppInfo&) const = default;

    notation::WriteResult serialize(notation::Writer& writer) const;
};

struct WindowInfo {
    bool is_standard = false;
    Redacted<std::string> title;  // never shown in log output
    CGRect frame;
    std::optional<window_server::WindowServerId> sys_id;
    bool is_resizable = false;
    std::string ax_role;
    std::optional<std::string> ax_subrole;

    // Reads a window through the accessibility interface, on its application's thread. Role,
    // frame and the settable query are required; subrole, title and window number have defaults.
    static Result<WindowInfo, accessibility::Error> try_from(
        const accessibility::AXUIElement& element);

    bool operator==(const WindowInfo&) const = default;

    // The title is written in full: redaction is for log output only.
    notation::WriteResult serialize(notation::Writer& writer) const;
};

// The enhanced-user-interface switch ("AXEnhancedUserInterface") of an application's element.
struct AXUIElementExt {
    // A value that is not a boolean counts as false; a read error is returned.
    static Result<bool, accessibility::Error> enhanced_user_interface(
        const accessibility::AXUIElement& element);
    static Result<void, accessibility::Error> set_enhanced_user_interface(
        const accessibility::AXUIElement& element, bool on);
};

}  // namespace tavro::sys::app

template <>
struct fmt::formatter<tavro::sys::app::AppInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::app::AppInfo& a, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "AppInfo {{ bundle_id: {}, localized_name: {} }}",
                              tavro::dbg(a.bundle_id), tavro::dbg(a.localized_name));
    }
};

template <>
struct fmt::formatter<tavro::sys::app::WindowInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::app::WindowInfo& w, Ctx& ctx) const {
        return fmt::format_to(ctx.out(),
                              "WindowInfo {{ is_standard: {}, title: {}, frame: {}, sys_id: {}, "
                              "is_resizable: {}, ax_role: {}, ax_subrole: {} }}",
                              w.is_standard, w.title, w.frame, tavro::dbg(w.sys_id), w.is_resizable,
                              tavro::dbg(w.ax_role), tavro::dbg(w.ax_subrole));
    }
};
