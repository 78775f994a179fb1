#pragma once

// Identifiers of spaces and screens, and the converter between AppKit's bottom-left and the
// global top-left coordinates.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/debug.h"
#include "common/fatal.h"
#include "common/result.h"
#include "log/log.h"
#include "notation/fwd.h"
#include "sys/geometry.h"

namespace tavro::host::appkit {
struct Screen;
}

namespace tavro::sys::screen {

// A space's identifier; never zero, so an absent space needs no extra storage.
struct SpaceId {
    uint64_t value = 0;

    constexpr SpaceId() = default;
    constexpr explicit SpaceId(uint64_t v) : value(v) {}
    constexpr uint64_t get() const { return value; }
    auto operator<=>(const SpaceId&) const = default;

    // A one-value wrapper: (S).
    notation::WriteResult serialize(notation::Writer& writer) const;
    // Requires the parentheses, refuses 0; accepts the record name SpaceId.
    static notation::ReadResult<SpaceId> deserialize(notation::Reader& reader);
};

// A display's CoreGraphics id (AppKit's "NSScreenNumber").
struct ScreenId {
    uint32_t value = 0;

    constexpr ScreenId() = default;
    constexpr explicit ScreenId(uint32_t v) : value(v) {}
    auto operator<=>(const ScreenId&) const = default;
};

// The main screen's height, used to flip y between AppKit's bottom-left and the global top-left
// origin. NaN until a screen configuration is known; then nothing is converted.
struct CoordinateConverter {
    double screen_height = std::numeric_limits<double>::quiet_NaN();

    std::optional<CGPoint> convert_point(CGPoint point) const;
    std::optional<CGRect> convert_rect(CGRect rect) const;

    // (screen_height:H)
    notation::WriteResult serialize(notation::Writer& writer) const;
};

// An ordered set of spaces: written ascending as [(S),(S)]; read from a list in any order, a
// repeated space kept once.
notation::WriteResult serialize_space_set(const std::set<SpaceId>& spaces,
                                          notation::Writer& writer);
notation::ReadResult<std::set<SpaceId>> deserialize_space_set(notation::Reader& reader);

struct CGScreenInfo {
    ScreenId cg_id;
    CGRect bounds;  // global top-left coordinates

    bool operator==(const CGScreenInfo&) const = default;
};

struct NSScreenInfo {
    CGRect frame;          // AppKit bottom-left coordinates
    CGRect visible_frame;  // AppKit bottom-left coordinates
    ScreenId cg_id;
    double backing_scale_factor = 1.0;

    bool operator==(const NSScreenInfo&) const = default;
};

// One screen of a reconciled configuration.
struct ScreenInfo {
    CGRect frame;  // the visible frame, global top-left coordinates
    double scale_factor = 1.0;
    ScreenId cg_id;

    bool operator==(const ScreenInfo&) const = default;
};

// One of AppKit's screens (an owned reference; main thread only).
class NSScreen {
public:
    explicit NSScreen(std::shared_ptr<const host::appkit::Screen> screen)
        : screen_(std::move(screen)) {}
    const host::appkit::Screen& platform() const { return *screen_; }

private:
    std::shared_ptr<const host::appkit::Screen> screen_;
};

// AppKit's screens in its order (main thread only).
std::vector<NSScreen> ns_screens();

// AppKit's main screen: the one showing the window with the keyboard focus (main thread only).
std::optional<NSScreen> main_screen();

struct NSScreenExt {
    // The screen's display id from its "NSScreenNumber"; nothing (after a warning) when that is
    // missing or not a number.
    static std::optional<ScreenId> get_number(const NSScreen& screen);
};

// One NSScreenInfo per AppKit screen that has a display number, in AppKit's order; both frames in
// AppKit's bottom-left coordinates (main thread only).
std::vector<NSScreenInfo> get_ns_screens();

// The source of CoreGraphics display information a screen cache reads.
template <class S>
concept System = requires(const S& s) {
    { s.cg_screens() } -> std::same_as<Result<std::vector<CGScreenInfo>, int32_t>>;
};

// The live window server.
struct Actual {
    // The active displays (at most 64) in the display list's order, or the error code.
    Result<std::vector<CGScreenInfo>, int32_t> cg_screens() const;
};

namespace detail {
// The managed-display UUID that best fits the bounds; a missing answer is a broken invariant.
std::string best_managed_display_for_rect(CGRect bounds);
}  // namespace detail

// Reconciles AppKit's screens with CoreGraphics' displays, remembering the display identifiers of
// the last reconciled configuration. Belongs to one thread.
template <System S = Actual>
class ScreenCache {
public:
    ScreenCache() = default;
    explicit ScreenCache(S system) : system_(std::move(system)) {}

