#pragma once

// Identifiers of spaces and screens, and the converter between AppKit's bottom-left and the
// global top-left coordinates.

#include <cmath>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/debug.h"
#include "notation/fwd.h"
#include "sys/geometry.h"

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
    bool operator==(const ScreenId&) const = default;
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
};

struct NSScreenInfo {
    CGRect frame;          // AppKit bottom-left coordinates
    CGRect visible_frame;  // AppKit bottom-left coordinates
    ScreenId cg_id;
    double backing_scale_factor = 1.0;
};

}  // namespace tavro::sys::screen

template <>
struct std::hash<tavro::sys::screen::SpaceId> {
    size_t operator()(const tavro::sys::screen::SpaceId& s) const noexcept {
        return std::hash<uint64_t>{}(s.value);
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
