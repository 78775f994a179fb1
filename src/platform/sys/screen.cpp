/*
 * Gathers screen and space facts from AppKit and the window server and turns them into the records
 * of sys/screen.h. AppKit screens are wrapped as shared NSScreen handles and read for their number
 * and frames. The active display list gives CoreGraphics ids and bounds. The window server's main
 * connection answers display identifiers, current spaces, space types, a window's spaces and the
 * active space's position.
 */
#include "common/fatal.h"
#include "host/appkit.h"
#include "host/window_server.h"
#include "log/log.h"
#include "sys/screen.h"

namespace tavro::sys::screen {
namespace {

constexpr std::string_view kLogTarget = "tavro::sys::screen";

// Room for at most this many displays in the active display list.
constexpr uint32_t kMaxDisplays = 64;
// Spaces of every kind the window server knows for a window.
constexpr int32_t kAllSpacesMask = 7;

}  // namespace

std::vector<NSScreen> ns_screens() {
    std::vector<NSScreen> out;
    for (auto& screen : host::appkit::screens())
        out.emplace_back(std::make_shared<const host::appkit::Screen>(std::move(screen)));
    return out;
}

std::optional<NSScreen> main_screen() {
    auto screen = host::appkit::main_screen();
    if (!screen) return std::nullopt;
    return NSScreen(std::make_shared<const host::appkit::Screen>(std::move(*screen)));
}

std::optional<ScreenId> NSScreenExt::get_number(const NSScreen& screen) {
    host::appkit::check_main_thread("NSScreen.deviceDescription");
    const host::appkit::Screen& platform = screen.platform();
    host::Value value = platform.device_description.get("NSScreenNumber");
    // An integer reading is preferred. When to_i64 gives nothing, the float is truncated toward
    // zero, so 2.9 gives 2. The cast to uint32_t keeps the low 32 bits, so -1 becomes 4294967295.
    if (auto number = value.as_number()) {
        // AppKit's unsigned 32-bit reading of the number.
        auto as_int = number->to_i64();
        return ScreenId(
            static_cast<uint32_t>(as_int ? *as_int : static_cast<int64_t>(number->to_f64())));
    }
    std::optional<std::string> found;
    // The found value's description, left absent when nothing was found, goes into the warning.
    if (value) found = value.description();
    // AppKit's localized name is a plain text (empty when the host gives none), never optional.
    TAVRO_WARN("Could not get NSScreenNumber for screen with name {}: {}",
               tavro::dbg(platform.localized_name.value_or(std::string())), tavro::dbg(found));
    return std::nullopt;
}

std::vector<NSScreenInfo> get_ns_screens() {
    std::vector<NSScreenInfo> out;
    for (const NSScreen& screen : ns_screens()) {
        CGRect frame = screen.platform().frame;
        CGRect visible_frame = screen.platform().visible_frame;
        auto number = NSScreenExt::get_number(screen);
        // A screen with no number is dropped, so the result can be shorter than AppKit's list.
        // ScreenCache::update_screen_config then rejects it as a count mismatch.
        if (!number) continue;
        out.push_back(
            NSScreenInfo{frame, visible_frame, *number, screen.platform().backing_scale_factor});
    }
    return out;
}

Result<std::vector<CGScreenInfo>, int32_t> Actual::cg_screens() const {
    std::vector<uint32_t> ids;
    int32_t status = host::window_server::active_displays(kMaxDisplays, &ids);
    // A non-zero status from the active display list is passed back unchanged as the error.
    if (status != 0) return unexpected(status);
    std::vector<CGScreenInfo> out;
    for (uint32_t id : ids)
        out.push_back(CGScreenInfo{ScreenId(id), host::window_server::display_bounds(id)});
    return out;
}

namespace detail {
std::string best_managed_display_for_rect(CGRect bounds) {
    host::Value uuid =
        host::window_server::best_display_for_rect(host::window_server::main_connection(), bounds);
    // An answer that is missing or not a string is a broken invariant.
    TAVRO_CHECK(uuid && uuid.as_string(), "CGSCopyBestManagedDisplayForRect returned NULL");
    return *uuid.as_string();
}
}  // namespace detail

std::optional<SpaceId> managed_display_current_space(const std::string& display) {
    uint64_t space = host::window_server::managed_display_current_space(
        host::window_server::main_connection(), display);
    // 0 is the answer for no current space, and SpaceId never holds 0.
    if (space == 0) return std::nullopt;
    return SpaceId(space);
}

int32_t space_type(SpaceId space) {
    return host::window_server::space_type(host::window_server::main_connection(), space.get());
}

std::vector<SpaceId> window_spaces(uint32_t window_number) {
    // A 64-bit number, so that window numbers of 2^31 and above stay what they are.
    host::Value number = host::Value::number(static_cast<int64_t>(window_number));
    host::Value array = host::window_server::make_array({number});
    TAVRO_CHECK(array, "CFArrayCreate returned NULL");
    host::Value answer = host::window_server::spaces_for_windows(
        host::window_server::main_connection(), kAllSpacesMask, array);
    std::vector<SpaceId> spaces;
    auto entries = answer.as_array();
    // An answer that is not an array yields no spaces.
    if (!entries) return spaces;
    for (const host::Value& entry : *entries) {
        auto n = entry.as_number();
        auto id = n ? n->to_i64() : std::nullopt;
        // Entries that are not integers, and zeros, are skipped.
        if (!id || *id == 0) continue;
        spaces.emplace_back(static_cast<uint64_t>(*id));
    }
    return spaces;
}

std::optional<size_t> get_active_space_number() {
    auto connection = host::window_server::main_connection();
    host::Value displays = host::window_server::managed_display_spaces(connection);
    if (!displays) return std::nullopt;
    uint64_t active = host::window_server::active_space(connection);
    auto list = displays.as_array();
    if (!list) return std::nullopt;
    // count advances for every space entry, even one without a usable id, so positions run across
    // displays in order. With two spaces on the first display and three on the second, the second
    // display's second space is 4.
    size_t count = 0;
    for (const host::Value& display : *list) {
        auto spaces = display.get("Spaces").as_array();
        // One malformed display entry makes the whole answer unknown.
        if (!display.as_dictionary() || !spaces) return std::nullopt;
        for (const host::Value& space : *spaces) {
            ++count;
            if (!space.as_dictionary()) continue;
            auto id = space.get("ManagedSpaceID").as_number();
            if (!id) continue;
            // Compared as unsigned 64-bit values.
            auto as_u64 = id->to_u64();
            auto as_i64 = id->to_i64();
            // A value readable only as signed wraps to its unsigned form: -1 becomes 2^64 - 1.
            uint64_t value = as_u64 ? *as_u64 : static_cast<uint64_t>(as_i64.value_or(0));
            // One of the readings must succeed, so an unreadable id, left at 0, never matches.
            if ((as_u64 || as_i64) && value == active) return count;
        }
    }
    return std::nullopt;
}

}  // namespace tavro::sys::screen