    // The screens (main screen first when it is known and has an AppKit counterpart) and the
    // converter; absent when the two views disagree on the number of screens, leaving the cache
    // unchanged.
    std::optional<std::pair<std::vector<ScreenInfo>, CoordinateConverter>> update_screen_config(
        std::vector<NSScreenInfo> ns_screens) {
        constexpr std::string_view kLogTarget = "tavro::sys::screen";
        TAVRO_DEBUG("ns_screens={}", tavro::dbg(ns_screens));
        auto cg = system_.cg_screens();
        TAVRO_CHECK(cg.has_value(), "CGGetActiveDisplayList failed: {}", cg ? 0 : cg.error());
        std::vector<CGScreenInfo> cg_screens = std::move(*cg);
        TAVRO_DEBUG("cg_screens={}", tavro::dbg(cg_screens));
        if (ns_screens.size() != cg_screens.size()) {
            TAVRO_WARN("Ignoring screen config change: There are {} ns_screens but {} cg_screens",
                       ns_screens.size(), cg_screens.size());
            return std::nullopt;
        }
        if (cg_screens.empty()) {
            // No screens: no identifiers either, so none can be paired with a later screen.
            uuids.clear();
            return std::pair{std::vector<ScreenInfo>{}, CoordinateConverter{}};
        }
        auto main = std::find_if(cg_screens.begin(), cg_screens.end(), [](const auto& s) {
            return s.bounds.origin.x == 0 && s.bounds.origin.y == 0;
        });
        if (main == cg_screens.end()) {
            TAVRO_WARN("Could not find main screen. cg_screens={}", tavro::dbg(cg_screens));
        } else {
            std::iter_swap(cg_screens.begin(), main);
        }
        const CGRect& main_bounds = cg_screens.front().bounds;
        CoordinateConverter converter{main_bounds.origin.y + main_bounds.size.height};

        // One identifier per returned screen, in the same order: a display left out for lack of
        // an AppKit counterpart drops its identifier too.
        std::vector<std::string> new_uuids;
        std::vector<ScreenInfo> screens;
        for (const auto& display : cg_screens) {
            std::string uuid = detail::best_managed_display_for_rect(display.bounds);
            auto ns = std::find_if(ns_screens.begin(), ns_screens.end(),
                                   [&](const auto& s) { return s.cg_id == display.cg_id; });
            if (ns == ns_screens.end()) {
                TAVRO_WARN("Can't find NSScreen corresponding to {}", display.cg_id);
                continue;
            }
            screens.push_back(ScreenInfo{*converter.convert_rect(ns->visible_frame),
                                         ns->backing_scale_factor, display.cg_id});
            new_uuids.push_back(std::move(uuid));
        }
        uuids = std::move(new_uuids);
        return std::pair{std::move(screens), converter};
    }

    // The display identifiers of the last reconciled configuration, one per returned screen, in
    // the same order.
    std::vector<std::string> uuids;

    const S& system() const { return system_; }

private:
    S system_;
};

// The type of a space that one application shows full screen.
inline constexpr int32_t kFullscreenSpaceType = 4;

// The space the managed display with this identifier shows; nothing when it shows none.
std::optional<SpaceId> managed_display_current_space(const std::string& display);
// A space's type as the window server reports it.
int32_t space_type(SpaceId space);

// The spaces a window is on, in the window server's order (possibly empty).
std::vector<SpaceId> window_spaces(uint32_t window_number);

// The position, counted from 1 across all displays, of the active space; nothing when it cannot
// be found.
std::optional<size_t> get_active_space_number();

}  // namespace tavro::sys::screen

template <>
struct std::hash<tavro::sys::screen::SpaceId> {
    size_t operator()(const tavro::sys::screen::SpaceId& s) const noexcept {
        return std::hash<uint64_t>{}(s.value);
    }
};

template <>
struct std::hash<tavro::sys::screen::ScreenId> {
    size_t operator()(const tavro::sys::screen::ScreenId& s) const noexcept {
        return std::hash<uint32_t>{}(s.value);
    }
};

template <>
struct fmt::formatter<tavro::sys::screen::SpaceId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::screen::SpaceId& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "SpaceId({})", s.value);
    }
};

template <>
struct fmt::formatter<tavro::sys::screen::ScreenId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::screen::ScreenId& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "ScreenId({})", s.value);
    }
};

template <>
struct fmt::formatter<tavro::sys::screen::CoordinateConverter> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::screen::CoordinateConverter& c, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "CoordinateConverter {{ screen_height: {} }}",
                              tavro::dbg(c.screen_height));
    }
};

template <>
struct fmt::formatter<tavro::sys::screen::CGScreenInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::screen::CGScreenInfo& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "CGScreenInfo {{ cg_id: {}, bounds: {} }}", s.cg_id,
                              s.bounds);
    }
};

template <>
struct fmt::formatter<tavro::sys::screen::NSScreenInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::screen::NSScreenInfo& s, Ctx& ctx) const {
        return fmt::format_to(
            ctx.out(),
            "NSScreenInfo {{ frame: {}, visible_frame: {}, cg_id: {}, backing_scale_factor: {} }}",
            s.frame, s.visible_frame, s.cg_id, tavro::dbg(s.backing_scale_factor));
    }
};

template <>
struct fmt::formatter<tavro::sys::screen::ScreenInfo> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::sys::screen::ScreenInfo& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "ScreenInfo {{ frame: {}, scale_factor: {}, cg_id: {} }}",
                              s.frame, tavro::dbg(s.scale_factor), s.cg_id);
    }
};
