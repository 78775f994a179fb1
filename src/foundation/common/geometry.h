#pragma once

// The platform's rectangles, points and sizes (double precision). Unless said otherwise they are
// in global coordinates: origin at the top-left corner of the main screen, y growing downwards.
// Plain records at the bottom, so that the simulated host and the platform layer share them
// without the host depending on the typed platform layer (sys/geometry.h adds their written
// forms and the platform's names for them).

#include <fmt/format.h>

#include "common/debug.h"

namespace tavro {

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

// The printed forms ("CGRect { origin: CGPoint { x: 0.0, y: 0.0 }, size: .. }"), written into
// `out`, which has room for kPrintedRectSize characters; each returns the end. Frames go into log
// lines by the hundred on every layout pass, so they are written in one go, without format strings.
inline constexpr std::size_t kPrintedRectSize = 256;
char* print_point(char* out, const CGPoint& p);
char* print_size(char* out, const CGSize& s);
char* print_rect(char* out, const CGRect& r);

}  // namespace tavro

template <>
struct fmt::formatter<tavro::CGPoint> : fmt::formatter<std::string_view> {
    static constexpr std::size_t kPrintedSize = tavro::kPrintedRectSize;
    static char* print(char* out, const tavro::CGPoint& p) { return tavro::print_point(out, p); }
    template <class Ctx>
    auto format(const tavro::CGPoint& p, Ctx& ctx) const {
        char text[tavro::kPrintedRectSize];
        return fmt::detail::copy_str<char>(text, tavro::print_point(text, p), ctx.out());
    }
};

template <>
struct fmt::formatter<tavro::CGSize> : fmt::formatter<std::string_view> {
    static constexpr std::size_t kPrintedSize = tavro::kPrintedRectSize;
    static char* print(char* out, const tavro::CGSize& s) { return tavro::print_size(out, s); }
    template <class Ctx>
    auto format(const tavro::CGSize& s, Ctx& ctx) const {
        char text[tavro::kPrintedRectSize];
        return fmt::detail::copy_str<char>(text, tavro::print_size(text, s), ctx.out());
    }
};

template <>
struct fmt::formatter<tavro::CGRect> : fmt::formatter<std::string_view> {
    static constexpr std::size_t kPrintedSize = tavro::kPrintedRectSize;
    static char* print(char* out, const tavro::CGRect& r) { return tavro::print_rect(out, r); }
    template <class Ctx>
    auto format(const tavro::CGRect& r, Ctx& ctx) const {
        char text[tavro::kPrintedRectSize];
        return fmt::detail::copy_str<char>(text, tavro::print_rect(text, r), ctx.out());
    }
};
