#pragma once

// The platform's rectangles, points and sizes (double precision). Unless said otherwise they are
// in global coordinates: origin at the top-left corner of the main screen, y growing downwards.

#include <fmt/format.h>

#include "common/debug.h"
#include "notation/fwd.h"

namespace tavro::sys::geometry {

struct CGPoint {
    double x = 0;
    double y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    double width = 0;
    double height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;

    double min_x() const { return origin.x; }
    double min_y() const { return origin.y; }
    double max_x() const { return origin.x + size.width; }
    double max_y() const { return origin.y + size.height; }
    double mid_x() const { return origin.x + size.width / 2; }
    double mid_y() const { return origin.y + size.height / 2; }
};

// The object-notation forms of the platform's rectangle, point and size. Their names are the
// record names a reader accepts in front of each form.
struct CGRectDef {
    static notation::WriteResult serialize(const CGRect& rect, notation::Writer& writer);
    static notation::ReadResult<CGRect> deserialize(notation::Reader& reader);
};

struct CGPointDef {
    static notation::WriteResult serialize(const CGPoint& point, notation::Writer& writer);
    static notation::ReadResult<CGPoint> deserialize(notation::Reader& reader);
};

struct CGSizeDef {
    static notation::WriteResult serialize(const CGSize& size, notation::Writer& writer);
    static notation::ReadResult<CGSize> deserialize(notation::Reader& reader);
};

}  // namespace tavro::sys::geometry

namespace tavro {
using sys::geometry::CGPoint;
using sys::geometry::CGRect;
using sys::geometry::CGSize;
}  // namespace tavro

template <>
struct fmt::formatter<tavro::CGPoint> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::CGPoint& p, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "CGPoint {{ x: {}, y: {} }}", tavro::dbg(p.x),
                              tavro::dbg(p.y));
    }
};

template <>
struct fmt::formatter<tavro::CGSize> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::CGSize& s, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "CGSize {{ width: {}, height: {} }}", tavro::dbg(s.width),
                              tavro::dbg(s.height));
    }
};

template <>
struct fmt::formatter<tavro::CGRect> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::CGRect& r, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "CGRect {{ origin: {}, size: {} }}", r.origin, r.size);
    }
};
